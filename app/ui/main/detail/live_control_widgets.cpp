/*
 * Draws two painted controls, a cycling button and a jump pill, and adds a bare layer that reports
 * presses. The button works from one width calculation: width_of prices a set of parts, parts_at
 * picks the richest set that fits, and the size hints, the shown text, the tooltip and paintEvent
 * all start from those two. That shared path keeps layout and painting in agreement, so a change
 * to a gap or padding belongs in the constants and width_of. The pill is restyled by set_content
 * when its inputs change, and its paintEvent then adds the arrow in the space the style sheet
 * reserved.
 */
#include "app/ui/main/detail/live_control_widgets.h"

#include "app/ui/kit/style.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QStylePainter>

#include <algorithm>
#include <cmath>

namespace halvet::ui {

namespace {

// The toolbar button's row: 1 px border, 11 px padding, a 13 px icon, 6 px gaps, the label in a box at least 34 px
// wide and a 12 px "repeat" mark.
constexpr int kCycleBorder = 1;
// With a 34 px label box the whole row is 2 * (1 + 11) + 34 + (13 + 6) + (6 + 12) = 95 px.
constexpr int kCyclePadding = 11;
constexpr int kCycleTightPadding = 6;
constexpr int kCycleIcon = 13;
constexpr int kCycleMark = 12;
constexpr int kCycleGap = 6;
constexpr int kCycleLabelMin = 34;
constexpr double kCycleLabelPx = 11.5;

}  // namespace

CycleButton::CycleButton(QWidget* parent, std::string icon) : kit::Button(parent), m_icon(std::move(icon)) {
    // Between its whole look and its bare label a row may narrow it (see parts_at).
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

void CycleButton::set_label(const std::string& label) {
    if (state().label == label) {
        return;
    }
    // The state has to be synced first, since the tooltip and the geometry below are worked out
    // from state().label.
    sync({.label = label, .variant = kit::Variant::Secondary});
    sync_tooltip();
    updateGeometry();
    update();
}

// Spare width is split evenly, so the whole group of icon, label and mark is centred. The box is
// capped by what is left before the right padding: at 40 px with tight padding, x is 7 and a 34 px
// label box shrinks to 26. It never goes below zero.
QRect CycleButton::label_rect(const Parts& parts) const {
    const int spare = std::max(0, width() - width_of(parts));
    int x = kCycleBorder + parts.padding + spare / 2;
    if (parts.icon) {
        x += kCycleIcon + kCycleGap;
    }
    const int box = std::min(label_box(), width() - x - kCycleBorder - parts.padding);
    return {x, 0, std::max(box, 0), height()};
}

std::vector<kit::PaintedText> CycleButton::painted_texts() const {
    const QString whole = QString::fromStdString(state().label);
    return {{.text = shown_text(),
             .box = label_rect(parts_at(width())),
             .font = label_font(),
             .whole = whole,
             .whole_in_tooltip = toolTip() == whole}};
}

QFont CycleButton::label_font() const {
    QFont label = font();
    // Converts pixels to points at 96 dpi: 11.5 px becomes 8.625 pt.
    label.setPointSizeF(kCycleLabelPx * 72 / 96);
    label.setWeight(QFont::Medium);
    return label;
}

// The cached width is keyed by label and font, so a change of either is noticed on the next call
// and nobody has to clear it. The advance is rounded up, as a box a fraction too small would cut
// the last glyph.
int CycleButton::label_box() const {
    const QFont font = label_font();
    if (!m_measured || m_measured->label != state().label || m_measured->font != font) {
        const QFontMetricsF metrics(font);
        const auto text = static_cast<int>(std::ceil(metrics.horizontalAdvance(QString::fromStdString(state().label))));
        m_measured = MeasuredLabel{.label = state().label, .font = font, .width = std::max(kCycleLabelMin, text)};
    }
    return m_measured->width;
}

int CycleButton::width_of(const Parts& parts) const {
    int width = 2 * (kCycleBorder + parts.padding) + label_box();
    if (parts.icon) {
        width += kCycleIcon + kCycleGap;
    }
    if (parts.mark) {
        width += kCycleGap + kCycleMark;
    }
    return width;
}

// Tries the looks from widest to narrowest, and the order matters because the first fit wins. With
// an icon and a 34 px label box the limits are 95, 77 and 58 px; below 58 the tight padding is
// returned even if its own 48 px do not fit, which callers detect by comparing with width_of.
CycleButton::Parts CycleButton::parts_at(int width) const {
    const bool has_icon = !m_icon.empty();
    const Parts looks[] = {{.icon = has_icon, .mark = true, .padding = kCyclePadding},
                           {.icon = has_icon, .mark = false, .padding = kCyclePadding},
                           {.icon = false, .mark = false, .padding = kCyclePadding}};
    for (const Parts& parts : looks) {
        if (width >= width_of(parts)) {
            return parts;
        }
    }
    return {.icon = false, .mark = false, .padding = kCycleTightPadding};
}

QString CycleButton::shown_text() const {
    const Parts parts = parts_at(width());
    const QString label = QString::fromStdString(state().label);
    // False only for the tight look on a row narrower than the bare label; the other looks are
    // returned by parts_at just when they fit.
    if (width() >= width_of(parts)) {
        return label;
    }
    const int room = width() - 2 * (kCycleBorder + parts.padding);
    return QFontMetrics(label_font()).elidedText(label, Qt::ElideRight, std::max(room, 0));
}

QSize CycleButton::sizeHint() const {
    const bool has_icon = !m_icon.empty();
    // Asks for the full look whatever the present width is, so the button can grow back after it
    // was narrowed.
    return {width_of({.icon = has_icon, .mark = true, .padding = kCyclePadding}), kit::Button::sizeHint().height()};
}

QSize CycleButton::minimumSizeHint() const {
    // The parts left out default to false, which gives the bare label in tight padding: 48 px for
    // a 34 px label box.
    return {width_of({.padding = kCycleTightPadding}), kit::Button::minimumSizeHint().height()};
}

// A label cut short keeps the whole of it a hover away.
void CycleButton::sync_tooltip() {
    const QString whole = QString::fromStdString(state().label);
    setToolTip(shown_text() == whole ? QString() : whole);
}

void CycleButton::resizeEvent(QResizeEvent* event) {
    kit::Button::resizeEvent(event);
    // A new width can start or stop the cutting of the label, so the tooltip is decided again.
    sync_tooltip();
}

void CycleButton::changeEvent(QEvent* event) {
    kit::Button::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Both size hints depend on the font through label_box, so the layout has to ask for them
        // again.
        updateGeometry();
    }
}

// The style paints the frame; the content is laid out here, so that what is measured is what is painted.
void CycleButton::paintEvent(QPaintEvent* /*event*/) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Text and icon are emptied so that the style draws the bevel without content of its own under
    // the content painted below.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    const Parts parts = parts_at(width());
    const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    const QRect label = label_rect(parts);
    if (parts.icon) {
        painter.drawPixmap(label.x() - kCycleGap - kCycleIcon, (height() - kCycleIcon) / 2,
                           icons::ic(m_icon, kCycleIcon, ink).pixmap(kCycleIcon, kCycleIcon));
    }
    painter.setPen(ink);
    for (const kit::PaintedText& text : painted_texts()) {
        kit::draw(painter, text);
    }
    // The mark follows the label's box, not the end of its glyphs, so a short label in the 34 px
    // minimum box leaves the mark where width_of counted it.
    int x = label.x() + label.width();
    if (parts.mark) {
        x += kCycleGap;
        painter.drawPixmap(x, (height() - kCycleMark) / 2,
                           icons::ic("repeat", kCycleMark, ink).pixmap(kCycleMark, kCycleMark));
    }
}

Scrim::Scrim(QWidget* parent, std::string_view id, std::function<void()> on_click)
    : QWidget(parent), m_on_click(std::move(on_click)) {
    set_element_id(*this, id);
}

void Scrim::mousePressEvent(QMouseEvent* event) {
    // Accepting the press keeps it from travelling on to the parent widget. The callback is called
    // without a check, so it must not be empty.
    event->accept();
    m_on_click();
}

JumpPill::JumpPill(QWidget* parent) : kit::Pill(parent) {}

// Turns the accent and scale into font, height and sheet. At scale 1.5 the font is 17 px, the
// height 45, the radius 22, and the paddings are 48 on the left and 20 on the right.
void JumpPill::set_content(const std::string& label, std::uint32_t accent, float scale, std::string arrow) {
    // Set every frame of a meeting: styling again only when something changed.
    if (label == m_label && accent == m_packed_accent && scale == m_scale && arrow == m_arrow) {
        return;
    }
    m_label = label;
    m_packed_accent = accent;
    m_accent = packed_colour(accent);
    m_scale = scale;
    if (arrow != m_arrow) {
        m_arrow = std::move(arrow);
        // The arrow is not part of the label or the sheet, only paintEvent draws it, so a new one
        // asks for a repaint itself.
        update();
    }
    sync({.text = label, .tone = kit::Tone::Info, .clickable = true});
    QColor border = m_accent;
    border.setAlphaF(border.alphaF() * 0.45);
    QFont pill_font = font();
    pill_font.setPixelSize(static_cast<int>(std::lround(11.5f * scale)));
    pill_font.setWeight(QFont::DemiBold);
    setFont(pill_font);
    const int height = static_cast<int>(std::lround(30 * scale));
    setFixedHeight(height);
    // The left padding holds a 13 px margin, the 13 px arrow and a 6 px gap, matching what
    // paintEvent draws there. The border is written with its alpha, which the plain colour name
    // would drop.
    kit::set_sheet(*this, QString("color: %1; border: 1px solid %2; border-radius: %3px; padding-left: %4px;"
                                  "padding-right: %5px;")
                              .arg(m_accent.name(), border.name(QColor::HexArgb))
                              .arg(height / 2)
                              .arg(static_cast<int>(std::lround((13 + 13 + 6) * scale)))
                              .arg(static_cast<int>(std::lround(13 * scale))));
}

void JumpPill::paintEvent(QPaintEvent* event) {
    // The base paints first, so the arrow lands on top of its background.
    kit::Pill::paintEvent(event);
    QPainter painter(this);
    const int icon = static_cast<int>(std::lround(13 * m_scale));
    painter.drawPixmap(static_cast<int>(std::lround(13 * m_scale)), (height() - icon) / 2,
                       icons::ic(m_arrow, static_cast<float>(icon), m_accent).pixmap(icon, icon));
}

}  // namespace halvet::ui
