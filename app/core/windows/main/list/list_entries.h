// What the session list pane shows, as data: the header, one entry per group title and row (the scrolling list's
// children in order), each row's badges, chips, to-dos and search hits, the tag footer and a row's context menu.
//
//   ListEntryInputs in{.list = &state, .buckets = &buckets, .search_text = query, .hits = &search.hits, ...};
//   std::vector<ListEntry> entries = list::list_entries(in, live_elapsed);   // titles and rows, keyed
//   ListHeader header = list::list_header(state.rail_filter, buckets, state.show_completed_todos);
//   std::vector<FooterChip> chips = list::tag_footer(state.stored_sessions, state.tag_library, live_tags, query);
//   std::vector<RowMenuEntry> menu = list::row_context_menu(row.item.pinned, row.favorite);
//
// Thread rule: pure functions over values; any thread (labels in the current UI locale).
#pragma once

#include "app/core/search/hits.h"
#include "app/core/view_model/session.h"
#include "app/core/windows/main/list/buckets.h"
#include "app/core/windows/main/list/session_list_state.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvet {

// The usable width of a row, the chip estimate's unit widths and the tag palette's size.
inline constexpr float kRowChipWidth = 312.0F;
inline constexpr float kNarrowCharWidth = 5.5F;
inline constexpr float kWideCharWidth = 10.0F;
inline constexpr std::size_t kTagPaletteSize = 6;

struct TagChip {
    std::string name;
    std::optional<std::size_t> palette;  // index into the tag palette; none: the muted text colour
    bool named = true;                   // false: a dot only, the name as its tooltip
    friend bool operator==(const TagChip&, const TagChip&) = default;
};

struct TodoLine {
    std::size_t index = 0;  // in the meeting's to-do list
    std::string text;
    bool done = false;
    friend bool operator==(const TodoLine&, const TodoLine&) = default;
};

struct TodoBlock {
    std::vector<TodoLine> lines;
    std::size_t open = 0;
    std::size_t total = 0;
    friend bool operator==(const TodoBlock&, const TodoBlock&) = default;
};

struct ListRow {
    SessionListItem item;
    bool selected = false;
    bool live_recording = false;
    bool paused = false;
    bool favorite = false;
    bool extracting = false;
    bool show_duration = true;
    bool has_menu = true;
    bool tour_target = false;    // the demo meeting's row while the tour runs
    std::string elapsed;         // the live badge's recorded time
    std::string meta;            // date and start time
    std::string speakers_label;  // empty: no speakers chip
    std::vector<TagChip> tags;
    std::optional<TodoBlock> todos;  // under the to-do filter only
    std::optional<SessionHits> hits;
    friend bool operator==(const ListRow&, const ListRow&) = default;
};

struct GroupTitle {
    DateGroup group = DateGroup::Earlier;
    std::string title;
    friend bool operator==(const GroupTitle&, const GroupTitle&) = default;
};

// One child of the scrolling list; its key stays while the same title or meeting stays.
struct ListEntry {
    std::string key;
    std::variant<GroupTitle, ListRow> content;
    friend bool operator==(const ListEntry&, const ListEntry&) = default;
};

struct ListHeader {
    std::string title;
    std::size_t count = 0;
    std::optional<std::string> todo_toggle;  // the completed to-dos button's label, under the to-do filter only
    friend bool operator==(const ListHeader&, const ListHeader&) = default;
};

struct FooterChip {
    std::size_t library_index = 0;
    std::string name;
    bool active = false;  // the search filters by this tag
    friend bool operator==(const FooterChip&, const FooterChip&) = default;
};

enum class RowMenuAction : std::uint8_t { Reveal, Export, ScriptTxt, ScriptSrt, Pin, Favorite, Delete };

struct RowMenuEntry {
    enum class Kind : std::uint8_t { Item, Submenu, Separator };
    Kind kind = Kind::Item;
    std::optional<RowMenuAction> action;
    std::string label;
    std::string icon;  // empty: none
    std::vector<RowMenuEntry> children;
    friend bool operator==(const RowMenuEntry&, const RowMenuEntry&) = default;
};

// Everything the pane draws besides the calendar.
struct ListPane {
    ListHeader header;
    std::vector<ListEntry> entries;
    std::vector<FooterChip> footer;  // empty when no library tag is in use
    std::uint64_t revision = 0;      // moves whenever any of the above may have changed
    // One per entry: moves only when that entry's content changed, so a view diffs keys and stamps without a copy.
    std::vector<std::uint64_t> stamps;
};

// What the pane reads of the window; a null pointer reads as empty.
struct ListEntryInputs {
    const SessionListState* list = nullptr;
    const ListBuckets* buckets = nullptr;
    std::string_view search_text;  // trimmed
    const std::map<std::string, SessionHits>* hits = nullptr;
    std::string_view hits_query;  // the text `hits` were computed for
    bool listening = false;
    bool paused = false;
    const std::vector<std::string>* live_tags = nullptr;
    std::function<bool(const std::string& id)> extracting;
    std::optional<std::string> tour_demo_id;  // set only while the tour runs
};

namespace list {

// 5.5 px per character below U+0080, 10 px for any other.
float estimate_text_width(std::string_view text);

// How many of the tags show their names beside the mode and speakers chips; the rest are dots.
std::size_t named_chip_count(std::string_view mode_label, std::string_view speakers_label,
                             const std::vector<std::string>& tags);

// "{:02}:{:02}" of whole minutes and seconds, minutes not wrapped at 60.
std::string elapsed_label(std::chrono::nanoseconds recorded);

// "{date} · {start}"; a part that is missing takes its separator with it (an imported meeting may have no start).
std::string meta_label(std::string_view date_label, std::string_view start);

// The group titles and rows in display order.
std::vector<ListEntry> list_entries(const ListEntryInputs& in, std::chrono::nanoseconds live_elapsed);

ListHeader list_header(RailFilter filter, const ListBuckets& buckets, bool show_completed_todos);

// The library's tags in use by a stored meeting or the live one, most used first (ties in library order).
std::vector<FooterChip> tag_footer(const std::vector<PersistedSession>& records, const TagLibrary& library,
                                   const std::vector<std::string>& live_tags, std::string_view search_text);

// A footer chip's search text: "#" and the name without its leading "#"s.
std::string tag_search_text(std::string_view tag);

std::vector<RowMenuEntry> row_context_menu(bool pinned, bool favorite);

// The hit whose turn starts nearest `reference_sec`, the first on ties; 0 without a reference or with one hit.
std::size_t nearest_hit_index(const std::vector<TurnHit>& hits, std::optional<std::uint32_t> reference_sec);

}  // namespace list

}  // namespace halvet
