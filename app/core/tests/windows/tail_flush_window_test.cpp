// The background tail flush's answer applied by the main window itself: the viewed meeting the window holds after a
// meeting's end, a real meeting database, and the meeting management's write-then-sync of the roster.
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/store/db.h"
#include "app/core/store/search.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/core/testing/fake_summary_window.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/summaries/summary_support.h"
#include "app/core/tests/windows/viewed_meeting_support.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/windows/main/list/session_list_controller.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace halvet {
namespace {

using summaries::SummaryOutcome;

// Hands the main window's live controller a ready-made summary outcome and checks where its
// speaker names and splits end up. The fixture stores one meeting, views it with an older copy of
// its turns, and both tests then call `apply_tail_flush_outcome` for that meeting's id. The viewed
// roster and turns are checked straight after the call; the database and the listed search text
// are checked only once the writes are drained and events have run. One test follows a full
// application, the other the situations in which no name may reach the view or the store.
Turn source_turn(std::uint32_t seq, std::string text, std::string speaker) {
    Turn turn;
    turn.seq = seq;
    turn.source_text = std::move(text);
    turn.speaker = std::move(speaker);
    return turn;
}

// The sids are derived from the key, so a test can tell where a speaker came from: key "A" gives
// "sid-A" and "orig-A", and a speaker split off A is later recognised by "orig-A".
PersistedSpeaker stored_speaker(std::string key, std::string name, std::string role = "peer") {
    PersistedSpeaker speaker;
    speaker.sid = "sid-" + key;
    speaker.key = key;
    speaker.name = std::move(name);
    speaker.role = std::move(role);
    speaker.origin_sid = "orig-" + key;
    return speaker;
}

// Runs the UI loop until `ready` holds; the write's answer comes from a worker thread.
bool pump_until(const std::function<bool()>& ready) {
    // The deadline turns an answer that never comes into a failed check instead of a hung test
    // run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    // Asks once more after the loop, so a condition met by the last round of events still counts
    // even when the deadline has passed.
    return ready();
}

class MainWindowTailFlushTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        show_saved();
    }
    void TearDown() override {
        // Writes still queued for the meeting are drained before the base fixture takes down what
        // they work on. `id` names only the latest meeting, so a test that stores several drains
        // each one itself.
        testing::FakeSummaryWindow::drain_writes(id);
        MainWindowTest::TearDown();
    }

    // A meeting just saved, as the window holds it after the end: selected, listed with a stale search text, its
    // roster and an older copy of its Source turns viewed.
    void show_saved() {
        PersistedSession record;
        record.title = "Weekly";
        record.date = "2026-12-12";
        const Turn said = source_turn(1, "let us begin", "A");
        id = summaries::testing_summary::store_meeting(record, {said}, {said});
        // B is stored without a name, so a name from the outcome has an empty place to fill, while
        // A already has one that must survive.
        ASSERT_TRUE(db::save_speakers(
            id, {stored_speaker("A", "发言人 A"), stored_speaker("B", ""), stored_speaker("我", "我", "me")}));
        auto loaded = db::load_session(id);
        ASSERT_TRUE(loaded && *loaded);
        auto roster = db::load_speakers(id);
        ASSERT_TRUE(roster);

        test::view_stored_meeting(*main, **loaded, *roster);
        // The viewed text "let us" differs on purpose from the stored "let us begin": seeing the
        // longer text later proves that the turns were reloaded from the database.
        main->sessions().viewed_extra.turns = {source_turn(1, "let us", "A")};
    }

    // The key must be in the viewed roster, because the returned reference points into it. Take it
    // afresh after each change to the roster rather than keeping it.
    const Speaker& viewed(const std::string& key) {
        const auto& speakers = main->sessions().viewed.speakers;
        auto found = std::ranges::find(speakers, key, &Speaker::label);
        EXPECT_NE(found, speakers.end()) << key;
        return *found;
    }
    std::string stored_name(const std::string& key) {
        auto roster = db::load_speakers(id);
        EXPECT_TRUE(roster) << roster.error();
        auto found = std::ranges::find(*roster, key, &PersistedSpeaker::key);
        // A speaker without a row gives "<missing>", which keeps that apart from a stored speaker
        // whose name is empty.
        return found == roster->end() ? "<missing>" : found->name;
    }
    // Matches the whole formatted line, level and category included, so a change in the log
    // wording fails the tests.
    bool logged(const std::string& line) const {
        auto lines = log.formatted();
        return std::ranges::find(lines, line) != lines.end();
    }

    std::string id;
    testing::RecordingLogSink log;
};

TEST_F(MainWindowTailFlushTest, NamesAndSplitsReachTheViewedRosterTheStoreAndTheSearchText) {
    const auto capture = log.capture_process_log();
    // Taken before the call, so the later comparison shows that applying the outcome itself asked
    // for a redraw.
    const std::uint64_t redraws = main->sessions().redraws;
    SummaryOutcome outcome;
    // The spaces around Bob check that names are trimmed. Wang is offered for A, the same speaker
    // that the split below takes apart, and so must not become A's name.
    outcome.speakers = {{"B", " Bob "}, {"A", "Wang"}};
    // The split names speaker A and turn 1, the only stored turn, so the whole of A's run moves to
    // the new speaker.
    outcome.splits = {{"A", "I am Wang", std::nullopt, 1}};
    main->live().apply_tail_flush_outcome(id, outcome);

    EXPECT_EQ(viewed("B").name, "Bob");
    EXPECT_EQ(viewed("A").name, "发言人 A");  // being split: its name would go to the new speaker
    ASSERT_EQ(main->sessions().viewed_extra.turns.size(), 1U);
    EXPECT_EQ(main->sessions().viewed_extra.turns[0].source_text, "let us begin");
    // The split moved A's run from turn 1 on to a new speaker, C, split off A.
    EXPECT_EQ(main->sessions().viewed_extra.turns[0].speaker, "C");
    EXPECT_EQ(viewed("C").provenance_kind, "auto");
    EXPECT_EQ(viewed("C").origin_sid, "orig-A");
    EXPECT_GT(main->sessions().redraws, redraws);
    // The applied split is remembered by its speaker key and turn number, here A and 1.
    EXPECT_TRUE(main->live().state().applied_splits.contains({"A", 1}));
    // Two names were offered but the summary line counts one, since the name for A was held back
    // by the split.
    for (const std::string& line : std::vector<std::string>{
             "INFO calib: [calib] background split 'A'→'A' @seq1: applied",
             "INFO calib: [calib] background flush applied 1 splits + 1 names to session " + id,
         }) {
        EXPECT_TRUE(logged(line)) << line;
    }

    // Draining finishes the database writes, but the new search text still has to reach the list
    // through the UI loop, hence the pump that follows.
    testing::FakeSummaryWindow::drain_writes(id);
    const std::string& listed = main->list().state().stored_sessions.front().search_text;
    ASSERT_TRUE(pump_until([&] { return listed != "stale"; }));
    auto stored_text = db::get_search_text(id);
    ASSERT_TRUE(stored_text) << stored_text.error();
    // The list must show the very text the database holds, not one worked out separately.
    EXPECT_EQ(listed, *stored_text);
    EXPECT_NE(listed.find("bob"), std::string::npos);  // the search text is lower-cased
    EXPECT_EQ(stored_name("B"), "Bob");
    EXPECT_EQ(stored_name("A"), "发言人 A");
    EXPECT_NE(stored_name("C"), "<missing>");
    auto conn = db::open();
    ASSERT_TRUE(conn) << conn.error();
    // Read back from the database, so the turn's move to C is shown to be stored and not just
    // viewed.
    auto source = db::load_turns_on(*conn, id, SegmentationMode::Source);
    ASSERT_TRUE(source && source->size() == 1U);
    EXPECT_EQ(source->front().speaker, "C");
}

TEST_F(MainWindowTailFlushTest, NothingIsAppliedToAMeetingNoLongerViewedRecordingOrUnstored) {
    // `change` alters the window just before the outcome arrives. `skipped` picks between two
    // expected endings: an early refusal, or a run that reloads the turns and then applies
    // nothing.
    struct Case {
        const char* what;
        std::function<void(MainWindow&)> change;
        bool skipped;  // the guard refuses before the turns are reloaded
    };
    const std::vector<Case> cases = {
        {"another meeting viewed", [](MainWindow& w) { w.list().mark_selected("999"); }, true},
        {"nothing viewed", [](MainWindow& w) { w.list().clear_selection(); }, true},
        {"a new recording runs", [](MainWindow& w) { testing::set_up(w.live()).listening = true; }, true},
        {"not among the stored records", [](MainWindow& w) { testing::forget_records(w.list()); }, false},
    };
    SummaryOutcome outcome;
    outcome.speakers = {{"B", "Bob"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case stores and views a fresh meeting under a new `id`, because the case before it
        // has changed the selection or the records.
        show_saved();
        // The recording case leaves this flag set; without the reset the case after it would be
        // refused for the wrong reason.
        testing::set_up(main->live()).listening = false;
        c.change(*main);
        // The log is compared as a whole below, so lines left from the earlier case or from the
        // setup must go first.
        log.clear();
        {
            const auto capture = log.capture_process_log();
            main->live().apply_tail_flush_outcome(id, outcome);
        }
        EXPECT_EQ(viewed("B").name, "");
        // The turns tell how far the call went: "let us" means it stopped at the guard, "let us
        // begin" that it got past the reload.
        EXPECT_EQ(main->sessions().viewed_extra.turns.at(0).source_text, c.skipped ? "let us" : "let us begin");
        // Exactly one line is expected in either ending. The unstored meeting still logs the
        // applied line, with 0 splits and 0 names.
        EXPECT_EQ(
            log.formatted(),
            std::vector<std::string>{
                c.skipped ? "INFO calib: [calib] background flush: view changed / recording, skipping tail apply for "
                            "session " +
                                id
                          : "INFO calib: [calib] background flush applied 0 splits + 0 names to session " + id});
        testing::FakeSummaryWindow::drain_writes(id);
        // Nothing is supposed to arrive, so there is no condition to wait for; a few rounds of
        // events give a wrong update its chance to show.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
        const auto& listed = main->list().state().stored_sessions;
        // The list is empty in the case that forgets the records; in the others the search text
        // must still be the old one.
        EXPECT_TRUE(listed.empty() || listed.front().search_text == "stale");
        EXPECT_EQ(stored_name("B"), "");
    }
}

}  // namespace
}  // namespace halvet
