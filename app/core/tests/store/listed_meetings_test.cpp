// The list edits that move a meeting's record and row together: the live row on top, a save, a resume given up.
#include "app/core/store/listed_meetings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvet {
namespace {

// Checks the edits that keep two lists in step: the stored records and the rows shown for them.
// put_live_row changes rows alone, while put_saved and put_back take both lists and a function
// that makes a row from a record. The ids helpers turn each list into short strings, so one
// comparison covers order, ids and titles.
PersistedSession record(std::string id, std::string title, std::int64_t created_at = 0) {
    PersistedSession r;
    r.id = std::move(id);
    r.title = std::move(title);
    r.created_at = created_at;
    return r;
}

// The list's rows carry labels too; these edits only move them.
SessionListItem row_of(const PersistedSession& r) {
    return {.id = r.id, .title = r.title};
}

// A star marks a live row, so "2*:Resumed" is the live row of meeting 2.
std::vector<std::string> ids(const std::vector<SessionListItem>& rows) {
    std::vector<std::string> out;
    for (const SessionListItem& row : rows) {
        out.push_back(row.id + (row.live ? "*" : "") + ":" + row.title);
    }
    return out;
}

std::vector<std::string> ids(const std::vector<PersistedSession>& records) {
    std::vector<std::string> out;
    for (const PersistedSession& r : records) {
        out.push_back(r.id + ":" + r.title);
    }
    return out;
}

TEST(ListedMeetings, ALiveRowGoesFirstAloneAndReplacesTheMeetingsEarlierRow) {
    std::vector<SessionListItem> rows = {
        {.id = "1", .title = "Old live", .live = true}, {.id = "2", .title = "Stored"}, {.id = "3", .title = "Other"}};
    // Row 2 moves from second place to the top, its stored row goes, and row 1 stays in the list
    // but loses its live mark.
    listed::put_live_row(rows, SessionListItem{.id = "2", .title = "Resumed", .live = true});
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"2*:Resumed", "1:Old live", "3:Other"}));
}

TEST(ListedMeetings, ASavedMeetingKeepsItsRowsPlaceAndItsRecordGoesFirst) {
    struct Case {
        const char* name;
        std::string id;
        std::vector<std::string> rows;
        std::vector<std::string> records;
    };
    const std::vector<Case> cases = {
        {"listed", "2", {"1:One", "2:Saved", "3:Three"}, {"2:Saved", "1:One", "3:Three"}},
        {"new", "9", {"9:Saved", "1:One", "2:Two", "3:Three"}, {"9:Saved", "1:One", "2:Two", "3:Three"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PersistedSession> records = {record("1", "One"), record("2", "Two"), record("3", "Three")};
        std::vector<SessionListItem> rows;
        for (const PersistedSession& r : records) {
            rows.push_back(row_of(r));
        }
        // For the listed meeting 2 the lists part ways: its row stays second while its record
        // moves to the front. A new meeting goes first in both.
        listed::put_saved(records, rows, record(c.id, "Saved"), row_of);
        EXPECT_EQ(ids(rows), c.rows);
        EXPECT_EQ(ids(records), c.records);
    }
}

TEST(ListedMeetings, ARecordPutBackTakesItsPlaceByCreationAndTheRowsFollowTheRecords) {
    // Records run from newest to oldest, so the one created at 200 belongs between 300 and 100.
    std::vector<PersistedSession> records = {record("3", "Three", 300), record("1", "One", 100)};
    // The rows start out of step on purpose: meeting 2 is live and on top, and meeting 1 has no
    // row. The expected rows match the records one for one, with the star gone.
    std::vector<SessionListItem> rows = {{.id = "2", .title = "Live", .live = true}, {.id = "3", .title = "Three"}};
    listed::put_back(records, rows, record("2", "Two", 200), row_of);
    EXPECT_EQ(ids(records), (std::vector<std::string>{"3:Three", "2:Two", "1:One"}));
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"3:Three", "2:Two", "1:One"}));
}

}  // namespace
}  // namespace halvet
