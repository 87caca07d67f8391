// The launch: everything start-up does once the UI framework runs, in its fixed order, from the colour themes to
// raising the main window; and what stays wired for the run (hourly update check, opened files, control commands).
//
//   LaunchHost& host = ...;                       // the widget layer's windows, menus and theme; the services
//   Launch launch(host, opened_files);
//   if (auto launched = launch.run(); !launched) die(launched.error());   // "open main window: ..."
//   QApplication::exec();                         // `launch` lives until the event loop ends
//
// UI thread only.
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/core/services/analytics.h"
#include "app/core/services/control_server.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/opened_files.h"
#include "app/core/shell/preferences.h"
#include "base/log_sink.h"
#include "base/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvet {
class MainWindow;
class SessionIoController;
}  // namespace halvet

namespace halvet::startup {

// What the launch calls outside its own logic, one method per operation, in the order the launch calls them.
class LaunchHost {
public:
    virtual ~LaunchHost() = default;

    virtual void load_all_themes() = 0;
    virtual AppPreferences load_preferences() = 0;
    virtual void set_ui_locale(std::string_view code) = 0;
    virtual void apply_theme(const AppPreferences& prefs) = 0;
    virtual std::shared_ptr<AppState> make_app_state() = 0;
    virtual std::shared_ptr<SecretsStore> make_secrets_store() = 0;
    virtual std::shared_ptr<PreferencesStore> make_preferences_store(AppPreferences prefs) = 0;
    virtual std::shared_ptr<RoutingProbe> make_routing_probe() = 0;
    // Built hidden, 1040 x 760 centred; error: the UI framework's.
    virtual Result<QPointer<QObject>> open_settings_window(const GlobalServices& partial) = 0;
    virtual std::shared_ptr<Updater> make_updater() = 0;
    virtual std::string new_uuid() = 0;
    virtual std::int64_t unix_seconds() = 0;
    virtual void analytics_init(std::string client_id, bool enabled, std::int64_t started_unix_s) = 0;
    virtual void analytics_set_user_prop(std::string name, std::string value) = 0;
    virtual void analytics_track(std::string name, analytics::Params params) = 0;
    virtual entity::UiClock& clock() = 0;
    virtual void install_menus() = 0;
    // Shown and focused at `saved_bounds` (fitted to the displays) or 1360 x 860 centred; builds the MainWindow
    // entity, which sets ImportTarget.
    virtual Result<Ok> open_main_window(const std::optional<std::array<float, 4>>& saved_bounds) = 0;
    // The main window's import of one file opened with the application.
    virtual void import_session_from_path(SessionIoController& io, std::string path) = 0;
    // Quits the application once the main window is no longer among its windows.
    virtual void install_close_hook() = 0;
    virtual Result<Ok> save_preferences(const AppPreferences& prefs) = 0;
    virtual Result<Ok> start_control_server(std::uint16_t port, std::string token,
                                            rt::Sender<ControlCommand> commands) = 0;
    virtual void dispatch_control(entity::Weak<MainWindow> target, ControlCommand command) = 0;
    virtual std::optional<std::string> environment(std::string_view name) = 0;
    virtual std::optional<std::string> read_own_build_string() = 0;
    virtual void open_changelog() = 0;
    virtual void activate_application() = 0;
};

class Launch {
public:
    static constexpr std::int64_t kFirstUpdateCheckMs = 3'000;
    static constexpr std::int64_t kUpdateCheckIntervalMs = 3'600'000;

    Launch(LaunchHost& host, OpenedFilesQueue& opened_files, LogSink* log = nullptr);
    ~Launch();
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // Runs the launch once. Error: "open settings window: {}" or "open main window: {}", on which the process ends.
    Result<Ok> run();

    // The five-character code the message catalogue is set to for a stored "ui_locale".
    static std::string_view ui_locale_code(std::string_view stored);

private:
    void ensure_analytics();
    void start_update_checks();
    void import_opened(std::vector<std::string> urls);
    void start_control_server();
    void apply_changelog_rule();

    LaunchHost& m_host;
    OpenedFilesQueue& m_opened_files;
    LogSink* m_log;
    std::unique_ptr<entity::UiTimer> m_update_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace halvet::startup
