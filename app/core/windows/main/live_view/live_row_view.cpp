/*
 * Builds one transcript row in two steps, first the speakers' share of its text and then the
 * names, colours and texts that depend on it.
 */
#include "app/core/windows/main/live_view/live_row_view.h"

#include <utility>

namespace halvet::windows::main {

LiveRowView live_row_view(const Turn& turn, std::size_t index, bool last, const LiveRowTables& tables) {
    // A turn without an entry passes null, since the table holds divided rows only.
    const auto ranges = tables.text_ranges.find(turn.seq);
    LiveRowView row{
        .display = live::speaker_text_display(turn, ranges != tables.text_ranges.end() ? &ranges->second : nullptr,
                                              tables.presentations, tables.hover),
        .view = {}};
    // Filled second because it is given the address of the finished `row.display`.
    row.view = live::turn_row({.turn = turn,
                               .index = index,
                               .last = last,
                               .presentations = &tables.presentations,
                               .config = &tables.config,
                               .display = &row.display});
    return row;
}

}  // namespace halvet::windows::main
