/*
 * Keeps a list of shown rows in step with the live sources while making again as few rows as it
 * can. Each update asks the committed set which turns changed since the revision last seen, adds
 * the rows those changes can reach, and remakes them one by one; without a usable answer it starts
 * the list anew. The frame number stored for each row links the two entry points: a row the update
 * passed over is remade on request, once per frame.
 */
#include "app/core/windows/main/live_view/live_rows.h"

#include "app/core/live/text_reflow.h"
#include "app/core/windows/main/live_view/live_frame.h"

#include <algorithm>
#include <array>
#include <utility>

namespace halvet::windows::main {
namespace {

// The turns the rows are made from: the committed ones, then the partials.
class RowOrigins {
public:
    // Partials are counted without their null places; the filled ones come first, so the index
    // left after the committed turns finds them directly.
    explicit RowOrigins(const LiveRowSources& sources)
        : m_committed(sources.committed), m_partials(source_partials(sources.pending)) {
        m_size = m_committed.turns.size() + static_cast<std::size_t>(std::ranges::count_if(
                                                m_partials, [](const Turn* partial) { return partial != nullptr; }));
    }

    std::size_t size() const { return m_size; }
    // Null past the end, which is how the last row is reflowed with no turn after it.
    const Turn* at(std::size_t index) const {
        if (index < m_committed.turns.size()) {
            return &m_committed.turns[index];
        }
        return index < m_size ? m_partials[index - m_committed.turns.size()] : nullptr;
    }
    // None for a partial, and also for a committed turn that has no key at its index.
    const std::string* segment_key(std::size_t index) const {
        return index < m_committed.turns.size() && index < m_committed.segment_keys.size()
                   ? &m_committed.segment_keys[index]
                   : nullptr;
    }

    // The row reflowed against the next turn as it came.
    Turn reflowed(std::size_t index) const {
        // The copy leaves the sources untouched, and the next turn is read unreflowed, so a row
        // comes out the same whatever order the rows are made in. `index` must be below `size()`.
        Turn row = *at(index);
        live::reflow_row(row, index == 0, at(index + 1));
        return row;
    }

private:
    const LiveSet& m_committed;
    std::array<const Turn*, 2> m_partials;
    std::size_t m_size = 0;
};

}  // namespace

LiveRowsChange LiveRows::update(ShownRows& shown, const LiveRowSources& sources, RowSpan in_sight) {
    // Counted up before any row is made, so the first frame is 1 and 0 stays free to mean never
    // dressed.
    ++m_frame;
    const RowOrigins origins(sources);
    const std::size_t count = origins.size();
    const std::size_t committed = sources.committed.turns.size();
    const std::optional<std::vector<std::size_t>> changes =
        m_seen ? sources.committed.revisions.changed_since(*m_seen) : std::nullopt;
    m_seen = sources.committed.revisions.current();
    // The first frame has no revision to compare with, and a shorter committed list shifts the
    // rows, so both rebuild everything. Only the rows in sight are dressed at once.
    if (!changes || committed < m_committed) {
        m_committed = committed;
        reset(shown, sources);
        for (std::size_t row = in_sight.first; row < std::min(in_sight.end, count); ++row) {
            remake(shown, row, sources);
        }
        return {.reset = true};
    }

    const std::size_t before = shown.rows.size();
    shown.rows.resize(count);
    m_made_in.resize(count, 0);
    std::vector<std::size_t> redo;
    for (std::size_t turn : *changes) {
        // A changed turn's leading punctuation ends the turn before it.
        redo.push_back(turn);
        if (turn > 0) {
            redo.push_back(turn - 1);
        }
    }
    // The turns committed since, the partials, and the turn before them.
    for (std::size_t row = m_committed > 0 ? m_committed - 1 : 0; row < count; ++row) {
        redo.push_back(row);
    }
    for (std::size_t row = in_sight.first; row < std::min(in_sight.end, count); ++row) {
        redo.push_back(row);
    }
    // A row can be asked for by several of the loops above; sorting first lets `unique` drop the
    // repeats, so each is made once.
    std::ranges::sort(redo);
    const auto [last, end] = std::ranges::unique(redo);
    redo.erase(last, end);

    LiveRowsChange change;
    for (std::size_t row : redo) {
        // The order of the tests matters: rows new in this frame are made too, but only those the
        // view already had are reported as changed.
        if (row < count && remake(shown, row, sources) && row < before) {
            change.changed.push_back(row);
        }
    }
    // The row that ends the list shows as the last one.
    if (count != before && before > 0) {
        change.changed.push_back(std::min(before, count) - 1);
    }
    std::ranges::sort(change.changed);
    const auto [dup, dup_end] = std::ranges::unique(change.changed);
    change.changed.erase(dup, dup_end);
    m_committed = committed;
    return change;
}

const Turn& LiveRows::freshen(ShownRows& shown, std::size_t index, const LiveRowSources& sources) {
    // A row already made in this frame is returned as it is. `index` must name a row of `shown`.
    if (index < m_made_in.size() && m_made_in[index] != m_frame && index < RowOrigins(sources).size()) {
        remake(shown, index, sources);
    }
    return shown.rows[index];
}

bool LiveRows::remake(ShownRows& shown, std::size_t index, const LiveRowSources& sources) {
    const RowOrigins origins(sources);
    Turn row = origins.reflowed(index);
    std::optional<TurnTextRanges> ranges;
    // Dressing comes before the comparison because it may alter the row, and the shown row it is
    // compared with was dressed too.
    if (sources.dress) {
        ranges = sources.dress(row, origins.segment_key(index));
    }
    // A row never dressed was never shown: making it is no change anyone saw.
    const bool seen = m_made_in[index] != 0;
    m_made_in[index] = m_frame;
    const auto shown_ranges = shown.text_ranges.find(row.seq);
    // Ranges differ when only one side has them or when both do with other contents; a row
    // undivided before and now counts as equal.
    const bool ranges_differ = ranges ? shown_ranges == shown.text_ranges.end() || shown_ranges->second != *ranges
                                      : shown_ranges != shown.text_ranges.end();
    const bool differs = ranges_differ || !(shown.rows[index] == row);
    if (ranges) {
        shown.text_ranges.insert_or_assign(row.seq, std::move(*ranges));
    } else if (shown_ranges != shown.text_ranges.end()) {
        shown.text_ranges.erase(shown_ranges);
    }
    if (differs) {
        shown.rows[index] = std::move(row);
    }
    return differs && seen;
}

// Rows are reflowed here but not dressed, so the old ranges are dropped and the zero marks make
// `freshen` dress each row when it is first asked for.
void LiveRows::reset(ShownRows& shown, const LiveRowSources& sources) {
    const RowOrigins origins(sources);
    shown.rows.resize(origins.size());
    shown.text_ranges.clear();
    // Undressed until shown: the view asks for the rows it builds.
    m_made_in.assign(origins.size(), 0);
    for (std::size_t row = 0; row < origins.size(); ++row) {
        shown.rows[row] = origins.reflowed(row);
    }
}

}  // namespace halvet::windows::main
