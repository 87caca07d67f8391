// UI thread only. The live summary strip and its panel. The bar shows the first-beat countdown or the newest beat
// (range, gist, and the extracting dots, the earlier count or the collapse button); with two beats or more a click
// opens the panel of earlier beats over the view, which the scrim or the bar closes. Texts that do not fit end in
// "…" and show in full in a tooltip, only then.
//
//   auto* bar = new LiveSummaryBar(parent);
//   bar->sync(frame.summary, theirs_accent, phase);   connect(bar, &LiveSummaryBar::toggled, ...);
//   panel->sync(frame.panel_rows, theirs_accent);
#pragma once

#include "app/core/windows/main/live_view/summary_bar.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <optional>
#include <utility>
#include <vector>

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace halvet::ui {

// One line that ends in "…" when it does not fit; its tooltip is the full text only then.
class SummaryOverflowCell : public QLabel {
    Q_OBJECT
public:
    explicit SummaryOverflowCell(QWidget* parent);
    void set_full_text(const QString& text);
    bool elided() const { return m_elided; }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_full;
    bool m_elided = false;
};

// Three dots whose alphas pulse with the animation phase.
class ExtractDots : public QWidget {
    Q_OBJECT
public:
    explicit ExtractDots(QWidget* parent);
    void set_state(float phase, const QColor& colour);
    QSize sizeHint() const override { return {15, 3}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_phase = 0;
    QColor m_colour;
};

class LiveSummaryBar : public QWidget {
    Q_OBJECT
public:
    explicit LiveSummaryBar(QWidget* parent);
    void sync(const windows::main::SummaryBarView& view, const QColor& theirs, float phase);
    // Only the dots' pulse moves, between syncs.
    void animate(float phase);
    SummaryOverflowCell* gist() const { return m_gist; }
    // The first beat's countdown or extracting line.
    QLabel* status() const { return m_status; }

signals:
    // The bar or its collapse button was clicked (with two beats or more).
    void toggled();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::optional<std::pair<windows::main::SummaryBarView, QColor>> m_shown;  // what the bar was drawn from
    bool m_clickable = false;
    QLabel* m_icon = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_range = nullptr;
    SummaryOverflowCell* m_gist = nullptr;
    ExtractDots* m_dots = nullptr;
    QLabel* m_right = nullptr;
    QPushButton* m_collapse = nullptr;
};

class LiveSummaryPanel : public QWidget {
    Q_OBJECT
public:
    explicit LiveSummaryPanel(QWidget* parent);
    void sync(const std::vector<windows::main::BeatRowView>& rows, const QColor& theirs);
    // Shows the newest rows, as the panel opens at its end.
    void scroll_to_end();

private:
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rows = nullptr;
    std::vector<windows::main::BeatRowView> m_shown;
};

}  // namespace halvet::ui
