// The toolbar's rules: what the top row shows from the window's facts, what a key in the search box does, the row a
// commit selects, the update pill, and the new-meeting menu's rows with their accent colours.
//
//   ToolbarLayout shown = toolbar_layout({.list_shown = true, .listening = true, .live_row_selected = true});
//   SearchKeyAction act = search_key_action({.key = SearchKey::Down, .suggestions = 3});   // HighlightDown
//   std::optional<UpdatePill> pill = update_pill(updater.status());
//
// Pure; UI thread by convention.
#pragma once

#include "app/core/services/updater.h"
#include "app/core/view_model/config_types.h"
#include "app/core/windows/main/list/buckets.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::windows::main {

struct ToolbarFacts {
    bool list_shown = true;
    bool listening = false;
    bool paused = false;
    // The live meeting is the selected one (the first row's id is the selected id).
    bool live_row_selected = false;
    std::size_t toolbar_warnings = 0;  // banners the toolbar lists (not the error dialog's)
    bool update_pill = false;          // the updater's state calls for a pill
};

// Left to right: the search box, a gap, the warnings trigger, then the recording group or the update pill and the
// "New meeting" button.
struct ToolbarLayout {
    bool search_box = false;
    std::optional<std::size_t> warn_count;  // the trigger's label; none: no trigger
    bool recording_group = false;
    bool mic_control = false;  // in the recording group, left out while paused
    bool update_pill = false;
    bool new_meeting = false;
    friend bool operator==(const ToolbarLayout&, const ToolbarLayout&) = default;
};

// While a meeting is live nothing follows the recording group: no update pill and no "New meeting".
ToolbarLayout toolbar_layout(const ToolbarFacts& facts);

enum class SearchKey : std::uint8_t { Up, Down, Enter, Escape, Other };

struct SearchKeyFacts {
    SearchKey key = SearchKey::Other;
    bool modified = false;        // control, alt, shift or super held
    std::size_t suggestions = 0;  // rows of the completion menu shown now
    bool text_blank = true;       // the box's text trimmed is empty
};

enum class SearchKeyAction : std::uint8_t {
    Pass,  // not the box's key: it goes on untouched
    HighlightUp,
    HighlightDown,
    ApplySuggestion,
    DismissSuggestions,
    Commit,
    ClearSearch,
    FocusRoot,
    CaretToStart,
    CaretToEnd,
};

SearchKeyAction search_key_action(const SearchKeyFacts& facts);

// The highlight after Up or Down over `count` rows; a highlight left past a shrunk list counts as the last row.
std::size_t moved_highlight(std::size_t highlight, std::size_t count, SearchKeyAction move);
// The row a highlight stands for: never past the last one.
std::size_t shown_highlight(std::size_t highlight, std::size_t count);

// What Enter without completions selects: the first row of the first non-empty group and its position in the flat
// list (one title per non-empty group counted); none when every group is empty.
struct CommitTarget {
    std::string id;
    std::size_t position = 0;
    friend bool operator==(const CommitTarget&, const CommitTarget&) = default;
};
std::optional<CommitTarget> commit_target(const ListBuckets& buckets);

enum class UpdatePillKind : std::uint8_t { Install, Progress, Restart };

// "hv-update" (Install), a text pill (Progress) or "hv-update-restart" (Restart), with its text.
struct UpdatePill {
    UpdatePillKind kind = UpdatePillKind::Progress;
    std::string text;
    friend bool operator==(const UpdatePill&, const UpdatePill&) = default;
};
std::optional<UpdatePill> update_pill(const UpdateStatus& status);

// Hue, saturation and lightness in [0, 1], alpha in [0, 1].
struct Hsla {
    float h = 0;
    float s = 0;
    float l = 0;
    float a = 1;
};
// 0xRRGGBBAA, each byte / 255, by the usual six-sector formula.
Hsla rgba_to_hsla(std::uint32_t rgba);

// A row's accent: the theme's muted text colour, or a colour of its own.
struct MenuAccent {
    std::optional<Hsla> colour;  // none: the theme's muted text colour
};

struct NewMeetingRow {
    std::string_view id;
    std::string_view icon;
    std::string_view title_key;
    std::string_view subtitle_key;
    MenuAccent accent;
    SessionMode mode = SessionMode::RecordOnly;
};

// Record only, Interpretation (in the peer's accent) and Face-to-face; no Presenter row.
std::array<NewMeetingRow, 3> new_meeting_rows(std::uint32_t peer_accent);

}  // namespace halvet::windows::main
