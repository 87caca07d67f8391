// Which rows show under which date group: the rail filters, the search query and the live row.
#include "app/core/windows/main/list/buckets.h"

#include "app/core/windows/main/list/live_haystack.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvet {
namespace {

SessionListItem row(std::string id, std::string date, std::vector<std::string> tags = {}, bool pinned = false) {
    SessionListItem item;
    item.id = std::move(id);
    // Reads item.id because id has already been moved from. The title thus contains the row's id,
    // which lets a query such as "meeting gone" find a single row.
    item.title = "Meeting " + item.id;
    item.date = std::move(date);
    item.tags = std::move(tags);
    item.pinned = pinned;
    return item;
}

// Copies the fields a row and its stored record share, so that the two agree unless a test changes
// one of them.
PersistedSession record(const SessionListItem& row) {
    PersistedSession stored;
    stored.id = row.id;
    stored.title = row.title;
    stored.date = row.date;
    stored.tags = row.tags;
    stored.pinned = row.pinned;
    return stored;
}

// Sunday 2026-03-08: rows of today, yesterday, this week, last week and earlier, one pinned, one live, one whose
// record is missing.
class BucketsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Against the bounds in buckets(), 03-08 is today, 03-07 yesterday, 03-03 this week, 02-25
        // last week, and 02-01 and 01-31 are earlier.
        rows = {row("live", "2026-03-08"),
                row("1", "2026-03-08", {"Work"}),
                row("2", "2026-03-07", {"#work"}),
                row("3", "2026-03-03", {"homework"}, true),
                row("4", "2026-02-25"),
                row("5", "2026-01-31", {"private"}),
                row("6", "2026-02-01"),
                row("gone", "2026-03-08")};
        rows[0].live = true;
        // Skips the first and the last row, so "live" and "gone" have no record. A record's index
        // is therefore its row's index less one: records[0] belongs to row "1".
        for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
            records.push_back(record(rows[i]));
        }
        records[0].favorite = true;
        // Row "2" has only a finished to-do, while row "3" gets an open and a finished one. Only
        // the first depends on whether completed to-dos are shown.
        records[1].products.actions = {{.text = "send notes", .done = true}};
        records[2].products.actions = {{.text = "book room"}, {.text = "call", .done = true}};
        texts = {{"1", "quarterly budget numbers"}, {"4", "the budget for travel"}, {"5", "nothing here"}};
        // Three ways to meet "ana": at the start of a participant's own name, through the linked
        // person 9, whose name is in persons, and inside "Joana".
        speaker_names = {{"1", {{.name = "Anastasia", .person_id = std::nullopt}}},
                         {"4", {{.name = "Speaker 2", .person_id = 9}}},
                         {"5", {{.name = "Joana", .person_id = std::nullopt}}}};
        persons = {{9, "Ana Lima"}};
        // Differs from the row's own title, "Meeting live", so a match on "standup" can only come
        // from the live meeting's data.
        live.title = "Standup";
        live.tags = {"daily"};
        live_turns = {Turn{.source_text = "Guten Morgen", .target_text = "Good morning"}};
        live.turns = &live_turns;
        live.speaker_names = {"Ana"};
    }

    // Gathers the inputs from the members at each call, so a test changes listening,
    // show_completed, range or the rows first and then asks again.
    ListBuckets buckets(const std::string& query, RailFilter filter = RailFilter::All) {
        ListInputs in{.rows = &rows,
                      .records = &records,
                      .speaker_names = &speaker_names,
                      .persons = &persons,
                      .live = &live,
                      .rail_filter = filter,
                      .show_completed_todos = show_completed,
                      .calendar_range = range,
                      .listening = listening,
                      .bounds = {"2026-03-08", "2026-03-07", "2026-03-02", "2026-02-23"}};
        // The lookup needs a temporary std::string as key, but the view returned points into the
        // text kept in the map, so it stays valid after the lambda ends. A row without a text
        // gives an empty view.
        return list::visible_buckets(in, search::parse_query(query), [this](std::string_view id) -> std::string_view {
            auto found = texts.find(std::string(id));
            return found != texts.end() ? std::string_view(found->second) : std::string_view();
        });
    }

    std::vector<SessionListItem> rows;
    std::vector<PersistedSession> records;
    std::map<std::string, std::string> texts;
    std::map<std::string, std::vector<SessionParticipant>> speaker_names;
    std::map<std::int64_t, std::string> persons;
    LiveRowData live;
    std::vector<Turn> live_turns;
    bool listening = true;
    bool show_completed = false;
    DayRange range;
};

using Groups = ListBuckets;

TEST_F(BucketsTest, RailFiltersPickRowsAndGroups) {
    // The range ends on 31 January, the date of row "5"; row "6" is dated one day later. It is set
    // for all cases, but only the Calendar filter narrows by it.
    range = {calendar::day_number({2026, 1, 1}), calendar::day_number({2026, 1, 31})};
    struct Case {
        RailFilter filter;
        bool show_completed;
        Groups expected;
    };
    const Case cases[] = {
        {RailFilter::All, false, {{{"3"}, {"live", "1", "gone"}, {"2"}, {}, {"4"}, {"5", "6"}}}},
        // Under Pinned the pinned group is off: the pinned row goes to its date's group.
        {RailFilter::Pinned, false, {{{}, {}, {}, {"3"}, {}, {}}}},
        // Starred and ToDos never show the live row, nor a row whose record is missing.
        {RailFilter::Starred, false, {{{}, {"1"}, {}, {}, {}, {}}}},
        {RailFilter::ToDos, false, {{{"3"}, {}, {}, {}, {}, {}}}},
        {RailFilter::ToDos, true, {{{"3"}, {}, {"2"}, {}, {}, {}}}},
        // The range's last day is in, the day after is not.
        {RailFilter::Calendar, false, {{{}, {}, {}, {}, {}, {"5"}}}},
        {RailFilter::Untagged, false, {{{}, {"gone"}, {}, {}, {"4"}, {"6"}}}},
    };
    for (const Case& c : cases) {
        show_completed = c.show_completed;
        EXPECT_EQ(buckets("", c.filter), c.expected) << static_cast<int>(c.filter) << " " << c.show_completed;
    }
    // The live row's own tags count under Untagged.
    live.tags.clear();
    EXPECT_EQ(buckets("", RailFilter::Untagged)[1], (std::vector<std::string>{"live", "gone"}));
}

TEST_F(BucketsTest, TheLiveRowIsUnderTodayWhileRecordingEvenPinned) {
    rows[0].pinned = true;
    EXPECT_EQ(buckets("")[1].front(), "live");
    // Once recording stops, the pin counts again: the live row moves to the pinned group, ahead of
    // "3" because it comes earlier in the rows.
    listening = false;
    EXPECT_EQ(buckets("")[0], (std::vector<std::string>{"live", "3"}));
}

TEST_F(BucketsTest, QueriesMatchSubstringsOfTagsSpeakersTextsAndTitles) {
    struct Case {
        std::string query;
        std::vector<std::string> shown;  // in display order
    };
    // Tags match without regard to case or a leading #, and anywhere inside, so "#Work" also finds
    // "homework". A bare # or @ filters nothing. All terms must match: "@ana budget" drops row
    // "5", whose Joana fits but whose text lacks the word. Row "3" comes first where it matches
    // because it is pinned.
    const Case cases[] = {
        {"#Work", {"3", "1", "2"}},
        {"#", {"3", "live", "1", "gone", "2", "4", "5", "6"}},
        {"@", {"3", "live", "1", "gone", "2", "4", "5", "6"}},
        // Participants' own names and their persons' names; "budget" in the text or the title.
        {"@ana budget", {"1", "4"}},
        {"@ana", {"live", "1", "4", "5"}},
        {"#daily @ana morning", {"live"}},
        // The live row's haystack starts with the live meeting's own title.
        {"standup", {"live"}},
        // A row whose record is missing matches its title only.
        {"meeting gone", {"gone"}},
        {"numbers", {"1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list::visible_order(buckets(c.query)), c.shown) << c.query;
    }
}

TEST_F(BucketsTest, FlatPositionsCountOneTitlePerNonEmptyGroup) {
    // Positions count from 0 and each non-empty group puts its title first: title 0, "3" at 1,
    // title 2, "live" and "1" at 3 and 4, title 5, "4" at 6, title 7, "5" and "6" at 8 and 9. The
    // empty groups take no position, and an unknown id has none.
    const Groups groups = {{{"3"}, {"live", "1"}, {}, {}, {"4"}, {"5", "6"}}};
    EXPECT_EQ(list::flat_row_position(groups, "3"), 1U);
    EXPECT_EQ(list::flat_row_position(groups, "live"), 3U);
    EXPECT_EQ(list::flat_row_position(groups, "1"), 4U);
    EXPECT_EQ(list::flat_row_position(groups, "4"), 6U);
    EXPECT_EQ(list::flat_row_position(groups, "6"), 9U);
    EXPECT_EQ(list::flat_row_position(groups, "x"), std::nullopt);
    EXPECT_EQ(list::visible_order(groups), (std::vector<std::string>{"3", "live", "1", "4", "5", "6"}));
}

TEST(LiveHaystackTest, KeptTextEqualsAFreshJoinThroughEveryChangeOfTheLiveMeeting) {
    std::vector<Turn> turns = {Turn{.source_text = "Guten Morgen", .target_text = "Good Morning"}};
    // Points at the vector itself and not at its elements, so the pointer stays good when a step
    // adds or erases turns.
    LiveRowData live{.title = "Daily Standup", .tags = {"Work"}, .turns = &turns, .speaker_names = {"Ana"}};
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // The steps build on one another and must run in this order: revising the last turn needs one
    // to be there, and the final step takes away the turns that the earlier ones changed.
    const Step steps[] = {
        {"first read", [] {}},
        {"a partial revised", [&] { turns.back().target_text = "Good Morning, Team"; }},
        {"a turn added", [&] { turns.push_back(Turn{.source_text = "ΟΔΟΣ", .target_text = "Road"}); }},
        {"a beat and a name",
         [&] {
             live.beat_texts = {"Budget Agreed"};
             live.speaker_names.push_back("Ben");
         }},
        {"a turn dropped", [&] { turns.erase(turns.begin()); }},
        {"the title and tags",
         [&] {
             live.title = "Renamed";
             live.tags.clear();
         }},
        {"no turns", [&] { live.turns = nullptr; }},
    };
    // One object is kept across all steps, so text left over from an earlier state would show as a
    // difference from the fresh join.
    list::LiveHaystack kept;
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(kept.update(live), list::live_haystack(live)) << step.name;
    }
    // Pins the format itself, which comparing the two functions cannot do: lower case, one part
    // per line, the title first, then the beats and the speakers. The cleared tags and the absent
    // turns leave no blank lines.
    EXPECT_EQ(kept.update(live), "renamed\nbudget agreed\nana\nben");
}

}  // namespace
}  // namespace halvet
