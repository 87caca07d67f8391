/*
 * Carries out start-up in a fixed order against a host interface and leaves the update timer, the
 * opened-files callback and the control command loop in place. run() first builds the services and
 * publishes them as a global; the private steps that follow read them from there, which is why
 * their order matters. The opened-files and control callbacks hold a weak pointer to m_alive, so
 * they do nothing once the launch object is gone. A window that cannot be opened ends the launch,
 * while a control server that cannot start is logged and start-up goes on.
 */
#include "app/core/startup/launch.h"

#include "app/core/entity/effects.h"
#include "app/core/entity/ui_executor.h"
#include "app/core/settings/general_page.h"
#include "app/core/shell/preferences.h"
#include "app/core/windows/main_window.h"
#include "base/log_sink.h"
#include "base/rt/oneshot.h"
#include "base/rt/runtime.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvet::startup {
namespace {

constexpr std::string_view kTarget = "startup";

// Forwards each command to the UI thread and waits until its dispatch and the effects it queued have run, so
// commands are carried out one at a time in order of arrival.
boost::asio::awaitable<void> forward_commands(rt::Receiver<ControlCommand> commands,
                                              std::move_only_function<void(ControlCommand)> dispatch_fn) {
    // The callable is move-only and each posted task needs it, so the tasks share one instance.
    // That also keeps it alive for a task that runs after this coroutine has ended.
    auto dispatch = std::make_shared<std::move_only_function<void(ControlCommand)>>(std::move(dispatch_fn));
    while (auto command = co_await commands.recv()) {
        auto [done_tx, done_rx] = rt::oneshot<bool>();
        auto done = std::make_shared<rt::OneShotSender<bool>>(std::move(done_tx));
        entity::post([dispatch, done, command = std::move(*command)]() mutable {
            (*dispatch)(std::move(command));
            // A receiver that is gone no longer wants it.
            entity::detail::queue_effect([done] { (void)std::move(*done).send(true); });
        });
        if (!(co_await done_rx.recv())) {
            co_return;  // the UI side is gone
        }
    }
}

}  // namespace

Launch::Launch(LaunchHost& host, OpenedFilesQueue& opened_files, LogSink* log)
    : m_host(host), m_opened_files(opened_files), m_log(log != nullptr ? log : &process_log()) {}

Launch::~Launch() {
    *m_alive = false;
}

std::string_view Launch::ui_locale_code(std::string_view stored) {
    // The match is exact, so "zh-cn" or an empty string falls through to "en-US". The returned
    // view refers to a literal and does not depend on the lifetime of `stored`.
    for (std::string_view code : {"zh-CN", "zh-TW", "ja-JP"}) {
        if (stored == code) {
            return code;
        }
    }
    return "en-US";
}

Result<Ok> Launch::run() {
    m_host.load_all_themes();
    // This copy also supplies the window bounds further down. Changes made through the store in
    // the meantime do not reach it.
    const AppPreferences snapshot = m_host.load_preferences();
    // Before any window is built, so every window starts in the stored language.
    m_host.set_ui_locale(ui_locale_code(snapshot.ui_locale));
    m_host.apply_theme(snapshot);

    GlobalServices services;
    services.app_state = m_host.make_app_state();
    services.secrets = m_host.make_secrets_store();
    services.prefs = m_host.make_preferences_store(m_host.load_preferences());
    services.routing_probe = m_host.make_routing_probe();
    // The services are still incomplete here: settings_window and updater are unset, so the window
    // cannot count on either while it is being built.
    auto settings = m_host.open_settings_window(services);
    if (!settings) {
        return errf("open settings window: {}", settings.error());
    }
    services.settings_window = *settings;
    services.updater = m_host.make_updater();
    // Must come before the steps below, since ensure_analytics, the control server and the
    // changelog rule fetch the preferences store through this global.
    entity::globals::set(std::move(services));

    ensure_analytics();
    start_update_checks();
    m_host.install_menus();
    if (auto opened = m_host.open_main_window(snapshot.main_window_bounds); !opened) {
        return errf("open main window: {}", opened.error());
    }
    m_host.install_close_hook();
    // Attached after the main window has opened, because import_opened drops the urls while no
    // ImportTarget is set.
    m_opened_files.attach([this, alive = std::weak_ptr<bool>(m_alive)](std::vector<std::string> urls) {
        if (alive.lock()) {
            import_opened(std::move(urls));
        }
    });
    start_control_server();
    apply_changelog_rule();
    m_host.activate_application();
    return Ok{};
}

// Creates and stores a client id when there is none, so that later launches report under the same
// id, then starts analytics and sends the user properties ahead of the first event.
void Launch::ensure_analytics() {
    PreferencesStore& prefs = *global_services::get().prefs;
    std::string client_id = prefs.prefs().analytics_client_id;
    const bool enabled = prefs.prefs().analytics_enabled;
    if (client_id.empty()) {
        client_id = m_host.new_uuid();
        prefs.update([&](AppPreferences& p) { p.analytics_client_id = client_id; });
    }
    // A clock set before 1970 gives a negative time, which is passed on as 0.
    m_host.analytics_init(client_id, enabled, std::max<std::int64_t>(0, m_host.unix_seconds()));
    const AppPreferences& stored = prefs.prefs();
    m_host.analytics_set_user_prop("ui_locale", stored.ui_locale);
    m_host.analytics_set_user_prop("theme", stored.color_theme);
    m_host.analytics_set_user_prop("appearance", settings::appearance_code(stored.appearance_mode));
    m_host.analytics_track("app_open", {});
}

void Launch::start_update_checks() {
    m_update_timer = std::make_unique<entity::UiTimer>(m_host.clock());
    auto check = [] {
        // Looked up at each firing instead of captured, so a check without services does nothing.
        if (GlobalServices* services = global_services::try_get()) {
            services->updater->check();
        }
    };
    // The repeating timer starts when the first check fires, so checks fall about 3 seconds, then
    // 1 hour and 3 seconds after this call, and so on.
    m_update_timer->start_once(kFirstUpdateCheckMs, [this, check] {
        check();
        m_update_timer->start_repeating(kUpdateCheckIntervalMs, check);
    });
}

void Launch::import_opened(std::vector<std::string> urls) {
    const ImportTarget* target = entity::globals::try_get<ImportTarget>();
    if (target == nullptr) {
        return;
    }
    const entity::Weak<MainWindow> window = target->window;
    for (const auto& url : urls) {
        auto path = opened_files::path_from_url(url);
        if (!path) {
            continue;
        }
        // The weak handle is upgraded for each url, so if the window goes away during the loop the
        // remaining files are skipped.
        if (MainWindow* main = window.upgrade()) {
            m_host.import_session_from_path(main->session_io(), std::move(*path));
        }
    }
}

void Launch::start_control_server() {
    // Loaded anew because this copy may be saved as a whole below, and the snapshot in run()
    // predates a client id that ensure_analytics may have added.
    AppPreferences fresh = m_host.load_preferences();
    if (!fresh.extension_control_enabled) {
        return;
    }
    std::string token = fresh.extension_control_token;
    if (token.empty()) {
        token = m_host.new_uuid();
        fresh.extension_control_token = token;
        // A failed save does not stop the server: it starts with the new token, which stays valid
        // for this run.
        if (auto saved = m_host.save_preferences(fresh); !saved) {
            m_log->write(LogLevel::Warn, kTarget, fmt::format("persist extension control token: {}", saved.error()));
        }
        // Later saves through the store keep the token, also when the save above failed.
        global_services::get().prefs->adopt([&](AppPreferences& p) { p.extension_control_token = token; });
    }
    auto [commands_tx, commands_rx] = rt::channel<ControlCommand>();
    if (auto started = m_host.start_control_server(control_server::kPort, token, std::move(commands_tx)); !started) {
        m_log->write(LogLevel::Warn, kTarget, started.error());
        return;
    }
    auto dispatch = [this, alive = std::weak_ptr<bool>(m_alive)](ControlCommand command) {
        if (!alive.lock()) {
            return;
        }
        entity::Weak<MainWindow> target;
        // Without an ImportTarget the handle stays empty and the command is still dispatched,
        // which leaves the host to deal with the missing window.
        if (const ImportTarget* import_target = entity::globals::try_get<ImportTarget>()) {
            target = import_target->window;
        }
        m_host.dispatch_control(target, std::move(command));
    };
    rt::spawn(forward_commands(std::move(commands_rx), std::move(dispatch)));
}

void Launch::apply_changelog_rule() {
    // The variable forces the changelog open ahead of all other conditions and leaves
    // last_seen_build as it was.
    if (m_host.environment("HALVET_SHOW_CHANGELOG") == "1") {
        m_host.open_changelog();
        return;
    }
    const auto build = m_host.read_own_build_string();
    if (!build) {
        return;
    }
    PreferencesStore& prefs = *global_services::get().prefs;
    if (prefs.prefs().last_seen_build == *build) {
        return;
    }
    // Both values are taken before the update, which overwrites the build that the decision below
    // depends on.
    const std::string last_seen = prefs.prefs().last_seen_build;
    const bool show = prefs.prefs().show_changelog_after_update;
    // The build is recorded even when the changelog is switched off, so switching it on later does
    // not bring up the changelog for a build already seen.
    prefs.update([&](AppPreferences& p) { p.last_seen_build = *build; });
    // An empty last_seen means no build was recorded before, as on a first start, so nothing is
    // shown. With "41" stored and "42" running, "42" is recorded and the changelog opens if the
    // preference allows it.
    if (!last_seen.empty() && show) {
        m_host.open_changelog();
    }
}

}  // namespace halvet::startup
