// The list pane's data kept between frames: unchanged inputs give the kept pane, every input the pane reads builds it
// again, and the live row's recorded time alone is patched in place.
#include "app/core/windows/main/list/list_pane_memo.h"

#include "app/core/i18n/i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;

// Makes a plain row; the title reads item.id because the id parameter has been moved from.
SessionListItem memo_row(std::string id, std::vector<std::string> tags = {}) {
    SessionListItem item;
    item.id = std::move(id);
    item.title = "Meeting " + item.id;
    item.date = "2026-03-08";
    item.mode_label = "Interpretation";
    item.tags = std::move(tags);
    return item;
}

// Rows "live" (recording), "9" and "8" under the to-do filter, a search with hits; the memo primed once.
class ListPaneMemoTest : public ::testing::Test {
public:
    // Runs before each test and again for each case of the change table, so it assigns whole
    // values and does not append. Members it does not assign, such as query, paused and live_tags,
    // keep a case's change for the cases that follow; a new case must therefore set a value that
    // differs from what the earlier ones left.
    void SetUp() override {
        i18n::set_locale("en-US");
        SessionListItem live = memo_row("live", {"Work"});
        live.live = true;
        state.session_rows = {live, memo_row("9", {"Work"}), memo_row("8")};
        PersistedSession nine;
        nine.id = "9";
        nine.tags = {"Work"};
        nine.products.actions = {{.text = "Send notes"}, {.text = "Book room", .done = true}};
        PersistedSession eight;
        eight.id = "8";
        eight.tags = {"Home"};
        eight.products.actions = {{.text = "Call back"}};
        state.stored_sessions = {nine, eight};
        state.tag_library = {{"Home", 1}, {"Work", 2}};
        state.selected_id = "8";
        state.rail_filter = RailFilter::ToDos;
        buckets[1] = {"live", "9", "8"};
        // Only "8" has hits, and its count is above the one turn listed, so a change to the count
        // alone can be seen.
        hits = {{"8", SessionHits{.turn_hits = {{.speaker_label = "A", .turn_index = 1}}, .turn_hit_count = 2}}};
    }
    // The locale is shared by the whole process, so a case that changes the language must not pass
    // it on to the next.
    void TearDown() override { i18n::set_locale("en-US"); }

    // Gathers the members as they are now; a change to one of them reaches the memo only through
    // the next call.
    ListEntryInputs inputs() {
        return ListEntryInputs{.list = &state,
                               .buckets = &buckets,
                               .search_text = query,
                               .hits = &hits,
                               .hits_query = hits_query,
                               .listening = listening,
                               .paused = paused,
                               .live_tags = &live_tags,
                               .extracting = [this](const std::string& id) { return id == extracting; },
                               .tour_demo_id = tour_demo};
    }

    // Returns a reference to the memo's pane, which a later call may change; a test that compares
    // two states has to copy the first. The header and footer are handed over as a function, so
    // the memo can leave that work undone when it keeps the pane.
    const ListPane& pane(std::chrono::nanoseconds elapsed = 65s) {
        return memo.pane(inputs(), elapsed, [this] {
            return std::pair{list::list_header(state.rail_filter, buckets, state.show_completed_todos),
                             list::tag_footer(state.stored_sessions, state.tag_library, live_tags, query)};
        });
    }

    // What the pane reads now, computed afresh.
    void expect_fresh(const ListPane& shown, std::chrono::nanoseconds elapsed = 65s) {
        // Computes the three parts directly from the same inputs, so a pane that kept stale data
        // fails even if its revision moved.
        EXPECT_EQ(shown.entries, list::list_entries(inputs(), elapsed));
        EXPECT_EQ(shown.header, list::list_header(state.rail_filter, buckets, state.show_completed_todos));
        EXPECT_EQ(shown.footer, list::tag_footer(state.stored_sessions, state.tag_library, live_tags, query));
    }

    // An entry keeps the stamp its key had while its content stays the same, and takes a new one once it changed.
    static void expect_stamps(const ListPane& before, const ListPane& after) {
        // Stamps and entries run in parallel, one stamp for each entry. A failed ASSERT leaves
        // only this helper, and the calling test goes on.
        ASSERT_EQ(after.stamps.size(), after.entries.size());
        // A new stamp must be higher than the highest one before, not just different. If the old
        // stamps were 3, 4 and 5, a changed entry needs at least 6, since reusing 4 could make it
        // look like an entry the view already holds.
        const std::uint64_t newest = before.stamps.empty() ? 0 : *std::ranges::max_element(before.stamps);
        for (std::size_t i = 0; i < after.entries.size(); ++i) {
            SCOPED_TRACE(after.entries[i].key);
            // Looks the entry up by key and not by position, because a row that only moved must
            // keep its stamp.
            const auto was = std::ranges::find(before.entries, after.entries[i].key, &ListEntry::key);
            if (was != before.entries.end() && *was == after.entries[i]) {
                EXPECT_EQ(after.stamps[i], before.stamps[static_cast<std::size_t>(was - before.entries.begin())]);
            } else {
                // Reached both by an entry whose content changed and by one whose key was not
                // there before.
                EXPECT_GT(after.stamps[i], newest);
            }
        }
    }

    ListPaneMemo memo;
    SessionListState state;
    ListBuckets buckets;
    std::map<std::string, SessionHits> hits;
    std::string query = "budget";
    std::string hits_query = "budget";
    bool listening = true;
    bool paused = false;
    std::string extracting;
    // Unset means that no row is the tour's demo row.
    std::optional<std::string> tour_demo;
    std::vector<std::string> live_tags = {"Home"};
};

TEST_F(ListPaneMemoTest, UnchangedInputsKeepThePaneAndEachInputBuildsItAgain) {
    struct MemoChange {
        // One named change to the fixture; the function receives the fixture so that it can reach
        // its members.
        const char* what;
        std::function<void(ListPaneMemoTest&)> change;
    };
    // Most cases edit a value inside a container that stays where it is, so a memo that compared
    // only addresses or sizes would miss them. A new input to the pane needs a case here.
    const std::vector<MemoChange> changes = {
        {"a record starred in place", [](ListPaneMemoTest& t) { t.state.stored_sessions[1].favorite = true; }},
        {"a record's to-do ticked",
         [](ListPaneMemoTest& t) { t.state.stored_sessions[0].products.actions[0].done = true; }},
        {"a record's tags", [](ListPaneMemoTest& t) { t.state.stored_sessions[1].tags = {"Work"}; }},
        {"a record gone", [](ListPaneMemoTest& t) { t.state.stored_sessions.pop_back(); }},
        {"a to-do's owner", [](ListPaneMemoTest& t) { t.state.stored_sessions[0].products.actions[1].who = "Ann"; }},
        {"a row retitled", [](ListPaneMemoTest& t) { t.state.session_rows[2].title = "Renamed"; }},
        {"a row pinned", [](ListPaneMemoTest& t) { t.state.session_rows[1].pinned = true; }},
        {"a row's speakers", [](ListPaneMemoTest& t) { t.state.session_rows[2].speaker_count = 3; }},
        {"a row's gist", [](ListPaneMemoTest& t) { t.state.session_rows[2].snippet = "Budget agreed"; }},
        {"a row's tags", [](ListPaneMemoTest& t) { t.state.session_rows[2].tags = {"Home"}; }},
        {"a row gone", [](ListPaneMemoTest& t) { t.state.session_rows.pop_back(); }},
        {"rows regrouped",
         [](ListPaneMemoTest& t) {
             t.buckets[1] = {"live", "8", "9"};
         }},
        {"another row selected", [](ListPaneMemoTest& t) { t.state.selected_id = "9"; }},
        {"the filter", [](ListPaneMemoTest& t) { t.state.rail_filter = RailFilter::All; }},
        {"completed to-dos shown", [](ListPaneMemoTest& t) { t.state.show_completed_todos = true; }},
        {"the tag library",
         [](ListPaneMemoTest& t) {
             t.state.tag_library = {{"Work", 2}, {"Home", 1}};
         }},
        {"the search", [](ListPaneMemoTest& t) { t.query = "#home"; }},
        {"the hits", [](ListPaneMemoTest& t) { t.hits["8"].turn_hit_count = 7; }},
        {"the hits' query", [](ListPaneMemoTest& t) { t.hits_query = "budge"; }},
        {"the recording ended", [](ListPaneMemoTest& t) { t.listening = false; }},
        {"the recording paused", [](ListPaneMemoTest& t) { t.paused = true; }},
        {"the live tags", [](ListPaneMemoTest& t) { t.live_tags = {"Work"}; }},
        {"an extraction started", [](ListPaneMemoTest& t) { t.extracting = "9"; }},
        {"the tour's demo row", [](ListPaneMemoTest& t) { t.tour_demo = "8"; }},
        {"the language", [](ListPaneMemoTest&) { i18n::set_locale("ja-JP"); }},
    };
    // Each case starts from a primed memo, confirms that a second call keeps the revision, makes
    // its change and expects a new one. Without the second call, a memo that builds the pane on
    // each call would pass.
    for (const MemoChange& c : changes) {
        SCOPED_TRACE(c.what);
        SetUp();
        // A fresh memo keeps the revision and the stamps of the previous case out of this one.
        memo = ListPaneMemo();
        // A copy, because the pane behind the reference may be replaced by the calls below.
        const ListPane primed = pane();
        EXPECT_EQ(pane().revision, primed.revision);  // nothing changed: the kept pane
        c.change(*this);
        const ListPane& shown = pane();
        EXPECT_NE(shown.revision, primed.revision);
        expect_fresh(shown);
        // The unchanged entries must keep their stamps even though the pane was built again.
        expect_stamps(primed, shown);
        // Called by hand because the test framework runs it only once, after the whole loop.
        TearDown();
    }
}

TEST_F(ListPaneMemoTest, ANewRecordedTimeReachesTheLiveRowOnly) {
    // Copied so that it still holds the pane of second 65 after the call for second 66.
    const ListPane first = pane(65s);
    expect_fresh(first, 65s);
    // The label shows whole seconds, so 65.4 s still reads "01:05" and the pane must not count as
    // changed.
    EXPECT_EQ(pane(65s + 400ms).revision, first.revision);  // the same second: nothing moves

    const ListPane& later = pane(66s);
    EXPECT_NE(later.revision, first.revision);
    expect_fresh(later, 66s);
    // Only the live entry differs, so it alone must take a new stamp and the rest keep theirs.
    expect_stamps(first, later);
    ASSERT_EQ(later.entries.size(), first.entries.size());
    for (std::size_t i = 0; i < later.entries.size(); ++i) {
        // Null for group titles, which then fall into the branch that demands equality with the
        // first pane.
        const auto* row = std::get_if<ListRow>(&later.entries[i].content);
        if (row != nullptr && row->live_recording) {
            EXPECT_EQ(row->elapsed, "01:06");
        } else {
            EXPECT_EQ(later.entries[i], first.entries[i]);
        }
    }
}

}  // namespace
}  // namespace halvet
