// The full-record view's rules as pure functions: the turns as the rows show them, the active row, the header's
// texts, the subtitle bar, the segment summary, the jump pill and the running row-height estimate.
//
//   auto rows = record::prepare_turns(state.fr_turns, project);          // reflowed and projected; stored untouched
//   auto active = record::view_active_row(playing, hits, visible, played);
//   auto arrow = record::jump_pill_arrow(follow, active, offset, target_offset);
//
// Thread rule: pure functions; any thread (texts come from the current UI locale).
#pragma once

#include "app/core/search/search_controller.h"
#include "app/core/store/persisted_session.h"
#include "app/core/summaries/beat_state.h"
#include "app/core/view_model/config_types.h"
#include "app/core/view_model/main_config.h"
#include "app/core/view_model/session.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvet::record {

// A copy of the turns with leading punctuation moved back, then the speakers as the meeting shows them.
std::vector<Turn> prepare_turns(const std::vector<Turn>& turns, const std::function<void(std::vector<Turn>&)>& project);

// The row drawn as current: while stopped, the current hit's row when it is shown; else the played row.
std::optional<std::size_t> view_active_row(bool playing, const std::optional<FullRecordHits>& hits,
                                           const std::vector<std::size_t>& visible,
                                           std::optional<std::size_t> played_row);

// The hit after (or before) `index`, wrapping around; `count` is above 0.
std::size_t step_hit(std::size_t index, std::size_t count, bool forward);

struct RecordHeader {
    std::string meta;                 // "Mar 7 · 10:00 — 11:00 · 300 segments"
    std::optional<std::string> hits;  // only while hits are shown
    int title_weight = 600;
};
// `turns` counts every turn of the meeting, whatever the filter.
RecordHeader record_header(const Session& meeting, std::size_t turns, const std::optional<FullRecordHits>& hits,
                           TitleFont title_font);

struct SubtitleBar {
    std::optional<std::string> priority;  // none: no priority pill
    std::string font_scale;
    bool filter_toggle = false;
};
struct SubtitleFacts {
    SessionMode viewed_mode = SessionMode::Translate;
    const PersistedSession* record = nullptr;  // the meeting's list record, when found
    bool source_first = false;
    bool dual_display = false;  // the transcription priority flag
    float font_scale = 1.0F;
    std::size_t speaker_entries = 0;
};
SubtitleBar subtitle_bar(const SubtitleFacts& facts);
// Translated meetings flip their rows' source priority; the others flip the window's transcription priority.
bool priority_flips_source_first(SessionMode viewed_mode);

// The configuration the rows are drawn with: the viewed meeting's mode, its priority, and its list record's languages.
MainConfig row_config(MainConfig config, SessionMode viewed_mode, bool source_first, const PersistedSession* record);

// The last beat begun at or before the cursor's whole second; the first beat before any; none without beats.
std::optional<std::size_t> current_beat(const std::vector<SummaryBeat>& beats, float cursor_secs);

struct RecordSummaryBar {
    std::string range;  // "62:05 – 63:10"
    std::string text;
    std::string right;  // "3 items" while closed, "Collapse" while open
    bool open = false;
};
struct RecordBeatRow {
    std::string range;
    std::string text;
    bool current = false;
};
// None without beats.
std::optional<RecordSummaryBar> record_summary_bar(const std::vector<SummaryBeat>& beats, float cursor_secs, bool open);
std::vector<RecordBeatRow> record_beat_rows(const std::vector<SummaryBeat>& beats, float cursor_secs);

// The row a jump puts at the top: three rows above the active one, within the list.
std::size_t jump_target_row(std::size_t active, std::size_t item_count);

inline constexpr float kJumpPillMinDistancePx = 24.0F;
enum class PillArrow { Up, Down };
// The jump pill while the list does not follow and the active row is 24 px or more from where a jump puts it.
// Offsets grow downward: a target below the current offset lies further down.
std::optional<PillArrow> jump_pill_arrow(bool follow, std::optional<std::size_t> active, double offset,
                                         double target_offset);

inline constexpr float kRowHeightUnknownPx = 88.0F;
// The running row-height estimate after a render: the scrolled distance over the rows above, blended 1:4 with the
// last estimate (0: unknown). `top_row` is the top row, or the row count while pinned to the end; offsets grow
// downward.
float next_row_height(float estimate, std::size_t top_row, double offset);

}  // namespace halvet::record
