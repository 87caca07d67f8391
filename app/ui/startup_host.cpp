/*
 * Carries out the start-up steps of the application with the real services: themes, preferences,
 * stores, menus, windows, analytics and the control server. Many methods only forward to one core
 * function, and the caller decides the sequence. The audio system, the screens, the settings
 * window host and the main window are kept here and shared between steps. open_main_window must
 * run before install_close_hook, which dereferences the window, and install_menus needs the global
 * services to hold a preferences store already.
 */
#include "app/ui/startup_host.h"

#include "app/core/i18n/i18n.h"
#include "app/core/platform/audio_system.h"
#include "app/core/services/analytics.h"
#include "app/core/services/control_server.h"
#include "app/core/services/mcp_server.h"
#include "app/core/services/sorvi_auth.h"
#include "app/core/services/updater.h"
#include "app/core/session_io/session_io_controller.h"
#include "app/core/shell/live_channel_seams.h"
#include "app/core/support/logging.h"
#include "app/core/windows/control_bridge.h"
#include "app/core/windows/hud/caption_window_controller.h"
#include "app/core/windows/main/window_bounds.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"
#include "app/core/windows/running_window.h"
#include "app/core/windows/window_commands.h"
#include "app/ui/changelog_window.h"
#include "app/ui/hud/caption_window_host.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/main/actions/window_action_handlers.h"
#include "app/ui/main/actions/window_key_filter.h"
#include "app/ui/main/file_drop.h"
#include "app/ui/main/file_panels.h"
#include "app/ui/main/frame/main_window_view.h"
#include "app/ui/main/main_window_port.h"
#include "app/ui/main/overlay/meeting_dialogs.h"
#include "app/ui/main/view_peers.h"
#include "app/ui/main/x11_covering_windows.h"
#include "app/ui/menus.h"
#include "app/ui/settings/settings_windows.h"
#include "app/ui/shared/theme.h"
#include "app/ui/shared/window_options.h"
#include "base/uuid.h"

#include <QtCore/QEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <chrono>
#include <cstdlib>

namespace halvet::ui {
namespace {

using windows::main::KeyPress;

// Quits the application when the main window has closed; other windows closing changes nothing.
class CloseHook : public QObject {
public:
    // The filter is installed on the main window alone, which is why closing another window never
    // reaches this object. Qt drops the filter when the hook is destroyed.
    CloseHook(QMainWindow& main, QApplication& application) : m_application(application) {
        main.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            // The filter runs before the window has handled the event, and the window may still
            // refuse to close. The check is therefore queued on the application and runs once the
            // close has been decided: a window that is still visible refused it, and nothing
            // quits.
            QMetaObject::invokeMethod(
                &m_application,
                [watched = QPointer<QObject>(watched)] {
                    // The window may have been deleted before the queued call runs. The QPointer
                    // then reads as null, which counts as closed.
                    auto* window = qobject_cast<QWidget*>(watched.data());
                    if (window == nullptr || !window->isVisible()) {
                        quit_application();
                    }
                },
                Qt::QueuedConnection);
        }
        // False passes the event on, so the window still decides about its own closing.
        return false;
    }

private:
    QApplication& m_application;
};

}  // namespace

// The saved values are x, y, width and height in that order, so {100, 50, 1360, 860} is a 1360 by
// 860 window at (100, 50). They are fitted to the present screens, since the screens may have
// changed since they were stored. With nothing saved the default size is centred on the main
// screen's visible area.
QRect main_window_bounds(const Screens& screens, const std::optional<std::array<float, 4>>& saved) {
    if (!saved) {
        return windows::shared::centered_visible(kMainWidth, kMainHeight, main_visible_area(screens)).toRect();
    }
    const QRectF rect((*saved)[0], (*saved)[1], (*saved)[2], (*saved)[3]);
    return windows::shared::fit_bounds_to_visible(rect, visible_areas(screens), main_visible_area(screens)).toRect();
}

// The settings host receives a callback, not the audio system itself, so constructing this object
// does not create one. The callback captures `this`, so it must not be called after the host is
// gone.
StartupHost::StartupHost(QApplication& application, const Screens& screens)
    : m_application(application),
      m_screens(screens),
      m_settings(std::make_shared<SettingsWindowHost>(screens, [this] { return audio_system(); })) {
    // Only the main window's close quits; the hidden settings window never counts.
    QApplication::setQuitOnLastWindowClosed(false);
}

StartupHost::~StartupHost() = default;

QMainWindow* StartupHost::main_window() const {
    return m_main_window.get();
}

// The main window is brought forward last, so it ends up as the active one among the windows
// restored before it.
void StartupHost::activate_from_another_launch() {
    menus::restore_hidden_windows(m_application);
    activate_application();
}

void StartupHost::load_all_themes() {
    // The kit starts first: its default pair and its theme state are what the documents add to.
    kit::init(m_application);
    windows::theme::load_all_themes(m_application);
}

AppPreferences StartupHost::load_preferences() {
    return preferences::load();
}

void StartupHost::set_ui_locale(std::string_view code) {
    i18n::set_locale(code);
}

void StartupHost::apply_theme(const AppPreferences& prefs) {
    menus::apply_theme(prefs, m_application);
    // Start-up applies the theme once; scroll bars stay visible from then on.
    kit::set_scrollbar_show(kit::ScrollbarShow::Always);
}

// Built on the first request and then handed out again, so the settings window, the channel
// manager, the routing probe and the main window all work with the same instance. Whichever of
// them asks first triggers the creation.
std::shared_ptr<platform::AudioSystem> StartupHost::audio_system() {
    if (!m_audio_system) {
        m_audio_system = platform::make_audio_system();
    }
    return m_audio_system;
}

std::shared_ptr<AppState> StartupHost::make_app_state() {
    return std::make_shared<AppState>(make_channel_manager_factory(
        live_channel_seams({.audio_system = audio_system(), .account = sorvi_auth::shared_token_source()})));
}

std::shared_ptr<SecretsStore> StartupHost::make_secrets_store() {
    return std::make_shared<SecretsStore>();
}

std::shared_ptr<PreferencesStore> StartupHost::make_preferences_store(AppPreferences prefs) {
    return std::make_shared<PreferencesStore>(std::move(prefs));
}

std::shared_ptr<RoutingProbe> StartupHost::make_routing_probe() {
    return std::shared_ptr<RoutingProbe>(RoutingProbe::create(audio_system(), entity::system_ui_clock()));
}

Result<QPointer<QObject>> StartupHost::open_settings_window(const GlobalServices& partial) {
    // Nothing owns it: a closed settings window is deleted, so its handle reads as gone and the next request builds
    // a new one.
    return QPointer<QObject>(m_settings->build(partial));
}

std::shared_ptr<Updater> StartupHost::make_updater() {
    return std::make_shared<Updater>(updater::options_from_build());
}

std::string StartupHost::new_uuid() {
    return Uuid::v4().to_string();
}

// Wall-clock time, cut down to whole seconds. It can jump when the system clock is adjusted, so it
// suits timestamps and not the measuring of durations.
std::int64_t StartupHost::unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void StartupHost::analytics_init(std::string client_id, bool enabled, std::int64_t started_unix_s) {
    analytics::init(std::move(client_id), enabled, started_unix_s);
}

void StartupHost::analytics_set_user_prop(std::string name, std::string value) {
    analytics::set_user_prop(std::move(name), std::move(value));
}

void StartupHost::analytics_track(std::string name, analytics::Params params) {
    analytics::track(std::move(name), std::move(params));
}

entity::UiClock& StartupHost::clock() {
    return entity::system_ui_clock();
}

// Dereferences the preferences store, so the global services must be filled in before this call.
// The settings window is optional here: a handle whose window is gone reads as null and is
// skipped.
void StartupHost::install_menus() {
    menus::install(m_application, *global_services::get().prefs);
    if (auto* settings = qobject_cast<QWidget*>(global_services::get().settings_window.data())) {
        menus::attach(*settings);
    }
}

Result<Ok> StartupHost::open_main_window(const std::optional<std::array<float, 4>>& saved_bounds) {
    // The host owns the window from here on; main_window() returns null and activate_application()
    // does nothing until this line has run.
    m_main_window = std::make_unique<QMainWindow>();
    m_main_window->setWindowTitle("Halvet");
    const QRect bounds = main_window_bounds(m_screens, saved_bounds);
    menus::follow_system_appearance(*m_main_window, m_application);
    // setCentralWidget makes the window the owner of the root view, so the raw pointer needs no
    // delete.
    auto* root = new kit::RootView(m_main_window.get());
    m_main_window->setCentralWidget(root);
    menus::attach(*m_main_window);
    // The window is shown first: its port works on the platform window, which exists from here on.
    open_window(*m_main_window,
                WindowOptions{.bounds = bounds,
                              .minimum_size = windows::shared::minimum_within_visible(kMainMinWidth, kMainMinHeight,
                                                                                      main_visible_area(m_screens))
                                                  .toSize(),
                              .element_id = "hv-main-window"});
    // One port is shared: the controller receives it as its window, and the local copy is used
    // further down to set the focus once the content is in place.
    auto port = std::make_shared<MainWindowPort>(*m_main_window, m_screens, covering_windows_for_platform());
    auto* main = new MainWindow(m_main_window.get(), {.audio_system = audio_system(),
                                                      .window = port,
                                                      .ui_clock = &clock(),
                                                      .settings = m_settings,
                                                      .login = login_services(),
                                                      .player = player_services()});
    main->set_path_prompt(std::make_unique<FilePanels>(m_main_window.get()));
    main->caption().set_windows(std::make_shared<CaptionWindowHost>(hud_peers(*main), *m_main_window, m_screens));
    // The view is built on the finished controller and then becomes the root's content. The action
    // handlers need both, so they are installed after it.
    auto* shell = new MainWindowView(*main, *root);
    root->set_content(shell);
    install_window_action_handlers(*shell, *main, main->commands().actions());
    port->focus_root();
    new MeetingDialogs({.window = *main, .meetings = main->meetings()}, *root);
    // The callback holds a QPointer because the filter may outlive the controller. Once the
    // controller is deleted, a key press is answered with false, as not handled.
    m_main_window->installEventFilter(
        new WindowKeyFilter(m_main_window.get(), [main = QPointer<MainWindow>(main)](const KeyPress& press) {
            return main && main->commands().actions().press_key(press);
        }));
    // Without this Qt delivers no drag and drop events to the window, and the filter below would
    // have nothing to act on.
    m_main_window->setAcceptDrops(true);
    // Qt asks the most recently installed filter first, so this one sees an event before the key
    // filter does. A dropped path goes to the same import method that import_session_from_path
    // uses.
    m_main_window->installEventFilter(
        new FileDropFilter(m_main_window.get(), [main = QPointer<MainWindow>(main)](const std::filesystem::path& path) {
            if (main) {
                main->session_io().import_session_from_path(path.string());
            }
        }));
    return Ok{};
}

void StartupHost::import_session_from_path(SessionIoController& io, std::string path) {
    io.import_session_from_path(path);
}

// The main window must exist by now, as it is dereferenced. Calling this again replaces the
// earlier hook, and destroying that one removes its filter, so a close is not handled twice.
void StartupHost::install_close_hook() {
    m_close_hook = std::make_unique<CloseHook>(*m_main_window, m_application);
}

Result<Ok> StartupHost::save_preferences(const AppPreferences& prefs) {
    return preferences::save(prefs);
}

Result<Ok> StartupHost::start_control_server(std::uint16_t port, std::string token,
                                             rt::Sender<ControlCommand> commands) {
    // The token is copied into the access object before the next statement moves it into the
    // server, so these two statements cannot change places.
    auto access = std::make_shared<control_server::SharedAccess>(control_server::Access{true, token});
    auto server = control_server::start(port, std::move(token), std::move(commands),
                                        {.access = access, .mcp = mcp_server::handle});
    // On failure nothing is stored and the preferences are not followed, so the host is left as it
    // was before the call.
    if (!server) {
        return err(std::move(server.error()));
    }
    // Kept in a member so that the server lives on after this method returns.
    m_control_server = std::make_unique<control_server::Server>(std::move(*server));
    // The server and the preference follower hold the same access object, so what the follower
    // changes in it is seen by the running server without a restart. Without a preferences store
    // the access stays as it was set above.
    if (auto& prefs = global_services::get().prefs) {
        follow_control_preferences(*prefs, prefs.get(), std::move(access));
    }
    return Ok{};
}

// The namespace is spelled out because the plain name inside this class means this method, which
// would hide the free function.
void StartupHost::dispatch_control(entity::Weak<MainWindow> target, ControlCommand command) {
    halvet::dispatch_control(std::move(target), std::move(command));
}

std::optional<std::string> StartupHost::environment(std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy. A
    // variable that is set but empty yields an empty string, while nullopt means that it is not
    // set at all.
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

std::optional<std::string> StartupHost::read_own_build_string() {
    return updater::read_own_build_string();
}

void StartupHost::open_changelog() {
    changelog::open(m_screens);
}

void StartupHost::activate_application() {
    // Another launch may ask for activation before the main window has been opened; there is
    // nothing to raise then, and the request is dropped.
    if (m_main_window) {
        bring_to_front(*m_main_window);
    }
}

}  // namespace halvet::ui
