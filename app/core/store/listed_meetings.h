// The edits of the window's meeting list that take more than one step: the stored records (newest first) and their
// rows move together. The session list applies them to its own fields; plain lists in tests apply the same. Rows are
// labelled by the caller's `row_of`, as the window labels them.
//
//   listed::put_live_row(rows, list::live_meeting_row_now(meeting));   // first and the only live one
//   listed::put_saved(records, rows, record, row_of);                   // a meeting just saved
//
// Thread rule: pure functions on the caller's values.
#pragma once

#include "app/core/store/persisted_session.h"
#include "app/core/view_model/session.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

namespace halvet::listed {

// `change` edits the first record or row of the meeting; false when none is listed.
template <typename Item>
bool edit(std::vector<Item>& items, std::string_view id, const std::function<void(Item&)>& change) {
    auto found = std::ranges::find(items, id, &Item::id);
    if (found == items.end()) {
        return false;
    }
    change(*found);
    return true;
}

// A stored meeting's row.
using RowOf = std::function<SessionListItem(const PersistedSession&)>;

// The recording meeting's row goes first as the only live row; an earlier row of the same meeting leaves.
void put_live_row(std::vector<SessionListItem>& rows, SessionListItem row);

// A meeting just saved: its record goes first, its row is replaced where it stands or goes first.
void put_saved(std::vector<PersistedSession>& records, std::vector<SessionListItem>& rows,
               const PersistedSession& record, const RowOf& row_of);

// A record joins at its place by creation time: after every record as new or newer.
void insert_by_creation(std::vector<PersistedSession>& records, PersistedSession record);

// The record back at its place, and the rows built anew from the records.
void put_back(std::vector<PersistedSession>& records, std::vector<SessionListItem>& rows, PersistedSession record,
              const RowOf& row_of);

}  // namespace halvet::listed
