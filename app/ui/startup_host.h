// UI thread only. The launch's host in the running application: the two windows, the close hook and the services
// the launch calls, each bound to its real implementation.
//
//   StartupHost host(application);
//   Launch launch(host, opened_files);
//   launch.run();
//   host.activate_from_another_launch();   // a later launch of the application handed itself over
#pragma once

#include "app/core/platform/audio_system.h"
#include "app/core/recording/player_controller.h"
#include "app/core/startup/launch.h"
#include "app/core/windows/main/login_gate.h"
#include "app/ui/main/screens.h"

#include <QtCore/QPointer>
#include <QtCore/QRect>

#include <memory>
#include <optional>

class QApplication;
class QWidget;
class QMainWindow;

namespace halvet::ui {

class SettingsWindowHost;

// The main window without saved bounds, and its minimum size.
inline constexpr int kMainWidth = 1360;
inline constexpr int kMainHeight = 860;
inline constexpr int kMainMinWidth = 980;
inline constexpr int kMainMinHeight = 600;

// Where start-up opens the main window: at its saved bounds (x, y, width, height) or without them.
QRect main_window_bounds(const Screens& screens, const std::optional<std::array<float, 4>>& saved);

class StartupHost : public startup::LaunchHost {
public:
    explicit StartupHost(QApplication& application, const Screens& screens = system_screens());
    ~StartupHost() override;

    // Another launch asked for this copy: show hidden windows and bring the main window to the front.
    void activate_from_another_launch();
    QMainWindow* main_window() const;

    void load_all_themes() override;
    AppPreferences load_preferences() override;
    void set_ui_locale(std::string_view code) override;
    void apply_theme(const AppPreferences& prefs) override;
    std::shared_ptr<AppState> make_app_state() override;
    std::shared_ptr<SecretsStore> make_secrets_store() override;
    std::shared_ptr<PreferencesStore> make_preferences_store(AppPreferences prefs) override;
    std::shared_ptr<RoutingProbe> make_routing_probe() override;
    Result<QPointer<QObject>> open_settings_window(const GlobalServices& partial) override;
    std::shared_ptr<Updater> make_updater() override;
    std::string new_uuid() override;
    std::int64_t unix_seconds() override;
    void analytics_init(std::string client_id, bool enabled, std::int64_t started_unix_s) override;
    void analytics_set_user_prop(std::string name, std::string value) override;
    void analytics_track(std::string name, analytics::Params params) override;
    entity::UiClock& clock() override;
    void install_menus() override;
    Result<Ok> open_main_window(const std::optional<std::array<float, 4>>& saved_bounds) override;
    void import_session_from_path(SessionIoController& io, std::string path) override;
    void install_close_hook() override;
    Result<Ok> save_preferences(const AppPreferences& prefs) override;
    Result<Ok> start_control_server(std::uint16_t port, std::string token,
                                    rt::Sender<ControlCommand> commands) override;
    void dispatch_control(entity::Weak<MainWindow> target, ControlCommand command) override;
    std::optional<std::string> environment(std::string_view name) override;
    std::optional<std::string> read_own_build_string() override;
    void open_changelog() override;
    void activate_application() override;
    // The sign-in gate's cloud account, secret store and browser for the main window; none: the real ones.
    virtual std::optional<windows::main::LoginGateServices> login_services() { return std::nullopt; }
    // The full-record player's sound server and stream start; none: the real ones.
    virtual std::optional<PlayerServices> player_services() { return std::nullopt; }

private:
    // The one sound-server connection of the process, made on first use.
    std::shared_ptr<platform::AudioSystem> audio_system();

    QApplication& m_application;
    const Screens& m_screens;
    std::shared_ptr<platform::AudioSystem> m_audio_system;
    std::shared_ptr<SettingsWindowHost> m_settings;
    std::unique_ptr<QMainWindow> m_main_window;
    std::unique_ptr<QObject> m_close_hook;
    std::unique_ptr<control_server::Server> m_control_server;
};

}  // namespace halvet::ui
