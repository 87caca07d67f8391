/*
 * Runs push buttons, icon buttons and a spinner from plain state structs. A button's sync() stores
 * the state and calls restyle(), which derives what also depends on the theme, so a style change
 * can run restyle() alone. A Button has its spinner as a child, and while busy it shows the
 * spinner and disables itself. The spinner turns on a one-shot timer that arms itself again after
 * each step and is stopped when the widget hides.
 */
#include "app/ui/kit/button.h"

#include "app/ui/kit/kit.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"

#include <QtGui/QPainter>
#include <QtWidgets/QStyle>

namespace halvet::kit {
namespace {

constexpr int kSpinnerStepMs = 80;
constexpr int kSpinnerStepDegrees = 30;

const char* variant_name(Variant variant) {
    switch (variant) {
        case Variant::Primary:
            return "primary";
        case Variant::Ghost:
            return "ghost";
        case Variant::Danger:
            return "danger";
        // Secondary leaves the switch for the return below it. Without a default label the
        // compiler can still warn about a new variant that has no case.
        case Variant::Secondary:
            break;
    }
    return "secondary";
}

}  // namespace

// Qt matches property selectors when a widget is polished, so a changed property such as "variant"
// may not show until this has run.
void repolish(QWidget& widget) {
    widget.style()->unpolish(&widget);
    widget.style()->polish(&widget);
    widget.update();
}

Spinner::Spinner(QWidget* parent) : QWidget(parent), m_timer(kit::clock()) {
    setAccessibleName(tr("Loading"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spinner::sync(const SpinnerState& state) {
    m_state = state;
    updateGeometry();
    // A spinner that is not on screen yet starts no timer here; showEvent() starts it from the
    // stored state.
    if (m_state.running && isVisible()) {
        tick();
    } else {
        m_timer.stop();
    }
    update();
}

void Spinner::set_color(const QColor& color) {
    m_color = color;
    update();
}

QSize Spinner::sizeHint() const {
    return {m_state.size, m_state.size};
}

// Each shot turns the arc by 30 degrees and arms the next, so twelve steps of 80 ms make a full
// turn in about a second. The modulo keeps the angle between 0 and 330.
void Spinner::tick() {
    m_timer.start_once(kSpinnerStepMs, [this] {
        m_angle = (m_angle + kSpinnerStepDegrees) % 360;
        update();
        tick();
    });
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_state.running && !m_timer.active()) {
        tick();
    }
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

void Spinner::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 2 px wide and half of it falls outside the box, so the arc stays clear of the
    // widget's edge: a 16 px spinner gets a 12 px box that starts at 2.
    const int side = std::min(width(), height()) - 4;
    const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    QPen pen(m_color.isValid() ? m_color : palette().color(foregroundRole()), 2, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Qt angles are in 1/16 degree, counter-clockwise; a 270 degree arc that turns clockwise.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

Button::Button(QWidget* parent) : QPushButton(parent) {
    setProperty("kit", "button");
    setFocusPolicy(Qt::StrongFocus);
    m_spinner = new Spinner(this);
    m_spinner->hide();
    on_style_change(this, [this] { restyle(); });
    restyle();
}

void Button::sync(const ButtonState& state) {
    // The property is null until the first sync, which therefore polishes even when the variant
    // equals the default one. The comparison has to come before m_state is overwritten.
    const bool variant_changed = state.variant != m_state.variant || property("variant").isNull();
    m_state = state;
    setText(label_text(state.label));
    setAccessibleName(qs(state.accessible_name.empty() ? state.label : state.accessible_name));
    setAccessibleDescription(state.busy ? tr("Busy") : QString());
    setEnabled(state.enabled && !state.busy);
    m_spinner->setVisible(state.busy);
    m_spinner->sync({.running = state.busy, .size = 14});
    if (variant_changed) {
        setProperty("variant", variant_name(state.variant));
        repolish(*this);
    }
    restyle();
}

void Button::restyle() {
    updateGeometry();  // the control height follows the density
    const QColor ink = m_state.variant == Variant::Primary ? role({"primary.foreground", "background"})
                                                           : role({"secondary.foreground", "foreground"});
    setIcon(m_state.icon.empty() ? QIcon() : kit::icon(m_state.icon, QSize(16, 16), ink));
    m_spinner->set_color(ink);
    // Room for the spinner in front of the label while busy, and for a subclass's trailing mark. Set again on every
    // theme change, which replaces the widget's style.
    const int pad = metrics().padding_x;
    QString style;
    if (m_state.busy) {
        // The 18 px are the 14 px spinner and a 4 px gap: with a padding_x of 12 the label starts
        // after 30 px.
        style += QStringLiteral("padding-left: %1px;").arg(pad + 18);
    }
    if (m_state.trailing_room > 0) {
        style += QStringLiteral("padding-right: %1px;").arg(pad + m_state.trailing_room);
    }
    // With neither case above, the empty sheet clears the padding that an earlier busy state left
    // behind.
    setStyleSheet(style);
}

void Button::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    const QSize hint = m_spinner->sizeHint();
    // The spinner stands at the plain padding, in the room that restyle() adds before the label.
    // In a 32 px high button a 14 px spinner gets a top of 9.
    m_spinner->setGeometry(metrics().padding_x, (height() - hint.height()) / 2, hint.width(), hint.height());
}

IconButton::IconButton(QWidget* parent) : QToolButton(parent) {
    setProperty("kit", "icon-button");
    setFocusPolicy(Qt::StrongFocus);
    setAutoRaise(true);
    on_style_change(this, [this] { restyle(); });
}

// The density's control height is the least a button asks for, not a style-sheet minimum: a size set by hand (a
// 26 px toolbar button) then holds instead of being pushed to the control height.
QSize Button::sizeHint() const {
    // expandedTo() takes the larger value of each dimension, so the zero leaves the width to the
    // label.
    return QPushButton::sizeHint().expandedTo(QSize(0, metrics().control_height));
}

QSize Button::minimumSizeHint() const {
    return QPushButton::minimumSizeHint().expandedTo(QSize(0, metrics().control_height));
}

QSize IconButton::sizeHint() const {
    // The control height bounds the width as well, so an icon alone still asks for a full square.
    return QToolButton::sizeHint().expandedTo(QSize(metrics().control_height, metrics().control_height));
}

QSize IconButton::minimumSizeHint() const {
    return QToolButton::minimumSizeHint().expandedTo(QSize(metrics().control_height, metrics().control_height));
}

void IconButton::sync(const IconButtonState& state) {
    m_state = state;
    setToolTip(qs(state.label));
    setAccessibleName(qs(state.label));
    setEnabled(state.enabled);
    setCheckable(state.checkable);
    // A checked state counts only together with checkable.
    setChecked(state.checkable && state.checked);
    restyle();
}

void IconButton::restyle() {
    updateGeometry();  // the control height follows the density
    setIconSize(QSize(16, 16));
    setIcon(m_state.icon.empty()
                ? QIcon()
                : kit::icon(m_state.icon, QSize(16, 16), m_state.tint ? m_state.tint->colour() : QColor()));
}

}  // namespace halvet::kit
