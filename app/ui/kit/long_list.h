// UI thread only. A vertical list of many rows that builds widgets only for the rows in view. Rows are measured once,
// when first shown, and again after row_changed() or a change of width; until then they count with an estimate. A
// changed row that keeps its widget moves the rows below it only when its height changed.
// Rows appended while the view is at the end keep it at the end (a live transcript); a view scrolled elsewhere stays
// where it is, also while rows above come into view and turn out taller or shorter than estimated. A theme or density
// change builds the shown rows again, so a row factory may read the style's colours and metrics.
//
//   auto* list = new kit::LongList(parent);
//   list->set_row_factory([&](int row, QWidget* parent) { return new LineView(lines[row], parent); });
//   list->set_row_count(lines.size());
//   list->append_rows(1);               // a new line arrived
//   list->insert_rows(3, 2);            // rows 3 and 4 are new; the top row stays where it is on screen
//   list->remove_rows(0, 1);
//   list->row_changed(12);              // line 12 was edited: rebuilt and measured again
//   list->set_row_updater([&](int row, QWidget* shown) { return static_cast<LineView*>(shown)->update_to(lines[row]);
//   });
//                                       // a shown row whose widget can take its new content keeps it
//   list->scroll_to_row(40, true);      // animated
//   { kit::LongList::Batch batch(*list); list->row_changed(3); list->row_changed(9); }   // one layout for both
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/core/view_model/row_heights.h"

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractScrollArea>

#include <functional>
#include <map>
#include <vector>

namespace halvet::kit {

class LongList : public QAbstractScrollArea {
    Q_OBJECT
public:
    using RowFactory = std::function<QWidget*(int row, QWidget* parent)>;
    // Fills a shown row's widget with the row's new content; false when it cannot, and the row is built again.
    using RowUpdater = std::function<bool(int row, QWidget* shown)>;

    // Edits made while a batch lives lay the list out once, when the outermost batch ends.
    class Batch {
    public:
        explicit Batch(LongList& list);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        LongList& m_list;
    };

    // `estimate`: the height of a row not measured yet; 0 for the density's row height.
    explicit LongList(QWidget* parent, int estimate = 0);

    void set_row_factory(RowFactory factory);
    void set_row_updater(RowUpdater updater);
    // Drops every row and starts with `count` unmeasured ones.
    void set_row_count(int count);
    void append_rows(int count);
    // Rows from `position` on move down or up; the top row keeps its place on screen, a list at its end stays there.
    void insert_rows(int position, int count);
    void remove_rows(int position, int count);
    // The row's content changed: its widget is updated in place (see set_row_updater) or built again, and measured.
    void row_changed(int row);

    void scroll_to_row(int row, bool animated = false);
    // The topmost row in view; -1 when empty.
    int first_visible_row() const;
    // True when the view shows the end of the list (appends keep it there).
    bool at_end() const;

    int row_count() const { return m_heights.size(); }
    const RowHeights& heights() const { return m_heights; }
    // The widget of a row in view, or none.
    QWidget* row_widget(int row) const;
    // The rows measured since the last call (may repeat, may be past the count since): a mirror of the heights
    // copies these instead of walking every row.
    std::vector<int> take_measured_rows();
    int built_rows() const { return static_cast<int>(m_rows.size()); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout();
    void animate();
    void update_range();
    void splice_rows(int position, int removed, int inserted);
    void keep_at_end();
    int measure(QWidget* widget) const;
    void note_height(int row, int height);
    // The row's widget, built and measured when needed, moved into `built`.
    QWidget* take_or_build(int row, std::map<int, QWidget*>& built);

    RowFactory m_factory;
    RowUpdater m_updater;
    RowHeights m_heights;
    bool m_fixed_estimate = false;
    std::map<int, QWidget*> m_rows;
    std::vector<int> m_measured_rows;
    bool m_noting_measured = false;  // from the first take_measured_rows() on
    int m_width = -1;
    // The top row of the last layout and its screen y (zero or negative), and the scroll value then.
    int m_anchor_row = -1;
    std::int64_t m_anchor_y = 0;
    std::int64_t m_last_top = 0;
    int m_target_row = 0;
    bool m_in_layout = false;
    int m_batch_depth = 0;
    bool m_layout_due = false;
    bool m_follow_due = false;
    entity::UiTimer m_animation;
    std::int64_t m_animation_start_ms = 0;
    std::int64_t m_animation_from = 0;
};

}  // namespace halvet::kit
