// The launch against a recording host: the order of its steps, the analytics id, extension control and the
// changelog rule.
#include "app/core/startup/launch.h"

#include "app/core/shell/preferences.h"
#include "app/core/testing/refusing_channel_seams.h"
#include "app/core/tests/store/test_support.h"
#include "app/core/windows/control_bridge.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <map>

namespace halvet::startup {
namespace {

// Plays the application around Launch. Most steps append their name to calls, and the result
// fields let a test make a chosen step fail. A successful save changes stored, which the next
// load_preferences returns, so launching twice with one host acts like restarting the app over the
// same file. Helpers such as new_uuid, unix_seconds and environment leave no entry in calls, which
// keeps that list to the steps whose order matters.
class RecordingHost : public LaunchHost {
public:
    QObject settings_window;
    std::vector<std::string> calls;
    AppPreferences stored;              // what "the file" holds
    std::vector<AppPreferences> saved;  // saves through the store and direct saves, in order
    // Shared by both ways of saving. While it holds an error, stored stays unchanged, though the
    // attempt is still added to saved.
    Result<Ok> save_result = Ok{};
    Result<Ok> control_start_result = Ok{};
    // Points at settings_window, which must stay declared above: members are initialised in
    // declaration order, and the QPointer needs a constructed QObject.
    Result<QPointer<QObject>> settings_result = QPointer<QObject>(&settings_window);
    Result<Ok> main_window_result = Ok{};
    // The transparent comparator lets environment() search with a string_view without building a
    // string.
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> build;
    int uuids_made = 0;
    std::vector<std::string> analytics;
    // Has no value until start_control_server is called, so an empty optional also shows that no
    // server was started.
    std::optional<std::string> control_token;
    rt::Sender<ControlCommand> control_sender{nullptr};
    std::vector<std::string> dispatched;
    std::vector<std::string> imported;
    // Time moves only when a test advances it.
    entity::ManualUiClock ui_clock;
    std::shared_ptr<Updater> updater = std::make_shared<Updater>();

    void load_all_themes() override { calls.push_back("load_all_themes"); }
    AppPreferences load_preferences() override {
        calls.push_back("load_preferences");
        return stored;
    }
    void set_ui_locale(std::string_view code) override { calls.push_back("set_ui_locale " + std::string(code)); }
    void apply_theme(const AppPreferences&) override { calls.push_back("apply_theme"); }
    std::shared_ptr<AppState> make_app_state() override {
        calls.push_back("make_app_state");
        return std::make_shared<AppState>(make_channel_manager_factory(testing::refusing_channel_seams()));
    }
    std::shared_ptr<SecretsStore> make_secrets_store() override {
        calls.push_back("make_secrets_store");
        return nullptr;
    }
    // The store's save callback captures this host, so the host must be alive whenever the store
    // saves. Such a save shows up in saved but not in calls; only save_preferences is recorded
    // there, and ExtensionControl relies on that to tell the two ways apart.
    std::shared_ptr<PreferencesStore> make_preferences_store(AppPreferences prefs) override {
        calls.push_back("make_preferences_store");
        return std::make_shared<PreferencesStore>(
            std::move(prefs), PreferencesStore::Options{.save = [this](const AppPreferences& p) -> Result<Ok> {
                                                            saved.push_back(p);
                                                            if (save_result) {
                                                                stored = p;
                                                            }
                                                            return save_result;
                                                        },
                                                        .log = &store_log,
                                                        .stderr_fd = -1});
    }
    std::shared_ptr<RoutingProbe> make_routing_probe() override {
        calls.push_back("make_routing_probe");
        return nullptr;
    }
    // The settings window opens before the global services are installed, so it receives them as
    // an argument. Services left over from an earlier launch would fail the second expectation,
    // which is why tests that launch repeatedly remove them first.
    Result<QPointer<QObject>> open_settings_window(const GlobalServices& partial) override {
        calls.push_back("open_settings_window");
        EXPECT_TRUE(partial.app_state && partial.prefs);
        EXPECT_FALSE(global_services::try_get());
        return settings_result;
    }
    std::shared_ptr<Updater> make_updater() override {
        calls.push_back("make_updater");
        return updater;
    }
    // Numbers the ids so that a test can tell which request got which: the first call ends in 1,
    // the second in 2. The counter fills the last digit, so the usual length holds for up to nine
    // calls.
    std::string new_uuid() override {
        ++uuids_made;
        return "00000000-0000-4000-8000-00000000000" + std::to_string(uuids_made);
    }
    // A time before the epoch, which Launch is expected to pass to analytics as 0.
    std::int64_t unix_seconds() override { return -5; }
    // Recorded twice: calls keeps the place among the steps, analytics keeps the values.
    // Properties go to analytics only, so they follow the init entry at index 0.
    void analytics_init(std::string id, bool enabled, std::int64_t started) override {
        calls.push_back("analytics_init");
        analytics.push_back("init " + id + " " + (enabled ? "on" : "off") + " " + std::to_string(started));
    }
    void analytics_set_user_prop(std::string name, std::string value) override {
        analytics.push_back("prop " + name + "=" + value);
    }
    void analytics_track(std::string name, analytics::Params) override { calls.push_back("analytics_track " + name); }
    entity::UiClock& clock() override { return ui_clock; }
    // By this step the services must be installed, so the menus may use them; open_settings_window
    // checks the opposite for its earlier step.
    void install_menus() override {
        calls.push_back("install_menus");
        EXPECT_TRUE(global_services::try_get());
    }
    // Builds no window, so launches over this host have no import target and register no channels.
    // ImportingHost overrides it where a real MainWindow is needed.
    Result<Ok> open_main_window(const std::optional<std::array<float, 4>>&) override {
        calls.push_back("open_main_window");
        return main_window_result;
    }
    void import_session_from_path(SessionIoController&, std::string path) override {
        imported.push_back(std::move(path));
    }
    void install_close_hook() override { calls.push_back("install_close_hook"); }
    // The direct way of saving, past the store. The call is recorded before its result is known,
    // so a failed attempt counts in calls too.
    Result<Ok> save_preferences(const AppPreferences& prefs) override {
        calls.push_back("save_preferences");
        saved.push_back(prefs);
        if (save_result) {
            stored = prefs;
        }
        return save_result;
    }
    Result<Ok> start_control_server(std::uint16_t port, std::string token,
                                    rt::Sender<ControlCommand> commands) override {
        calls.push_back("start_control_server " + std::to_string(port));
        control_token = token;
        // Keeps the sending end that a real server would use, so a test can issue commands itself.
        control_sender = std::move(commands);
        return control_start_result;
    }
    void dispatch_control(entity::Weak<MainWindow> target, ControlCommand command) override {
        const std::string name = std::holds_alternative<ControlCommand::Start>(command.kind) ? "start" : "stop";
        dispatched.push_back(name + (target.expired() ? " (no target)" : ""));
    }
    std::optional<std::string> environment(std::string_view name) override {
        auto found = env.find(name);
        return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::optional<std::string> read_own_build_string() override { return build; }
    void open_changelog() override { calls.push_back("open_changelog"); }
    void activate_application() override { calls.push_back("activate_application"); }

    testing::RecordingLogSink log;
    // Separate from log, so that messages of the store do not mix with the warnings of Launch,
    // which ExtensionControl compares exactly.
    testing::RecordingLogSink store_log;
};

// The store points at a temporary folder: building the main window resumes stored speaker work.
class LaunchTest : public test::StoreTest {
protected:
    // The globals outlive the Launch that set them, and tests read them after launch_once returns.
    // They are removed here so that the next test starts without services or an import target.
    ~LaunchTest() override {
        entity::globals::remove<GlobalServices>();
        entity::globals::remove<ImportTarget>();
    }

    // One launch of a fresh process over what the host's file holds.
    std::vector<std::string> launch_once(RecordingHost& host) {
        entity::globals::remove<GlobalServices>();
        OpenedFilesQueue queue;
        Launch launch(host, queue, &host.log);
        EXPECT_TRUE(launch.run());
        // Lets queued events run while the launch and its queue still exist, since both end with
        // this function.
        QCoreApplication::processEvents();
        return host.calls;
    }
};

TEST_F(LaunchTest, StepsRunInTheirOrder) {
    RecordingHost host;
    // These values switch on the optional steps. The token is already stored, so no
    // save_preferences appears in the list, and the variable forces the changelog open.
    host.stored.ui_locale = "ja-JP";
    host.stored.extension_control_enabled = true;
    host.stored.extension_control_token = "token";
    host.env["HALVET_SHOW_CHANGELOG"] = "1";
    // Preferences are loaded three times: before the locale and theme are applied, again just
    // before the store is built from them, and once more before the control server starts. Saving
    // a new analytics id leaves no entry here because it goes through the store.
    EXPECT_EQ(launch_once(host), (std::vector<std::string>{
                                     "load_all_themes",
                                     "load_preferences",
                                     "set_ui_locale ja-JP",
                                     "apply_theme",
                                     "make_app_state",
                                     "make_secrets_store",
                                     "load_preferences",
                                     "make_preferences_store",
                                     "make_routing_probe",
                                     "open_settings_window",
                                     "make_updater",
                                     "analytics_init",
                                     "analytics_track app_open",
                                     "install_menus",
                                     "open_main_window",
                                     "install_close_hook",
                                     "load_preferences",
                                     "start_control_server 17865",
                                     "open_changelog",
                                     "activate_application",
                                 }));
    GlobalServices& services = global_services::get();
    EXPECT_EQ(services.settings_window.data(), &host.settings_window);
    EXPECT_EQ(services.updater, host.updater);
    EXPECT_EQ(services.app_state->channel_count(), 0u);
}

TEST_F(LaunchTest, WindowFailuresEndTheLaunchWithTheirMessage) {
    RecordingHost settings_fails;
    settings_fails.settings_result = std::unexpected(std::string("no display"));
    OpenedFilesQueue queue;
    {
        // The inner scope ends this launch before the next one takes the same queue. It fails
        // before any services are installed, so the second launch needs no removal of globals.
        Launch launch(settings_fails, queue, &settings_fails.log);
        EXPECT_EQ(launch.run(), std::unexpected(std::string("open settings window: no display")));
    }
    RecordingHost main_fails;
    main_fails.main_window_result = std::unexpected(std::string("no display"));
    Launch launch(main_fails, queue, &main_fails.log);
    EXPECT_EQ(launch.run(), std::unexpected(std::string("open main window: no display")));
    // Nothing may run after the failed window: no close hook, control server, changelog or
    // activation.
    EXPECT_EQ(main_fails.calls.back(), "open_main_window");
}

TEST_F(LaunchTest, UiLocaleIsNormalisedButAnalyticsGetsTheStoredText) {
    // Codes are matched exactly: zh-cn differs from zh-CN only in case and still falls back to
    // en-US, as do the unlisted en-GB and the empty text.
    const std::pair<std::string, std::string> cases[] = {
        {"en-GB", "en-US"}, {"zh-cn", "en-US"}, {"", "en-US"},
        {"zh-TW", "zh-TW"}, {"zh-CN", "zh-CN"}, {"ja-JP", "ja-JP"},
    };
    for (const auto& [stored, code] : cases) {
        RecordingHost host;
        host.stored.ui_locale = stored;
        host.stored.color_theme = "Gruvbox";
        host.stored.appearance_mode = AppearanceMode::Dark;
        const auto calls = launch_once(host);
        // Index 2 follows the theme loading and the first load of preferences. In analytics, index
        // 0 is the init entry, so the properties start at 1, and the locale there is the stored
        // text, for example zh-cn where the interface gets en-US.
        EXPECT_EQ(calls[2], "set_ui_locale " + code) << stored;
        EXPECT_EQ(host.analytics[1], "prop ui_locale=" + stored);
        EXPECT_EQ(host.analytics[2], "prop theme=Gruvbox");
        EXPECT_EQ(host.analytics[3], "prop appearance=dark");
    }
}

TEST_F(LaunchTest, AnalyticsClientIdIsMadeOnceAndKept) {
    RecordingHost host;
    host.stored.analytics_client_id = "";
    host.stored.analytics_enabled = false;
    launch_once(host);
    const std::string made = "00000000-0000-4000-8000-000000000001";
    EXPECT_EQ(host.stored.analytics_client_id, made);
    EXPECT_EQ(host.analytics[0], "init " + made + " off 0");  // a clock before the epoch counts as 0

    // Only the records are cleared. stored keeps the id as the file would, and uuids_made goes on
    // counting, so a value of 1 after the second launch shows that no new id was made.
    host.calls.clear();
    host.analytics.clear();
    host.saved.clear();
    launch_once(host);  // the next launch
    EXPECT_EQ(host.uuids_made, 1);
    EXPECT_TRUE(host.saved.empty());
    EXPECT_EQ(host.analytics[0], "init " + made + " off 0");

    // A failed save does not stop the launch. The new id stays in the store's preferences in
    // memory and analytics starts with it, although the file never received it.
    RecordingHost failing;
    failing.save_result = std::unexpected(std::string("disk full"));
    launch_once(failing);
    EXPECT_EQ(global_services::get().prefs->prefs().analytics_client_id, "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(failing.analytics[0], "init 00000000-0000-4000-8000-000000000001 on 0");
}

TEST_F(LaunchTest, ExtensionControl) {
    struct Case {
        std::string name;
        bool enabled;
        std::string token;
        // Applies to both ways of saving, so in the failing case the save of the analytics id
        // fails as well. That failure is not among the expected warnings, which name only the
        // token.
        Result<Ok> save;
        Result<Ok> start;
        std::optional<std::string> expected_token;  // passed to the server; none: no server
        // True only where a new token was made and its direct save succeeded.
        bool token_saved;
        std::vector<std::string> warnings;
    };
    const std::string made = "00000000-0000-4000-8000-000000000002";  // after the analytics id
    const Case cases[] = {
        {"off", false, "", Ok{}, Ok{}, std::nullopt, false, {}},
        {"off with token", false, "kept", Ok{}, Ok{}, std::nullopt, false, {}},
        {"on, empty token", true, "", Ok{}, Ok{}, made, true, {}},
        {"on, stored token", true, "stored", Ok{}, Ok{}, "stored", false, {}},
        {"token save fails",
         true,
         "",
         std::unexpected(std::string("disk full")),
         Ok{},
         made,
         false,
         {"persist extension control token: disk full"}},
        {"server fails",
         true,
         "stored",
         Ok{},
         std::unexpected(std::string("control server bind 127.0.0.1:17865: in use")),
         "stored",
         false,
         {"control server bind 127.0.0.1:17865: in use"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.stored.extension_control_enabled = c.enabled;
        host.stored.extension_control_token = c.token;
        host.control_start_result = c.start;
        host.save_result = c.save;
        entity::globals::remove<GlobalServices>();
        OpenedFilesQueue queue;
        Launch launch(host, queue, &host.log);
        ASSERT_TRUE(launch.run());
        // Neither failure ends the launch. When the token cannot be saved, the server still starts
        // with the new one; when the server cannot start, run() still succeeds and leaves a
        // warning.
        EXPECT_EQ(host.control_token, c.expected_token);
        EXPECT_EQ(host.log.lines(), c.warnings);
        if (c.expected_token) {
            // The store keeps the token without an announcement; a later save through it writes the token too.
            PreferencesStore& prefs = *global_services::get().prefs;
            EXPECT_EQ(prefs.prefs().extension_control_token, *c.expected_token);
            // Saving works again from here, also in the case where it failed during the launch.
            // Flipping hud_enabled is certain to change something, so the update writes the
            // preferences, and the token must be among them.
            host.save_result = Ok{};
            prefs.update([](AppPreferences& p) { p.hud_enabled = !p.hud_enabled; });
            EXPECT_EQ(host.stored.extension_control_token, *c.expected_token);
        } else {
            EXPECT_EQ(host.stored.extension_control_token, c.token);
        }
        // save_result is Ok by now in each case, either from the table or from the reset above, so
        // the count decides: it is 1 when a direct save was tried once, even if it failed. The
        // expectation therefore adds the case with a failing save to those with token_saved. A
        // stored token or a disabled control gives 0.
        const bool saved_directly =
            std::ranges::count(host.calls, std::string("save_preferences")) == 1 && host.save_result.has_value();
        EXPECT_EQ(saved_directly, c.token_saved || !c.save.has_value());
    }
}

TEST_F(LaunchTest, ControlCommandsAreDispatchedInOrderAgainstTheImportTarget) {
    RecordingHost host;
    host.stored.extension_control_enabled = true;
    host.stored.extension_control_token = "t";
    OpenedFilesQueue queue;
    Launch launch(host, queue, &host.log);
    ASSERT_TRUE(launch.run());
    // Only the sender of each oneshot is kept, so nobody waits for an outcome; the test looks at
    // the dispatch alone.
    ASSERT_TRUE(
        host.control_sender.send(ControlCommand{ControlCommand::Start{}, rt::oneshot<ControlOutcome>().sender}));
    ASSERT_TRUE(host.control_sender.send(ControlCommand{ControlCommand::Stop{}, rt::oneshot<ControlOutcome>().sender}));
    // Gives up the test's sender. The two commands already sent must still arrive.
    host.control_sender = rt::Sender<ControlCommand>(nullptr);
    // Commands reach dispatch_control through the event loop, so the test has to keep it running.
    // The deadline turns a lost command into a failed comparison instead of an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (host.dispatched.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The base host builds no MainWindow, so the target has expired. The commands are still handed
    // over, in the order sent, and dealing with the absent window is left to dispatch_control.
    EXPECT_EQ(host.dispatched, (std::vector<std::string>{"start (no target)", "stop (no target)"}));
}

TEST_F(LaunchTest, UpdateChecksAfterThreeSecondsThenHourly) {
    RecordingHost host;
    OpenedFilesQueue queue;
    // Kept in the test body so that it lives while the clock advances; launch_once would have
    // ended it on return.
    Launch launch(host, queue, &host.log);
    ASSERT_TRUE(launch.run());
    // Stops one millisecond short to show that the check does not start early; the next step
    // reaches the limit exactly.
    host.ui_clock.advance(Launch::kFirstUpdateCheckMs - 1);
    EXPECT_EQ(host.updater->checks_started(), 0u);
    host.ui_clock.advance(1);
    EXPECT_EQ(host.updater->checks_started(), 1u);
    host.ui_clock.advance(Launch::kUpdateCheckIntervalMs - 1);
    EXPECT_EQ(host.updater->checks_started(), 1u);
    host.ui_clock.advance(1);
    EXPECT_EQ(host.updater->checks_started(), 2u);
    // One jump over two intervals must start two checks, 2 + 2 = 4, so a late clock does not merge
    // them into one.
    host.ui_clock.advance(2 * Launch::kUpdateCheckIntervalMs);
    EXPECT_EQ(host.updater->checks_started(), 4u);
}

TEST_F(LaunchTest, ChangelogRule) {
    struct Case {
        std::string name;
        std::optional<std::string> env;
        std::optional<std::string> build;
        std::string last_seen;
        bool show_after_update;
        bool opens;
        std::string last_seen_after;
    };
    // Only the exact text 1 forces the changelog, and then last_seen_build stays as it was: 41
    // remains although the build is 42. Otherwise it opens when the build differs from a non-empty
    // last seen one and the setting is on. The new build is noted even when nothing opens: a first
    // launch goes from empty to 42, and with the setting off 41 becomes 42, so that build no
    // longer counts as new later.
    const Case cases[] = {
        {"forced", "1", "42", "41", true, true, "41"},
        {"forced without build", "1", std::nullopt, "", true, true, ""},
        {"true does not force", "true", std::nullopt, "", true, false, ""},
        {"01 does not force", "01", "42", "42", true, false, "42"},
        {"empty does not force", "", std::nullopt, "41", true, false, "41"},
        {"no build text", std::nullopt, std::nullopt, "41", true, false, "41"},
        {"first launch ever", std::nullopt, "42", "", true, false, "42"},
        {"new build", std::nullopt, "42", "41", true, true, "42"},
        {"new build, changelog off", std::nullopt, "42", "41", false, false, "42"},
        {"same build", std::nullopt, "42", "42", true, false, "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        if (c.env) {
            host.env["HALVET_SHOW_CHANGELOG"] = *c.env;
        }
        host.build = c.build;
        // A ready id avoids the save for a new one, so saved counts only the write of
        // last_seen_build.
        host.stored.analytics_client_id = "id";
        host.stored.last_seen_build = c.last_seen;
        host.stored.show_changelog_after_update = c.show_after_update;
        const auto calls = launch_once(host);
        EXPECT_EQ(std::ranges::count(calls, std::string("open_changelog")), c.opens ? 1 : 0);
        EXPECT_EQ(host.stored.last_seen_build, c.last_seen_after);
        EXPECT_EQ(host.saved.size(), c.last_seen_after != c.last_seen ? 1u : 0u);
    }
}

TEST_F(LaunchTest, OpenedFilesReachTheMainWindowOnceItExists) {
    struct ImportingHost : RecordingHost {
        QObject window;
        Result<Ok> open_main_window(const std::optional<std::array<float, 4>>&) override {
            calls.push_back("open_main_window");
            // The parent object owns the window, so it is destroyed with the host unless the test
            // deletes it earlier.
            new MainWindow(&window);
            return Ok{};
        }
    };
    ImportingHost host;
    OpenedFilesQueue queue;
    // Queued before the launch, when no window exists yet. Two of the four entries must survive:
    // %20 becomes a space and the host localhost counts as local, while the https address is no
    // file and %FF is not valid UTF-8.
    queue.push({"file:///tmp/My%20Meeting.json", "https://example.invalid/x", "file:///tmp/%FF"});
    queue.push({"file://localhost/tmp/b.json"});
    Launch launch(host, queue, &host.log);
    ASSERT_TRUE(launch.run());
    // run() itself imports nothing; the files are delivered once the event loop turns, in the
    // order they were pushed.
    EXPECT_TRUE(host.imported.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(host.imported, (std::vector<std::string>{"/tmp/My Meeting.json", "/tmp/b.json"}));
    // Building the main window registered both channels, System first.
    EXPECT_EQ(global_services::get().app_state->channel_count(), 2u);
    ASSERT_NE(entity::globals::try_get<ImportTarget>(), nullptr);
    // The import target does not keep the window alive, so deleting the window below leaves it
    // expired.
    EXPECT_FALSE(entity::globals::try_get<ImportTarget>()->window.expired());

    // Once the main window is gone, later files are dropped.
    delete host.window.findChild<MainWindow*>();
    queue.push({"file:///tmp/c.json"});
    QCoreApplication::processEvents();
    // The launch and the queue still exist here, so the count stays at 2 because the window is
    // gone and not because delivery has ended.
    EXPECT_EQ(host.imported.size(), 2u);
}

}  // namespace
}  // namespace halvet::startup
