/*
 * Assembles the complete settings window: a plain top-level widget holding a root view, which
 * holds the settings content over a view fed with preferences, secrets and application-wide
 * callbacks. build() creates it hidden, and create() also attaches the menus. The host remembers
 * the last window through a guarded pointer, because the window deletes itself on close and the
 * pointer then reads null.
 */
#include "app/ui/settings/settings_windows.h"

#include "app/core/settings/settings_view.h"
#include "app/core/windows/main/window_bounds.h"
#include "app/core/windows/running_window.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/menus.h"
#include "app/ui/settings/settings_window.h"
#include "app/ui/shared/theme.h"
#include "app/ui/shared/window_options.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

namespace halvet::ui {
namespace {

SettingsServices window_services(const SettingsWindowHost::AudioSource& audio) {
    // Without an audio source the standard services get a null audio system.
    SettingsServices services = SettingsServices::standard(audio ? audio() : nullptr);
    services.apply_theme = [](const AppPreferences& prefs) {
        // The cast yields null when there is no application object or it is not a widget
        // application; the theme is then left alone.
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
            menus::apply_theme(prefs, *app);
        }
    };
    services.rebuild_menus = [] {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
            menus::rebuild(*app);
            // Every top-level window is asked to repaint after the rebuild, not just the settings
            // window.
            for (QWidget* window : QApplication::topLevelWidgets()) {
                window->update();
            }
        }
    };
    for (auto& [key, label] : windows::theme::preset_options()) {
        services.general.color_presets.push_back({key, label});
    }
    services.quit = [] { quit_application(); };
    return services;
}

}  // namespace

QRect settings_window_bounds(const Screens& screens) {
    return windows::shared::centered_visible(kSettingsWidth, kSettingsHeight, main_visible_area(screens)).toRect();
}

// The screens are held by reference, so they must outlive the host; build() reads them each time.
SettingsWindowHost::SettingsWindowHost(const Screens& screens, AudioSource audio)
    : m_screens(screens), m_audio(std::move(audio)) {}

SettingsWindowHost::~SettingsWindowHost() {
    // Null if the window was already closed, and deleting null does nothing.
    delete m_latest.data();
}

QWidget* SettingsWindowHost::build(const GlobalServices& services) {
    auto* window = new QWidget();
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* root = new kit::RootView(window);
    layout->addWidget(root);
    if (services.prefs) {
        // The services are made anew for each window, so the audio source is asked again at every
        // build and may return a different system than before.
        auto* view = new SettingsView(services.secrets, services.routing_probe, services.prefs,
                                      window_services(m_audio), window);
        root->set_content(new SettingsWindow(*view, root));
        // A page asked for from outside (open_settings_at) makes the element start over on it.
        auto& request = windows::main::settings_page_request(*window);
        // The callback reads the request when it fires, not when it is registered, so it opens the
        // page asked for last.
        entity::observe(&request, view, [view, request = &request] {
            view->open_page(static_cast<SettingsPage>(request->initial_page));
        });
    }
    open_window(*window, WindowOptions{.bounds = settings_window_bounds(m_screens),
                                       .resizable = false,
                                       .focus = false,
                                       .show = false,
                                       .element_id = "hv-settings-window"});
    // Replaces the window remembered before, so the destructor deletes the one built last.
    m_latest = window;
    return window;
}

void SettingsWindowHost::raise(QObject& window) {
    // An object that is not a widget is ignored.
    if (auto* widget = qobject_cast<QWidget*>(&window)) {
        bring_to_front(*widget);
    }
}

QObject* SettingsWindowHost::create(const GlobalServices& services) {
    QWidget* window = build(services);
    // Attached here and not in build(), so a caller using build() directly gets a window without
    // this step.
    menus::attach(*window);
    return window;
}

}  // namespace halvet::ui
