/*
 * Paints and styles the live view's small controls on top of the kit's button and pill. Both
 * setters compare with what is already shown and return early, so they can be called on every
 * refresh. The pill's style sheet leaves room at the left for an arrow that paintEvent draws
 * itself, so the two must use the same measures.
 */
#include "app/ui/detail/live_controls.h"

#include "app/ui/detail/attributed_text.h"
#include "app/ui/element_id.h"
#include "app/ui/icons.h"
#include "app/ui/kit/style.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <cmath>

namespace halvet::ui {

namespace {
// The 12 px repeat mark and its gap.
constexpr int kTrailingIconRoom = 14;
}  // namespace

CycleButton::CycleButton(QWidget* parent, std::string icon) : kit::Button(parent), m_icon(std::move(icon)) {}

void CycleButton::set_label(const std::string& label) {
    if (state().label == label) {
        return;
    }
    // Room for the trailing icon.
    sync({.label = label, .icon = m_icon, .variant = kit::Variant::Secondary, .trailing_room = kTrailingIconRoom});
}

void CycleButton::paintEvent(QPaintEvent* event) {
    kit::Button::paintEvent(event);
    QPainter painter(this);
    const QColor muted = palette().color(QPalette::ButtonText);
    // The 12 px icon starts 20 px from the right edge, which leaves 8 px beside it; in a button 28
    // px high it starts at y = 8.
    painter.drawPixmap(width() - 20, (height() - 12) / 2, icons::ic("repeat", 12, muted).pixmap(12, 12));
}

Scrim::Scrim(QWidget* parent, std::string_view id, std::function<void()> on_click)
    : QWidget(parent), m_on_click(std::move(on_click)) {
    (void)set_element_id(*this, id);
}

// Accepting the press keeps it from travelling on to the parent widget. Any mouse button counts,
// and the callback must not be empty, as calling an empty std::function throws.
void Scrim::mousePressEvent(QMouseEvent* event) {
    event->accept();
    m_on_click();
}

JumpPill::JumpPill(QWidget* parent) : kit::Pill(parent) {}

void JumpPill::set_content(const std::string& label, std::uint32_t accent, float scale, std::string arrow) {
    // Set every frame of a meeting: styling again only when something changed.
    if (label == m_label && accent == m_packed_accent && scale == m_scale && arrow == m_arrow) {
        return;
    }
    m_label = label;
    m_packed_accent = accent;
    m_accent = packed_colour(accent);
    m_scale = scale;
    // The arrow is painted and not part of the style sheet, so a change of it has to ask for a
    // repaint itself.
    if (arrow != m_arrow) {
        m_arrow = std::move(arrow);
        update();
    }
    sync({.text = label, .tone = kit::Tone::Info, .clickable = true});
    QColor border = m_accent;
    // The border is the accent at 45 % of its own opacity. The sheet needs the HexArgb form for
    // it, because the plain name() drops the alpha.
    border.setAlphaF(border.alphaF() * 0.45);
    QFont pill_font = font();
    pill_font.setPixelSize(static_cast<int>(std::lround(11.5f * scale)));
    pill_font.setWeight(QFont::DemiBold);
    setFont(pill_font);
    const int height = static_cast<int>(std::lround(30 * scale));
    setFixedHeight(height);
    // The left padding is the arrow's inset, its width and a gap of 6. At scale 1 the pill is 30
    // px high with radius 15 and paddings 32 and 13; at 1.5 it is 45 px high with radius 22 and
    // paddings 48 and 20.
    kit::set_sheet(*this, QString("color: %1; border: 1px solid %2; border-radius: %3px; padding-left: %4px;"
                                  "padding-right: %5px;")
                              .arg(m_accent.name(), border.name(QColor::HexArgb))
                              .arg(height / 2)
                              .arg(static_cast<int>(std::lround((13 + 13 + 6) * scale)))
                              .arg(static_cast<int>(std::lround(13 * scale))));
}

void JumpPill::paintEvent(QPaintEvent* event) {
    kit::Pill::paintEvent(event);
    QPainter painter(this);
    // Size and inset are both 13 times the scale, matching the first two terms of the left
    // padding.
    const int icon = static_cast<int>(std::lround(13 * m_scale));
    painter.drawPixmap(static_cast<int>(std::lround(13 * m_scale)), (height() - icon) / 2,
                       icons::ic(m_arrow, static_cast<float>(icon), m_accent).pixmap(icon, icon));
}

}  // namespace halvet::ui
