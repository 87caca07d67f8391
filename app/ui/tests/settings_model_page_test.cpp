// The settings window's Model page from the StartupHost-built main window: the groups of each access mode, a key
// saved and tested against a loopback server through the card's field and buttons, the TL;DR editor; and a
// screenshot of the page in each access mode, light and dark, for review.
#include "app/core/settings/settings_view.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/testing/state_setup.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/menus.h"
#include "app/ui/settings/model_cards.h"
#include "app/ui/settings/settings_window.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/built_window_test.h"
#include "app/ui/tests/test_display.h"
#include "testing/http_loopback_server.h"
#include "testing/scoped_environment.h"

#include <QtTest/QTest>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <gtest/gtest.h>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

using namespace std::chrono_literals;

// Drives the real page through its widgets: tests click and type, let the event loop run, then
// read the result back from the preferences store, the secrets store or the widgets. The fixture
// swaps in an in-memory preferences store and points the OpenAI address at a loopback server
// before the main window opens, so that setup has to come first. The screenshots take two
// cooperating tests: one starts a child run with a display and checks the image files, the other
// does the drawing in that child and learns its output directory from this environment variable.
constexpr const char* kModelShotOut = "HALVET_SETTINGS_MODEL_SHOT_OUT";

// Starts each test in Direct access mode, with the window already built by the base class. The
// helpers assume the Model page is the third entry of the sidebar, index 2.
class SettingsModelPageTest : public testing::BuiltWindowTest {
protected:
    void before_open() override {
        // The server starts first because the override on the next line needs its address.
        m_server = halvet::testing::HttpLoopbackServer::start({}).value();
        m_openai_base.emplace("HALVET_OPENAI_API_BASE", m_server->url(""));
        // The store is replaced as a whole, and its save callback reports success without writing,
        // so changes made by a test live in memory only.
        entity::globals::update<GlobalServices>([](GlobalServices& services) {
            AppPreferences prefs;
            prefs.model_access_mode = ModelAccessMode::Direct;
            prefs.routing = preferences::default_routing();
            prefs.diarizer_engine = preferences::default_diarizer_engine();
            services.prefs = std::make_shared<PreferencesStore>(
                std::move(prefs),
                PreferencesStore::Options{.save = [](const AppPreferences&) -> Result<Ok> { return Ok{}; }});
        });
    }

    // Sends the Settings action to the shell widget, finds the window through the global services
    // and picks the page by its sidebar row. Gives null when no settings window came up, so
    // callers assert on the result before using it.
    SettingsWindow* open_model_page() {
        EXPECT_TRUE(
            action_registry().dispatch(menus::action::kOpenSettings, find_element<QWidget>(*m_window, "hv-shell")));
        QApplication::processEvents();
        QObject* window = global_services::get().settings_window.data();
        auto* settings = window == nullptr ? nullptr : window->findChild<SettingsWindow*>();
        if (settings != nullptr) {
            // Row 2 and the id "settings-page-2" used by page() name the same page; reordering the
            // sidebar means changing both.
            find_element<QListWidget>(*settings, "settings-sidebar")->setCurrentRow(2);
            settle();
        }
        return settings;
    }

    // Handling one event can post others, such as a rebuild followed by a layout, so a single
    // round may not be enough. This does not wait for network replies or other slow work; for
    // those the tests poll with qWaitFor.
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }

    static QWidget* page(SettingsWindow& settings) { return find_element<QWidget>(settings, "settings-page-2"); }

    std::unique_ptr<halvet::testing::HttpLoopbackServer> m_server;
    // Declared after the server, so it is destroyed first and the override does not outlast the
    // server it points at.
    std::optional<halvet::testing::ScopedEnvironment> m_openai_base;
};

TEST_F(SettingsModelPageTest, SavesAndTestsAKeyThroughTheCard) {
    SettingsWindow* settings = open_model_page();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->current_page(), SettingsPage::ModelAccess);
    auto* card = find_element<KeyCardView>(*settings, "settings-key-card-openai");
    ASSERT_NE(card, nullptr);
    auto* save = find_element<kit::Button>(*card, "settings-save-key");
    auto* test = find_element<kit::Button>(*card, "settings-test-key");
    ASSERT_NE(save, nullptr);
    ASSERT_NE(test, nullptr);
    // With nothing typed and no key stored there is nothing to save or to test, so both buttons
    // start disabled.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(test->isEnabled());

    // The spaces around the key are deliberate: the stored value below must come back without
    // them.
    QTest::keyClicks(card->field()->line(), "  sk-proj-window-7788 ");
    settle();
    EXPECT_TRUE(save->isEnabled());
    save->click();
    settle();
    EXPECT_EQ(secrets::get_api_key().value(), "sk-proj-window-7788");
    // A saved key leaves the field, and the badge shows only its last four characters:
    // "sk-proj-window-7788" reads as "••••7788".
    EXPECT_EQ(card->field()->text(), "");
    auto* badge = card->findChild<kit::Pill*>();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text().toStdString(), "••••7788");
    // The text-model card shares the key.
    auto* llm = find_element<KeyCardView>(*settings, "settings-key-card-llm-openai");
    ASSERT_NE(llm, nullptr);
    EXPECT_EQ(llm->findChild<kit::Pill*>()->text().toStdString(), "••••7788");

    // Test the stored key; the verdict comes back on the card.
    m_server->push(halvet::testing::HttpReply::with_status(200, "{\"data\":[]}"));
    // The field is empty again by now, so an enabled button shows that the test works on the
    // stored key and not on typed text.
    ASSERT_TRUE(test->isEnabled());
    test->click();
    // Checked straight after the click, with no event round between, because the click handler
    // itself must mark the view busy. Settling first could let the reply arrive and clear the
    // flag.
    EXPECT_TRUE(settings->view().busy());
    const auto request = m_server->wait_request();
    // The override holds the bare server address, so the path seen here is the one the app adds
    // itself.
    EXPECT_EQ(request.target, "/v1/models");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-proj-window-7788");
    // Picks the feedback line by position: it has to stay the last label inside the card. The
    // pointer is used again after the Enter save below, so the card must also keep the same label
    // across updates.
    auto* feedback = card->findChildren<QLabel*>().last();
    // qWaitFor runs the event loop while it polls, which lets the verdict reach the card; the
    // limit is 20 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return feedback->text() == "Connection OK — the key works."; }, 20'000))
        << feedback->text().toStdString();
    EXPECT_FALSE(settings->view().busy());

    // Enter in the field saves too.
    QTest::keyClicks(card->field()->line(), "sk-proj-enter-1234");
    // The second key replaces the first one, and the feedback line goes from the test's verdict to
    // the save's.
    QTest::keyClick(card->field()->line(), Qt::Key_Return);
    settle();
    EXPECT_EQ(secrets::get_api_key().value(), "sk-proj-enter-1234");
    EXPECT_EQ(feedback->text().toStdString(), "Saved.");
}

TEST_F(SettingsModelPageTest, TheAccessModeSwitchesTheGroups) {
    SettingsWindow* settings = open_model_page();
    ASSERT_NE(settings, nullptr);
    auto* model = page(*settings);
    ASSERT_NE(model, nullptr);
    EXPECT_NE(find_element<QWidget>(*model, "settings-engine-probe"), nullptr);
    EXPECT_NE(find_element<QWidget>(*model, "settings-key-card-doubao"), nullptr);
    EXPECT_EQ(find_element<QWidget>(*model, "settings-sorvi-card"), nullptr);
    auto dropdowns = model->findChildren<kit::Dropdown*>();
    // Direct mode shows three dropdowns, the first of which selects the access mode. Cloud mode
    // shows two, so the count below also proves that a group went away.
    ASSERT_EQ(dropdowns.size(), 3);
    const int cloud = dropdowns[0]->findText("Sorvi Lab Cloud");
    ASSERT_GE(cloud, 0);
    dropdowns[0]->setCurrentIndex(cloud);
    // Changing the index from code does not send activated, which Qt's combo box keeps for a
    // choice by the user. The test sends it by hand so that the page reacts as to a real pick.
    emit dropdowns[0]->activated(cloud);
    settle();
    EXPECT_EQ(global_services::get().prefs->prefs().model_access_mode, ModelAccessMode::SorviCloud);
    // The page widget stays the same while its groups change, so "model" remains usable, but the
    // widgets inside it are looked up afresh after the switch.
    EXPECT_NE(find_element<QWidget>(*model, "settings-sorvi-card"), nullptr);
    EXPECT_NE(find_element<QWidget>(*model, "settings-sorvi-login"), nullptr);
    EXPECT_EQ(find_element<QWidget>(*model, "settings-engine-probe"), nullptr);
    EXPECT_EQ(find_element<QWidget>(*model, "settings-key-card-openai"), nullptr);
    EXPECT_EQ(model->findChildren<kit::Dropdown*>().size(), 2);

    // The TL;DR editor: add opens it on the new preset, whose field grows from four rows.
    auto* add = find_element<kit::Button>(*model, "tldr-add");
    ASSERT_NE(add, nullptr);
    add->click();
    settle();
    // Two presets exist before the click. The added one is the third, so its index is 2 and its
    // editor is "tldr-editor-2".
    EXPECT_EQ(global_services::get().prefs->prefs().tldr_prompts.size(), 3u);
    auto* editor = find_element<QWidget>(*model, "tldr-editor-2");
    ASSERT_NE(editor, nullptr);
    auto inputs = editor->findChildren<kit::TextInput*>();
    ASSERT_EQ(inputs.size(), 2);
    // The editor holds two inputs in a fixed order, and the second is the prompt's body.
    kit::TextInput* body = inputs[1];
    EXPECT_GE(body->shown_rows(), 4);
    // One line of text still gets four rows, the lower limit.
    body->area()->setPlainText("short");
    settle();
    EXPECT_EQ(body->shown_rows(), 4);
    // Six copies of "line\n" end in a line break, so the empty last line counts too: 6 + 1 = 7
    // rows.
    body->area()->setPlainText(QString("line\n").repeated(6));
    settle();
    EXPECT_EQ(body->shown_rows(), 7);
    // A scroll range of zero means the whole text is visible. The sizes in the message help to
    // tell a wrong row height from a wrong margin when this fails.
    EXPECT_EQ(body->area()->verticalScrollBar()->maximum(), 0)
        << "the text fits its rows: " << body->area()->height() << " " << body->area()->viewport()->height() << " "
        << body->area()->fontMetrics().lineSpacing() << " " << body->area()->document()->documentMargin();
    // Thirty breaks make 31 lines, but the field stops growing at 12 rows.
    body->area()->setPlainText(QString("line\n").repeated(30));
    settle();
    EXPECT_EQ(body->shown_rows(), 12);
    // Cancel closes the editor and keeps the added preset, so its delete button at index 2 is
    // back.
    find_element<kit::Button>(*model, "tldr-cancel-2")->click();
    settle();
    EXPECT_NE(find_element<QWidget>(*model, "tldr-del2-2"), nullptr);
    // Deleting index 1 of three presets leaves indexes 0 and 1: the former third preset takes over
    // id 1, and id 2 must be gone.
    find_element<kit::Button>(*model, "tldr-del2-1")->click();
    settle();
    EXPECT_EQ(find_element<QWidget>(*model, "tldr-edit-2"), nullptr) << "ids renumbered after a delete";
    EXPECT_NE(find_element<QWidget>(*model, "tldr-edit-1"), nullptr);
}

// Needs a display, so it skips without one. The child run is chosen by the suite name in the
// filter, and that one run writes the whole set of images; the loop then checks the files other
// than the one passed to the helper.
TEST(SettingsModelPageShot, SavesEachMode) {
    const char* display = testing::test_display();
    if (display == nullptr) {
        GTEST_SKIP() << "no test X server (run under scripts/with-test-services.sh)";
    }
    ASSERT_NO_FATAL_FAILURE(testing::expect_shot_from_child(display, "SettingsModelPageShotChild.*", kModelShotOut,
                                                            "settings-model-keys.png"));
    const QString out = QString::fromStdString((halvet::testing::binary_dir() / "main-window-shots").string());
    for (const char* file :
         {"settings-model-keys-lower.png", "settings-model-cloud.png", "settings-model-keys-dark.png",
          "settings-model-keys-lower-dark.png", "settings-model-cloud-dark.png"}) {
        // QImage is null for a missing file as well as for one that cannot be decoded, so this
        // covers both.
        EXPECT_FALSE(QImage(out + "/" + file).isNull()) << file;
    }
}

// A suite name of its own lets the parent's filter select this test alone, while the fixture's
// setup is inherited unchanged.
class SettingsModelPageShotChild : public SettingsModelPageTest {};

TEST_F(SettingsModelPageShotChild, WritesTheShots) {
    const char* out = std::getenv(kModelShotOut);
    // In an ordinary run of the test binary the variable is unset or the platform is not X11, and
    // the test steps aside.
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of SettingsModelPageShot";
    }
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    m_host.load_all_themes();
    m_host.apply_theme(AppPreferences{});
    // Stored before the window opens, so the key cards are drawn with a saved key.
    ASSERT_TRUE(secrets::set_api_key("sk-proj-shot-4821"));
    SettingsWindow* settings = open_model_page();
    ASSERT_NE(settings, nullptr);
    QWidget* window = settings->window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    SettingsView& view = settings->view();
    // A measured network, and a card with a verdict, as a user sees them after a minute on the page.
    set_up(view).engine_probe = {.kind = settings::EngineProbeState::Kind::Done,
                                 .latencies = {182ms, 95ms},
                                 .finished_at_ms = entity::system_ui_clock().now_ms()};
    set_up(view).doubao_feedback = {settings::FeedbackKind::Error,
                                    "Volcengine rejected the credentials: auth failed (401): websocket upgrade "
                                    "rejected (check api key)"};
    // A scroll area puts its content inside a viewport widget, so the page's grandparent is the
    // scroll area. The cast gives null if that nesting changes.
    auto* scroll = qobject_cast<QScrollArea*>(page(*settings)->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    // State set directly on the view reaches the widgets through notify, so each shot starts with
    // it. An assertion in a lambda leaves only the lambda, which is why the calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE.
    auto shoot = [&](const QString& file, bool lower) {
        view.notify();
        for (int i = 0; i < 10; ++i) {
            QApplication::processEvents();
        }
        // Read only after the event rounds, because the scroll maximum depends on the finished
        // layout of the current mode.
        scroll->verticalScrollBar()->setValue(lower ? scroll->verticalScrollBar()->maximum() : 0);
        QApplication::processEvents();
        ASSERT_NO_FATAL_FAILURE(testing::expect_readable_windows(file));
        ASSERT_TRUE(window->grab().save(QString::fromUtf8(out) + "/" + file));
    };
    // Only changes the preference; the notify and event rounds in the next shoot bring the page in
    // line.
    auto cloud_mode = [&](bool cloud) {
        global_services::get().prefs->update([cloud](AppPreferences& p) {
            p.model_access_mode = cloud ? ModelAccessMode::SorviCloud : ModelAccessMode::Direct;
        });
    };
    // Opens the editor on the second preset so that the Direct mode shots include it.
    view.begin_tldr_edit(1);
    ASSERT_NO_FATAL_FAILURE(shoot("settings-model-keys.png", false));
    ASSERT_NO_FATAL_FAILURE(shoot("settings-model-keys-lower.png", true));
    cloud_mode(true);
    ASSERT_NO_FATAL_FAILURE(shoot("settings-model-cloud.png", false));
    menus::install(app, *global_services::get().prefs);
    // Appearance changes while the page is in cloud mode, so the dark cloud shot needs no further
    // switch and the mode only has to go back once for the last two.
    menus::set_appearance(AppearanceMode::Dark, app);
    ASSERT_NO_FATAL_FAILURE(shoot("settings-model-cloud-dark.png", false));
    cloud_mode(false);
    ASSERT_NO_FATAL_FAILURE(shoot("settings-model-keys-dark.png", false));
    ASSERT_NO_FATAL_FAILURE(shoot("settings-model-keys-lower-dark.png", true));
}

}  // namespace
}  // namespace halvet::ui
