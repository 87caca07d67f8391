// The live transcript view's rows kept from frame to frame: the committed source turns, then the source partials,
// each reflowed against its neighbours and dressed (speakers projected, text divided among them). A frame makes again
// only the rows the live set changed, the partials and the turns around them, and the rows in sight; a row out of
// sight is made again when the view asks for it. So a frame costs the same in a meeting's tenth hour as in its first.
//
//   LiveRows rows;
//   LiveRowsChange change = rows.update(shown, {.committed = set, .pending = pending, .dress = dress}, in_sight);
//   if (change.reset) { rebuild(); } else { for (std::size_t row : change.changed) { row_changed(row); } }
//   const Turn& turn = rows.freshen(shown, 40, sources);   // a row scrolled into view between frames
//
// UI thread only.
#pragma once

#include "app/core/live/live_turns.h"
#include "app/core/live/speaker_text_display.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvet::windows::main {

// The rows as the row renderer reads them.
struct ShownRows {
    std::vector<Turn> rows;
    std::map<std::uint32_t, TurnTextRanges> text_ranges;  // by turn id; divided rows only
};

// Dresses a row made afresh: projects its speakers and answers its text divided among them (none: undivided).
// `segment_key` is the committed turn's segment key; none for a partial.
using DressLiveRow = std::function<std::optional<TurnTextRanges>(Turn& row, const std::string* segment_key)>;

struct LiveRowSources {
    const LiveSet& committed;
    const PendingTurns& pending;
    DressLiveRow dress;  // none: rows as committed
};

// Rows [first, end).
struct RowSpan {
    std::size_t first = 0;
    std::size_t end = 0;
};

struct LiveRowsChange {
    bool reset = false;                // the rows may all differ: show them anew
    std::vector<std::size_t> changed;  // ascending; rows below the last frame's count whose content changed
};

class LiveRows {
public:
    // Brings `shown` to the sources; `in_sight` (clamped to the rows) is made again whatever changed.
    LiveRowsChange update(ShownRows& shown, const LiveRowSources& sources, RowSpan in_sight);
    // Row `index` made again unless this frame made it already.
    const Turn& freshen(ShownRows& shown, std::size_t index, const LiveRowSources& sources);

private:
    // The row as the sources give it now, and whether it differs from the one shown before.
    bool remake(ShownRows& shown, std::size_t index, const LiveRowSources& sources);
    void reset(ShownRows& shown, const LiveRowSources& sources);

    std::optional<std::uint64_t> m_seen;  // the committed set's revision of the last frame
    std::size_t m_committed = 0;          // committed rows of the last frame
    std::uint64_t m_frame = 0;
    std::vector<std::uint64_t> m_made_in;  // the frame each row was last made in (0: never dressed)
};

}  // namespace halvet::windows::main
