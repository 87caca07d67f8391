// UI thread only. The height model of a long list: every row's height (measured, or an estimate until it is) and the
// offsets they add up to, in logarithmic time, so a list of many thousand rows only measures what it shows.
//
//   kit::RowHeights rows(40);      // unmeasured rows count as 40 px
//   rows.append(10000);
//   rows.set_height(12, 73);       // measured once
//   int first = rows.row_at(scroll_y);   int y = rows.offset_of(first);
//   rows.invalidate_all();         // the width changed: every row is measured again when shown
#pragma once

#include <cstdint>
#include <vector>

namespace halvet::kit {

class RowHeights {
public:
    explicit RowHeights(int estimate) : m_estimate(estimate) {}

    int size() const { return static_cast<int>(m_heights.size()); }
    void append(int count);
    // Drops the rows from `count` on; the rows before keep their heights.
    void truncate(int count);
    void clear();

    int height(int row) const { return m_heights[static_cast<std::size_t>(row)]; }
    bool measured(int row) const { return m_measured[static_cast<std::size_t>(row)] != 0; }
    void set_height(int row, int height);
    // Back to the estimate, to be measured again.
    void invalidate(int row);
    void invalidate_all();
    // New estimate for rows not measured yet (the average of measured rows is a good one).
    void set_estimate(int estimate);
    int estimate() const { return m_estimate; }

    // Sum of the heights of the rows before `row`; total() for row == size().
    std::int64_t offset_of(int row) const;
    std::int64_t total() const { return offset_of(size()); }
    // The row that covers `y` (0 above the top, the last row below the bottom); -1 when the list is empty.
    int row_at(std::int64_t y) const;

private:
    void add(int row, std::int64_t delta);
    void rebuild();

    int m_estimate;
    std::vector<int> m_heights;
    std::vector<std::uint8_t> m_measured;
    std::vector<std::int64_t> m_tree;  // Fenwick tree over m_heights, 1-based
};

}  // namespace halvet::kit
