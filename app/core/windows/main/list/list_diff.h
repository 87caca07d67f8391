// The edits that turn one keyed list of entries into another, so a list view keeps its rows, selection and scroll
// position: removals, insertions and changed entries, by position, applied in order.
//
//   for (const ListEdit& edit : list::diff_entries(shown, next)) {
//       switch (edit.kind) { case ListEdit::Kind::Remove: view.remove_rows(edit.position, edit.count); ... }
//   }
//
// Thread rule: pure functions over values; any thread.
#pragma once

#include "app/core/windows/main/list/list_entries.h"

#include <cstddef>
#include <vector>

namespace halvet {

struct ListEdit {
    enum class Kind : std::uint8_t { Remove, Insert, Change };
    Kind kind = Kind::Change;
    std::size_t position = 0;  // in the list as the earlier edits left it
    std::size_t count = 1;
    friend bool operator==(const ListEdit&, const ListEdit&) = default;
};

namespace list {

// Entries whose key is gone are removed, new keys inserted, kept keys with other content changed; of the entries
// whose order changed, the fewest are moved (removed where they were, inserted where they go).
std::vector<ListEdit> diff_entries(const std::vector<ListEntry>& before, const std::vector<ListEntry>& after);

}  // namespace list

}  // namespace halvet
