/*
 * Shows the newest summary beat in one strip and the list of beats in a panel, both driven by sync
 * calls with ready-made view data. The bar remembers the view and accent it was last drawn from
 * and returns early when they are equal, so only the pulsing dots are touched on such a frame. A
 * style change clears that memory, which makes the next sync draw again. The panel compares its
 * rows in a similar way and otherwise throws its row widgets away and builds new ones. Neither
 * opens or closes anything: the bar emits toggled and leaves the decision to its owner.
 */
#include "app/ui/main/detail/live_summary_bar.h"

#include "app/core/i18n/i18n.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace halvet::ui {
namespace {

// Scales the alpha the colour already has instead of replacing it: 0.8 faded by 0.5 gives 0.4.
QColor faded(QColor colour, float alpha) {
    colour.setAlphaF(colour.alphaF() * alpha);
    return colour;
}

// A colour named by theme roles follows every theme switch at once, not only at the next sync.
void style_label(QLabel& label, double px, kit::Ink ink, QFont::Weight weight = QFont::Normal) {
    QFont label_font = label.font();
    // Adding 0.5 before the cut rounds to the nearest pixel, so 13.5 becomes 14 and 11 stays 11.
    label_font.setPixelSize(static_cast<int>(px + 0.5));
    label_font.setWeight(weight);
    label.setFont(label_font);
    kit::set_text_ink(label, std::move(ink));
}

}  // namespace

SummaryOverflowCell::SummaryOverflowCell(QWidget* parent) : QLabel(parent) {
    // Plain text keeps Qt from reading markup into a summary that happens to contain tags.
    setTextFormat(Qt::PlainText);
    // An ignored width hint lets the layout size the cell from the space left over; a long text
    // would otherwise push the row wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void SummaryOverflowCell::set_full_text(const QString& text) {
    m_full = text;
    elide();
}

void SummaryOverflowCell::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

// Works from m_full each time, not from the label's own text, which may already be cut. That is
// how a cell that gets wider regains its words. The tooltip is emptied again once the text fits.
void SummaryOverflowCell::elide() {
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(width(), 0));
    m_elided = shown != m_full;
    setText(shown);
    setToolTip(m_elided ? m_full : QString());
}

ExtractDots::ExtractDots(QWidget* parent) : QWidget(parent) {
    // Three 3 px dots at x = 0, 6 and 12 end at 15, the same width sizeHint reports.
    setFixedSize(15, 3);
}

void ExtractDots::set_state(float phase, const QColor& colour) {
    if (phase == m_phase && colour == m_colour) {
        return;
    }
    m_phase = phase;
    m_colour = colour;
    update();
}

void ExtractDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const auto alphas = windows::main::extract_dot_alphas(m_phase);
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        QColor dot = m_colour;
        // The pulse sets the alpha outright, so an alpha carried by the colour itself has no
        // effect here.
        dot.setAlphaF(alphas[i]);
        painter.setBrush(dot);
        painter.drawRoundedRect(QRectF(static_cast<qreal>(i) * 6, 0, 3, 3), 2, 2);
    }
}

LiveSummaryBar::LiveSummaryBar(QWidget* parent) : QWidget(parent) {
    set_element_id(*this, "hv-live-summary-bar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_icon = new QLabel(this);
    m_status = new QLabel(this);
    m_range = new QLabel(this);
    m_range->setFixedWidth(96);
    m_gist = new SummaryOverflowCell(this);
    set_element_id(*m_gist, "hv-summary-latest-text");
    m_dots = new ExtractDots(this);
    m_right = new QLabel(this);
    m_collapse = new QPushButton(this);
    set_element_id(*m_collapse, "hv-summary-collapse");
    m_collapse->setCursor(Qt::PointingHandCursor);
    m_collapse->setLayoutDirection(Qt::RightToLeft);  // the chevron after the text
    // The button forwards its click to the same signal as a press on the bar. It consumes the left
    // press itself, so mousePressEvent does not emit a second one.
    connect(m_collapse, &QPushButton::clicked, this, &LiveSummaryBar::toggled);
    row->addWidget(m_icon);
    row->addWidget(m_status);
    row->addWidget(m_range);
    // The gist is the one widget with stretch, so it takes the free width and is the one cut on a
    // narrow bar.
    row->addWidget(m_gist, 1);
    row->addWidget(m_dots);
    row->addWidget(m_right);
    row->addWidget(m_collapse);
    row->addStretch(0);
    // The labels' colours and icons come from the theme: the next sync draws them again.
    kit::on_style_change(this, [this] { m_shown.reset(); });
}

void LiveSummaryBar::animate(float phase) {
    // The accent comes from the last sync. Before the first one, and between a style change and
    // the sync after it, there is none and the dots stay as they are.
    if (m_shown) {
        m_dots->set_state(phase, m_shown->second);
    }
}

// Draws the bar from the view. The phase is kept out of the comparison below, since it differs
// from frame to frame and would defeat the early return.
void LiveSummaryBar::sync(const windows::main::SummaryBarView& view, const QColor& theirs, float phase) {
    using windows::main::SummaryBarKind;
    using windows::main::SummaryBarRight;
    // Between beats only the dots' pulse moves from frame to frame.
    m_dots->set_state(phase, theirs);
    if (m_shown && m_shown->first == view && m_shown->second == theirs) {
        return;
    }
    m_shown = {view, theirs};
    const kit::Ink muted = kit::muted_ink();
    // Two layouts share the row: icon and status before there is a beat to show, range and gist
    // once there is one. Each sync shows one pair and hides the other.
    const bool first = view.kind != SummaryBarKind::Beat;
    m_icon->setVisible(first);
    m_status->setVisible(first);
    m_range->setVisible(!first);
    m_gist->setVisible(!first);
    if (first) {
        m_icon->setPixmap(icons::ic("sparkles", 12, faded(theirs, view.icon_alpha)).pixmap(12, 12));
        m_status->setText(QString::fromStdString(view.status));
        style_label(*m_status, 11, muted);
    } else {
        m_range->setText(QString::fromStdString(view.range));
        style_label(*m_range, 11, kit::Ink(faded(theirs, view.range_alpha)).as_text().colour());
        m_gist->set_full_text(QString::fromStdString(view.gist));
        style_label(*m_gist, 13.5, kit::Ink({"foreground"}, view.gist_alpha));
    }
    m_dots->setVisible(view.dots);
    // The right side holds a text, the collapse button or nothing, so m_right and m_collapse are
    // never visible together.
    const bool right_text = view.right == SummaryBarRight::Extracting || view.right == SummaryBarRight::EarlierCount;
    m_right->setVisible(right_text);
    if (right_text) {
        m_right->setText(QString::fromStdString(view.right_text));
        style_label(*m_right, 10, muted);
    }
    m_collapse->setVisible(view.right == SummaryBarRight::Collapse);
    if (view.right == SummaryBarRight::Collapse) {
        m_collapse->setText(QString::fromStdString(view.right_text));
        m_collapse->setIcon(icons::ic("chevron-up", 12, muted.colour()));
    }
    m_clickable = view.clickable;
    setCursor(m_clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void LiveSummaryBar::mousePressEvent(QMouseEvent* event) {
    // Other buttons, and presses while the bar is not clickable, go to the base class and so can
    // reach the parent.
    if (m_clickable && event->button() == Qt::LeftButton) {
        event->accept();
        emit toggled();
        return;
    }
    QWidget::mousePressEvent(event);
}

LiveSummaryPanel::LiveSummaryPanel(QWidget* parent) : QWidget(parent) {
    set_element_id(*this, "hv-summary-panel");
    // A plain QWidget subclass paints a style sheet's background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    auto restyle = [this] {
        kit::set_sheet(*this,
                       QString("#hv-summary-panel { background: %1; border-top: 1px solid %2; }")
                           .arg(kit::role({"panel.background", "background"}).name(), kit::role("border").name()));
    };
    // Called once for the first look; later calls come from the style change hook.
    restyle();
    kit::on_style_change(this, restyle);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 6);
    column->setSpacing(4);
    auto* header = new QLabel(QString::fromStdString(i18n::tr("detail.summary_live")), this);
    header->setContentsMargins(22, 0, 0, 0);
    style_label(*header, 11, kit::muted_ink(), QFont::DemiBold);
    column->addWidget(header);
    m_scroll = new QScrollArea(this);
    set_element_id(*m_scroll, "hv-summary-list");
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The list widget follows the viewport's width, which is what lets the cells in its rows cut
    // their text.
    m_scroll->setWidgetResizable(true);
    m_scroll->setMaximumHeight(180);
    m_list = new QWidget(m_scroll);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_scroll->setWidget(m_list);
    column->addWidget(m_scroll);
}

void LiveSummaryPanel::sync(const std::vector<windows::main::BeatRowView>& rows, const QColor& theirs) {
    // The sizes are compared first because this form of std::equal reads as many elements from
    // m_shown as rows has.
    if (rows.size() == m_shown.size() &&
        std::equal(rows.begin(), rows.end(), m_shown.begin(), [](const auto& a, const auto& b) {
            return a.id == b.id && a.text == b.text && a.range == b.range;
        })) {
        return;
    }
    m_shown = rows;
    // takeAt hands over the layout item but not the widget in it, so both are deleted. Deleting
    // the item alone would leave the old row visible as a child of m_list.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const windows::main::BeatRowView& beat : rows) {
        auto* row = new QWidget(m_list);
        set_element_id(*row, beat.id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(22, 7, 22, 7);
        line->setSpacing(12);
        auto* range = new QLabel(QString::fromStdString(beat.range), row);
        range->setFixedWidth(96);
        style_label(*range, 11, kit::legible(theirs));
        auto* text = new SummaryOverflowCell(row);
        set_element_id(*text, fmt::format("hv-beat-text-{}", beat.k));
        text->set_full_text(QString::fromStdString(beat.text));
        style_label(*text, 13.5, kit::Ink({"foreground"}, beat.text_alpha));
        line->addWidget(range);
        line->addWidget(text, 1);
        m_rows->addWidget(row);
    }
    m_list->adjustSize();
    // The panel is as tall as its rows up to 180 px: three rows of 30 px give 90, ten give 180 and
    // scroll.
    m_scroll->setFixedHeight(std::min(m_list->sizeHint().height(), 180));
}

void LiveSummaryPanel::scroll_to_end() {
    // The end is the maximum the scroll bar knows now, so the panel has to be filled and placed
    // before this is called.
    m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
}

}  // namespace halvet::ui
