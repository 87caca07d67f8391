// UI thread only. The full-record view's segment summary: the 40 px bar at the foot with the current beat (a click
// opens or closes the panel; while open, "Collapse" toggles it without reaching the bar), and the panel of every
// beat, the current one marked; a beat's click jumps to it.
//
//   auto* bar = new RecordSummaryBar(parent);     bar->sync(*frame.summary, accent);
//   auto* panel = new RecordSummaryPanel(parent); panel->sync(frame.beat_rows, accent);
#pragma once

#include "app/core/windows/main/full_record/record_view_rules.h"

#include <QtWidgets/QWidget>

#include <cstddef>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace halvet::ui {

inline constexpr int kRecordSummaryBarPx = 40;

class RecordSummaryBar : public QWidget {
    Q_OBJECT
public:
    explicit RecordSummaryBar(QWidget* parent);
    void sync(const record::RecordSummaryBar& bar, const QColor& accent);

signals:
    void toggled();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* m_range = nullptr;
    QLabel* m_text = nullptr;
    QWidget* m_collapse = nullptr;
    QWidget* m_count = nullptr;  // "3 items" and the chevron, while the panel is closed
    QLabel* m_right = nullptr;
};

class RecordSummaryPanel : public QWidget {
    Q_OBJECT
public:
    explicit RecordSummaryPanel(QWidget* parent);
    void sync(const std::vector<record::RecordBeatRow>& rows, const QColor& accent);

signals:
    void beat_clicked(std::size_t beat);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rows = nullptr;
    std::vector<record::RecordBeatRow> m_shown;
};

}  // namespace halvet::ui
