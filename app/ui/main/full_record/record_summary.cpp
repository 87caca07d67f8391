/*
 * Shows summary beats in two widgets that do not know each other: a fixed-height bar for one beat
 * and a scrolling panel with a row per beat. Both are filled by sync() and report clicks only
 * through signals; neither opens, closes or jumps by itself, so the owner has to act on the signal
 * and sync again. The bar refreshes its labels in place. The panel throws its rows away and builds
 * new ones, but only when the beats differ from the copy it kept, and it recognises a clicked row
 * by an index stored on it.
 */
#include "app/ui/main/full_record/record_summary.h"

#include "app/core/i18n/i18n.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/header_labels.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <algorithm>

namespace halvet::ui {
namespace {

constexpr int kPanelListMaxPx = 320;
// Name of the dynamic property that carries a row's beat index from RecordSummaryPanel::sync() to
// eventFilter(); both have to use the same one.
constexpr const char* kBeatIndex = "hv_beat_index";

// The label is fixed to the pixmap's size, so a layout can neither stretch nor squeeze the icon.
QLabel* icon_label(std::string_view icon, int px, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(icons::ic(icon, static_cast<float>(px), colour).pixmap(px, px));
    label->setFixedSize(px, px);
    return label;
}

QColor muted() {
    return kit::role({"muted.foreground", "foreground"});
}

// The collapse control: its click toggles the panel and stops there.
class CollapseControl : public QWidget {
public:
    CollapseControl(QWidget* parent, RecordSummaryBar& bar) : QWidget(parent), m_bar(bar) {
        set_element_id(*this, "hv-fr-summary-collapse");
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(header_label(i18n::tr("record.collapse"), 11, QFont::Normal, kit::muted_ink(), this));
        row->addWidget(icon_label("chevron-up", 11, muted(), this));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // An ignored press would travel on to the parent bar, whose own handler emits toggled()
        // too; the panel would then be toggled twice by one click and end where it began.
        event->accept();
        emit m_bar.toggled();
    }

private:
    RecordSummaryBar& m_bar;
};

}  // namespace

RecordSummaryBar::RecordSummaryBar(QWidget* parent) : QWidget(parent) {
    set_element_id(*this, "hv-fr-summary-bar");
    // The "#" selector in the sheet below matches this object name, which confines the background
    // and the border to the bar and keeps them off its child labels.
    setObjectName("hv-fr-summary-bar");
    // A QWidget subclass does not paint a style sheet's background or border unless this attribute
    // is set.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kRecordSummaryBarPx);
    setCursor(Qt::PointingHandCursor);
    kit::set_themed_sheet(*this, [] {
        return QString("#hv-fr-summary-bar { background: %1; border-top: 1px solid %2; }")
            .arg(kit::role("background").name(), kit::role("border").name());
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(22, 0, 22, 0);
    row->setSpacing(8);
    row->addWidget(icon_label("sparkles", 12, muted(), this));
    m_range = header_label("", 11, QFont::Normal, kit::muted_ink(), this);
    row->addWidget(m_range);
    m_text = header_label("", 13, QFont::Normal, kit::foreground_ink(), this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setMinimumWidth(0);
    // With the Ignored policy and a minimum width of 0, a long beat text cannot widen the bar; the
    // label takes whatever the other items leave over and the text is cut there.
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_text, 1);
    // The count text and its chevron share one container, so that sync() hides or shows them with
    // a single call.
    m_count = new QWidget(this);
    auto* count_row = new QHBoxLayout(m_count);
    count_row->setContentsMargins(0, 0, 0, 0);
    count_row->setSpacing(4);
    m_right = header_label("", 11, QFont::Normal, kit::muted_ink(), m_count);
    count_row->addWidget(m_right);
    count_row->addWidget(icon_label("chevron-up", 11, muted(), m_count));
    row->addWidget(m_count);
    m_collapse = new CollapseControl(this, *this);
    row->addWidget(m_collapse);
}

void RecordSummaryBar::sync(const record::RecordSummaryBar& bar, const QColor& accent) {
    m_range->setText(QString::fromStdString(bar.range));
    kit::set_text_ink(*m_range, kit::Ink(accent).as_text());
    m_text->setText(QString::fromStdString(bar.text));
    m_right->setText(QString::fromStdString(bar.right));
    // Exactly one of the two right-hand controls is visible: the count while the panel is closed,
    // the collapse control while it is open.
    m_count->setVisible(!bar.open);
    m_collapse->setVisible(bar.open);
}

void RecordSummaryBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit toggled();
        return;
    }
    // Other buttons fall through to the base class, which ignores the press and so lets it reach
    // the parent widget.
    QWidget::mousePressEvent(event);
}

RecordSummaryPanel::RecordSummaryPanel(QWidget* parent) : QWidget(parent) {
    set_element_id(*this, "hv-fr-summary-panel");
    setObjectName("hv-fr-summary-panel");
    setAttribute(Qt::WA_StyledBackground);
    kit::set_themed_sheet(*this, [] {
        return QString("#hv-fr-summary-panel { background: %1; border-top: 1px solid %2; }")
            .arg(kit::role({"panel.background", "background"}).name(), kit::role("border").name());
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 6);
    column->setSpacing(4);
    auto* header = new QWidget(this);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(22, 0, 22, 0);
    header_row->setSpacing(6);
    header_row->addWidget(icon_label("sparkles", 12, muted(), header));
    header_row->addWidget(
        header_label(i18n::tr("record.segment_summary"), 11, QFont::DemiBold, kit::muted_ink(), header));
    header_row->addStretch(1);
    column->addWidget(header);
    auto* scroll = new QScrollArea(this);
    set_element_id(*scroll, "hv-fr-summary-list");
    scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width, so long beats wrap to it and no sideways scrolling is
    // needed; only the height can exceed the area, which is capped at kPanelListMaxPx.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(kPanelListMaxPx);
    m_list = new QWidget(scroll);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    scroll->setWidget(m_list);
    column->addWidget(scroll);
}

void RecordSummaryPanel::sync(const std::vector<record::RecordBeatRow>& rows, const QColor& accent) {
    const auto same = [](const record::RecordBeatRow& a, const record::RecordBeatRow& b) {
        return a.range == b.range && a.text == b.text && a.current == b.current;
    };
    // Unchanged beats keep their row widgets. The sizes are compared first because this form of
    // std::equal reads as many elements from m_shown as rows has, and would run past the end of a
    // shorter one.
    if (rows.size() == m_shown.size() && std::equal(rows.begin(), rows.end(), m_shown.begin(), same)) {
        return;
    }
    m_shown = rows;
    // takeAt() hands over the layout item but not the widget in it, which still belongs to m_list,
    // so each is deleted separately.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const record::RecordBeatRow& beat = rows[i];
        auto* row = new QWidget(m_list);
        set_element_id(*row, fmt::format("hv-fr-beat-{}", i));
        row->setProperty(kBeatIndex, static_cast<qulonglong>(i));
        row->setCursor(Qt::PointingHandCursor);
        // Rows are plain widgets without a click signal; the panel sees their presses through its
        // event filter instead.
        row->installEventFilter(this);
        if (beat.current) {
            QColor fill = accent;
            // Scales the accent's own alpha instead of replacing it: an opaque accent ends at
            // 0.06, one at 0.5 ends at 0.03.
            fill.setAlphaF(fill.alphaF() * 0.06);
            row->setAttribute(Qt::WA_StyledBackground);
            // HexArgb keeps the alpha in the colour's name; the default form would drop it and
            // fill the row with the solid accent.
            row->setStyleSheet(QString("background: %1;").arg(fill.name(QColor::HexArgb)));
        }
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(22, 7, 22, 7);
        line->setSpacing(12);
        auto* range = header_label(beat.range, 11, QFont::Normal, kit::legible_on_tint(accent, accent, {0.06}), row);
        // One fixed width for every range makes the beat texts start at the same x in all rows.
        range->setFixedWidth(96);
        auto* words =
            header_label(beat.text, 13, QFont::Normal, kit::Ink({"foreground"}, beat.current ? 1.0 : 0.72), row);
        words->setTextFormat(Qt::PlainText);
        words->setWordWrap(true);
        line->addWidget(range);
        line->addWidget(words, 1);
        m_rows->addWidget(row);
    }
    m_list->adjustSize();
}

// The labels inside a row ignore mouse presses, so a press on the text climbs to the row and is
// caught here. A row is told from other watched objects by its index property; without a valid one
// the event goes on to the base class. Returning true ends the handling, so the row itself never
// receives the press.
bool RecordSummaryPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        const QVariant beat = watched->property(kBeatIndex);
        if (beat.isValid()) {
            emit beat_clicked(static_cast<std::size_t>(beat.toULongLong()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace halvet::ui
