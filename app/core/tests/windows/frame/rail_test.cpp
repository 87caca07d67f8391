// The rail's items: ids, icons and label keys in their order, the counts taken from the stored meetings (All from the
// rows), and which item reads as selected.
#include "app/core/windows/main/frame/rail.h"

#include "app/core/i18n/i18n.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::windows::main {
namespace {

// Checks the list that rail_items() builds from stored records, a row count, the current filter
// and whether the search is empty. The helper here makes a record with just the fields the counts
// depend on, and labels() reduces the items to their texts so a whole rail is compared at once. No
// window or database is involved, since rail_items() gets all its facts as arguments.
PersistedSession meeting(bool pinned, bool favorite, std::vector<std::string> tags, std::vector<bool> todos_done) {
    PersistedSession record;
    record.pinned = pinned;
    record.favorite = favorite;
    record.tags = std::move(tags);
    for (bool done : todos_done) {
        record.products.actions.push_back(ProductAction{.text = "t", .who = "", .due = "", .done = done});
    }
    return record;
}

// A count is part of the label's text, so comparing labels checks the counts as well.
std::vector<std::string> labels(const std::vector<RailItem>& items) {
    std::vector<std::string> out;
    for (const RailItem& item : items) {
        out.push_back(item.label);
    }
    return out;
}

class RailItemsTest : public ::testing::Test {
protected:
    // The locale is global and the expected labels are English, so it is set before each test.
    void SetUp() override { i18n::set_locale("en-US"); }
};

TEST_F(RailItemsTest, WithoutMeetingsOnlyAllCountsAndItIsSelected) {
    const std::vector<PersistedSession> none;
    const auto items = rail_items({.records = &none, .row_count = 0, .filter = RailFilter::All, .search_empty = true});
    ASSERT_EQ(items.size(), 6U);
    // A count of zero is written only for All. The other items drop the number and show their bare
    // name.
    EXPECT_EQ(labels(items),
              (std::vector<std::string>{"All · 0", "Pinned", "Starred", "Calendar", "Untagged", "To-dos"}));
    const std::vector<std::string> ids = {"hv-rail-all",      "hv-rail-pinned",   "hv-rail-favorite",
                                          "hv-rail-calendar", "hv-rail-untagged", "hv-rail-action"};
    const std::vector<std::string> icons = {"inbox", "flag", "star", "calendar", "circle-dashed", "list-todo"};
    const std::vector<RailFilter> filters = {RailFilter::All,      RailFilter::Pinned,   RailFilter::Starred,
                                             RailFilter::Calendar, RailFilter::Untagged, RailFilter::ToDos};
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].id, ids[i]);
        EXPECT_EQ(items[i].icon, icons[i]);
        EXPECT_EQ(items[i].filter, filters[i]);
        EXPECT_EQ(items[i].selected, i == 0);
        EXPECT_EQ(items[i].separator_before, i == 5) << "only To-dos stands after the separator";
    }
    EXPECT_EQ(items[0].label_key, "rail.all_meetings");
}

TEST_F(RailItemsTest, CountsComeFromTheStoredMeetingsAndCalendarNeverCounts) {
    const std::vector<PersistedSession> records = {
        meeting(true, true, {"Work"}, {true}),    // pinned, starred, a done to-do only
        meeting(true, false, {}, {false, true}),  // pinned, untagged, one open to-do
        meeting(false, true, {}, {}),             // starred, untagged
    };
    // The rows count the live row too.
    const auto items =
        rail_items({.records = &records, .row_count = 4, .filter = RailFilter::Calendar, .search_empty = true});
    // All takes row_count, 4 here, although only three records are stored. The rest is counted
    // from the records: the first one's only to-do is done, so To-dos gets its 1 from the second.
    EXPECT_EQ(labels(items), (std::vector<std::string>{"All · 4", "Pinned · 2", "Starred · 2", "Calendar",
                                                       "Untagged · 2", "To-dos · 1"}));
    // Calendar has no count even while it is the selected filter.
    EXPECT_FALSE(items[3].count_shown);
    EXPECT_TRUE(items[3].selected);
    EXPECT_FALSE(items[0].selected);
}

TEST_F(RailItemsTest, AllIsNotSelectedWhileASearchRuns) {
    const std::vector<PersistedSession> none;
    // A running search takes the selection away from All only. Pinned, in the next check, stays
    // selected under the same search.
    EXPECT_FALSE(rail_items({.records = &none, .filter = RailFilter::All, .search_empty = false})[0].selected);
    EXPECT_TRUE(rail_items({.records = &none, .filter = RailFilter::Pinned, .search_empty = false})[1].selected);
}

}  // namespace
}  // namespace halvet::windows::main
