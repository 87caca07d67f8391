/*
 * Builds the rail's buttons in two steps: rail_key tallies the stored meetings, and rail_items
 * turns the tallies and the current filter into labelled items. Because rail_items takes its
 * counts from rail_key, a comparison of keys covers the numbers the labels show.
 */
#include "app/core/windows/main/frame/rail.h"

#include "app/core/i18n/i18n.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace halvet::windows::main {

namespace {

RailItem item(const char* id, const char* icon, const char* key, RailFilter filter, std::optional<std::uint32_t> count,
              bool selected) {
    RailItem made{.id = id, .icon = icon, .label_key = key};
    made.selected = selected;
    made.filter = filter;
    made.label = i18n::tr(key);
    if (count) {
        made.count_shown = true;
        made.count = *count;
        made.label = fmt::format("{} · {}", made.label, *count);
    }
    return made;
}

// A count shown only when something is counted.
std::optional<std::uint32_t> when_any(std::uint32_t count) {
    // Zero becomes no count, which leaves the label plain. All bypasses this and shows its count
    // even at 0.
    return count > 0 ? std::optional<std::uint32_t>(count) : std::nullopt;
}

}  // namespace

RailKey rail_key(const RailFacts& facts) {
    RailKey key{.row_count = facts.row_count, .filter = facts.filter, .search_empty = facts.search_empty};
    // Without records the four tallies stay 0, while the row count and the choice are still
    // reported.
    if (facts.records == nullptr) {
        return key;
    }
    for (const PersistedSession& record : *facts.records) {
        key.pinned += record.pinned ? 1 : 0;
        key.favorite += record.favorite ? 1 : 0;
        key.untagged += record.tags.empty() ? 1 : 0;
        // A meeting adds at most 1: three open actions and one done count once, and a meeting with
        // no actions or only done ones adds nothing.
        const bool open = std::ranges::any_of(record.products.actions, [](const ProductAction& a) { return !a.done; });
        key.open_todos += open ? 1 : 0;
    }
    return key;
}

std::vector<RailItem> rail_items(const RailFacts& facts) {
    const RailKey counts = rail_key(facts);
    const auto chosen = [&](RailFilter filter) { return facts.filter == filter; };
    std::vector<RailItem> items;
    items.reserve(6);
    // All is selected only while the search is empty; the other items stay selected during a
    // search. Its count is the number of rows, which can differ from the number of records tallied
    // for the others.
    items.push_back(item("hv-rail-all", "inbox", "rail.all_meetings", RailFilter::All,
                         static_cast<std::uint32_t>(facts.row_count), chosen(RailFilter::All) && facts.search_empty));
    items.push_back(item("hv-rail-pinned", "flag", "rail.pinned", RailFilter::Pinned, when_any(counts.pinned),
                         chosen(RailFilter::Pinned)));
    items.push_back(item("hv-rail-favorite", "star", "rail.favorite", RailFilter::Starred, when_any(counts.favorite),
                         chosen(RailFilter::Starred)));
    items.push_back(item("hv-rail-calendar", "calendar", "rail.calendar", RailFilter::Calendar, std::nullopt,
                         chosen(RailFilter::Calendar)));
    items.push_back(item("hv-rail-untagged", "circle-dashed", "rail.untagged", RailFilter::Untagged,
                         when_any(counts.untagged), chosen(RailFilter::Untagged)));
    items.push_back(item("hv-rail-action", "list-todo", "rail.has_action", RailFilter::ToDos,
                         when_any(counts.open_todos), chosen(RailFilter::ToDos)));
    // Relies on To-dos being pushed last; an item added after it would take the separator.
    items.back().separator_before = true;
    return items;
}

}  // namespace halvet::windows::main
