// How one row of a live transcript reads, the same in the main window's feed and in the caption window: its
// speakers' share of the text (hover-lit, underlined when divided) and the row's names, colours and texts.
//
//   const LiveRowView row = live_row_view(turn, index, last, {presentations, ranges, config, hover});
//   widget.bind({.view = row.view, .source_runs = live::attributed_runs(turn.source_text, row.display)});
//
// Pure; UI thread only because its inputs are the window's.
#pragma once

#include "app/core/live/speaker_text_display.h"
#include "app/core/live/turn_row.h"
#include "app/core/view_model/main_config.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace halvet::windows::main {

struct LiveRowTables {
    const speakers::PresentationTable& presentations;
    const std::map<std::uint32_t, TurnTextRanges>& text_ranges;  // by turn id; divided rows only
    const MainConfig& config;
    const SpeakerTextHover& hover;
};

struct LiveRowView {
    SpeakerTextDisplay display;
    TurnRowView view;
};

// Row `index` of the transcript showing `turn`; `last` for its final row.
LiveRowView live_row_view(const Turn& turn, std::size_t index, bool last, const LiveRowTables& tables);

}  // namespace halvet::windows::main
