/*
 * Keeps two parallel lists in step, the stored records and the rows shown for them, matching by
 * meeting id. Saving touches one meeting in each list; putting a record back rebuilds the rows in
 * the order of the records.
 */
#include "app/core/store/listed_meetings.h"

#include <algorithm>
#include <utility>

namespace halvet::listed {

void put_live_row(std::vector<SessionListItem>& rows, SessionListItem row) {
    std::erase_if(rows, [&](const SessionListItem& listed) { return listed.id == row.id; });
    for (SessionListItem& listed : rows) {
        listed.live = false;
    }
    row.live = true;
    rows.insert(rows.begin(), std::move(row));
}

void put_saved(std::vector<PersistedSession>& records, std::vector<SessionListItem>& rows,
               const PersistedSession& record, const RowOf& row_of) {
    if (auto row = std::ranges::find(rows, record.id, &SessionListItem::id); row != rows.end()) {
        *row = row_of(record);
    } else {
        rows.insert(rows.begin(), row_of(record));
    }
    // `record` must not refer into `records`: this erase would shift or destroy it before the copy
    // below.
    std::erase_if(records, [&](const PersistedSession& stored) { return stored.id == record.id; });
    records.insert(records.begin(), record);
}

void insert_by_creation(std::vector<PersistedSession>& records, PersistedSession record) {
    // With times 30, 20, 10 a new 20 lands just before the 10, after its equal; with nothing older
    // it goes last.
    auto place =
        std::ranges::find_if(records, [&](const PersistedSession& r) { return r.created_at < record.created_at; });
    records.insert(place, std::move(record));
}

void put_back(std::vector<PersistedSession>& records, std::vector<SessionListItem>& rows, PersistedSession record,
              const RowOf& row_of) {
    insert_by_creation(records, std::move(record));
    rows.clear();
    for (const PersistedSession& r : records) {
        rows.push_back(row_of(r));
    }
}

}  // namespace halvet::listed
