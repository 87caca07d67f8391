// The summary controller as the main window builds it: its view of the meeting management's state and the live
// session's title fields.
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/store/sessions.h"
#include "app/core/summaries/live_beats.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/testing/fake_summary_window.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/session_io/session_io_support.h"
#include "app/core/tests/summaries/summary_support.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/windows/main/list/session_list_controller.h"

#include <gtest/gtest.h>

#include <string>

namespace halvet {
namespace {

// Seeds a stored meeting for the tests that need one on screen. The session list, the selection
// and the viewed meeting are separate state, so `show` sets each of them.
class MainWindowSummaryTest : public test::MainWindowTest {
protected:
    // A stored meeting loaded into the meeting management and shown.
    std::string show(PersistedSession record) {
        // `record` is the helper's own copy, so the caller's variable gets neither this date nor
        // the stored id. Tests must go on with the returned id.
        record.date = "2026-12-12";
        std::string id = summaries::testing_summary::store_meeting(record, {}, {});
        // `store_meeting` writes the new id into its own copy, so the record is loaded again to
        // get one that carries it.
        auto loaded = db::load_session(id);
        // Two levels are checked: that the load worked, and that it found a record. EXPECT is used
        // because ASSERT needs a function returning void.
        EXPECT_TRUE(loaded && *loaded);
        main->list().put_saved(**loaded);
        main->list().mark_selected(id);
        main->sessions().viewed = PersistedSession(**loaded).into_session();
        return id;
    }
};

// An unknown id and a missing provider end differently: "999" leaves no job at all, while the
// stored meeting gets a job that has failed with a message.
TEST_F(MainWindowSummaryTest, TheWindowsRecordsAndProviderDecideAJobsStart) {
    PersistedSession record;
    record.title = "Weekly";
    std::string id = show(record);
    main->summary().spawn_products_extraction("999", summaries::testing_summary::live_inputs({}));
    EXPECT_TRUE(main->summary().state().jobs.empty());
    // The fixture variable is set: the job is refused before it starts.
    main->summary().spawn_products_extraction(id, summaries::testing_summary::live_inputs({}));
    // A refused job stays in `jobs` so its message can be read, but it does not count as running.
    EXPECT_FALSE(main->summary().extraction_running(id));
    ASSERT_EQ(main->summary().state().jobs.size(), 1U);
    EXPECT_EQ(std::get<summaries::ExtractJob::Failed>(main->summary().state().jobs.at(id).state).message,
              "No API Key configured");
    // Cancelling also removes a job that has already failed.
    main->summary().cancel_extraction(id);
    EXPECT_TRUE(main->summary().state().jobs.empty());
}

TEST_F(MainWindowSummaryTest, AMeetingTheLiveSessionJustSavedIsFoundInTheList) {
    // The live session's end files the saved record in the session list; the extraction finds it there.
    PersistedSession record;
    record.title = "Standup";
    record.date = "2026-12-12";
    std::string id = summaries::testing_summary::store_meeting(record, {}, {});
    auto loaded = db::load_session(id);
    ASSERT_TRUE(loaded && *loaded);
    // This is the one step that makes the meeting known to the window; nothing is selected or
    // viewed here.
    main->sessions().put_saved(**loaded);
    main->summary().spawn_products_extraction(id, summaries::testing_summary::live_inputs({}));
    // One job, even a failed one, proves the record was found: with an unknown id `jobs` would
    // have stayed empty.
    ASSERT_EQ(main->summary().state().jobs.size(), 1U);
    EXPECT_EQ(std::get<summaries::ExtractJob::Failed>(main->summary().state().jobs.at(id).state).message,
              "No API Key configured");
}

TEST_F(MainWindowSummaryTest, AnAdoptedTitleReachesTheListTheShownMeetingAndTheStore) {
    PersistedSession record;
    record.title = "Weekly";
    record.suggested_title = "Roadmap";
    std::string id = show(record);
    // The call takes no id, so `show` has to come first to set the meeting it acts on.
    main->summary().adopt_suggested_title();
    EXPECT_EQ(main->sessions().viewed.title, "Roadmap");
    // The list state holds the title twice, in its rows and in its stored records, and both must
    // change.
    EXPECT_EQ(main->list().state().session_rows[0].title, "Roadmap");
    EXPECT_EQ(main->list().state().stored_sessions[0].title, "Roadmap");
    // The store is read only after the writes for this id are drained; an earlier load could still
    // return "Weekly".
    testing::FakeSummaryWindow::drain_writes(id);
    auto stored = db::load_session(id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->title, "Roadmap");
}

TEST_F(MainWindowSummaryTest, AnOutsideTitleRenamesTheLiveMeetingEverywhereItIsShown) {
    auto& live = testing::set_up(main->live());
    // The session must be put in place before its id and title can be set through it.
    live.live_session = Session{};
    live.live_session->id = "5";
    live.live_session->title = "New meeting";
    SessionListItem row;
    row.id = "5";
    row.title = "New meeting";
    main->list().put_live_row(row);
    // The viewed meeting is a copy of the live one, so the rename has to reach it separately. The
    // shared id "5" ties the copy, the list row and the live session together.
    main->sessions().viewed = *live.live_session;
    main->sessions().viewed = *live.live_session;

    main->summary().apply_external_title("Board sync");
    EXPECT_TRUE(live.title_settled);
    EXPECT_TRUE(live.title_user_set);
    EXPECT_EQ(live.live_session->title, "Board sync");
    EXPECT_EQ(main->list().state().session_rows[0].title, "Board sync");
    EXPECT_EQ(main->sessions().viewed.title, "Board sync");
    EXPECT_EQ(main->sessions().viewed.title, "Board sync");
}

TEST_F(MainWindowSummaryTest, TheBeatTriggerReadsTheLiveSessionsClockAndTurns) {
    LiveSessionState& live = testing::set_up(main->live());
    live.listening = true;
    live.active_time_ms = 75'000;
    live.running_since_ms.reset();
    std::vector<Turn> turns;
    // Three turns at 10, 20 and 30 seconds, all within the 75 seconds of active time set above.
    for (std::uint32_t seq = 1; seq <= 3; ++seq) {
        turns.push_back(summaries::testing_summary::turn_of_a(seq, seq * 10, "hello"));
    }
    // The turns go into the set chosen by the configured priority.
    live_set(live.live_sets, main->live().config().priority).turns = turns;

    // The fixture variable is set: no beat.
    main->beats().maybe_generate_summary();
    // The state is the same as for the second call below, so the variable alone holds the beat
    // back here.
    EXPECT_FALSE(live.beat_in_flight);

    ::unsetenv(std::string(consented_system_audio_fixture::kRequestVariable).c_str());
    main->beats().maybe_generate_summary();
    EXPECT_TRUE(live.beat_in_flight);
    // All three turns are counted as sent as soon as the request starts, before its outcome is
    // known.
    EXPECT_EQ(live.sent_turn_count, 3U);
    // Without a stored key the request fails, which clears the flag and keeps the window start.
    ASSERT_TRUE(test::pump_until([&] { return !live.beat_in_flight; }));
    EXPECT_TRUE(live.beats.empty());
    EXPECT_EQ(live.last_beat_sec, 0U);
}

}  // namespace
}  // namespace halvet
