// The main window's construction on real database files, with the platform window, the clocks and the channels
// doubled: its order, the empty state, the ghost-speaker clean-up, the newest meeting, the tour task and the
// window's handlers.
#include "app/core/assistant/chat_controller.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/recording/flac_track.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/search/search_controller.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/sessions.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/process_support.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main/mock.h"
#include "app/core/windows/main/window_start.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace halvet::test {
namespace {

// Construction reports its failures in the process log and carries on, so these tests read the log
// through a recording sink as well as the window's state.
class MainWindowConstruction : public MainWindowServicesTest {
protected:
    void SetUp() override {
        MainWindowServicesTest::SetUp();
        m_previous_log = install_process_log(&m_process_log);
    }
    void TearDown() override {
        // The window is destroyed while the recording sink is still installed, so anything it logs
        // on the way out has a live target. The previous sink must be back before the fixture
        // ends, or the process log would keep a pointer to a destroyed member.
        delete m_host.release();
        install_process_log(m_previous_log);
        MainWindowServicesTest::TearDown();
    }

    // Rows and files a test needs must be in place before this call, since the constructor itself
    // prunes, loads and selects. The host owns the window; deleting the host ends both.
    MainWindow& build() {
        m_host = std::make_unique<QObject>();
        m_main = new MainWindow(m_host.get(), {.window = m_port, .ui_clock = &m_ui_clock, .clock = &m_clock});
        return *m_main;
    }

    // All meetings get the same date and start, so neither can decide which is newest; created_at
    // can. A failed insert is recorded as a test failure and returns an empty id.
    std::string insert_meeting(const std::string& title, std::int64_t created_at) {
        PersistedSession record;
        record.title = title;
        record.date = "2026-03-05";
        record.start = "09:07";
        auto id = db::insert_session(record, created_at);
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error());
        return id ? std::to_string(*id) : std::string();
    }

    // The values are pasted into the SQL unescaped: session must be a numeric id, and the texts
    // must hold no single quote.
    void insert_speaker(db::Connection& c, const std::string& session, const std::string& label,
                        const std::string& name, const std::string& role) {
        exec(c,
             "INSERT INTO speakers (session_id, cluster_sid, label, name, role, color, turns, talk_pct, created_at,"
             " updated_at) VALUES (" +
                 session + ", 'sid-" + label + "', '" + label + "', '" + name + "', '" + role + "', 0, 0, 0, 1, 1)");
    }

    // speaker_key is the speaker's label, so "6" ties the turn to the speaker labelled 6 of the
    // same meeting.
    void insert_turn(db::Connection& c, const std::string& session, const std::string& speaker_key) {
        exec(c,
             "INSERT INTO turns (session_id, seq, speaker_key, role, start_sec, dur_sec, source_text, target_text,"
             " created_at, updated_at) VALUES (" +
                 session + ", 1, '" + speaker_key + "', 'peer', 0, 1, 'hi', 'hei', 1, 1)");
    }

    std::vector<std::string> process_lines() const { return m_process_log.lines(); }

    // Runs work that construction queued. Three passes also cover work that was queued by the
    // first.
    static void run_event_loop() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    testing::RecordingLogSink m_process_log;
    LogSink* m_previous_log = nullptr;
    std::shared_ptr<testing::FakeWindowPort> m_port = std::make_shared<testing::FakeWindowPort>();
    entity::ManualUiClock m_ui_clock;
    clock::ManualClock m_clock{1'772'700'420'000};  // 2026-03-05 around 09:07 UTC
    std::unique_ptr<QObject> m_host;
    MainWindow* m_main = nullptr;  // owned by m_host
};

TEST_F(MainWindowConstruction, EmptyDatabaseShowsTheEmptyState) {
    // Set before the window exists, so window_active below can only come from the constructor
    // reading the port, not from an activation callback.
    m_port->active = true;
    MainWindow& main = build();
    // The sample fills the view while the selection and both lists stay empty, so a viewed session
    // does not imply a stored one.
    EXPECT_EQ(main.sessions().viewed, mock::session()) << "the built-in sample, never listed";
    EXPECT_FALSE(main.list().state().selected_id);
    EXPECT_TRUE(main.list().state().stored_sessions.empty());
    EXPECT_TRUE(main.list().state().session_rows.empty());
    // The global target holds a weak reference to the window; upgrade() must give back this very
    // object.
    EXPECT_EQ(entity::globals::try_get<ImportTarget>()->window.upgrade(), &main);

    ASSERT_EQ(main.chat().state().chat_messages.size(), 1u);
    EXPECT_EQ(main.chat().state().chat_messages[0].text, i18n::tr("main.chat.welcome"));
    EXPECT_EQ(main.chat().state().chat_messages[0].role, ChatRole::Assistant);
    // The budget is 3 × 1024 × 1024 × 1024.
    EXPECT_EQ(main.playback().state().audio_cache.budget(), 3'221'225'472u);
    EXPECT_EQ(m_port->root_focused, 1u);
    EXPECT_TRUE(main.window_state().window_active);
    // Computed from the same manual clock as the window uses, so the expectation does not depend
    // on the day the test runs.
    const windows::main::LocalDate today = windows::main::local_date(m_clock);
    EXPECT_EQ(main.window_state().calendar_day, today);
    EXPECT_EQ(main.window_state().calendar_month, (windows::main::CalendarMonth{today.year, today.month}));
    EXPECT_FALSE(main.live().state().llm_key_missing) << "cloud access by default";
}

TEST_F(MainWindowConstruction, GhostSpeakersArePrunedAtStart) {
    // A speaker is pruned when it has a placeholder name, has the role peer and has no turn in its
    // own meeting. Each row below that stays breaks just one of these conditions.
    const std::string first = insert_meeting("Weekly", 1);
    const std::string other = insert_meeting("Other", 2);
    {
        // The inner block closes this connection before the window opens its own.
        db::Connection c = conn();
        insert_speaker(c, first, "3", "发言人 3", "peer");  // a ghost: goes
        insert_speaker(c, first, "4", "发言人 4", "me");    // the user: stays
        insert_speaker(c, first, "5", "Ann", "peer");       // named: stays
        insert_speaker(c, first, "6", "发言人 6", "peer");  // speaks: stays
        insert_turn(c, first, "6");
        insert_speaker(c, first, "7", "发言人 7", "peer");  // only speaks in another meeting: goes
        // Label 7 has a turn, but under the other meeting's id; matching by label alone would
        // wrongly keep the speaker.
        insert_turn(c, other, "7");
    }
    build();
    db::Connection c = conn();
    // The inner query sorts first, so the joined labels come out in a fixed order.
    EXPECT_EQ(text(c, "SELECT group_concat(label, ',') FROM (SELECT label FROM speakers ORDER BY label)"), "4,5,6");
    const auto lines = process_lines();
    // One line reports both deletions, labels 3 and 7; a line for each row would fail the count.
    EXPECT_EQ(
        std::ranges::count_if(
            lines, [](const std::string& l) { return l.find("pruned 2 ghost speaker rows") != std::string::npos; }),
        1);

    // Nothing left to prune: nothing said.
    m_process_log.clear();
    delete m_host.release();
    build();
    EXPECT_TRUE(std::ranges::none_of(
        process_lines(), [](const std::string& l) { return l.find("ghost speaker") != std::string::npos; }));
}

TEST_F(MainWindowConstruction, LockedDatabaseIsWarnedAboutAndConstructionGoesOn) {
    const std::string id = insert_meeting("Weekly", 1);
    {
        db::Connection c = conn();
        insert_speaker(c, id, "3", "发言人 3", "peer");
    }
    // In SQLite, BEGIN EXCLUSIVE also shuts out readers unless the database is in WAL mode, where
    // it stops only other writers. The check of the viewed meeting below depends on that.
    db::Connection holder = conn();
    exec(holder, "BEGIN EXCLUSIVE");
    m_main = nullptr;
    m_host = std::make_unique<QObject>();
    // Built by hand because build() passes no open_db. With a busy timeout of 0 the blocked delete
    // fails at once instead of waiting for a lock that this test holds until after construction.
    m_main = new MainWindow(m_host.get(), {.window = m_port, .ui_clock = &m_ui_clock, .clock = &m_clock, .open_db = [] {
                                               auto c = db::open();
                                               if (c) {
                                                   (void)c->exec("PRAGMA busy_timeout = 0");
                                               }
                                               return c;
                                           }});
    const auto lines = process_lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
        return l.find("prune ghost speaker rows: prune ghost speakers: ") != std::string::npos;
    }));
    EXPECT_EQ(m_main->sessions().viewed.id, id) << "the reads of a write-locked database still go through";
    // Frees the write lock before the window and the fixture are taken down.
    exec(holder, "ROLLBACK");
}

TEST_F(MainWindowConstruction, StepsRunInOrderOnAnUnusableDataFolder) {
    // The application data folder is a file: every read fails and is logged, in the order of the steps.
    std::filesystem::create_directories(m_data_dir.parent_path());
    { std::ofstream(m_data_dir) << "not a folder"; }
    // Construction must return a usable window with empty lists even though no read succeeds.
    MainWindow& main = build();
    EXPECT_TRUE(main.list().state().stored_sessions.empty());
    EXPECT_FALSE(main.tour().running()) << "the tour never starts during construction";

    const std::vector<std::string> expected = {"prune ghost speaker rows: ", "load persisted sessions: ",
                                               "load speaker names: ", "load persons: ", "load tag library: "};
    const auto lines = process_lines();
    auto at = lines.begin();
    for (const std::string& step : expected) {
        // Each search starts at the previous match, so a step logged earlier than its predecessor
        // is not found. Other lines may stand between the steps.
        at = std::find_if(at, lines.end(), [&](const std::string& l) { return l.find(step) != std::string::npos; });
        ASSERT_NE(at, lines.end()) << step << " missing or out of order";
    }
    // The window's first read is a load, not a reload.
    EXPECT_FALSE(
        std::ranges::any_of(lines, [](const std::string& l) { return l.find("reload") != std::string::npos; }));
}

TEST_F(MainWindowConstruction, NewestStoredMeetingIsViewedAndSelected) {
    insert_meeting("Older", 10);
    const std::string newest = insert_meeting("Newest", 20);
    auto dir = db::managed_session_audio_dir(newest);
    ASSERT_TRUE(dir.has_value()) << dir.error();
    // A real FLAC file is written before the window exists, because selecting the newest meeting
    // during construction starts the decoding.
    ASSERT_TRUE(recorder::encode_flac(*dir / "self.flac", std::vector<std::int16_t>(2400, 100)));
    MainWindow& main = build();
    ASSERT_EQ(main.list().state().stored_sessions.size(), 2u);
    // The list runs from newest to oldest: created_at 20 stands before 10.
    EXPECT_EQ(main.list().state().stored_sessions.front().id, newest);
    EXPECT_EQ(main.sessions().viewed.id, newest);
    EXPECT_EQ(main.sessions().viewed.title, "Newest");
    EXPECT_TRUE(main.sessions().viewed.legacy_speaker_authority);
    EXPECT_EQ(main.list().state().selected_id, newest);

    // Selecting it found its audio folder in the data folder and decoded it into the cache.
    EXPECT_TRUE(testing_shell::eventually([&] {
        // The finished decode reaches the window through the event loop, so the poll has to
        // process events or the id would stay in audio_decoding.
        QCoreApplication::processEvents();
        return !main.playback().state().audio_decoding.contains(newest);
    }));
    // Leaving audio_decoding says only that no decode is under way; the cache entry proves that it
    // succeeded.
    EXPECT_TRUE(main.playback().state().audio_cache.contains(newest));
}

TEST_F(MainWindowConstruction, InputsKeepThePlaceholdersOfTheLocaleTheyWereBuiltIn) {
    i18n::set_locale("ja-JP");
    MainWindow& main = build();
    // Switched back before the checks: the placeholders are still Japanese, so they were stored at
    // construction and are not looked up on reading.
    i18n::set_locale("en-US");
    EXPECT_EQ(main.summary().state().title_placeholder, "会議のタイトル");
    EXPECT_EQ(main.meetings().state().tag_field_placeholder, "新しいタグ");
    EXPECT_EQ(main.search().state().placeholder, "会議、#タグ、@人物 を検索");
    EXPECT_EQ(main.chat().state().chat_placeholder, "この会議について質問…");
}

TEST_F(MainWindowConstruction, TourStartsAfterConstructionOnlyWhenNotCompleted) {
    MainWindow& main = build();
    EXPECT_FALSE(main.tour().running());
    // The constructor only queues the start of the tour; the event loop carries it out.
    run_event_loop();
    ASSERT_TRUE(main.tour().running());
    // A step set by hand shows a repeated start, which would put the tour back to its beginning.
    halvet::testing::set_up(main.tour()).step = tour::TourStep::Language;
    run_event_loop();
    EXPECT_EQ(main.tour().step(), tour::TourStep::Language) << "started once";

    AppPreferences completed = AppPreferences::defaults();
    completed.has_completed_tour_v2 = true;
    // The new preferences must be in place before the next window is built, since the completed
    // flag decides whether its tour starts.
    set_services(completed);
    delete m_host.release();
    MainWindow& again = build();
    run_event_loop();
    EXPECT_FALSE(again.tour().running());

    // A window gone before the task runs leaves it idle.
    set_services(AppPreferences::defaults());
    delete m_host.release();
    build();
    // The window is deleted while its tour task is still queued. No assertion follows: the test
    // passes if running the loop does not touch the destroyed window.
    delete m_host.release();
    run_event_loop();
}

TEST_F(MainWindowConstruction, WindowPortHandlers) {
    MainWindow& main = build();
    EXPECT_FALSE(main.window_state().window_active);
    // The port calls the handlers the window installed on it, so the state changes without an
    // event loop pass.
    m_port->activate(true);
    EXPECT_TRUE(main.window_state().window_active);
    m_port->activate(false);
    EXPECT_FALSE(main.window_state().window_active);

    m_port->lose_focus();
    // The first focus came from construction; losing focus makes the window take it back, which
    // gives 2.
    EXPECT_EQ(m_port->root_focused, 2u);

    EXPECT_TRUE(m_port->request_close()) << "an idle window closes";
    // Only the flag is set, through the test access; no recording runs. A false return refuses the
    // close, and the handler minimises the window itself.
    testing::set_up(main.live()).listening = true;
    EXPECT_FALSE(m_port->request_close()) << "a recording window is minimised instead";
    EXPECT_EQ(m_port->minimized, 1u);
    // Cleared so that the window is not torn down in a listening state with no session behind it.
    testing::set_up(main.live()).listening = false;
}

}  // namespace
}  // namespace halvet::test
