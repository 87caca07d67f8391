// The navigation rail's items: the session list's filters with their icons, labels, counts and selection.
//
//   RailFacts facts{.records = &list.stored_sessions, .row_count = list.session_rows.size(),
//                   .filter = list.rail_filter, .search_empty = search.text.empty()};
//   for (const RailItem& item : rail_items(facts)) { button(item.id)->sync(item.icon, item.label, item.selected); }
//
// Thread rule: pure functions over values; any thread (labels in the current UI locale).
#pragma once

#include "app/core/store/persisted_session.h"
#include "app/core/windows/main/list/buckets.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halvet::windows::main {

inline constexpr const char* kRailSettingsId = "hv-rail-settings";
inline constexpr const char* kRailSettingsIcon = "settings";
inline constexpr const char* kRailSettingsLabelKey = "rail.settings";

struct RailFacts {
    const std::vector<PersistedSession>* records = nullptr;  // the counts come from the stored meetings
    std::size_t row_count = 0;                               // All counts the list's rows
    RailFilter filter = RailFilter::All;
    bool search_empty = true;
};

struct RailItem {
    std::string id;         // "hv-rail-all"
    std::string icon;       // "inbox"
    std::string label_key;  // "rail.all_meetings"
    std::string label;      // translated, "All · 42" when the count is shown
    bool count_shown = false;
    std::uint32_t count = 0;
    bool selected = false;
    RailFilter filter = RailFilter::All;
    bool separator_before = false;  // To-dos stands apart from the filters above it
    friend bool operator==(const RailItem&, const RailItem&) = default;
};

// The counts and the choice the items show: equal keys give equal items in one language, so a view compares keys
// before building items.
struct RailKey {
    std::size_t row_count = 0;
    std::uint32_t pinned = 0;
    std::uint32_t favorite = 0;
    std::uint32_t untagged = 0;
    std::uint32_t open_todos = 0;
    RailFilter filter = RailFilter::All;
    bool search_empty = true;
    friend bool operator==(const RailKey&, const RailKey&) = default;
};
RailKey rail_key(const RailFacts& facts);

// The six items, top to bottom: All, Pinned, Starred, Calendar, Untagged, To-dos.
std::vector<RailItem> rail_items(const RailFacts& facts);

}  // namespace halvet::windows::main
