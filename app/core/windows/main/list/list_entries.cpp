/*
 * Turns grouped meeting ids into the flat run of titles and rows the list shows, and builds the
 * header, tag footer and context menu that go with it. list_entries indexes the stored records and
 * the rows by id, then walks the date groups in order, and list_row joins each row with its
 * record, the live facts and the search hits. Within a row the speakers label is made before the
 * tag chips, because its estimated width helps decide how many tag names fit. Nothing is kept
 * between calls.
 */
#include "app/core/windows/main/list/list_entries.h"

#include "app/core/i18n/i18n.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>

namespace halvet {

namespace {

// Each chip's padding and gap beside its label.
constexpr float kLabelChipExtra = 18.0F;

// list_header indexes this array by RailFilter's numeric value, so the order here must follow the
// enum's.
const std::array<std::string_view, 6> kFilterTitleKeys = {"rail.all_meetings", "rail.pinned",     "rail.favorite",
                                                          "rail.calendar",     "rail.has_action", "rail.untagged"};

// Zero speakers gives an empty label, which named_chip_count reads as no chip and so charges no
// width for it. One speaker has its own text key, without a number to fill in.
std::string speakers_label(std::uint32_t count) {
    if (count == 0) {
        return {};
    }
    if (count == 1) {
        return i18n::tr("list.speakers_count_one");
    }
    const std::string n = std::to_string(count);
    return i18n::tr_with("list.speakers_count", {{"n", n}});
}

std::vector<TagChip> tag_chips(const std::vector<std::string>& tags, const TagLibrary& library,
                               std::string_view mode_label, std::string_view speakers) {
    std::vector<TagChip> chips;
    chips.reserve(tags.size());
    for (const std::string& tag : tags) {
        TagChip chip{.name = tag};
        if (auto found = std::ranges::find(library, tag, &TagLibrary::value_type::first); found != library.end()) {
            // The colour follows the tag's place in the library and wraps: place 8 of a six-colour
            // palette takes colour 2. A tag absent from the library keeps no colour, and
            // reordering the library recolours its tags.
            chip.palette = static_cast<std::size_t>(found - library.begin()) % kTagPaletteSize;
        }
        chips.push_back(std::move(chip));
    }
    // Chips were pushed one for one in tag order, so the count worked out from the tags is also
    // the index of the first chip to reduce to a dot.
    const std::size_t named = list::named_chip_count(mode_label, speakers, tags);
    for (std::size_t i = named; i < chips.size(); ++i) {
        chips[i].named = false;
    }
    return chips;
}

TodoBlock todo_block(const PersistedSession* record, bool show_completed) {
    TodoBlock block;
    if (record == nullptr) {
        return block;
    }
    const auto& actions = record->products.actions;
    block.total = actions.size();
    // Hidden lines still count in the total, and each line keeps its index in the full list, not
    // in the filtered one. With three to-dos, the middle one done and completed ones hidden, the
    // lines carry 0 and 2, open is 2 and total is 3.
    for (std::size_t i = 0; i < actions.size(); ++i) {
        block.open += actions[i].done ? 0 : 1;
        if (show_completed || !actions[i].done) {
            block.lines.push_back({.index = i, .text = actions[i].text, .done = actions[i].done});
        }
    }
    return block;
}

// Needs a non-null in.list, which list_entries checks first. A row without a stored record is
// still built: it is not a favorite and its to-do block is empty.
ListRow list_row(const ListEntryInputs& in, const RecordIndex& index, const SessionListItem& item,
                 std::chrono::nanoseconds live_elapsed) {
    const SessionListState& list = *in.list;
    const auto record = index.find(item.id);
    const PersistedSession* stored = record != index.end() ? record->second : nullptr;
    ListRow row{.item = item};
    row.selected = list.selected_id == item.id;
    // The live row counts as recording only while listening. The badge, the paused state, the
    // hidden duration and the missing menu all hang on this flag, so it is set before them.
    row.live_recording = item.live && in.listening;
    row.paused = row.live_recording && in.paused;
    row.favorite = stored != nullptr && stored->favorite;
    row.extracting = in.extracting && in.extracting(item.id);
    row.show_duration = !row.live_recording && !row.extracting;
    row.has_menu = !row.live_recording;
    row.tour_target = in.tour_demo_id && *in.tour_demo_id == item.id;
    if (row.live_recording) {
        row.elapsed = list::elapsed_label(live_elapsed);
    }
    row.meta = list::meta_label(item.date_label, item.start);
    row.speakers_label = speakers_label(item.speaker_count);
    // The live row takes the window's current tags when given, since those kept in its item may
    // lag behind them.
    const std::vector<std::string>& tags = item.live && in.live_tags != nullptr ? *in.live_tags : item.tags;
    row.tags = tag_chips(tags, list.tag_library, item.mode_label, row.speakers_label);
    if (list.rail_filter == RailFilter::ToDos) {
        row.todos = todo_block(stored, list.show_completed_todos);
    }
    // Hits are shown only if they were computed for exactly this text, so results of an earlier
    // query never appear under a newer one. Searches starting with "#" and the live row show none.
    const bool hits_current = !in.search_text.starts_with("#") && in.hits_query == in.search_text;
    if (hits_current && !item.live && in.hits != nullptr) {
        if (auto found = in.hits->find(item.id); found != in.hits->end()) {
            row.hits = found->second;
        }
    }
    return row;
}

// Skipping an empty menu or one that already ends in a separator avoids leading and doubled lines.
void add_separator(std::vector<RowMenuEntry>& menu) {
    if (!menu.empty() && menu.back().kind != RowMenuEntry::Kind::Separator) {
        menu.push_back({.kind = RowMenuEntry::Kind::Separator});
    }
}

RowMenuEntry menu_item(RowMenuAction action, std::string_view key, std::string icon) {
    return {.kind = RowMenuEntry::Kind::Item, .action = action, .label = i18n::tr(key), .icon = std::move(icon)};
}

}  // namespace

// Bytes that do not decode count as wide. Two ASCII letters and one Chinese character give 5.5 +
// 5.5 + 10 = 21.
float list::estimate_text_width(std::string_view text) {
    float width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const text::DecodedCodePoint decoded = text::decode_at(text, at);
        width += decoded.valid && decoded.code_point < 0x80 ? kNarrowCharWidth : kWideCharWidth;
        at += decoded.length;
    }
    return width;
}

std::size_t list::named_chip_count(std::string_view mode_label, std::string_view speakers_label,
                                   const std::vector<std::string>& tags) {
    float budget = kRowChipWidth - (estimate_text_width(mode_label) + kLabelChipExtra);
    if (!speakers_label.empty()) {
        budget -= estimate_text_width(speakers_label) + kLabelChipExtra;
    }
    if (tags.empty()) {
        return 0;
    }
    // Every chip's dot and the gaps between chips are spent first; names then fill what is left, in order.
    const auto n = static_cast<float>(tags.size());
    float used = 8.0F * n + 4.0F * (n - 1.0F);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        used += estimate_text_width(tags[i]) + 5.0F;
        if (used > budget) {
            return i;
        }
    }
    return tags.size();
}

std::string list::meta_label(std::string_view date_label, std::string_view start) {
    if (date_label.empty() || start.empty()) {
        return std::string(date_label.empty() ? start : date_label);
    }
    return fmt::format("{} · {}", date_label, start);
}

// Negative times are clamped to zero and part seconds are dropped: 3725.9 seconds reads "62:05".
std::string list::elapsed_label(std::chrono::nanoseconds recorded) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::max(recorded, {})).count();
    return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60);
}

std::vector<ListEntry> list::list_entries(const ListEntryInputs& in, std::chrono::nanoseconds live_elapsed) {
    std::vector<ListEntry> entries;
    if (in.list == nullptr || in.buckets == nullptr) {
        return entries;
    }
    const RecordIndex index = index_records(in.list->stored_sessions);
    // Keys and pointers refer into in.list->session_rows, which must stay unchanged during this
    // call. If an id occurs twice, the first row wins.
    std::unordered_map<std::string_view, const SessionListItem*> rows;
    for (const SessionListItem& row : in.list->session_rows) {
        rows.try_emplace(row.id, &row);
    }
    // The pane keeps this list while the window lives: sized once, not left at up to twice its length.
    std::size_t count = 0;
    // One extra slot per non-empty group is for its title: groups of 3, 0 and 2 ids reserve 4 + 0
    // + 3 = 7. It is an upper bound, as an id without a row adds no entry below.
    for (const std::vector<std::string>& ids : *in.buckets) {
        count += ids.empty() ? 0 : ids.size() + 1;
    }
    entries.reserve(count);
    for (std::size_t group = 0; group < kDateGroupCount; ++group) {
        const std::vector<std::string>& ids = (*in.buckets)[group];
        if (ids.empty()) {
            continue;
        }
        // The key is made from the group's number, not its title, so it survives a change of
        // language.
        entries.push_back({.key = fmt::format("group-{}", group),
                           .content = GroupTitle{.group = static_cast<DateGroup>(group),
                                                 .title = i18n::tr(kDateGroupTitleKeys[group])}});
        for (const std::string& id : ids) {
            if (auto row = rows.find(id); row != rows.end()) {
                entries.push_back({.key = id, .content = list_row(in, index, *row->second, live_elapsed)});
            }
        }
    }
    return entries;
}

// The count adds up the ids in the buckets. The toggle's label names what a press would do, the
// opposite of the current state.
ListHeader list::list_header(RailFilter filter, const ListBuckets& buckets, bool show_completed_todos) {
    ListHeader header{.title = i18n::tr(kFilterTitleKeys[static_cast<std::size_t>(filter) % kFilterTitleKeys.size()])};
    for (const auto& group : buckets) {
        header.count += group.size();
    }
    if (filter == RailFilter::ToDos) {
        header.todo_toggle = i18n::tr(show_completed_todos ? "list.hide_completed" : "list.show_completed");
    }
    return header;
}

std::vector<FooterChip> list::tag_footer(const std::vector<PersistedSession>& records, const TagLibrary& library,
                                         const std::vector<std::string>& live_tags, std::string_view search_text) {
    // The views point into the records and live_tags, both of which outlive this map.
    std::unordered_map<std::string_view, std::size_t> uses;
    for (const PersistedSession& record : records) {
        for (const std::string& tag : record.tags) {
            ++uses[tag];
        }
    }
    for (const std::string& tag : live_tags) {
        ++uses[tag];
    }
    struct Counted {
        FooterChip chip;
        std::size_t count = 0;
    };
    std::vector<Counted> counted;
    for (std::size_t i = 0; i < library.size(); ++i) {
        if (auto found = uses.find(library[i].first); found != uses.end()) {
            counted.push_back({.chip = {.library_index = i, .name = library[i].first}, .count = found->second});
        }
    }
    // Stability keeps library order on ties: A, B and C used 2, 5 and 2 times come out as B, A, C.
    std::ranges::stable_sort(counted, std::greater<>{}, &Counted::count);
    const std::vector<std::string> filters = search::parse_query(search_text).tags;
    std::vector<FooterChip> chips;
    chips.reserve(counted.size());
    for (Counted& entry : counted) {
        // The name is lower-cased only for the comparison; the chip keeps the library's spelling.
        // This must come before the entry is moved from.
        entry.chip.active = std::ranges::find(filters, text::to_lower(entry.chip.name)) != filters.end();
        chips.push_back(std::move(entry.chip));
    }
    return chips;
}

// "plan" and "##plan" both give "#plan"; an empty name or one of "#"s alone gives a single "#".
std::string list::tag_search_text(std::string_view tag) {
    const auto start = tag.find_first_not_of('#');
    return "#" + std::string(start == std::string_view::npos ? std::string_view{} : tag.substr(start));
}

// Pinned and favorite change labels and the star icon only. The action stays Pin or Favorite
// either way, so whoever handles it must toggle.
std::vector<RowMenuEntry> list::row_context_menu(bool pinned, bool favorite) {
    std::vector<RowMenuEntry> menu;
    menu.push_back(menu_item(RowMenuAction::Reveal, "list.menu.reveal_finder", "search"));
    menu.push_back(menu_item(RowMenuAction::Export, "list.menu.export_meeting", "upload"));
    menu.push_back({.kind = RowMenuEntry::Kind::Submenu,
                    .label = i18n::tr("list.menu.export_script"),
                    .children = {menu_item(RowMenuAction::ScriptTxt, "list.menu.script_txt", ""),
                                 menu_item(RowMenuAction::ScriptSrt, "list.menu.script_srt", "")}});
    add_separator(menu);
    menu.push_back(menu_item(RowMenuAction::Pin, pinned ? "list.menu.unpin" : "list.menu.pin", "pin"));
    menu.push_back(menu_item(RowMenuAction::Favorite, favorite ? "list.menu.unfavorite" : "list.menu.favorite",
                             favorite ? "star-fill" : "star"));
    add_separator(menu);
    menu.push_back(menu_item(RowMenuAction::Delete, "list.menu.delete", "trash"));
    return menu;
}

std::size_t list::nearest_hit_index(const std::vector<TurnHit>& hits, std::optional<std::uint32_t> reference_sec) {
    if (!reference_sec || hits.size() <= 1) {
        return 0;
    }
    std::size_t best = 0;
    std::int64_t best_distance = -1;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // Both times are widened to signed 64 bits before subtracting, since an unsigned
        // difference would wrap when the hit lies before the reference. For hits at 10, 40 and 70
        // and a reference of 55 the distances are 45, 15 and 15; the strict comparison keeps index
        // 1.
        const std::int64_t distance =
            std::llabs(static_cast<std::int64_t>(hits[i].start_sec) - static_cast<std::int64_t>(*reference_sec));
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace halvet
