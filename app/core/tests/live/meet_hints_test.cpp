// The meeting hints on a real live session controller: fake channels, a real meeting database, the real speaker
// corrections moving runs, manual wall and recording clocks, and a real control server on port 0 for the requests.
#include "app/core/corrections/speaker_corrections.h"
#include "app/core/live/live_turns.h"
#include "app/core/services/control_commands.h"
#include "app/core/testing/fake_summary_window.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/live/meeting_support.h"
#include "app/core/tests/support/shell_test_support.h"
#include "testing/json_post.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

namespace halvet::test {
namespace {

// The corrections' view of the live controller alone: its turns, layer and the fake speaker area's map.
class LiveOnlyCorrectionsPort final : public CorrectionsWindowPort {
public:
    // Holds references only, so the controller, the map and the window must outlive the port.
    // TearDown resets it before the base class takes those apart.
    LiveOnlyCorrectionsPort(LiveSessionController& live, SpeakerMap& map, WindowSessions& window)
        : m_live(live), m_map(map), m_window(window) {}

    // Follows the controller's listening flag at the moment of the call, so the answer changes
    // when the meeting ends without the port being told.
    bool live_target() const override { return m_live.state().listening; }
    std::optional<std::string> live_session_id() const override {
        const auto& session = m_live.state().live_session;
        return session ? std::optional(session->id) : std::nullopt;
    }
    SessionMode live_mode() const override { return m_live.config().mode; }
    // Hands out the controller's own list, not a copy. A move made through the corrections is
    // therefore what keys() reads afterwards.
    std::vector<Turn>& live_turns(SegmentationMode segmentation) override {
        return live_set(m_live.correction_fields().live_sets, segmentation).turns;
    }
    // The turns added by turn() are committed ones, so there is no partial for a move to take
    // along.
    std::vector<Turn*> live_partials() override { return {}; }
    SpeakerOverrideLayer& live_overrides() override { return m_live.correction_fields().overrides; }
    SpeakerMap& speaker_map() override { return m_map; }
    void disown_person(std::int64_t person_id) override { m_disowned.insert(person_id); }
    void readmit_person(std::int64_t person_id) override { m_disowned.erase(person_id); }
    std::optional<std::string>& remembered_speaker_label() override {
        return m_live.correction_fields().peer_fallback_label;
    }
    VoiceprintSession* voiceprint_session() override { return nullptr; }
    SpeakerReviewState& review_state() override { return m_live.correction_fields().review; }
    // The write goes through the controller towards the real database, which is why TearDown
    // flushes and drains before the port goes.
    void persist_live_turn(const Turn& turn, SegmentationMode segmentation) override {
        m_live.persist_live_turn(turn, segmentation);
    }
    void persist_live_snapshot() override { m_live.persist_live_snapshot(); }
    void persist_live_speaker_overrides() override { m_live.persist_live_speaker_overrides(); }
    Session& viewed_session() override { return m_window.viewed; }
    SessionMode viewed_mode() const override { return m_live.config().mode; }
    // The entry points into the window's viewed_extra, so it may be used only while the window
    // lives and its turns stay where they are.
    std::vector<ViewedTurnList> viewed_turn_lists() override {
        return {{m_window.viewed_extra.set, &m_window.viewed_extra.turns}};
    }
    SpeakerOverrideLayer& viewed_overrides() override { return m_window.viewed_extra.overrides; }
    bool is_stored(const std::string& /*session_id*/) const override { return false; }
    // Runs the write at once, inside the call, and syncs no search text. A correction's write has
    // thus happened when the call returns.
    void write_then_sync_search_text(const std::string& /*session_id*/, std::function<void()> write) override {
        write();
    }
    // No timeline here: the rows show the keys their turns carry.
    std::set<std::string> row_speakers() override {
        std::set<std::string> labels;
        for (const Turn& turn : live_turns(SegmentationMode::Source)) {
            labels.insert(turn.speaker);
        }
        return labels;
    }
    void request_redraw() override { m_window.request_redraw(); }

private:
    LiveSessionController& m_live;
    SpeakerMap& m_map;
    WindowSessions& m_window;
    std::set<std::int64_t> m_disowned;
};

// The control commands' host over the live controller.
class LiveControlHost final : public ControlHost {
public:
    // Of the calls that change something, only buffer_speaker_hints reaches the controller. The
    // other setters do nothing, so a test that needs one of them must wire it up here first.
    explicit LiveControlHost(LiveSessionController& live) : m_live(live) {}
    bool listening() const override { return m_live.state().listening; }
    bool paused() const override { return m_live.state().paused; }
    // Empty when no session is live. Otherwise its id and title are the ones the request's answer
    // repeats, as the last test checks against the same state.
    std::optional<ControlLiveMeeting> live_meeting() const override {
        const auto& session = m_live.state().live_session;
        return session ? std::optional(ControlLiveMeeting{session->id, session->title}) : std::nullopt;
    }
    SessionMode current_mode() const override { return m_live.config().mode; }
    void set_current_mode(SessionMode /*mode*/) override {}
    SessionMode default_session_mode() const override { return SessionMode::RecordOnly; }
    bool start_listening() override { return false; }
    void end_and_save_session() override {}
    void reopen_session(const std::string& /*id*/) override {}
    bool holds_stored_session(std::string_view /*id*/) const override { return false; }
    void set_record_mic_muted(bool /*muted*/) override {}
    void apply_external_title(const std::string& /*title*/) override {}
    // Passes the events on within the call, so a naming pass they set off has already run when
    // this returns.
    void buffer_speaker_hints(std::vector<HintEvent> events) override { m_live.buffer_speaker_hints(events); }
    void notify_observers() override {}

private:
    LiveSessionController& m_live;
};

// Adds the corrections to the live meeting fixture and lets a test build its scene by hand:
// speaker() makes the keys, turn() the timeline, shown() the hints, at() the time, and
// apply_meet_hints() then judges them together. A turn lasts until the next one starts, and the
// last until the present recording time, so at() comes before the pass.
class MeetHintsTest : public LiveMeetingTest {
protected:
    // The order matters. The meeting's queued writes are flushed first, then the corrections go
    // before the port they were built on, and the port before the base class takes down the
    // controller and window it refers to.
    void TearDown() override {
        if (m_id) {
            flush(*m_id);
            testing::FakeSummaryWindow::drain_writes(*m_id);  // the moves' writes have landed
        }
        corrections.reset();
        port.reset();
        LiveMeetingTest::TearDown();
    }

    // A recording meeting whose hint moves go through the real corrections.
    void begin() {
        // Remembered for TearDown, which has nothing to flush for a test that never began a
        // meeting.
        m_id = start(SessionMode::RecordOnly);
        port = std::make_unique<LiveOnlyCorrectionsPort>(controller(), speakers->map, *window);
        corrections = std::make_unique<SpeakerCorrections>(
            *port, rename,
            CorrectionServices{
                .clock = &clock, .ui_clock = &ui_clock, .writes = nullptr, .track = [](auto, auto) {}, .log = nullptr});
        // The controller gets a bare pointer and the fixture keeps ownership. Passing nullptr here
        // later makes the moves fail, which the retry test uses.
        controller().set_corrections(corrections.get());
    }

    // Registers diarizer speaker ids in order ("A", "B", ...); a name makes them named.
    std::string speaker(const std::string& id, std::optional<std::string> name = std::nullopt, bool user = false) {
        // Labels follow the order of first use, so the first id registered becomes "A" and the
        // second "B". Several tests write those letters out, so adding a speaker before others
        // changes what they expect.
        const std::string label = speakers->map.ensure(id, testing::FakeLiveSpeakers::kPalette).label;
        if (name) {
            speakers->map.find(id)->display_name = name;
            speakers->map.find(id)->display_name_user_set = user;
        }
        return label;
    }
    // A committed turn of the shown list with its automatic attribution.
    void turn(std::uint32_t seq, std::uint32_t start_sec, const std::string& key) {
        // Start times are whole seconds and turns are appended in call order, so a test must add
        // them in rising order of time for each to end where the next begins.
        Turn t;
        t.seq = seq;
        t.start_sec = start_sec;
        t.speaker = key;
        t.source_text = "words " + std::to_string(seq);
        live_set(testing::set_up(controller()).live_sets, controller().config().priority).turns.push_back(t);
        // Records the same key as the automatic attribution under the turn's segmentation and seq,
        // so the override layer and the turn agree before any move.
        testing::set_up(controller())
            .overrides.record_automatic({transcript_segmentation(controller().config().priority), seq}, key, 1,
                                        "provider-final");
    }
    // A name shown speaking from `from` to `to` seconds of recording.
    void shown(const std::string& name, float from, float to) {
        // Writes straight to the buffer in recording seconds. That skips the request path with its
        // wall clock conversion, trimming and throttled pass, so nothing is judged until the test
        // asks for it.
        auto& buffer = testing::set_up(controller()).meet_hints.buffer;
        buffer.push_back({name, from, true});
        buffer.push_back({name, to, false});
    }
    // Recording time is `secs` seconds (the meeting started at 0).
    void at(std::uint64_t secs) {
        // Advances by the difference from the present recording time: at(3) followed by at(5)
        // moves the clock 2 s. The cast to a signed count keeps that subtraction from wrapping,
        // and the calls must not go back in time.
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(controller().elapsed()).count();
        clock.advance(std::chrono::seconds(static_cast<std::int64_t>(secs) - elapsed));
    }
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const Turn& t : live_set(controller().state().live_sets, controller().config().priority).turns) {
            out.push_back(t.speaker);
        }
        return out;
    }
    const SpeakerInfo* info(const std::string& id) { return speakers->map.find(id); }
    // Gives nullopt both for an id that is not in the map and for a speaker without a name, so an
    // expected nullopt does not prove the speaker exists.
    std::optional<std::string> name_of(const std::string& id) {
        return info(id) != nullptr ? info(id)->display_name : std::nullopt;
    }
    // Needs the whole line to match, at Debug or Info. Lines stay logged through a test, so a hit
    // may stem from an earlier pass.
    bool logged_line(const std::string& line) {
        for (LogLevel level : {LogLevel::Debug, LogLevel::Info}) {
            if (std::ranges::count(messages(level), line) > 0) {
                return true;
            }
        }
        return false;
    }
    // A request's events sent now, stamped `age_ms` before the wall clock.
    HintEvent event(std::string name, bool on, std::int64_t age_ms = 0) {
        // The wall time is read when the event is made, so events have to be built after the at()
        // that sets the present.
        return {std::move(name), static_cast<std::uint64_t>(clock.unix_ms() - age_ms), on};
    }

    // Declared before the corrections that are built with it, so it is also destroyed after them.
    PendingSpeakerRename rename;
    std::unique_ptr<LiveOnlyCorrectionsPort> port;
    std::unique_ptr<SpeakerCorrections> corrections;

private:
    std::optional<std::string> m_id;
};

// ---- Buffering

TEST_F(MeetHintsTest, RequestsBufferOnTheRecordingClockAndPassAtMostEveryFiveSeconds) {
    begin();
    speaker("spk-1");
    turn(1, 0, "A");
    at(3);
    // One of the three stays. The padded name is trimmed and its time, 3 s - 8 s = -5 s, is held
    // at 0. The blank name is dropped, and so is the last event, 1 ms older than the 10'000 ms
    // that another test here still gets buffered.
    controller().buffer_speaker_hints({event("  Ann ", true, 8'000), event(" ", true), event("Ann", true, 10'001)});
    ASSERT_EQ(controller().state().meet_hints.buffer.size(), 1u);
    EXPECT_EQ(controller().state().meet_hints.buffer[0], (MeetHint{"Ann", 0.0f, true}));
    // The figure counts what was kept, not what was sent.
    EXPECT_TRUE(logged_line("[meet-hints] +1 events (buf 1)"));
    EXPECT_EQ(controller().state().meet_hints.last_pass, 0.0f);  // under 5 s of recording: no pass
    EXPECT_EQ(name_of("spk-1"), std::nullopt);

    at(5);
    // A request without events still gives the pass its chance. Ann's hint has no end, so it
    // counts up to the present and covers the turn from 0 to 5 s.
    controller().buffer_speaker_hints({});
    EXPECT_EQ(controller().state().meet_hints.last_pass, 5.0f);
    EXPECT_EQ(name_of("spk-1"), "Ann");  // 5 s of 5 s covered
    EXPECT_TRUE(logged_line("[meet-hints] name 'A' = 'Ann': applied"));

    at(9);
    // 9 - 5 = 4 s since the last pass is too soon, while 10 - 5 = 5 s is enough.
    controller().buffer_speaker_hints({});
    EXPECT_EQ(controller().state().meet_hints.last_pass, 5.0f);
    at(10);
    controller().buffer_speaker_hints({});
    EXPECT_EQ(controller().state().meet_hints.last_pass, 10.0f);

    // Pauses stop the recording clock: the buffered time is the meeting's, not the wall's.
    controller().toggle_pause();
    clock.advance(std::chrono::seconds(60));
    controller().toggle_pause();
    // The recording clock still stands at 10 s after a minute of pause, so an event 2 s old lands
    // at 8 s.
    controller().buffer_speaker_hints({event("Bo", true, 2'000)});
    EXPECT_EQ(controller().state().meet_hints.buffer.back(), (MeetHint{"Bo", 8.0f, true}));
}

// The buffer is filled to its limit by hand and given a marked front entry, so one more event
// shows which end gives way.
TEST_F(MeetHintsTest, TheBufferKeepsTheNewestTwentyThousand) {
    begin();
    auto& buffer = testing::set_up(controller()).meet_hints.buffer;
    for (std::size_t i = 0; i < kMeetHintBufferLimit; ++i) {
        buffer.push_back({"old", 0, i % 2 == 0});
    }
    buffer.front().name = "oldest";
    // Sent at recording time 0, so no pass runs and the buffer changes by this one event alone.
    controller().buffer_speaker_hints({event("Ann", true)});
    EXPECT_EQ(buffer.size(), kMeetHintBufferLimit);
    EXPECT_EQ(buffer.front().name, "old");
    EXPECT_EQ(buffer.back().name, "Ann");
    EXPECT_TRUE(logged_line("[meet-hints] +1 events (buf 20000)"));
}

// Every field of the hints is given a value before the end, so one that survived into the resumed
// meeting would show.
TEST_F(MeetHintsTest, StartAndResumeEmptyTheHints) {
    begin();
    controller().buffer_speaker_hints({event("Ann", true)});
    testing::set_up(controller()).meet_hints.applied_splits.insert({"A", 1});
    testing::set_up(controller()).meet_hints.last_pass = 7;
    // A meeting without turns is deleted at its end and could not be reopened.
    turn(1, 0, "A");
    // Copied, because the end clears the live session it is read from.
    const std::string id = controller().state().live_session->id;
    controller().end_and_save_session();
    settle();
    controller().reopen_session(id);
    settle();
    // Without a running meeting the checks below would say nothing about a resume.
    ASSERT_TRUE(controller().state().listening);
    EXPECT_TRUE(controller().state().meet_hints.buffer.empty());
    EXPECT_TRUE(controller().state().meet_hints.applied_splits.empty());
    EXPECT_EQ(controller().state().meet_hints.last_pass, 0.0f);
}

// ---- Naming

TEST_F(MeetHintsTest, OnlyUnnamedDiarizerSpeakersAreNamed) {
    begin();
    // Each row holds an id, the name it has before the pass, whether the user set it, and the name
    // expected after. A name that was not set by the user is kept as well.
    const struct {
        std::string id;
        std::optional<std::string> name;
        bool user;
        std::optional<std::string> after;
    } speakers_table[] = {
        {"spk-1", std::nullopt, false, "Ann"},
        {"spk-2", "Host", false, "Host"},
        {"spk-3", "Me too", true, "Me too"},
        {"mic-1", std::nullopt, false, std::nullopt},
        {"split-0", std::nullopt, false, std::nullopt},
    };
    std::uint32_t seq = 1;
    for (const auto& row : speakers_table) {
        const std::string key = speaker(row.id, row.name, row.user);
        turn(seq, seq * 10, key);
        // Ann is shown for the whole ten seconds of each turn, so too little coverage cannot be
        // why a speaker stays unnamed.
        shown("Ann", static_cast<float>(seq * 10), static_cast<float>(seq * 10 + 10));
        ++seq;
    }
    // The user's own speaker.
    speakers->map.insert("self", SpeakerInfo{.label = "我"});
    turn(seq, seq * 10, "我");
    shown("Ann", static_cast<float>(seq * 10), static_cast<float>(seq * 10 + 10));
    // The sixth turn starts at 60 s and gets its full ten seconds too.
    at(70);
    controller().apply_meet_hints();
    for (const auto& row : speakers_table) {
        EXPECT_EQ(name_of(row.id), row.after) << row.id;
    }
    EXPECT_EQ(name_of("self"), std::nullopt);
    // The named speakers are shown wholly as Ann and still keep their turns: a name that differs
    // throughout moves nothing.
    EXPECT_EQ(keys(), (std::vector<std::string>{"A", "B", "C", "D", "E", "我"}));  // nothing split
}

// The hints sent here cover the turn from 0 to 10 s completely and the throttle has run out, so
// with the switch on this request would name the speaker.
TEST_F(MeetHintsTest, TheSwitchOffStillBuffersButNeverApplies) {
    testing_shell::FakeEnv env;
    env.variables["HALVET_MEET_HINTS"] = "0";
    // Assigned before begin(), so the meeting starts with the switch already off.
    environment = env.environment();
    begin();
    speaker("spk-1");
    turn(1, 0, "A");
    at(10);
    controller().buffer_speaker_hints({event("Ann", true, 10'000), event("Ann", false)});
    EXPECT_EQ(controller().state().meet_hints.buffer.size(), 2u);
    EXPECT_FALSE(controller().meet_hints_enabled());
    EXPECT_TRUE(logged_line("[meet-hints] disabled via HALVET_MEET_HINTS=0"));
    // The end runs a last pass of its own, which has to respect the switch as well.
    controller().end_and_save_session();
    EXPECT_EQ(name_of("spk-1"), std::nullopt);
}

// ---- Run splits and folds

TEST_F(MeetHintsTest, InterleavedRunFoldsWholeIntoTheSpeakerOfItsName) {
    begin();
    const std::string a = speaker("spk-1", "Ann");
    const std::string b = speaker("spk-2", "Bo");
    const std::string c = speaker("spk-3", "Cy");
    // Ann's speaker holds three turns the page showed Cy speaking, with Bo's turns between them.
    turn(1, 0, a);
    turn(2, 10, b);
    turn(3, 20, a);
    turn(4, 30, b);
    turn(5, 40, a);
    turn(6, 50, b);
    turn(7, 60, a);
    turn(8, 70, b);
    turn(9, 80, c);
    // Three of Ann's four turns are shown as Cy, 0.75 of them. That stays under the 0.8 from which
    // the whole name counts as divergent and nothing would move.
    shown("Ann", 0, 10);
    shown("Cy", 20, 30);
    shown("Cy", 40, 50);
    shown("Cy", 60, 70);
    at(90);
    controller().apply_meet_hints();
    // The run is counted over A's own turns, so 3, 5 and 7 belong together although Bo speaks in
    // between. They take Cy's existing key and no new speaker appears.
    EXPECT_EQ(keys(), (std::vector<std::string>{a, b, c, b, c, b, c, b, c}));
    EXPECT_TRUE(logged_line("[meet-hints] fold 'A'→'Cy' @seq3 (20s–70s): applied"));
    // The record is made of the old key and the run's first seq, which is how a later pass knows
    // the run again.
    EXPECT_TRUE(controller().state().meet_hints.applied_splits.contains({a, 3}));
}

// Each case breaks one condition for folding into Cy's existing speaker. The run still leaves A,
// but goes to a new split speaker that also carries the name Cy.
TEST_F(MeetHintsTest, SingleTurnRunsAmbiguousNamesAndCannotLinkEvidenceSplitInstead) {
    const struct {
        const char* what;
        bool single;
        bool second_cy;
        bool cannot_link;
    } cases[] = {
        {"single turn", true, false, false},
        {"two speakers named Cy", false, true, false},
        {"cannot-link", false, false, true},
    };
    begin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the map makes the labels start at "A" again, as the log line below expects.
        speakers->map.clear();
        live_set(testing::set_up(controller()).live_sets, controller().config().priority).turns.clear();
        // The second and third cases both split A at seq 2. Records left over from the second
        // would make the pass skip the third.
        testing::set_up(controller()).meet_hints = {};
        speaker_data->cannot_links.clear();
        const std::string a = speaker("spk-1", "Ann");
        const std::string b = speaker("spk-2", "Bo");
        const std::string cy = speaker("spk-3", "Cy");
        if (c.second_cy) {
            // With two speakers of that name, the name alone no longer says which one to fold
            // into.
            speaker("spk-4", "Cy");
        }
        if (c.cannot_link) {
            // Evidence that spk-1 and spk-3 are different voices forbids putting turns heard as
            // the one under the other.
            speaker_data->cannot_links[ChannelKind::System] = distinct_speakers("spk-1", "spk-3");
        }
        turn(1, 0, a);
        turn(2, 10, a);
        turn(3, 20, a);
        turn(4, 30, b);
        shown("Ann", 0, 10);
        shown("Cy", c.single ? 19 : 10, 30);  // from 19 s the second turn is covered under 1.5 s
        at(40);
        controller().apply_meet_hints();
        const auto splits = speakers->map.split_speakers();
        // Asserted, because the next lines read the first entry.
        ASSERT_EQ(splits.size(), 1u);
        const std::string split = splits[0].info.label;
        EXPECT_NE(split, cy);
        EXPECT_EQ(keys(), c.single ? (std::vector<std::string>{a, a, split, b})
                                   : (std::vector<std::string>{a, split, split, b}));
        EXPECT_EQ(splits[0].info.display_name, "Cy");
        // An automatic provenance marks the split as the system's own work and names the speaker
        // it came from. The assertion guards the pointers read below.
        ASSERT_TRUE(splits[0].info.provenance && splits[0].info.provenance->as_auto());
        EXPECT_EQ(splits[0].info.provenance->as_auto()->origin_sid, "spk-1");
        // The span is that of the moved turns, not of the hint: in the single turn case Cy is
        // shown from 19 s, yet the text says 20 s.
        EXPECT_EQ(splits[0].info.provenance->as_auto()->evidence,
                  c.single ? "Meet 发言指示：Cy（20s–30s）" : "Meet 发言指示：Cy（10s–30s）");
        if (c.single) {
            EXPECT_TRUE(logged_line(
                "[meet-hints] split 'A'→'Cy' @seq3: single-turn run, not auto-folded (NewSpeaker instead)"));
        }
    }
}

// The same six turns are judged three times with different hints, first by share and then by where
// the run ends. Nothing moves until the third pass, so the timeline can be reused.
TEST_F(MeetHintsTest, DivergentNamingAndRunsInsideABlockAreLeftAlone) {
    begin();
    const std::string a = speaker("spk-1", "Ann");
    const std::string b = speaker("spk-2", "Bo");
    // Five turns of A: four shown as Cy (divergence, 4 >= 0.8 x 5), the last one unlabelled.
    for (std::uint32_t i = 0; i < 5; ++i) {
        turn(i + 1, i * 10, a);
        if (i < 4) {
            shown("Cy", static_cast<float>(i * 10), static_cast<float>(i * 10 + 10));
        }
    }
    turn(6, 50, b);
    at(60);
    controller().apply_meet_hints();
    EXPECT_TRUE(logged_line("[meet-hints] skipped (naming divergence): 'A' owner='Ann' (1 run(s), 5 turns)"));
    EXPECT_EQ(keys(), (std::vector<std::string>{a, a, a, a, a, b}));

    // Three of five: moved... but not while the run is followed by another turn of A.
    testing::set_up(controller()).meet_hints = {};
    for (std::uint32_t i = 0; i < 3; ++i) {
        shown("Cy", static_cast<float>(i * 10), static_cast<float>(i * 10 + 10));
    }
    // Called at the same recording second as before. A direct call is not held back by the five
    // second throttle of the requests.
    controller().apply_meet_hints();
    EXPECT_TRUE(logged_line("[meet-hints] skipped (run not at block tail): 'A'→'Cy' @seq1"));
    EXPECT_EQ(keys(), (std::vector<std::string>{a, a, a, a, a, b}));

    // The last two turns of the block shown as Cy: moved.
    testing::set_up(controller()).meet_hints = {};
    // Cy has two turns of five, far from divergence, and the run ends at seq 5 with Bo's turn
    // next, so it stands at the tail of its block.
    shown("Ann", 0, 30);
    shown("Cy", 30, 50);
    controller().apply_meet_hints();
    const auto splits = speakers->map.split_speakers();
    ASSERT_EQ(splits.size(), 1u);
    const std::string cy = splits[0].info.label;
    EXPECT_EQ(keys(), (std::vector<std::string>{a, a, a, cy, cy, b}));
    EXPECT_TRUE(logged_line("[meet-hints] split 'A'→'Cy' @seq4 (30s–50s): applied"));
}

// A run is recorded as applied only once its move succeeded. That allows the retry after a failure
// and keeps a user's later correction from being undone.
TEST_F(MeetHintsTest, AMovedRunIsNotMovedAgainAndAFailedOneIsRetried) {
    begin();
    const std::string a = speaker("spk-1", "Ann");
    const std::string b = speaker("spk-2", "Bo");
    turn(1, 0, a);
    turn(2, 10, a);
    turn(3, 20, a);
    turn(4, 30, b);
    shown("Ann", 0, 10);
    shown("Cy", 10, 30);
    at(40);
    // With no corrections the move returns nothing, and the run at seq 2 must stay unrecorded.
    controller().set_corrections(nullptr);  // the move finds nothing
    controller().apply_meet_hints();
    EXPECT_TRUE(logged_line("[meet-hints] split 'A'→'Cy' @seq2: reassign_run_live returned None"));
    EXPECT_TRUE(speakers->map.split_speakers().empty());

    controller().set_corrections(corrections.get());
    controller().apply_meet_hints();
    ASSERT_EQ(speakers->map.split_speakers().size(), 1u);
    const std::string cy = speakers->map.split_speakers()[0].info.label;
    EXPECT_EQ(keys(), (std::vector<std::string>{a, cy, cy, b}));

    // The user moves the turns back; neither the next pass nor the end's moves them again.
    for (std::uint32_t seq : {2u, 3u}) {
        (void)corrections->reassign_run_live(cy, seq, controller().config().priority, RunTarget::existing(a), true);
    }
    ASSERT_EQ(keys(), (std::vector<std::string>{a, a, a, b}));
    controller().apply_meet_hints();
    EXPECT_TRUE(logged_line("[meet-hints] split 'A'→'Cy' @seq2: skipped (dedup)"));
    // The end's last pass meets the same run. A second move would add another split speaker, while
    // the first one stays in the map even without turns.
    controller().end_and_save_session();
    EXPECT_EQ(speakers->map.split_speakers().size(), 1u);
}

TEST_F(MeetHintsTest, ASpeakerWithoutVerdictKeepsItsRecordForSplitDetection) {
    begin();
    const std::string a = speaker("spk-1", "Ann");  // named, while the hints cover too little of it for a verdict
    const std::string b = speaker("spk-2");
    for (std::uint32_t i = 0; i < 6; ++i) {
        turn(i + 1, i * 10, a);
    }
    turn(7, 60, b);
    turn(8, 70, b);
    turn(9, 80, a);
    // Cy covers turns 5 and 6, 20 s of A's 70, and turn 7 is B's, so the two form a run at a
    // block's tail. Dee covers both of B's turns.
    shown("Cy", 40, 60);
    shown("Dee", 60, 80);
    at(90);
    controller().apply_meet_hints();
    EXPECT_EQ(name_of("spk-2"), "Dee");  // both of B's turns are Dee's
    EXPECT_EQ(speakers->map.split_speakers().size(), 1u);
    EXPECT_EQ(keys()[4], speakers->map.split_speakers()[0].info.label);
    EXPECT_TRUE(logged_line("[meet-hints] split 'A'→'Cy' @seq5 (40s–60s): applied"));

    // B must be unnamed again to need an owner. One second of hints over its 20 s of speech cannot
    // give it one, so its turns are not searched for runs either.
    speakers->map.find("spk-2")->display_name.reset();
    testing::set_up(controller()).meet_hints = {};
    shown("Cy", 60, 61);
    controller().apply_meet_hints();
    EXPECT_TRUE(logged_line("[meet-hints] 'B': no owner yet, skipping split detection"));
}

// ---- A real request

TEST_F(MeetHintsTest, APostedRequestNamesASpeakerAndTheEndAppliesTheLastPass) {
    begin();
    speaker("spk-1");
    speaker("spk-2");
    turn(1, 10, "A");
    // The server sends the commands it receives into tx, and the exchange below takes them out of
    // rx.
    auto [tx, rx] = rt::channel<ControlCommand>();
    auto server = control_server::start(0, "tok", std::move(tx), {});
    ASSERT_TRUE(server) << server.error();
    LiveControlHost host(controller());
    ControlController control(host);
    // One request at a time: the client on its thread, the command carried out here as the UI thread would.
    auto exchange = [&](const std::string& body) {
        // The client waits for the answer to its request and the answer waits for the dispatch
        // below, so both on one thread would block each other. The body is copied because the
        // client runs on its own thread.
        auto reply = std::async(std::launch::async, [&, body] {
            return testing::post_json(server->address().port(), "/speaker-hints", "tok", body);
        });
        auto command = rx.blocking_recv();
        EXPECT_TRUE(command.has_value());
        if (command) {
            dispatch_control(&control, std::move(*command));
        }
        // Fetched only after the dispatch. Before it, this would wait for an answer that nobody
        // has given yet.
        auto answer = reply.get();
        EXPECT_TRUE(answer.has_value()) << answer.error();
        // A failed request gives an empty answer, so the test goes on to report mismatches instead
        // of reading a missing value.
        return answer.value_or(testing::JsonAnswer{});
    };
    // Sends the start as an object and the end as a name, flag, time array, so one request
    // exercises both accepted forms.
    const auto events = [&](const std::string& name, std::int64_t age_ms) {
        return fmt::format(R"({{"events":[{{"name":"{}","on":true,"t_wall_ms":{}}},["{}",false,{}]]}})", name,
                           clock.unix_ms() - age_ms, name, clock.unix_ms());
    };

    // Ann is shown from 10 to 20 s, the whole of turn 1, and 20 s without a pass lets this request
    // run one.
    at(20);
    auto answer = exchange(events("Ann", 10'000));
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body,
              fmt::format(R"({{"status":"ok","session_id":"{}","listening":true,"mode":"record_only","title":"{}"}})",
                          controller().state().live_session->id, controller().state().live_session->title));
    EXPECT_EQ(name_of("spk-1"), "Ann");

    controller().toggle_pause();
    // A paused meeting still counts as listening but refuses the hints, and the answer says so.
    answer = exchange(events("Bo", 0));
    EXPECT_EQ(answer.body, R"({"status":"not_recording","listening":true})");
    controller().toggle_pause();

    // B speaks at 22 s; the request at 24 s is inside the 5 s throttle, so only the end names B.
    turn(2, 22, "B");
    at(24);
    answer =
        exchange(fmt::format(R"({{"events":[{{"name":"Bo","on":true,"t_wall_ms":{}}}]}})", clock.unix_ms() - 2'000));
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(name_of("spk-2"), std::nullopt);
    // Time alone starts no pass, so B is still unnamed here. Bo's open hint then runs from 22 to
    // 30 s, which covers turn 2 completely.
    at(30);
    controller().end_and_save_session();
    EXPECT_EQ(name_of("spk-2"), "Bo");
    server->stop();
}

}  // namespace
}  // namespace halvet::test
