// The recording guards in the main window as start-up builds it: the new-meeting choices answer a missing key with
// the window's error or start the meeting in their mode, the warnings popover lists the toolbar's banners with their
// buttons and acts on them, and Sign in hands the login address to the browser. A child run on the test X server
// saves a screenshot of the popover over the window for review.
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/testing/fake_desktop.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/login_gate.h"
#include "app/core/windows/main/warnings.h"
#include "app/core/windows/main/window_start.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/popover.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/main/warn_popover.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"
#include "base/rt/channel.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

constexpr const char* kGuardsShotOut = "HALVET_GUARDS_SHOT_OUT";
constexpr const char* kGuardsShotFile = "main-window-warnings.png";
constexpr const char* kLoginUrl = "http://127.0.0.1:4711/app/login?code_challenge=Zx-9";

using sorvi_auth::AccountSnapshot;
using sorvi_auth::AuthError;
using sorvi_auth::AuthResult;

// The browser's callback never comes until the test ends, so a started sign-in stays running.
boost::asio::awaitable<AuthResult<AccountSnapshot>> await_browser(rt::Receiver<int> callback) {
    (void)co_await callback.recv();
    co_return std::unexpected(AuthError::login_callback_failed("the test ended"));
}

// A start-up host whose sign-in gate works on a scripted account, stored facts and a recording browser.
class GuardsHost final : public StartupHost {
public:
    using StartupHost::StartupHost;

    std::optional<windows::main::LoginGateServices> login_services() override {
        return windows::main::LoginGateServices{
            .begin_login =
                [] { return AuthResult<sorvi_auth::LoginAttempt>(sorvi_auth::LoginAttempt{.login_url = kLoginUrl}); },
            .complete_login =
                [this](sorvi_auth::LoginAttempt) {
                    auto [sender, receiver] = rt::channel<int>();
                    m_browser = std::move(sender);
                    return await_browser(std::move(receiver));
                },
            .read_facts = [facts = facts] { return facts; },
            .opener = opener,
        };
    }

    CredentialFacts facts;
    std::shared_ptr<platform::FakeUrlOpener> opener = std::make_shared<platform::FakeUrlOpener>();

private:
    std::optional<rt::Sender<int>> m_browser;
};

class GuardsInTheMainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        testing::set_up_main_window_ground(m_data.path());
        testing::set_up_settings_in(m_data.path());
    }

    void TearDown() override {
        testing::tear_down_main_window_ground();
        testing::tear_down_settings();
    }

    // Builds the window in own-key mode with the OpenAI engine; the gate's facts as given.
    void open_window(CredentialFacts facts) {
        AppPreferences prefs = preferences::load();
        prefs.model_access_mode = ModelAccessMode::Direct;
        prefs.provider = ProviderKind::OpenAIRealtime;
        prefs.has_completed_tour_v2 = true;
        entity::globals::update<GlobalServices>(
            [&](GlobalServices& s) { s.prefs = std::make_shared<PreferencesStore>(std::move(prefs)); });
        m_host.facts = facts;
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
        // The gate's first read of the facts.
        for (int i = 0; i < 200 && m_main->login_gate().state().facts != facts; ++i) {
            QTest::qWait(5);
        }
        ASSERT_EQ(m_main->login_gate().state().facts, facts);
    }

    // A row's buttons are rebuilt after each notification; the replaced ones go with the deferred deletes.
    template <typename T = kit::Button>
    T* element(const QWidget& root, std::string_view id) const {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return find_element<T>(root, id);
    }

    void click(const QWidget& root, std::string_view id) const {
        auto* button = element(root, id);
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // "New meeting" in `mode`, as the menu and its key send it.
    void choose_new_meeting(SessionMode mode) const {
        const std::string_view action = [mode] {
            switch (mode) {
                case SessionMode::RecordOnly:
                    return menus::action::kNewRecordOnly;
                case SessionMode::Translate:
                    return menus::action::kNewSimultaneous;
                case SessionMode::Presenter:
                    return menus::action::kNewPresenter;
                case SessionMode::FaceToFace:
                    return menus::action::kNewFaceToFace;
            }
            return menus::action::kNewSimultaneous;
        }();
        ASSERT_TRUE(action_registry().dispatch(action, find_element<QWidget>(*m_window, "hv-shell"))) << action;
        QApplication::processEvents();
    }

    // The refused choices leave the mode chosen and answer with the error the dialog shows, never in the toolbar.
    void choose_every_new_meeting_without_a_key() {
        for (SessionMode mode :
             {SessionMode::RecordOnly, SessionMode::Translate, SessionMode::Presenter, SessionMode::FaceToFace}) {
            SCOPED_TRACE(static_cast<int>(mode));
            ASSERT_NO_FATAL_FAILURE(choose_new_meeting(mode));
            EXPECT_FALSE(m_main->live().state().listening);
            EXPECT_EQ(m_main->live().config().mode, mode);
            ASSERT_TRUE(m_main->live().state().current_error.has_value());
            EXPECT_EQ(m_main->live().state().current_error->message,
                      "OpenAI API Key isn't configured yet — save it in Settings first.");
            const auto banners = m_main->warnings().warnings();
            ASSERT_FALSE(banners.empty());
            EXPECT_EQ(banners.front().id, "byo-key");
            EXPECT_EQ(banners.back().id, "err");
            EXPECT_TRUE(banners.back().kept_out_of_toolbar);
        }
    }

    QTemporaryDir m_data;
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    GuardsHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens};
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
};

TEST_F(GuardsInTheMainWindowTest, NewMeetingChoicesWithoutAKeyAnswerWithTheError) {
    open_window({});
    choose_every_new_meeting_without_a_key();
}

TEST_F(GuardsInTheMainWindowTest, NewMeetingChoicesWithAKeyPassTheGateAndStartInTheirMode) {
    ASSERT_TRUE(secrets::set_api_key("sk-test-0123456789abcdef").has_value());
    open_window({.openai_key = true});
    for (SessionMode mode : {SessionMode::RecordOnly, SessionMode::Presenter}) {
        SCOPED_TRACE(static_cast<int>(mode));
        m_main->warnings().dismiss("err");
        ASSERT_NO_FATAL_FAILURE(choose_new_meeting(mode));
        EXPECT_EQ(m_main->live().config().mode, mode);
        // The gate lets the start through: what answers now is the test's channels, which refuse to start.
        ASSERT_TRUE(m_main->live().state().current_error.has_value());
        EXPECT_EQ(m_main->live().state().current_error->message,
                  "channel start refused: this test has no channel collaborators");
        EXPECT_FALSE(m_main->live().state().listening);
        EXPECT_TRUE(std::ranges::none_of(m_main->warnings().warnings(),
                                         [](const WarningBanner& banner) { return banner.id == "byo-key"; }));
    }
}

TEST_F(GuardsInTheMainWindowTest, ThePopoverListsTheToolbarsBannersWithTheirButtons) {
    open_window({});
    // The meeting below is forged (no channels) and the preferences are set in memory: no caption window, whose
    // close would store its place and read the stored preferences back over them.
    AppPreferences prefs = m_main->window_state().prefs;
    prefs.hud_enabled = false;
    m_main->live().config_owner().follow_preferences(prefs);
    LiveSessionState& live = set_up(m_main->live());
    live.llm_key_missing = true;
    live.current_error = EngineError::from_message("BlackHole 2ch not found");
    live.provider_warning = ProviderWarning{.text = "quota exceeded", .kind = ChannelKind::Mic};
    // A live meeting whose channels are down: the connection dropped.
    live.listening = true;
    // A series that gave up: blocked after its tries.
    live.reconnect[channel_index(ChannelKind::System)] = {.generation = 4, .attempts = 3, .blocked = true};
    WarnPopover popover({.window = *m_main, .warnings = m_main->warnings()}, nullptr);
    popover.sync();

    const std::vector<std::string> present{"hv-warn-conn-conn",   "hv-warn-x-conn",      "hv-warn-conn-provider",
                                           "hv-warn-x-provider",  "hv-warn-set-byo-key", "hv-warn-set-api-key",
                                           "hv-warn-x-api-key",   "hv-warn-set-err",     "hv-warn-x-err",
                                           "hv-warn-x-headphones"};
    for (const std::string& id : present) {
        EXPECT_NE(element(popover, id), nullptr) << id;
    }
    for (const char* id : {"hv-warn-x-byo-key", "hv-warn-set-conn", "hv-warn-login-byo-key"}) {
        EXPECT_EQ(element(popover, id), nullptr) << id;
    }
    EXPECT_EQ(element(popover, "hv-warn-conn-conn")->text(), "Reconnect");
    EXPECT_EQ(element(popover, "hv-warn-x-err")->text(), "Dismiss");

    ASSERT_NO_FATAL_FAILURE(click(popover, "hv-warn-x-err"));
    EXPECT_FALSE(live.current_error.has_value());
    ASSERT_NO_FATAL_FAILURE(click(popover, "hv-warn-x-provider"));
    EXPECT_FALSE(live.provider_warning.has_value());
    ASSERT_NO_FATAL_FAILURE(click(popover, "hv-warn-x-headphones"));
    EXPECT_TRUE(m_main->warnings().dismissed_warnings().contains("headphones"));
    EXPECT_EQ(element(popover, "hv-warn-x-headphones"), nullptr);

    // Reconnect ends the given-up series, then restarts the channel; the test's channel refuses, and that error is
    // the dialog's, not the popover's.
    ASSERT_NO_FATAL_FAILURE(click(popover, "hv-warn-conn-conn"));
    const AutoReconnect& series = live.reconnect[channel_index(ChannelKind::System)];
    EXPECT_GT(series.generation, 4U);
    EXPECT_EQ(series.attempts, 0U);
    EXPECT_FALSE(series.blocked);
    ASSERT_TRUE(live.current_error.has_value());
    EXPECT_EQ(element(popover, "hv-warn-x-err"), nullptr);
    live.current_error.reset();
    live.listening = false;

    // Cloud access without a sign-in: Sign in and the own key, no Dismiss; Sign in opens the browser once.
    m_main->window_state().prefs.model_access_mode = ModelAccessMode::SorviCloud;
    popover.sync();
    ASSERT_NE(element(popover, "hv-warn-login-sorvi-login"), nullptr);
    EXPECT_NE(element(popover, "hv-warn-byo-sorvi-login"), nullptr);
    EXPECT_EQ(element(popover, "hv-warn-x-sorvi-login"), nullptr);
    ASSERT_NO_FATAL_FAILURE(click(popover, "hv-warn-login-sorvi-login"));
    ASSERT_NO_FATAL_FAILURE(click(popover, "hv-warn-login-sorvi-login"));
    ASSERT_TRUE(test::pump_until([&] { return !m_host.opener->opened.empty(); }));
    EXPECT_EQ(m_host.opener->opened, std::vector<std::string>{kLoginUrl});
    EXPECT_TRUE(m_main->login_gate().state().signing_in);
    ASSERT_NE(element(popover, "hv-warn-login-sorvi-login"), nullptr);
    const auto labels = popover.findChildren<QLabel*>();
    EXPECT_TRUE(std::ranges::any_of(
        labels, [](const QLabel* label) { return label->text() == "Signing in to Sorvi Lab in your browser…"; }));
}

TEST(GuardsInTheMainWindowShot, SavesThePopoverOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child("GuardsInTheMainWindowChild.*", kGuardsShotOut, kGuardsShotFile));
}

class GuardsInTheMainWindowChild : public GuardsInTheMainWindowTest {};

TEST_F(GuardsInTheMainWindowChild, WritesTheShot) {
    const char* out = std::getenv(kGuardsShotOut);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of GuardsInTheMainWindowShot";
    }
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    open_window({});
    choose_every_new_meeting_without_a_key();
    set_up(m_main->live()).llm_key_missing = true;
    auto* root = qobject_cast<kit::RootView*>(m_window->centralWidget());
    ASSERT_NE(root, nullptr);
    auto* anchor = m_window->findChild<kit::IconButton*>();
    ASSERT_NE(anchor, nullptr);
    auto* pop = new kit::Popover("hv-warn-pop", root);
    pop->set_content(new WarnPopover({.window = *m_main, .warnings = m_main->warnings()}, nullptr));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    pop->open(*anchor);
    QApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kGuardsShotFile));
}

}  // namespace
}  // namespace halvet::ui
