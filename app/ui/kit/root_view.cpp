/*
 * Lays toasts and a tooltip over a window's content. The toast widgets mirror m_list: after each
 * change to the list, show_toasts() brings the widgets in line and arm_expiry() sets the timer for
 * the next deadline, whose callback does both again. Tooltips are driven by an event filter on the
 * whole application, which tracks the hovered widget in m_hovered and starts a delay, after which
 * show_tooltip() places the label. Both timers run on the same clock.
 */
#include "app/ui/kit/root_view.h"

#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/placement.h"
#include "app/ui/shared/element_id.h"

#include <QtGui/QAccessible>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

namespace halvet::kit {
namespace {

constexpr int kToastWidth = 340;
constexpr int kMargin = 16;

// The tooltip text that applies at `widget`: its own, or the nearest ancestor's inside the root.
QString tooltip_at(QWidget* widget, const QWidget* root) {
    // The walk stops short of the root, so a tooltip set on the root itself is not used.
    for (QWidget* w = widget; w != nullptr && w != root; w = w->parentWidget()) {
        if (!w->toolTip().isEmpty()) {
            return w->toolTip();
        }
    }
    return {};
}

}  // namespace

RootView::RootView(QWidget* parent, entity::UiClock* clock)
    : QWidget(parent), m_clock(clock != nullptr ? *clock : kit::clock()), m_expiry(m_clock), m_tooltip_delay(m_clock) {
    setProperty("kit-root", true);
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The toast column is a child outside the root's layout, so it floats over the content and
    // place_toasts() has to position it by hand.
    m_toasts = new QWidget(this);
    ui::set_element_id(*m_toasts, "hv-toasts");
    m_toast_layout = new QVBoxLayout(m_toasts);
    m_toast_layout->setContentsMargins(0, 0, 0, 0);
    m_toast_layout->setSpacing(8);
    m_toasts->hide();

    m_tooltip = new QLabel(this);
    m_tooltip->setProperty("kit", "tooltip");
    // Without this, a tooltip appearing under the pointer would take the hover from its widget and
    // so hide itself.
    m_tooltip->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tooltip->setWordWrap(false);
    m_tooltip->hide();
    ui::set_element_id(*m_tooltip, "hv-tooltip");

    // Installed last because the filter reads m_tooltip, and from here on it sees the events of
    // every widget in the application.
    qApp->installEventFilter(this);
}

RootView::~RootView() {
    // Done while the members still exist, since tearing them and the child widgets down sends
    // further events.
    qApp->removeEventFilter(this);
}

RootView* RootView::of(QWidget* widget) {
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto* root = qobject_cast<RootView*>(w)) {
            return root;
        }
    }
    return nullptr;
}

void RootView::set_content(QWidget* content) {
    if (!m_content.isNull()) {
        m_content->deleteLater();
    }
    m_content = content;
    layout()->addWidget(content);
    // A newly added child stacks above its siblings, so both layers are lifted over the content
    // again, the tooltip last.
    m_toasts->raise();
    m_tooltip->raise();
}

std::uint64_t RootView::notify(Notification notification) {
    const std::uint64_t id = m_list.push(std::move(notification), m_clock.now_ms());
    show_toasts();
    if (QWidget* shown = toast(id)) {
        // Screen readers speak an alert without the focus moving to it.
        QAccessibleEvent alert(shown, QAccessible::Alert);
        // Needs the toast's widget, so it comes after show_toasts() has built it.
        QAccessible::updateAccessibility(&alert);
    }
    arm_expiry();
    return id;
}

void RootView::dismiss(std::uint64_t id) {
    if (m_list.dismiss(id)) {
        show_toasts();
        arm_expiry();
    }
}

QWidget* RootView::toast(std::uint64_t id) const {
    auto found = m_toast_widgets.find(id);
    return found == m_toast_widgets.end() ? nullptr : found->second;
}

void RootView::show_toasts() {
    // Keep the widgets of toasts still listed; build the new ones; drop the rest.
    std::map<std::uint64_t, QWidget*> kept;
    for (const auto& entry : m_list.entries()) {
        if (auto found = m_toast_widgets.find(entry.id); found != m_toast_widgets.end()) {
            kept.emplace(entry.id, found->second);
            // Taking kept widgets out of the old map leaves in it just those whose toast is gone,
            // by closing, expiry or being pushed out by newer ones.
            m_toast_widgets.erase(found);
            continue;
        }
        auto* frame = new QFrame(m_toasts);
        frame->setProperty("kit", "toast");
        frame->setProperty("tone", tone_name(entry.notification.tone));
        ui::set_element_id(*frame, fmt::format("hv-toast-{}", entry.id));
        const QString text = QString::fromStdString(entry.notification.text);
        frame->setAccessibleName(text);
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(12, 10, 6, 10);
        auto* label = new QLabel(text, frame);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* close = new IconButton(frame);
        close->sync({.icon = "x", .label = tr("Close notification").toStdString()});
        row->addWidget(label, 1);
        row->addWidget(close, 0, Qt::AlignTop);
        // The handler copies the id because `entry` refers into the list, which changes before the
        // button is clicked.
        const std::uint64_t id = entry.id;
        connect(close, &QToolButton::clicked, this, [this, id] { dismiss(id); });
        m_toast_layout->addWidget(frame);
        // Shown at once so that the placement at the end of this method counts its height.
        frame->show();
        kept.emplace(entry.id, frame);
    }
    for (auto& [id, widget] : m_toast_widgets) {
        m_toast_layout->removeWidget(widget);
        widget->hide();
        // Deletion waits for the event loop, because a click on the toast's own close button can
        // lead here while that button is still emitting its signal. Removing and hiding it first
        // keeps it out of the new height.
        widget->deleteLater();
    }
    m_toast_widgets = std::move(kept);
    m_toasts->setVisible(!m_toast_widgets.empty());
    place_toasts();
}

void RootView::arm_expiry() {
    const auto next = m_list.next_deadline();
    if (!next) {
        m_expiry.stop();
        return;
    }
    // A deadline already past gives a wait of 0 rather than a negative one. The callback arms the
    // timer again even if nothing expired, so firing early only means waiting out the rest.
    m_expiry.start_once(std::max<std::int64_t>(*next - m_clock.now_ms(), 0), [this] {
        if (m_list.expire(m_clock.now_ms())) {
            show_toasts();
        }
        arm_expiry();
    });
}

void RootView::place_toasts() {
    if (m_toast_widgets.empty()) {
        return;
    }
    // In a root 300 wide the toasts get 300 - 32 = 268 instead of 340; below 32 the width is 0,
    // not negative.
    const int width = std::min(kToastWidth, std::max(this->width() - 2 * kMargin, 0));
    m_toasts->setFixedWidth(width);
    const int height = m_toasts->sizeHint().height();
    // Anchored to the bottom-right corner: in a 1000 by 700 root, a column 60 high goes to x =
    // 1000 - 16 - 340 = 644 and y = 700 - 16 - 60 = 624.
    m_toasts->setGeometry(this->width() - kMargin - width, this->height() - kMargin - height, width, height);
    m_toasts->raise();
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place_toasts();
    // The anchor may have moved with the new layout, so a tooltip left up could point at the wrong
    // place.
    hide_tooltip();
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter gets events from the whole application; other windows, objects that are not
    // widgets and the tooltip label itself are passed through untouched.
    if (widget == nullptr || (widget != this && !isAncestorOf(widget)) || widget == m_tooltip) {
        return false;
    }
    switch (event->type()) {
        case QEvent::ToolTip:
            return true;  // the layer shows tooltips inside this root, not Qt's own window
        case QEvent::Enter:
            // Qt sends Enter to outer widgets before inner ones, so the innermost widget under the
            // pointer ends up in m_hovered.
            hover(widget);
            break;
        case QEvent::Leave:
            if (widget == m_hovered) {
                // Moving from a child onto its parent brings the parent no new Enter, since the
                // pointer never left it, so the hover is handed up here. It stops below the root.
                hover(widget->parentWidget() != this && isAncestorOf(widget->parentWidget()) ? widget->parentWidget()
                                                                                             : nullptr);
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::Hide:
            // Also matches an ancestor of the hovered widget, as when a whole page is hidden.
            // Clearing m_hovered keeps the tooltip away until the pointer enters a widget again.
            if (widget == m_hovered || widget->isAncestorOf(m_hovered)) {
                hide_tooltip();
                m_hovered = nullptr;
            }
            break;
        default:
            break;
    }
    return false;
}

void RootView::hover(QWidget* widget) {
    // Also stops a delay still running for the previous widget, so each move starts the full wait
    // afresh.
    hide_tooltip();
    m_hovered = widget;
    if (widget == nullptr || tooltip_at(widget, this).isEmpty()) {
        return;
    }
    m_tooltip_delay.start_once(kTooltipDelayMs, [this] { show_tooltip(); });
}

void RootView::hide_tooltip() {
    m_tooltip_delay.stop();
    m_tooltip->hide();
}

void RootView::show_tooltip() {
    // The widget may have been deleted or hidden during the delay; the QPointer is null in the
    // first case.
    if (m_hovered.isNull() || !m_hovered->isVisible()) {
        return;
    }
    // The text is looked up again now, so a change made during the delay shows.
    m_tooltip->setText(tooltip_at(m_hovered, this));
    m_tooltip->adjustSize();
    const QRect anchor(m_hovered->mapTo(this, QPoint(0, 0)), m_hovered->size());
    // Inside the window and on the screen, where the window reaches past a screen edge.
    QRect bounds = rect();
    if (const QScreen* screen = this->screen()) {
        const QRect visible = screen->availableGeometry();
        // The screen area is moved into root coordinates before intersecting. With a root 800 wide
        // at global x 1500 on a 1920 wide screen, 420 pixels remain.
        const QRect on_screen = bounds & QRect(mapFromGlobal(visible.topLeft()), visible.size());
        // If the tooltip does not fit in the part on the screen, the whole root stays the bounds.
        if (on_screen.width() >= m_tooltip->sizeHint().width() &&
            on_screen.height() >= m_tooltip->sizeHint().height()) {
            bounds = on_screen;
        }
    }
    m_tooltip->setGeometry(place_near(anchor, m_tooltip->sizeHint(), bounds, 6));
    m_tooltip->show();
    m_tooltip->raise();
}

}  // namespace halvet::kit
