#include "app/ui/kit/long_list.h"

#include "app/ui/kit/kit.h"
#include "app/ui/kit/style.h"

#include <QtGui/QResizeEvent>
#include <QtWidgets/QScrollBar>

#include <utility>

namespace halvet::kit {
namespace {

constexpr int kAnimationMs = 180;
constexpr int kFrameMs = 16;

}  // namespace

LongList::LongList(QWidget* parent, int estimate)
    : QAbstractScrollArea(parent),
      m_heights(estimate > 0 ? estimate : metrics().row_height),
      m_fixed_estimate(estimate > 0),
      m_animation(kit::clock()) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(24);
    follow_scrollbar_show(*this);
    on_style_change(this, [this] {
        if (!m_fixed_estimate) {
            m_heights.set_estimate(metrics().row_height);
        }
        // Rows read the theme's colours and the density's paddings when built: the shown ones are built again, and
        // every row is measured again as it shows.
        for (auto& [row, widget] : m_rows) {
            delete widget;
        }
        m_rows.clear();
        m_heights.invalidate_all();
        relayout();
    });
}

LongList::Batch::Batch(LongList& list) : m_list(list) {
    ++m_list.m_batch_depth;
}

LongList::Batch::~Batch() {
    if (--m_list.m_batch_depth > 0) {
        return;
    }
    if (std::exchange(m_list.m_layout_due, false)) {
        m_list.relayout();
    }
    if (std::exchange(m_list.m_follow_due, false)) {
        m_list.keep_at_end();
    }
}

void LongList::set_row_factory(RowFactory factory) {
    m_factory = std::move(factory);
    set_row_count(row_count());
}

void LongList::set_row_updater(RowUpdater updater) {
    m_updater = std::move(updater);
}

void LongList::set_row_count(int count) {
    for (auto& [row, widget] : m_rows) {
        delete widget;
    }
    m_rows.clear();
    m_heights.clear();
    m_heights.append(count);
    m_anchor_row = -1;
    m_last_top = 0;
    verticalScrollBar()->setValue(0);
    relayout();
}

void LongList::append_rows(int count) {
    if (count <= 0) {
        return;
    }
    const bool follow = at_end();
    m_heights.append(count);
    relayout();
    if (follow) {
        keep_at_end();
    }
}

void LongList::keep_at_end() {
    if (m_batch_depth > 0) {
        m_follow_due = true;
        return;
    }
    // New rows get measured as they come into view, which can move the end again.
    for (int pass = 0; pass < 4 && !at_end(); ++pass) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

void LongList::insert_rows(int position, int count) {
    if (position >= 0 && position <= row_count() && count > 0) {
        splice_rows(position, 0, count);
    }
}

void LongList::remove_rows(int position, int count) {
    if (position >= 0 && count > 0 && position + count <= row_count()) {
        splice_rows(position, count, 0);
    }
}

void LongList::splice_rows(int position, int removed, int inserted) {
    const bool follow = at_end() && verticalScrollBar()->value() > 0;
    if (inserted == 0 && position + removed == row_count()) {
        // Rows dropped at the tail (a partial that went): the rows above keep their heights as they are.
        m_heights.truncate(position);
    } else {
        std::vector<int> heights;  // the measured height, or 0
        for (int row = 0; row < row_count(); ++row) {
            heights.push_back(m_heights.measured(row) ? m_heights.height(row) : 0);
        }
        heights.erase(heights.begin() + position, heights.begin() + position + removed);
        heights.insert(heights.begin() + position, static_cast<std::size_t>(inserted), 0);
        m_heights.clear();
        m_heights.append(static_cast<int>(heights.size()));
        for (int row = 0; row < row_count(); ++row) {
            if (heights[static_cast<std::size_t>(row)] > 0) {
                m_heights.set_height(row, heights[static_cast<std::size_t>(row)]);
            }
        }
    }
    std::map<int, QWidget*> moved;
    for (auto& [row, widget] : m_rows) {
        if (row >= position && row < position + removed) {
            delete widget;
        } else {
            moved.emplace(row < position ? row : row - removed + inserted, widget);
        }
    }
    m_rows = std::move(moved);
    // The top row moves with its content; when it went, the row after it takes its place.
    if (m_anchor_row >= position + removed) {
        m_anchor_row += inserted - removed;
    } else if (m_anchor_row >= position) {
        m_anchor_row = std::min(position, row_count() - 1);
    }
    relayout();
    if (follow) {
        keep_at_end();
    }
}

void LongList::row_changed(int row) {
    if (row < 0 || row >= row_count()) {
        return;
    }
    if (auto found = m_rows.find(row); found != m_rows.end()) {
        if (m_updater && m_updater(row, found->second)) {
            // Kept: the rows below move only when its height changed, and nothing else does.
            const int height = measure(found->second);
            if (m_heights.measured(row) && m_heights.height(row) == height) {
                return;
            }
            note_height(row, height);
            relayout();
            return;
        }
        delete found->second;
        m_rows.erase(found);
    }
    m_heights.invalidate(row);
    relayout();
}

void LongList::note_height(int row, int height) {
    m_heights.set_height(row, height);
    if (m_noting_measured) {
        m_measured_rows.push_back(row);
    }
}

void LongList::scroll_to_row(int row, bool animated) {
    if (row < 0 || row >= row_count()) {
        return;
    }
    m_animation.stop();
    if (!animated) {
        // Placed exactly at the top, after the rows around it are measured.
        m_anchor_row = row;
        m_anchor_y = 0;
        m_last_top = verticalScrollBar()->value();
        relayout();
        return;
    }
    m_target_row = row;
    m_animation_start_ms = m_animation.clock().now_ms();
    m_animation_from = verticalScrollBar()->value();
    animate();
}

void LongList::animate() {
    m_animation.start_once(kFrameMs, [this] {
        const double t =
            std::min(1.0, static_cast<double>(m_animation.clock().now_ms() - m_animation_start_ms) / kAnimationMs);
        if (t >= 1.0) {
            scroll_to_row(m_target_row, false);
            return;
        }
        // Ease out: fast at first, settling on the row.
        const double eased = 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t);
        const auto to = std::min<std::int64_t>(m_heights.offset_of(m_target_row), verticalScrollBar()->maximum());
        verticalScrollBar()->setValue(static_cast<int>(m_animation_from + (to - m_animation_from) * eased));
        animate();
    });
}

int LongList::first_visible_row() const {
    return m_heights.row_at(verticalScrollBar()->value());
}

bool LongList::at_end() const {
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

QWidget* LongList::row_widget(int row) const {
    auto found = m_rows.find(row);
    return found == m_rows.end() ? nullptr : found->second;
}

int LongList::measure(QWidget* widget) const {
    const int width = viewport()->width();
    const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    return std::max(height, 1);
}

void LongList::update_range() {
    const std::int64_t total = m_heights.total();
    const int page = viewport()->height();
    verticalScrollBar()->setRange(0, static_cast<int>(std::max<std::int64_t>(total - page, 0)));
    verticalScrollBar()->setPageStep(page);
}

std::vector<int> LongList::take_measured_rows() {
    if (!m_noting_measured) {
        // Nothing was noted before the first call: every measured row counts.
        m_noting_measured = true;
        for (int row = 0; row < row_count(); ++row) {
            if (m_heights.measured(row)) {
                m_measured_rows.push_back(row);
            }
        }
    }
    return std::exchange(m_measured_rows, {});
}

QWidget* LongList::take_or_build(int row, std::map<int, QWidget*>& built) {
    if (auto found = built.find(row); found != built.end()) {
        return found->second;
    }
    QWidget* widget = nullptr;
    if (auto found = m_rows.find(row); found != m_rows.end()) {
        widget = found->second;
        m_rows.erase(found);
    } else {
        widget = m_factory(row, viewport());
    }
    if (!m_heights.measured(row)) {
        note_height(row, measure(widget));
    }
    built.emplace(row, widget);
    return widget;
}

void LongList::relayout() {
    if (m_batch_depth > 0) {
        m_layout_due = true;
        return;
    }
    if (m_in_layout) {
        return;
    }
    m_in_layout = true;
    const int width = viewport()->width();
    const int page = viewport()->height();
    std::map<int, QWidget*> built;
    // How far the content moved since the last layout (a hand scroll, a wheel turn).
    const std::int64_t delta = m_last_top - verticalScrollBar()->value();
    std::int64_t top = verticalScrollBar()->value();
    // The very top and the very end are where the view is asked to be, whatever the rows measure.
    const bool at_edge = top == 0 || top == verticalScrollBar()->maximum();
    const bool anchored = m_factory && m_anchor_row >= 0 && m_anchor_row < row_count() && (!at_edge || delta == 0) &&
                          std::abs(delta) <= 2 * static_cast<std::int64_t>(std::max(page, 1));
    if (anchored) {
        // The row that was at the top moves by exactly `delta` on screen, however tall the rows above it turn out
        // when they are measured now.
        const std::int64_t screen_y = m_anchor_y + delta;
        for (int pass = 0; pass < 8; ++pass) {
            top = m_heights.offset_of(m_anchor_row) - screen_y;
            bool measured_any = false;
            for (int row = std::max(m_heights.row_at(top), 0); row < m_anchor_row; ++row) {
                measured_any = measured_any || !m_heights.measured(row);
                take_or_build(row, built);
            }
            if (!measured_any) {
                break;
            }
        }
        top = m_heights.offset_of(m_anchor_row) - screen_y;
    }
    if (m_factory && row_count() > 0) {
        // From one row above the top (an upward scroll then shows a measured row at once) to the bottom of the page.
        // Measuring that row can move the top row: the view follows it.
        const int top_row = m_heights.row_at(std::max<std::int64_t>(top, 0));
        const std::int64_t top_row_offset = m_heights.offset_of(top_row);
        const int first = std::max(top_row - 1, 0);
        for (int row = first; row < row_count(); ++row) {
            if (m_heights.offset_of(row) >= top + page && row > top_row) {
                break;
            }
            take_or_build(row, built);
            if (row < top_row) {
                top += m_heights.offset_of(top_row) - top_row_offset;
            }
        }
    }
    update_range();
    top = std::clamp<std::int64_t>(top, 0, verticalScrollBar()->maximum());
    verticalScrollBar()->setValue(static_cast<int>(top));
    for (auto& [row, widget] : m_rows) {
        delete widget;
    }
    m_rows.clear();
    // Kept: the rows in view and the one just above, which the next layout takes again; dropping it would build it
    // anew on every layout.
    const int first_kept = std::max(m_heights.row_at(top) - 1, 0);
    for (auto& [row, widget] : built) {
        const std::int64_t y = m_heights.offset_of(row) - top;
        if (row < first_kept || y >= page) {
            delete widget;  // measured on the way, not in view
            continue;
        }
        widget->setGeometry(0, static_cast<int>(y), width, m_heights.height(row));
        widget->show();
        m_rows.emplace(row, widget);
    }
    m_anchor_row = m_heights.row_at(top);
    m_anchor_y = m_anchor_row < 0 ? 0 : m_heights.offset_of(m_anchor_row) - top;
    m_last_top = top;
    m_in_layout = false;
}

void LongList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (viewport()->width() != m_width) {
        m_width = viewport()->width();
        m_heights.invalidate_all();
    }
    relayout();
}

void LongList::scrollContentsBy(int /*dx*/, int /*dy*/) {
    relayout();
}

}  // namespace halvet::kit
