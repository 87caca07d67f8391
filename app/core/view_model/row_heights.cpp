/*
 * Stores row heights beside a Fenwick tree of their sums, so changing one height and finding an
 * offset or a row take logarithmic time. Each change to m_heights must reach m_tree too, through
 * add(), rebuild() or the growing and shrinking of both. Row r is node r + 1, and node 0 is an
 * unused slot.
 */
#include "app/core/view_model/row_heights.h"

#include <algorithm>

namespace halvet::kit {
namespace {

std::size_t low_bit(std::size_t i) {
    // The lowest set bit, by two's complement negation: 12 (binary 1100) gives 4.
    return i & (~i + 1);
}

}  // namespace

void RowHeights::append(int count) {
    for (int n = 0; n < count; ++n) {
        m_heights.push_back(m_estimate);
        m_measured.push_back(0);
        // Node i covers rows (i - lowbit(i), i]: this row plus the prefix difference below it.
        const std::size_t i = m_heights.size();
        // Reads only nodes that already exist. For the fourth row at estimate 40, below is 120 - 0
        // and the new node holds 160.
        const std::int64_t below = offset_of(static_cast<int>(i - 1)) - offset_of(static_cast<int>(i - low_bit(i)));
        if (m_tree.empty()) {
            m_tree.push_back(0);
        }
        m_tree.push_back(below + m_estimate);
    }
}

void RowHeights::truncate(int count) {
    if (count < 0 || count >= size()) {
        return;
    }
    // A tree node covers only rows up to its own index, so the nodes of the rows kept stay exact.
    const auto kept = static_cast<std::size_t>(count);
    m_heights.resize(kept);
    m_measured.resize(kept);
    m_tree.resize(kept + 1);
}

void RowHeights::clear() {
    m_heights.clear();
    m_measured.clear();
    m_tree.clear();
}

void RowHeights::set_height(int row, int height) {
    const auto r = static_cast<std::size_t>(row);
    m_measured[r] = 1;
    if (m_heights[r] != height) {
        // Must come before the new height is stored, since the difference is taken from the old
        // one.
        add(row, static_cast<std::int64_t>(height) - m_heights[r]);
        m_heights[r] = height;
    }
}

void RowHeights::invalidate(int row) {
    const auto r = static_cast<std::size_t>(row);
    // Only the mark is cleared: the row keeps its last height in the offsets until set_height() or
    // set_estimate() replaces it.
    m_measured[r] = 0;
}

void RowHeights::invalidate_all() {
    std::fill(m_measured.begin(), m_measured.end(), 0);
}

void RowHeights::set_estimate(int estimate) {
    m_estimate = estimate;
    bool changed = false;
    for (std::size_t r = 0; r < m_heights.size(); ++r) {
        if (m_measured[r] == 0 && m_heights[r] != estimate) {
            m_heights[r] = estimate;
            changed = true;
        }
    }
    if (changed) {
        // One linear rebuild replaces a logarithmic update for each changed row.
        rebuild();
    }
}

std::int64_t RowHeights::offset_of(int row) const {
    std::int64_t sum = 0;
    // Removing the lowest bit steps to the node before: row 6 adds node 6 (two rows) and node 4
    // (four rows). The row must be within 0..size().
    for (auto i = static_cast<std::size_t>(row); i > 0; i -= low_bit(i)) {
        sum += m_tree[i];
    }
    return sum;
}

int RowHeights::row_at(std::int64_t y) const {
    if (m_heights.empty()) {
        return -1;
    }
    if (y < 0) {
        return 0;
    }
    // The largest prefix whose sum stays <= y is the number of rows wholly above y.
    std::size_t pos = 0;
    std::size_t step = 1;
    // Ends at the largest power of two that is not above the row count.
    while (step * 2 < m_tree.size()) {
        step *= 2;
    }
    std::int64_t rest = y;
    for (; step > 0; step /= 2) {
        // With five rows of 40 and y = 130, node 4 (160) is too large, node 2 leaves 50 and node 3
        // leaves 10, so the row is 3. A y exactly on a border belongs to the lower row. Heights
        // must not be negative, or the sums would not rise with the row.
        if (pos + step < m_tree.size() && m_tree[pos + step] <= rest) {
            pos += step;
            rest -= m_tree[pos];
        }
    }
    // At or below the bottom, every row is counted, which is one past the last.
    return std::min(static_cast<int>(pos), size() - 1);
}

void RowHeights::add(int row, std::int64_t delta) {
    for (auto i = static_cast<std::size_t>(row) + 1; i < m_tree.size(); i += low_bit(i)) {
        m_tree[i] += delta;
    }
}

void RowHeights::rebuild() {
    m_tree.assign(m_heights.size() + 1, 0);
    for (std::size_t i = 1; i < m_tree.size(); ++i) {
        m_tree[i] += m_heights[i - 1];
        // Node i is complete by now, as the nodes that feed it have smaller indexes, so its sum
        // can be passed on once.
        const std::size_t parent = i + low_bit(i);
        if (parent < m_tree.size()) {
            m_tree[parent] += m_tree[i];
        }
    }
}

}  // namespace halvet::kit
