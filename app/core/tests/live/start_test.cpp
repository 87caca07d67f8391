// The start of a live meeting on a real database file, with fake channels, recorder and audio controls.
#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/services/control_commands.h"
#include "app/core/session_io/session_io_controller.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/sessions.h"
#include "app/core/store/turns.h"
#include "app/core/testing/fake_audio_control.h"
#include "app/core/testing/fake_desktop.h"
#include "app/core/testing/fake_live_seams.h"
#include "app/core/testing/fake_path_prompt.h"
#include "app/core/testing/plain_window_sessions.h"
#include "app/core/testing/refusing_channel_seams.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/session_io/session_io_support.h"
#include "app/core/tests/store/test_support.h"
#include "app/core/view_model/speaker_labels.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

namespace halvet {
namespace {

using testing::FakeChannelHost;

// The clock counts in milliseconds while created_at is stored in seconds, hence the division by
// 1000 where the two are compared.
constexpr std::int64_t kNowUnixMs = 1'765'789'500'000;

// Runs a real controller on a real store, with fakes behind its seams. The tests keep their own
// pointers to the fakes, to set up failures before a start and to read what it did afterwards.
class LiveStartTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        prefs.model_access_mode = ModelAccessMode::Direct;
        prefs.peer_target_lang = "en-US";
        prefs.self_target_lang = "zh-CN";
        prefs.remember_voiceprints = false;
        // Values that differ from the preferences above. They must be gone after a start, which
        // shows that the languages are read again at that moment.
        config.peer_target_lang = "stale";
        config.self_target_lang = "stale";
        config.tts_amp = 1.0f;
    }

    // Built at the first call, so a test can still change config before it. Once the controller
    // exists, the tests change the mode and the speech gain through config_owner().
    LiveSessionController& controller() {
        if (!m_controller) {
            LiveSeams seams{
                .channels = channels,
                .recorders = recorders,
                .voiceprints = voiceprints,
                .analytics = analytics,
                .login = login,
                .env = env,
                .audio = audio,
                .window = window,
                .warnings = advisories,
                .speakers = speakers,
                .prefs = [this] { return prefs; },
                .local_time =
                    [] {
                        // tm_year counts from 1900 and tm_mon from 0, so this is 2026-03-07 at
                        // 09:05. It is independent of the manual clock, which supplies created_at.
                        std::tm local{};
                        local.tm_year = 2026 - 1900;
                        local.tm_mon = 2;
                        local.tm_mday = 7;
                        local.tm_hour = 9;
                        local.tm_min = 5;
                        return local;
                    },
                .clock = &clock,
                .log = &m_log,
            };
            m_controller = std::make_unique<LiveSessionController>(std::move(seams), config);
        }
        return *m_controller;
    }

    // A saved meeting already in the store and first in the list.
    std::string add_saved_meeting(const std::string& title) {
        PersistedSession record;
        record.title = title;
        record.date = "2026-03-01";
        auto id = db::insert_session(record, 1'700'000'000);
        EXPECT_TRUE(id.has_value()) << id.error();
        SessionListItem row;
        // The list row takes the id the database gave, so the list and the store speak of the same
        // meeting.
        row.id = std::to_string(*id);
        row.title = title;
        row.live = true;  // a stale live marker the start clears
        window->rows.insert(window->rows.begin(), row);
        return row.id;
    }

    // Counts through a connection of its own, so it sees what was really committed and not what
    // the controller believes.
    std::int64_t session_rows() {
        auto c = conn();
        return scalar(c, "SELECT COUNT(*) FROM sessions;");
    }

    std::vector<std::string> list_ids() const {
        std::vector<std::string> ids;
        for (const auto& row : window->rows) {
            ids.push_back(row.id);
        }
        return ids;
    }

    // Compares whole log lines, so a caller has to give the full text with its prefix.
    bool has_line(std::string_view text) const {
        auto lines = warnings();
        return std::ranges::find(lines, text) != lines.end();
    }

    // Handed to the controller through a callback and not as a copy, so a change made here after
    // construction is seen at the next read.
    AppPreferences prefs = AppPreferences::defaults();
    MainConfig config;
    clock::ManualClock clock{kNowUnixMs};
    std::shared_ptr<FakeChannelHost> channels = std::make_shared<FakeChannelHost>();
    std::shared_ptr<testing::FakeRecorderFactory> recorders = std::make_shared<testing::FakeRecorderFactory>();
    std::shared_ptr<testing::FakeVoiceprintService> voiceprints = std::make_shared<testing::FakeVoiceprintService>();
    std::shared_ptr<testing::FakeAnalytics> analytics = std::make_shared<testing::FakeAnalytics>();
    std::shared_ptr<testing::FakeLoginProbe> login = std::make_shared<testing::FakeLoginProbe>();
    std::shared_ptr<testing::FakeLiveEnv> env = std::make_shared<testing::FakeLiveEnv>();
    std::shared_ptr<FakeAudioControl> audio = std::make_shared<FakeAudioControl>();
    std::shared_ptr<PlainWindowSessions> window = std::make_shared<PlainWindowSessions>();
    std::shared_ptr<testing::FakeLiveWarnings> advisories = std::make_shared<testing::FakeLiveWarnings>();
    std::shared_ptr<testing::FakeLiveSpeakers> speakers = std::make_shared<testing::FakeLiveSpeakers>();

private:
    // Declared last among the members, so it is destroyed first, while the clock it points to and
    // the fakes still exist.
    std::unique_ptr<LiveSessionController> m_controller;
};

struct ModeCase {
    SessionMode mode;
    // The order matters: it is compared with the order in which the channels were started.
    std::vector<ChannelKind> started;
    SegmentationMode priority;
    bool face_mode;
    bool aec_armed;  // started on a loudspeaker
};

class LiveStartModeTest : public LiveStartTest, public ::testing::WithParamInterface<ModeCase> {};

// Follows one start in each mode from the channels through the window and the store to the
// recorder and the analytics event.
TEST_P(LiveStartModeTest, StartsTheModesChannelsInOrderAndRecordsTheNewMeeting) {
    const ModeCase& c = GetParam();
    config.mode = c.mode;
    config.input_device = "USB mic";
    // The risk of echo is set in all four modes, so whether echo cancellation is armed depends
    // here on the mode alone.
    audio->echo_risk = true;
    audio->input_volume = 0.4f;
    const std::string saved = add_saved_meeting("Earlier");
    // Taken only after config and the fakes are set, because this call builds the controller from
    // them.
    LiveSessionController& live = controller();

    ASSERT_TRUE(live.start_listening());
    EXPECT_EQ(channels->started_kinds(), c.started);
    EXPECT_TRUE(live.state().listening);
    EXPECT_EQ(live.config().priority, c.priority);
    EXPECT_EQ(live.state().face_mode, c.face_mode);
    EXPECT_TRUE(live.state().record_mic_enabled);
    EXPECT_FALSE(live.state().record_mic_muted);
    EXPECT_EQ(live.state().input_volume, 0.4f);
    EXPECT_TRUE(audio->mic_is_live);
    EXPECT_EQ(audio->input_device, "USB mic");
    EXPECT_EQ(audio->armed, c.aec_armed);
    // Besides the final state, the number of calls is checked: arming happens once where it is
    // expected and is not even tried elsewhere.
    EXPECT_EQ(std::ranges::count(audio->calls, "aec_enable"), c.aec_armed ? 1 : 0);
    // The languages are read again from the preferences.
    EXPECT_EQ(live.config().peer_target_lang, "en-US");
    EXPECT_EQ(live.config().self_target_lang, "zh-CN");

    // The row: stored with the new meeting's title, date and time, first in the list and its only live row.
    const std::string id = live.state().live_session->id;
    EXPECT_EQ(window->viewed.id, id);
    EXPECT_EQ(window->viewed.date, "2026-03-07");
    EXPECT_EQ(window->viewed.start, "09:05");
    // The new meeting goes in front of the saved one, and the checks below show that the live
    // marker moved with it.
    EXPECT_EQ(list_ids(), (std::vector<std::string>{id, saved}));
    EXPECT_TRUE(window->rows[0].live);
    EXPECT_FALSE(window->rows[1].live);
    EXPECT_EQ(window->rows[0].duration_label, "<1m");
    auto c2 = conn();
    // Read with plain SQL, past the code that wrote it, so an error shared by writing and loading
    // could not hide.
    EXPECT_EQ(text(c2, "SELECT title || '|' || date FROM sessions WHERE id = " + id + ";"), "New meeting|2026-03-07");
    EXPECT_EQ(scalar(c2, "SELECT created_at FROM sessions WHERE id = " + id + ";"), kNowUnixMs / 1000);
    auto stored = db::load_session(id);
    ASSERT_TRUE(stored && *stored);
    // The stored languages are display names, not codes: "en-US" becomes "English" and "zh-CN"
    // becomes "简体中文".
    EXPECT_EQ((*stored)->langs_peer, "English");
    EXPECT_EQ((*stored)->langs_self, "简体中文");

    // One recorder with its taps, on the meeting's private folder.
    ASSERT_EQ(recorders->log->spawns.size(), 1u);
    // The folder is derived from the meeting's id, so the row has to be inserted before the
    // recorder can be set up.
    EXPECT_EQ(recorders->log->spawns[0].dir, *db::private_audio_dir(id));
    // A new meeting records from the beginning: no offset and, on the next line, no appending to
    // earlier files.
    EXPECT_EQ(recorders->log->spawns[0].initial_offset_secs, 0u);
    EXPECT_FALSE(recorders->log->spawns[0].append);
    EXPECT_EQ(recorders->log->taps_installed, 1u);

    // "lang_self" carries the peer-target code and "lang_peer" the self-target code.
    using P = std::pair<std::string, std::string>;
    ASSERT_EQ(analytics->events.size(), 1u);
    EXPECT_EQ(analytics->events[0].name, "meeting_start");
    EXPECT_EQ(analytics->events[0].params, (std::vector<P>{{"mode", std::string(analytics_mode_name(c.mode))},
                                                           {"source", "manual"},
                                                           {"lang_self", "en-US"},
                                                           {"lang_peer", "zh-CN"}}));
}

// The last argument names the cases after their mode. GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique, so a new mode's analytics name has to fit.
INSTANTIATE_TEST_SUITE_P(
    Modes, LiveStartModeTest,
    ::testing::Values(
        ModeCase{SessionMode::Translate,
                 {ChannelKind::System, ChannelKind::Mic},
                 SegmentationMode::Translation,
                 false,
                 false},
        ModeCase{
            SessionMode::RecordOnly, {ChannelKind::System, ChannelKind::Mic}, SegmentationMode::Source, false, true},
        ModeCase{SessionMode::Presenter, {ChannelKind::Mic}, SegmentationMode::Translation, false, false},
        ModeCase{SessionMode::FaceToFace, {ChannelKind::Mic}, SegmentationMode::Source, true, false}),
    [](const auto& info) { return std::string(analytics_mode_name(info.param.mode)); });

// A failed microphone is tolerated where the system channel also runs, in Translate and
// RecordOnly. Where the microphone is the one channel, or where the system channel itself fails,
// the whole start is undone.
TEST_F(LiveStartTest, ChannelFailuresRollBackUnlessTheSystemChannelCarriesTheMeeting) {
    struct Case {
        SessionMode mode;
        ChannelKind failing;
        std::string text;
        bool live;
    };
    const Case cases[] = {
        {SessionMode::Translate, ChannelKind::Mic, "mic busy", true},
        {SessionMode::RecordOnly, ChannelKind::Mic, "mic busy", true},
        {SessionMode::FaceToFace, ChannelKind::Mic, "mic busy", false},
        {SessionMode::Presenter, ChannelKind::Mic, "mic busy", false},
        {SessionMode::Translate, ChannelKind::System, "no output device for BlackHole", false},
    };
    // Stored once, before the loop. It must outlive each rollback, and it is what the window goes
    // back to afterwards.
    const std::string saved = add_saved_meeting("Earlier");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::string(analytics_mode_name(c.mode)));
        // The controller is kept from case to case, so the mode has to be changed through its
        // config owner. A change to the fixture's config would come too late.
        controller().config_owner().set_mode(c.mode);
        channels->fail_next_start(c.failing, c.text);
        // The fakes' log grows over the cases. Resetting this count lets the check below ask for
        // exactly one finished recorder per case.
        recorders->log->finished = 0;

        EXPECT_EQ(controller().start_listening(), c.live);
        auto& s = testing::set_up(controller());
        EXPECT_EQ(s.listening, c.live);
        if (c.live) {
            // A tolerated failure goes to the log as a warning and is not shown as an error of the
            // meeting.
            EXPECT_FALSE(s.current_error);
            EXPECT_TRUE(has_line("warm mic channel start: mic busy"));
            EXPECT_EQ(list_ids().size(), 2u);
            // Leave the list as it was for the next case.
            auto id = list_ids().front();
            // Undoes the meeting that did start. Without this the next case would find two entries
            // in the list and its checks on the saved meeting would fail.
            controller().rollback_failed_start(id, "reset");
            continue;
        }
        // Rolled back: no row, no folder, no list entry, the failure as the engine error, the saved meeting shown.
        ASSERT_TRUE(s.current_error);
        EXPECT_EQ(s.current_error->message, c.text);
        EXPECT_EQ(list_ids(), std::vector<std::string>{saved});
        // The one row left is the saved meeting; the row inserted for the failed start has been
        // deleted.
        EXPECT_EQ(session_rows(), 1);
        EXPECT_EQ(window->selected_id, saved);
        EXPECT_EQ(window->viewed.title, "Earlier");
        EXPECT_FALSE(s.live_session);
        EXPECT_FALSE(s.record_mic_enabled);
        EXPECT_FALSE(s.running_since_ms);
        EXPECT_EQ(recorders->log->finished, 1u);
        EXPECT_FALSE(s.recorder);
        // The spawns were not reset, so the last one is this case's. The check also guards the
        // back() on the next line.
        ASSERT_FALSE(recorders->log->spawns.empty());
        EXPECT_FALSE(std::filesystem::exists(recorders->log->spawns.back().dir));
    }
}

TEST_F(LiveStartTest, ADatabaseFailureLeavesNoRowAndShowsTheFirstSavedMeeting) {
    // Saved while the database still works, so that the window has a meeting to fall back to.
    const std::string saved = add_saved_meeting("Earlier");
    // The database file becomes a folder: every open fails from here on.
    std::filesystem::remove(db_path());
    std::filesystem::create_directories(db_path());

    EXPECT_FALSE(controller().start_listening());
    auto& s = testing::set_up(controller());
    ASSERT_TRUE(s.current_error);
    EXPECT_EQ(s.current_error->message, "Couldn't write the local database; recording didn't start.");
    EXPECT_FALSE(s.listening);
    EXPECT_EQ(list_ids(), std::vector<std::string>{saved});
    EXPECT_EQ(window->selected_id, saved);
    // The row is written before channels and recorder are touched, so a failure here leaves
    // nothing of either to undo.
    EXPECT_TRUE(channels->started_kinds().empty());
    EXPECT_TRUE(recorders->log->spawns.empty());
    // Only the start of the line is compared, since the rest is the database's own error text.
    EXPECT_TRUE(std::ranges::any_of(warnings(),
                                    [](const std::string& line) { return line.starts_with("create session row: "); }));
}

// Two different causes lead to the same message for the user. The detail goes to the log, where
// the cases are told apart.
TEST_F(LiveStartTest, RecorderSetupFailuresRollBackWithTheAudioSetupText) {
    struct Case {
        std::string name;
        std::optional<std::string> spawn_failure;
        bool fixture_appears;  // the fixture variable is set between the two reads
        std::string logged;
    };
    const Case cases[] = {
        {"spawn", "spawn recorder writer thread: no threads", false,
         "recorder setup: spawn recorder writer thread: no threads"},
        {"fixture", std::nullopt, true,
         "recorder setup: consented system-audio fixture forbids the regular meeting recorder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorders->failure = c.spawn_failure;
        // Starts each case with the variable unset, so the gate sees a regular meeting.
        env->fixture_variable.reset();
        // Read by the gate, before the voiceprint session, and again just before the recorder.
        env->set_from_read = c.fixture_appears ? std::optional<std::size_t>(env->reads + 3) : std::nullopt;

        // The read count is not reset between cases, so the third read is reckoned from its
        // present value: at a count of 3 the variable shows up from read 6. The first two reads of
        // this start still find it unset.
        EXPECT_FALSE(controller().start_listening());
        auto& s = testing::set_up(controller());
        ASSERT_TRUE(s.current_error);
        EXPECT_EQ(s.current_error->message,
                  "Couldn't prepare the local recording files, so the meeting didn't start. Check disk space and try "
                  "again.");
        EXPECT_TRUE(has_line(c.logged));
        EXPECT_TRUE(list_ids().empty());
        // The meeting's row already existed when the recorder failed, so this shows that it was
        // removed again.
        EXPECT_EQ(session_rows(), 0);
        EXPECT_TRUE(channels->started_kinds().empty());
    }
}

// With the fixture variable set, the meeting runs on the system channel alone: no recorder, no
// private audio folder, and the microphone off and muted.
TEST_F(LiveStartTest, FixtureModeWithAnEmptyValueRecordsNothingAndEndsMuted) {
    env->fixture_variable = "";
    prefs.remember_voiceprints = true;
    login->status = CredentialStatus::OpenAiKeyMissing;  // the gate does not ask in fixture mode

    ASSERT_TRUE(controller().start_listening());
    auto& s = testing::set_up(controller());
    EXPECT_TRUE(s.listening);
    EXPECT_TRUE(recorders->log->spawns.empty());
    EXPECT_FALSE(s.recorder);
    // Even the parent folder is missing, so no recording folder was prepared and deleted again.
    EXPECT_FALSE(std::filesystem::exists(m_data_dir / db::kPrivateAudioFolder));
    EXPECT_EQ(channels->started_kinds(), std::vector<ChannelKind>{ChannelKind::System});
    // The last call to the channels is a stop of the microphone, although the microphone was not
    // among those started.
    EXPECT_EQ(channels->calls().back().op, FakeChannelHost::Call::Op::Stop);
    EXPECT_EQ(channels->calls().back().kind, ChannelKind::Mic);
    EXPECT_FALSE(s.record_mic_enabled);
    EXPECT_TRUE(s.record_mic_muted);
    EXPECT_FALSE(s.face_mode);
    EXPECT_FALSE(s.input_volume);
    EXPECT_EQ(voiceprints->begins, std::vector<bool>{true});
    // The sign-in state was not even asked for, which is why the missing key set above does not
    // stop this start.
    EXPECT_TRUE(login->probes.empty());
    ASSERT_TRUE(channels->last_spec(ChannelKind::System));
    // The channel is told of the fixture in its own spec and does not have to find out from the
    // environment.
    EXPECT_TRUE(channels->last_spec(ChannelKind::System)->consented_fixture);
}

// In order: a start from the extension is marked, the next one asked for by hand is not.
TEST_F(LiveStartTest, StartSetsTheSpeechGainClampedAndTheSourceOfTheStart) {
    struct Case {
        float tts_amp;
        float gain;
        StartSource from;
        std::string source;
    };
    // The gain is held between 0.1 and 10: 0.05 is raised to 0.1, 25 is lowered to 10, and 1.5
    // passes unchanged.
    const Case cases[] = {
        {0.05f, 0.1f, StartSource::Extension, "extension"},
        {25.0f, 10.0f, StartSource::Manual, "manual"},
        {1.5f, 1.5f, StartSource::Manual, "manual"},
    };
    for (const auto& c : cases) {
        controller().config_owner().choose_tts_amp(c.tts_amp);
        // The cases share one controller and one list of events. Clearing it makes the count below
        // that of this start alone.
        analytics->events.clear();
        // The previous case's meeting is still live, so from the second case on this is also a
        // restart.
        ASSERT_TRUE(controller().start_listening(c.from));
        EXPECT_FLOAT_EQ(audio->tts_gain, c.gain) << c.tts_amp;
        ASSERT_EQ(analytics->events.size(), 1u);
        // The source is the second parameter of the event, after the mode, so this index depends
        // on the order in which they are sent.
        EXPECT_EQ(analytics->events[0].params[1].second, c.source);
    }
}

TEST_F(LiveStartTest, AdvisoriesComeBackAndTheToolbarListOpensThePopover) {
    // The start forgets the first three dismissals, so these advisories can show again. "other" is
    // not one of them and stays dismissed.
    advisories->dismissed = {"headphones", "blackhole", "presenter_headphones", "other"};
    // A banner that is kept out of the toolbar must not open the popover by itself, so it is still
    // closed after the start.
    advisories->banners = {{.id = "err", .text = "kept out", .kept_out_of_toolbar = true}};

    ASSERT_TRUE(controller().start_listening());
    EXPECT_EQ(advisories->dismissed, std::set<std::string>{"other"});
    EXPECT_FALSE(advisories->popover_open);

    // This banner does belong in the toolbar list, and with it the same advisory step opens the
    // popover.
    advisories->banners.push_back({.id = "output", .text = "listed"});
    controller().surface_recording_advisories();
    EXPECT_TRUE(advisories->popover_open);
}

TEST_F(LiveStartTest, ThePrivateFolderIsOwnerOnlyWhateverTheUmask) {
    // With a umask of 0 the system takes no permissions away, so the folder is private only if the
    // code asks for that itself. The umask belongs to the whole process and has to be put back.
    mode_t old = ::umask(0);
    // The result is kept and asserted later: an ASSERT here would leave the test on failure before
    // the old umask is restored.
    bool started = controller().start_listening();
    ::umask(old);
    ASSERT_TRUE(started);
    const std::string id = controller().state().live_session->id;
    struct stat st {};
    ASSERT_EQ(::stat(db::private_audio_dir(id)->c_str(), &st), 0);
    // st_mode also holds the file type. The mask leaves the permission bits, which have to be
    // read, write and enter for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LiveStartTest, TheClustersFileLiesInTheOwnerOnlyDataFolderEvenWithARuntimeFolder) {
    testing_shell::FakeEnv fake;
    // Both folders are offered, so the test shows which one is chosen. The store has to be
    // configured again before the controller is first built.
    fake.variables["XDG_DATA_HOME"] = (m_root / "data").string();
    fake.variables["XDG_RUNTIME_DIR"] = (m_root / "run").string();
    configure_store(fake.environment());

    ASSERT_TRUE(controller().start_listening());
    const std::string id = controller().state().live_session->id;
    const auto& path = controller().state().session_clusters_path;
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "halvet-session-speakers-" + id + ".json");
    // The file lies in a folder directly below the data folder, and so not in the runtime folder.
    EXPECT_EQ(path->parent_path().parent_path(), m_data_dir);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder would fail the check for a
    // directory below.
    ASSERT_EQ(::lstat(path->parent_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Both channels read and write the meeting's clusters there.
    for (ChannelKind kind : {ChannelKind::System, ChannelKind::Mic}) {
        auto spec = channels->last_spec(kind);
        ASSERT_TRUE(spec);
        // Input and output are the same file, for both channels, so what one channel writes about
        // the speakers can be read by the other.
        EXPECT_EQ(spec->session_clusters, path->string());
        EXPECT_EQ(spec->session_clusters_out, path->string());
    }
}

TEST_F(LiveStartTest, TheGateRefusesBeforeAnythingIsTouched) {
    login->status = CredentialStatus::OpenAiKeyMissing;
    add_saved_meeting("Earlier");
    // The copy includes the stale live marker of the saved row. The comparison below therefore
    // also shows that a refused start does not clear it.
    const auto rows = window->rows;

    EXPECT_FALSE(controller().start_listening());
    ASSERT_TRUE(controller().state().current_error);
    EXPECT_EQ(window->rows, rows);
    EXPECT_EQ(session_rows(), 1);
    EXPECT_TRUE(channels->calls().empty());
    // The watchdog was not armed: each start that gets that far raises this number, as the restart
    // test shows.
    EXPECT_EQ(controller().state().watchdog_generation, 0u);
}

TEST_F(LiveStartTest, ARestartClearsThePreviousMeetingAndArmsANewWatchdogGeneration) {
    ASSERT_TRUE(controller().start_listening());
    // One reference is used for both meetings. The state is reset in place by the restart, so the
    // reference shows the new meeting afterwards.
    auto& s = testing::set_up(controller());
    const std::string first = s.live_session->id;
    // From here on the state is filled with leftovers of a running meeting, each of which the
    // second start has to clear.
    s.turn_counter = 7;
    s.paused = true;
    s.current_error = EngineError::from_message("old");
    s.mic_end_events_to_ignore = 2;
    s.watch[channel_index(ChannelKind::System)].stall_attempts = 3;
    s.idle_deadline = 5;
    s.tags = {"x"};
    // Moves the clock so that times left over from the first start differ from those the second
    // one sets.
    clock.advance(std::chrono::milliseconds(1000));

    ASSERT_TRUE(controller().start_listening());
    EXPECT_NE(s.live_session->id, first);

    EXPECT_EQ(s.turn_counter, 0u);
    EXPECT_FALSE(s.paused);
    EXPECT_FALSE(s.current_error);
    EXPECT_EQ(s.mic_end_events_to_ignore, 0u);
    EXPECT_EQ(s.watch[channel_index(ChannelKind::System)].stall_attempts, 0u);
    EXPECT_FALSE(s.idle_deadline);
    EXPECT_TRUE(s.tags.empty());
    // One generation for each of the two starts. The number goes on counting while the other
    // fields go back to their defaults.
    EXPECT_EQ(s.watchdog_generation, 2u);
    // The manual clock stands still during the start, so the armed time can be compared for
    // equality.
    EXPECT_EQ(s.watchdog_armed_at, clock.monotonic_ms());
    EXPECT_EQ(s.running_since_ms, clock.monotonic_ms());
    // Both meetings stay listed, only the new one as live.
    ASSERT_EQ(window->rows.size(), 2u);
    EXPECT_TRUE(window->rows[0].live);
    EXPECT_FALSE(window->rows[1].live);
    // Each channel's speaker state was reset for each start, the system channel's first.
    std::vector<ChannelKind> resets;
    // Resets are picked out of all the calls, in their order, so starts and stops in between do
    // not matter.
    for (const auto& call : channels->calls()) {
        if (call.op == FakeChannelHost::Call::Op::ResetTimeline) {
            resets.push_back(call.kind);
        }
    }
    EXPECT_EQ(resets,
              (std::vector<ChannelKind>{ChannelKind::System, ChannelKind::Mic, ChannelKind::System, ChannelKind::Mic}));
    // The first meeting's channels were closed by the restart: their Ended events arrive after the call.
    EXPECT_FALSE(channels->pending_events().empty());
}

// The running application's wiring: MainWindow builds the controller over AppState's channel managers and the store.
class MainWindowLiveStartTest : public test::StoreTest {
protected:
    // The fixture variable set here keeps the sign-in gate from asking, so a start gets as far as
    // the channels. These refuse it, which makes the outcome the same on any machine.
    void SetUp() override {
        StoreTest::SetUp();
        ::setenv(std::string(consented_system_audio_fixture::kRequestVariable).c_str(), "", 1);
        auto app_state = std::make_shared<AppState>(make_channel_manager_factory(testing::refusing_channel_seams()));
        AppPreferences prefs = AppPreferences::defaults();
        prefs.default_session_mode = SessionMode::Translate;
        prefs.remember_voiceprints = false;
        // The services are global to the process and MainWindow depends on them, so they have to
        // be in place before a test creates its window.
        entity::globals::set(GlobalServices{.app_state = app_state,
                                            .prefs = std::make_shared<PreferencesStore>(prefs),
                                            .updater = std::make_shared<Updater>()});
    }
    // Takes the global state and the environment variable away again, before the base class cleans
    // up the store. Left behind, they would reach the tests that run later.
    void TearDown() override {
        ::unsetenv(std::string(consented_system_audio_fixture::kRequestVariable).c_str());
        entity::globals::remove<GlobalServices>();
        entity::globals::remove<ImportTarget>();
        StoreTest::TearDown();
    }
};

TEST_F(MainWindowLiveStartTest, AChannelThatCannotStartRollsTheNewMeetingBack) {
    QObject host;
    // The window is a child of host, which as its Qt parent deletes it at the end of the test.
    auto* main = new MainWindow(&host);

    EXPECT_FALSE(main->start_listening(StartSource::Manual));
    ASSERT_TRUE(main->live().state().current_error);
    // The channel's own text reaches the user unchanged.
    EXPECT_EQ(main->live().state().current_error->message, testing::kChannelStartRefused);
    EXPECT_FALSE(main->live().state().listening);
    EXPECT_TRUE(main->list().state().session_rows.empty());
    auto c = conn();
    // The list alone would not be enough: the row inserted before the channel start has to be gone
    // from the database too.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sessions;"), 0);
    // The refused meeting's error is the window's "err" banner.
    auto banners = live_warnings(main->live().state());
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0].id, "err");
}

// A new meeting names its speakers afresh in the window: none of the last meeting's speakers (a split the system
// made among them) is left to show in its header or banner, its first voice is A again, and a person disowned
// then may be recognised now.
TEST_F(MainWindowLiveStartTest, ANewMeetingStartsWithoutTheLastMeetingsSpeakersOrDisownedPersons) {
    QObject host;
    auto* main = new MainWindow(&host);
    SpeakerRosterController& speakers = main->roster();
    // A reference to the roster's state, so the checks after the start read its new content and
    // not a copy taken here.
    const SpeakerRosterState& roster = speakers.state();
    (void)speakers.speaker_map().ensure("speaker-1", windows::shared::kSpeakerPalette);
    (void)speakers.speaker_map().add_split_speaker("Carol", Provenance::automatic("I'm Carol", "speaker-1"),
                                                   windows::shared::kSpeakerPalette, false);
    // Together with the two speakers above this is what the last meeting leaves behind: a voice, a
    // split speaker and a disowned person.
    speakers.disown_person(4);

    (void)main->start_listening(
        StartSource::Manual);  // refused by the channel here, after the last meeting was put away
    EXPECT_TRUE(roster.speaker_map.entries_sorted().empty());
    EXPECT_TRUE(roster.disowned_persons.empty());
    // Labels are given out from A again. Had the old map been kept, "speaker-1" would still hold A
    // and this voice would get another letter.
    EXPECT_EQ(speakers.speaker_map().ensure("speaker-7", windows::shared::kSpeakerPalette).label, "A");
}

// The window's bundle and transcript exports find a stored meeting; the live meeting is refused as busy.
TEST_F(MainWindowLiveStartTest, TheWindowExportsAStoredMeetingsTranscript) {
    QObject host;
    auto* main = new MainWindow(&host);
    auto prompt = std::make_unique<FakePathPrompt>();
    // The window takes ownership of both fakes, so plain pointers are kept to read them. They are
    // valid as long as the window is.
    FakePathPrompt* panels = prompt.get();
    main->set_path_prompt(std::move(prompt));
    auto revealer = std::make_unique<platform::FakeFileRevealer>();
    platform::FakeFileRevealer* shown = revealer.get();
    main->set_file_revealer(std::move(revealer));

    auto id = db::insert_session(test::meeting_record("0", "Weekly", 500), 500);
    ASSERT_TRUE(id) << id.error();
    // The id comes from the insert. The "0" in the record is not the id the meeting is stored
    // under.
    const std::string session_id = std::to_string(*id);
    Turn spoken = test::turn(0, "A");
    spoken.source_text = "hello there";
    {
        auto c = conn();
        // The turn is stored in both the translation and the source set, so the export finds its
        // text whichever set it reads.
        ASSERT_TRUE(db::replace_turn_sets_on(
            c, session_id, {db::TurnSet{SegmentationMode::Translation, {spoken}}, {SegmentationMode::Source, {spoken}}},
            500));
    }
    main->list().reload_persisted();  // the export works on the listed meetings
    const std::filesystem::path folder = db_path().parent_path() / "out";
    std::filesystem::create_directories(folder);
    // The answer the fake panel will give. It has no extension: the export adds ".txt", as the
    // path checked below shows.
    panels->script.push_back(folder / "notes");
    main->session_io().export_script(session_id, session_io::ScriptFormat::Txt);
    // The written file is shown last: the export has finished, with nothing of it left waiting.
    ASSERT_TRUE(test::pump_until([&] { return !shown->revealed.empty(); }));
    EXPECT_EQ(shown->revealed, (std::vector<std::filesystem::path>{folder / "notes.txt"}));
    EXPECT_NE(test::read_all(folder / "notes.txt").find("hello there"), std::string::npos);

    // Makes the stored meeting the live one by giving the live session the same id. No real start
    // is needed for the export to refuse it.
    testing::set_up(main->live()).live_session = Session{};
    testing::set_up(main->live()).live_session->id = session_id;
    main->session_io().export_session(session_id);
    // The one request is from the text export above, so the count must not grow.
    EXPECT_EQ(panels->requests.size(), 1u);  // no panel for the live meeting
}

// The extension's start and resume pass their source to the live session with the request itself, so one that is
// refused leaves nothing behind for the next meeting started by hand; the extension is told of the refusal.
TEST_F(MainWindowLiveStartTest, ARefusedExtensionStartOrResumeLeavesNoMarkBehind) {
    QObject host;
    auto* main = new MainWindow(&host);
    auto id = db::insert_session(test::meeting_record("0", "Weekly", 500), 500);
    ASSERT_TRUE(id) << id.error();

    // The channels refuse here as well. The extension gets the general failure text, not the
    // channel's own message.
    EXPECT_EQ(main->control().control_start(std::nullopt, std::nullopt, false).message,
              std::string(ControlController::kStartFailed));
    EXPECT_EQ(main->control().control_continue(std::to_string(*id), false).message,
              std::string(ControlController::kContinueFailed));
    EXPECT_FALSE(main->live().state().listening);
}

// The window does not load the stored list itself: "/continue" finds a stored meeting by its exact id (trimmed) and
// hands it to the resume, which then reaches the channel start (refused here).
TEST_F(MainWindowLiveStartTest, ContinueFindsAStoredMeetingByItsExactId) {
    auto id = db::insert_session(test::meeting_record("0", "Weekly", 500), 500);
    ASSERT_TRUE(id) << id.error();
    const std::string stored = std::to_string(*id);
    struct Case {
        std::string requested;
        std::string status;
    };
    // A match needs the same characters after trimming. With a stored id of 5, "  5 " is found,
    // while "05", "+5" and "50" are not.
    const std::vector<Case> cases = {
        {"  " + stored + " ", "error"},  // found; the resume is refused by the channel
        {"0" + stored, "not_found"},     // the store reads it as the same row, but it is another id
        {"+" + stored, "not_found"},
        {stored + "0", "not_found"},
    };
    for (const Case& c : cases) {
        // Each case gets a window of its own, so an error left by the first case cannot be taken
        // for one of a later case.
        QObject host;
        auto* main = new MainWindow(&host);
        const ControlOutcome outcome = main->control().control_continue(c.requested, false);
        EXPECT_EQ(outcome.status, c.status) << c.requested;
        EXPECT_FALSE(outcome.listening) << c.requested;
        if (c.status == "error") {
            EXPECT_EQ(outcome.message, std::string(ControlController::kContinueFailed));
            // The channel's error proves that the meeting was found and handed on. An unknown id
            // ends earlier and leaves no error, as the other branch checks.
            ASSERT_TRUE(main->live().state().current_error) << "the resume never reached the channels";
            EXPECT_EQ(main->live().state().current_error->message, testing::kChannelStartRefused);
            // The rolled-back meeting stays among the window's records.
            EXPECT_TRUE(std::ranges::any_of(main->list().state().stored_sessions,
                                            [&](const PersistedSession& r) { return r.id == stored; }));
        } else {
            EXPECT_EQ(outcome.message, std::string(ControlController::kNotFound)) << c.requested;
            // A request that finds no meeting must leave the live session alone, so there is no
            // error to show in the window.
            EXPECT_FALSE(main->live().state().current_error) << c.requested;
        }
    }
}

}  // namespace
}  // namespace halvet
