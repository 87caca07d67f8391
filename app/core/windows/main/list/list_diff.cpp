#include "app/core/windows/main/list/list_diff.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace halvet {

namespace {

// Neighbouring removals (bottom up) and insertions (top down) become one edit.
void add_edit(std::vector<ListEdit>& edits, ListEdit::Kind kind, std::size_t position) {
    if (!edits.empty() && kind != ListEdit::Kind::Change) {
        ListEdit& last = edits.back();
        if (last.kind == kind && kind == ListEdit::Kind::Remove && last.position == position + 1) {
            last.position = position;  // removals come bottom up
            ++last.count;
            return;
        }
        if (last.kind == kind && kind == ListEdit::Kind::Insert && last.position + last.count == position) {
            ++last.count;
            return;
        }
    }
    edits.push_back({.kind = kind, .position = position});
}

// Entries are anything with a `key` and an equality that tells changed content.
template <typename Entry>
std::vector<ListEdit> diff_keyed(const std::vector<Entry>& before, const std::vector<Entry>& after) {
    std::unordered_map<std::string_view, std::size_t> wanted;  // key -> position in `after`, the first of repeats
    wanted.reserve(after.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        wanted.try_emplace(after[i].key, i);
    }
    // The kept entries that stay in order: the longest run of rising positions in `after` (patience sort); every
    // other kept entry moved and goes out and in again, so as few rows as can be are rebuilt.
    std::vector<std::size_t> kept;    // indices into `before`, first of repeated keys only
    std::vector<std::size_t> target;  // their positions in `after`
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (auto found = wanted.find(before[i].key); found != wanted.end() && seen.insert(before[i].key).second) {
            kept.push_back(i);
            target.push_back(found->second);
        }
    }
    std::vector<std::size_t> tails;  // index into `kept` of the smallest tail of each run length
    std::vector<std::ptrdiff_t> previous(kept.size(), -1);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const auto at = std::ranges::lower_bound(tails, target[k], {}, [&](std::size_t t) { return target[t]; });
        previous[k] = at == tails.begin() ? -1 : static_cast<std::ptrdiff_t>(*(at - 1));
        if (at == tails.end()) {
            tails.push_back(k);
        } else {
            *at = k;
        }
    }
    std::vector<bool> stays(before.size(), false);
    for (auto k = tails.empty() ? -1 : static_cast<std::ptrdiff_t>(tails.back()); k >= 0; k = previous[k]) {
        stays[kept[static_cast<std::size_t>(k)]] = true;
    }

    std::vector<ListEdit> edits;
    // Removals bottom up, so each position still holds in the list as it was.
    for (std::size_t i = before.size(); i-- > 0;) {
        if (!stays[i]) {
            add_edit(edits, ListEdit::Kind::Remove, i);
        }
    }
    // The list now holds the staying entries in order; walk `after`, inserting the rest.
    std::size_t next = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        while (next < before.size() && !stays[next]) {
            ++next;
        }
        if (next < before.size() && before[next].key == after[i].key) {
            if (!(before[next] == after[i])) {
                add_edit(edits, ListEdit::Kind::Change, i);
            }
            ++next;
        } else {
            add_edit(edits, ListEdit::Kind::Insert, i);
        }
    }
    return edits;
}

}  // namespace

std::vector<ListEdit> list::diff_entries(const std::vector<ListEntry>& before, const std::vector<ListEntry>& after) {
    return diff_keyed(before, after);
}

std::vector<ListEdit> list::diff_stamped(const std::vector<StampedKey>& before, const std::vector<StampedKey>& after) {
    return diff_keyed(before, after);
}

std::vector<StampedKey> list::stamped_keys(const std::vector<ListEntry>& entries,
                                           const std::vector<std::uint64_t>& stamps) {
    std::vector<StampedKey> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        keys.push_back({.key = entries[i].key, .stamp = i < stamps.size() ? stamps[i] : 0});
    }
    return keys;
}

}  // namespace halvet
