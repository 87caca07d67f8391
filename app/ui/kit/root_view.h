// UI thread only. The root of a window: its content, the notification list (toasts stacked at the bottom-right
// corner, each closing after its timeout or by its close button) and the tooltip layer (one tooltip at a time, shown
// after a delay next to the widget under the pointer, kept inside the window).
//
//   auto* root = new kit::RootView(window);          // times toasts and tooltips on kit::clock()
//   root->set_content(main_view);
//   root->notify({kit::Tone::Success, "Meeting exported", {}});
//   kit::RootView::of(some_widget)->notify({kit::Tone::Error, text, {}});
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/ui/kit/notifications.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <map>

class QLabel;
class QVBoxLayout;

namespace halvet::kit {

// Hover time before a tooltip shows.
inline constexpr std::int64_t kTooltipDelayMs = 500;

class RootView : public QWidget {
    Q_OBJECT
public:
    explicit RootView(QWidget* parent, entity::UiClock* clock = nullptr);
    ~RootView() override;

    void set_content(QWidget* content);
    QWidget* content() const { return m_content; }

    std::uint64_t notify(Notification notification);
    void dismiss(std::uint64_t id);
    const NotificationList& notifications() const { return m_list; }
    // The toast widget of a shown notification ("hv-toast-<id>"), for tests and tools.
    QWidget* toast(std::uint64_t id) const;

    // The layer's one tooltip; hidden when none shows.
    QLabel* tooltip() const { return m_tooltip; }

    // The root view that holds `widget`, or none.
    static RootView* of(QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_toasts();
    void arm_expiry();
    void place_toasts();
    void hover(QWidget* widget);
    void hide_tooltip();
    void show_tooltip();

    entity::UiClock& m_clock;
    QPointer<QWidget> m_content;
    NotificationList m_list;
    QWidget* m_toasts = nullptr;
    QVBoxLayout* m_toast_layout = nullptr;
    std::map<std::uint64_t, QWidget*> m_toast_widgets;
    entity::UiTimer m_expiry;
    QLabel* m_tooltip = nullptr;
    QPointer<QWidget> m_hovered;
    entity::UiTimer m_tooltip_delay;
};

}  // namespace halvet::kit
