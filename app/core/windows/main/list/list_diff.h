// The edits that turn one keyed list of entries into another, so a list view keeps its rows, selection and scroll
// position: removals, insertions and changed entries, by position, applied in order. A view that keeps no copy of
// the entries diffs their keys and content stamps instead.
//
//   for (const ListEdit& edit : list::diff_entries(shown, next)) {
//       switch (edit.kind) { case ListEdit::Kind::Remove: view.remove_rows(edit.position, edit.count); ... }
//   }
//   auto edits = list::diff_stamped(shown_keys, list::stamped_keys(pane.entries, pane.stamps));
//
// Thread rule: pure functions over values; any thread.
#pragma once

#include "app/core/windows/main/list/list_entries.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvet {

struct ListEdit {
    enum class Kind : std::uint8_t { Remove, Insert, Change };
    Kind kind = Kind::Change;
    std::size_t position = 0;  // in the list as the earlier edits left it
    std::size_t count = 1;
    friend bool operator==(const ListEdit&, const ListEdit&) = default;
};

// An entry as a view holds it without its content: the key and the stamp the content had.
struct StampedKey {
    std::string key;
    std::uint64_t stamp = 0;
    friend bool operator==(const StampedKey&, const StampedKey&) = default;
};

namespace list {

// Entries whose key is gone are removed, new keys inserted, kept keys with other content changed; of the entries
// whose order changed, the fewest are moved (removed where they were, inserted where they go).
std::vector<ListEdit> diff_entries(const std::vector<ListEntry>& before, const std::vector<ListEntry>& after);
// The same over keys, a kept key whose stamp moved being changed.
std::vector<ListEdit> diff_stamped(const std::vector<StampedKey>& before, const std::vector<StampedKey>& after);

// Each entry's key with its stamp (`stamps` runs parallel to `entries`).
std::vector<StampedKey> stamped_keys(const std::vector<ListEntry>& entries, const std::vector<std::uint64_t>& stamps);

}  // namespace list

}  // namespace halvet
