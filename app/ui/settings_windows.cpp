/*
 * Builds a hidden settings window that contains only an empty root view, and brings an existing
 * one to the front. create() is build() plus attaching the menus. The window deletes itself on
 * close, so the host keeps it in a guarded pointer that turns null by itself.
 */
#include "app/ui/settings_windows.h"

#include "app/ui/kit/root_view.h"
#include "app/ui/menus.h"
#include "app/ui/startup_host.h"
#include "app/ui/window_options.h"

#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

namespace halvet::ui {

// Kept by reference: the screens must live as long as the host, since each build() reads them for
// the bounds.
SettingsWindowHost::SettingsWindowHost(const Screens& screens) : m_screens(screens) {}

SettingsWindowHost::~SettingsWindowHost() {
    // Deletes a window that is still open; after a close the pointer is null and this does
    // nothing.
    delete m_latest.data();
}

QWidget* SettingsWindowHost::build() {
    auto* window = new QWidget();
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new kit::RootView(window));
    open_window(*window, WindowOptions{.bounds = settings_window_bounds(m_screens),
                                       .resizable = false,
                                       .focus = false,
                                       .show = false,
                                       .element_id = "hv-settings-window"});
    m_latest = window;
    return window;
}

void SettingsWindowHost::raise(QObject& window) {
    // Any object other than a widget is left alone.
    if (auto* widget = qobject_cast<QWidget*>(&window)) {
        bring_to_front(*widget);
    }
}

QObject* SettingsWindowHost::create(const GlobalServices& /*services*/) {
    QWidget* window = build();
    menus::attach(*window);
    return window;
}

}  // namespace halvet::ui
