// The General page and the changelog window in the StartupHost-built window: Settings opened by its action, the
// usage switch flipped, the extension's token shown, copied and renewed, the tour card, the updates panel's check
// ending in its retry button, the changelog link, and the changelog window over a loopback release feed (its page,
// its refusals, its bounds, its two controls); and a screenshot of each for review, in both themes.
#include "app/core/settings/extension_cards.h"
#include "app/core/settings/settings_view.h"
#include "app/core/testing/fake_desktop.h"
#include "app/ui/changelog_window.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/markdown_view.h"
#include "app/ui/settings/settings_window.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/settings_window_ground.h"
#include "testing/http_loopback_server.h"
#include "testing/scoped_environment.h"

#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <gtest/gtest.h>

namespace halvet::ui {
namespace {

using halvet::testing::HttpLoopbackServer;
using halvet::testing::HttpReply;
using halvet::testing::ScopedEnvironment;

// Names the environment variable that carries the output folder from the shot test to its child.
// The child skips itself when the variable is unset, so an ordinary run of the whole suite writes
// no pictures.
constexpr const char* kGeneralShotOut = "HALVET_GENERAL_SHOT_OUT";

// Puts a fake URL opener, an in-memory preferences store and an updater that cannot succeed behind
// the window that the ground builds. Tests act on real widgets and then read the result back from
// the store, the opener or the clipboard. The opener and the save count are fresh members for each
// test, while the QApplication and what kit::init sets on it are shared by the process, so
// TearDown has to undo the latter.
class SettingsGeneralTest : public testing::SettingsWindowGround {
protected:
    void SetUp() override {
        kit::init(app(), {.opener = m_opener});
        testing::SettingsWindowGround::SetUp();
    }
    void TearDown() override {
        // Changelog windows are top-level, so no parent deletes them. A test that stops at a
        // failed assertion leaves its window behind, and it is removed here before the ground goes
        // down. The loop runs over a list returned by value, so deleting a window does not disturb
        // the iteration.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->findChild<ChangelogView*>() != nullptr) {
                delete window;
            }
        }
        testing::SettingsWindowGround::TearDown();
        // Initialises the kit again without the fake opener, so the next test in this process does
        // not inherit this fixture's one.
        kit::init(app());
    }

    void before_open() override {
        entity::globals::update<GlobalServices>([this](GlobalServices& services) {
            // The record as a first start in English loads it.
            AppPreferences first;
            first.ui_locale = first.peer_target_lang = "en-US";
            first.self_target_lang = "zh-CN";
            first.color_theme = preferences::default_color_theme();
            services.prefs = std::make_shared<PreferencesStore>(
                std::move(first), PreferencesStore::Options{.save = [this](const AppPreferences&) -> Result<Ok> {
                    // Nothing reaches the disk: a save only raises the count and reports success.
                    // The callback captures the fixture, so the store must not save after the
                    // fixture is gone.
                    ++m_saves;
                    return Ok{};
                }});
            // A numbered build with a key of the right form whose feed is not configured: a check ends in the failed
            // state.
            services.updater =
                std::make_shared<Updater>(UpdaterOptions{.own_build = "57", .public_key = std::string(43, 'A') + "="});
        });
    }

    // The cast is unchecked: the process must have created a QApplication, not just a
    // QCoreApplication, before a test runs.
    static QApplication& app() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

    PreferencesStore& prefs() { return *global_services::get().prefs; }

    // The page's switches in page order: launch at login, caption overlay, extension control, usage statistics,
    // changelog after updates.
    static QList<kit::Switch*> general_switches(SettingsWindow& settings) {
        // Callers pick switches by index, so a switch added to or moved on the page shifts the
        // numbers used in the tests. The page must exist, as the lookup result is used without a
        // null check.
        return find_element<QWidget>(settings, "settings-page-0")->findChildren<kit::Switch*>();
    }

    // A missing label gives an empty string instead of a crash, so the comparison in the test
    // fails with a readable message.
    static QString label_text(QWidget& root, const char* name) {
        auto* label = find_element<QLabel>(root, name);
        return label == nullptr ? QString() : label->text();
    }

    // The changelog window that opened last.
    static ChangelogView* changelog_view() {
        // Hidden windows are passed over, and the result is null when no visible window holds a
        // view, so callers assert on it before use.
        ChangelogView* found = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* view = window->findChild<ChangelogView*>(); view != nullptr && window->isVisible()) {
                found = view;
            }
        }
        return found;
    }

    static bool page_shows(ChangelogView& view, const QString& text) {
        // The page arrives asynchronously. qWaitFor keeps the event loop running while it polls,
        // returns as soon as the text is there and gives false after 10 seconds.
        return QTest::qWaitFor([&] { return view.browser()->toPlainText().contains(text); }, 10'000);
    }

    // Shared with the kit, which gets it in SetUp, so the tests can read the addresses it was
    // asked to open.
    std::shared_ptr<platform::FakeUrlOpener> m_opener = std::make_shared<platform::FakeUrlOpener>();
    int m_saves = 0;
};

TEST_F(SettingsGeneralTest, TheGeneralPageFlipsStatisticsRenewsTheTokenAndReplaysTheTour) {
    SettingsWindow* settings = open_by_action();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->current_page(), SettingsPage::General);
    auto switches = general_switches(*settings);
    // Fatal on a mismatch, because the indexes 2 and 3 used below are only valid with the full
    // set.
    ASSERT_EQ(switches.size(), 5);

    // Usage statistics.
    ASSERT_TRUE(switches[3]->isChecked());
    switches[3]->click();
    settle();
    EXPECT_FALSE(prefs().prefs().analytics_enabled);
    // The switches are looked up again after settling, so the check does not rely on the earlier
    // pointers still being the ones on the page.
    EXPECT_FALSE(general_switches(*settings)[3]->isChecked());

    // Extension control: only the hint while off, no install button ever.
    EXPECT_EQ(find_element<QPushButton>(*settings, "ext-install"), nullptr);
    // isVisibleTo asks whether the widget would show if the settings widget did, so the answer
    // does not depend on the window being on screen.
    EXPECT_TRUE(find_element<QLabel>(*settings, "ext-disabled-hint")->isVisibleTo(settings));
    EXPECT_FALSE(find_element<QPushButton>(*settings, "ext-copy-token")->isVisibleTo(settings));
    general_switches(*settings)[2]->click();
    settle();
    // Kept as a copy, since the renewal below replaces the stored token and the old value is
    // needed for the comparison.
    const std::string token = prefs().prefs().extension_control_token;
    // Checked before the labels: label_text gives an empty string for a missing label, so an empty
    // token would match it and prove nothing.
    ASSERT_EQ(token.size(), 36u);
    EXPECT_FALSE(find_element<QLabel>(*settings, "ext-disabled-hint")->isVisibleTo(settings));
    EXPECT_EQ(label_text(*settings, "ext-token").toStdString(), token);
    EXPECT_EQ(label_text(*settings, "ext-endpoint").toStdString(), "Endpoint http://127.0.0.1:17865");
    find_element<QPushButton>(*settings, "ext-copy-token")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), token);
    find_element<QPushButton>(*settings, "ext-copy-mcp")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "claude mcp add --transport http halvet http://127.0.0.1:17865/mcp --header \"Authorization: Bearer " +
                  token + "\"");
    find_element<QPushButton>(*settings, "ext-regen-token")->click();
    settle();
    const std::string renewed = prefs().prefs().extension_control_token;
    EXPECT_NE(renewed, token);
    EXPECT_EQ(label_text(*settings, "ext-token").toStdString(), renewed);

    // The tour card.
    prefs().adopt([](AppPreferences& p) { p.has_completed_tour_v2 = true; });
    // The switches and the token renewal above change preferences too, so the count is taken here
    // and only the saves made by the reset are measured.
    const int saves = m_saves;
    find_element<QPushButton>(*settings, "settings-reset-tour")->click();
    settle();
    EXPECT_FALSE(prefs().prefs().has_completed_tour_v2);
    EXPECT_EQ(m_saves, saves + 1);
}

TEST_F(SettingsGeneralTest, TheUpdatesPanelChecksAndOffersARetryAndTheLinkOpensTheChangelogPage) {
    SettingsWindow* settings = open_by_action();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(label_text(*settings, "upd-version"), "Current version 0.8.5 (57)");
    auto* check = find_element<kit::Button>(*settings, "upd-check");
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(find_element<QLabel>(*settings, "upd-status")->isVisibleTo(settings)) << "idle shows no text";
    check->click();
    // The check runs asynchronously, and its end is seen by the retry button coming into being.
    // The check button is gone by then, as asserted below, so the pointer held in check must not
    // be used after this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find_element<kit::Button>(*settings, "upd-retry") != nullptr; }, 10'000));
    auto* retry = find_element<kit::Button>(*settings, "upd-retry");
    EXPECT_EQ(retry->state().label, "Check for updates");
    // Only the prefix is fixed; what follows is the error text, which the failure message prints.
    EXPECT_TRUE(label_text(*settings, "upd-status").startsWith("Update failed: "))
        << label_text(*settings, "upd-status").toStdString();
    EXPECT_EQ(find_element<kit::Button>(*settings, "upd-check"), nullptr);

    // Set after the settings window is already open, so the expected address also shows that the
    // variable is not read only once at opening. The address is the base followed by the changelog
    // path.
    ScopedEnvironment feed("HALVET_RELEASE_FEED_BASE", "https://releases.test");
    find_element<QPushButton>(*settings, "upd-view-changelog")->click();
    EXPECT_EQ(m_opener->opened,
              std::vector<std::string>{"https://releases.test/sorvi-lab/halvet/releases/changelog.html"});
}

TEST_F(SettingsGeneralTest, TheChangelogWindowShowsThePageAndItsTwoControlsAct) {
    // Started without replies because the page has to contain the server's own address, which is
    // known only once it runs. The reply is pushed afterwards.
    auto server = HttpLoopbackServer::start({}).value();
    const std::string image = server->url("/pixel.png");
    server->push(HttpReply::with_status(200, "<h1>What changed in 0.9</h1><p>Faster captions.</p><img src=\"" + image +
                                                 "\"><a href=\"" + image +
                                                 "\">notes</a><a href=\"file:///etc/passwd\">local</a>"));
    ScopedEnvironment feed("HALVET_RELEASE_FEED_BASE", server->url(""));
    m_host.open_changelog();
    ChangelogView* view = changelog_view();
    ASSERT_NE(view, nullptr);
    QWidget* window = view->window();
    EXPECT_EQ(window->windowTitle(), "What's New");
    // x is (1920 - 620) / 2 = 650 and y is (1080 - 760) / 2 = 160.
    EXPECT_EQ(QRect(window->frameGeometry().topLeft(), window->size()), QRect(650, 160, 620, 760))
        << "centred on the 1920 x 1080 screen";
    ASSERT_TRUE(page_shows(*view, "What changed in 0.9"));
    window->grab();  // laid out and painted: an image would be asked for now
    settle();
    EXPECT_EQ(view->browser()->refused_resources(), 0) << "the image is shown as its alt text, never asked for";
    EXPECT_EQ(server->requests().size(), 1u) << "the image is never fetched";
    // The signal is emitted directly, so the test need not find where the links were laid out. The
    // file link must leave no trace in the opener, hence a list with exactly one entry.
    emit view->browser()->anchorClicked(QUrl("file:///etc/passwd"));
    emit view->browser()->anchorClicked(QUrl(QString::fromStdString(image)));
    EXPECT_EQ(m_opener->opened, std::vector<std::string>{image}) << "only a safe link opens, in the browser";

    auto* dont_show = find_element<kit::CheckBox>(*window, "clg-dont-show");
    ASSERT_NE(dont_show, nullptr);
    EXPECT_FALSE(dont_show->isChecked());
    // The box is the inverse of the preference: ticking it stores false, and the second click
    // brings back true.
    dont_show->click();
    settle();
    EXPECT_FALSE(prefs().prefs().show_changelog_after_update);
    EXPECT_TRUE(dont_show->isChecked());
    dont_show->click();
    settle();
    EXPECT_TRUE(prefs().prefs().show_changelog_after_update);

    // QPointer turns null when the window is destroyed, which a plain pointer could not show.
    QPointer<QWidget> closing = window;
    find_element<QPushButton>(*window, "clg-close")->click();
    settle();
    // Qt does not deliver a deferred delete from a plain processEvents call at this loop level, so
    // it is sent explicitly; without this the window could still exist at the check.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull()) << "closed and deleted";
}

TEST_F(SettingsGeneralTest, EveryFailedLoadShowsTheAddressAndTheError) {
    auto server = HttpLoopbackServer::start({}).value();
    const std::string page = "/sorvi-lab/halvet/releases/changelog.html";
    struct Case {
        const char* name;
        std::optional<std::string> origin;  // none: the variable set empty
        std::optional<HttpReply> reply;
        QString error;
    };
    // The server lives only inside the lambda, so the address it returns has no listener behind it
    // by the time the page is requested.
    const std::string closed_origin = [] {
        auto gone = HttpLoopbackServer::start({}).value();
        return gone->url("");
    }();
    // The oversized body is 2 * 1024 * 1024 + 1 = 2,097,153 bytes, one more than 2 MiB, so it
    // tests the limit at its edge.
    const Case cases[] = {
        {"404", server->url(""), HttpReply::with_status(404, "no"), "HTTP 404 Not Found"},
        {"too large", server->url(""), HttpReply::with_status(200, std::string(2 * 1024 * 1024 + 1, 'x')),
         "the page is larger than 2 MiB"},
        {"closed port", closed_origin, std::nullopt, "connect"},
        {"no origin", std::nullopt, std::nullopt, "the release feed is not configured (set HALVET_RELEASE_FEED_BASE)"},
    };
    for (const auto& c : cases) {
        // Only cases that reach the server queue a reply. One left unused would be served to a
        // later case.
        if (c.reply) {
            server->push(*c.reply);
        }
        // Scoped to one pass of the loop, so each case starts from the original environment. A
        // case without an origin sets the variable to an empty string.
        ScopedEnvironment feed("HALVET_RELEASE_FEED_BASE", c.origin.value_or(""));
        QWidget* window = changelog::open(m_screens);
        auto* view = window->findChild<ChangelogView*>();
        ASSERT_TRUE(page_shows(*view, c.error)) << c.name << ": " << view->browser()->toPlainText().toStdString();
        // Without an origin the expected address is the bare path, because the empty base adds
        // nothing in front of it.
        EXPECT_TRUE(view->browser()->toPlainText().contains(QString::fromStdString(c.origin.value_or("") + page)))
            << c.name;
        // Closes this case's window before the next one opens. If an assertion above returns
        // early, TearDown removes the window instead.
        delete window;
    }
}

TEST_F(SettingsGeneralTest, TheChangelogWindowIsCentredOnTheMainScreenOrPlacedWithoutOne) {
    // With no feed configured, no server is needed; only the window's position and size matter
    // here.
    ScopedEnvironment feed("HALVET_RELEASE_FEED_BASE", "");
    // The two rectangles differ in height to tell which one is used. x is 1920 + (1280 - 620) / 2
    // = 2250, and y is (1024 - 760) / 2 = 132, from the first one; the second would give 120.
    const testing::FakeScreens second{{ScreenFrames{QRectF(1920, 0, 1280, 1024), QRectF(1920, 0, 1280, 1000)}}};
    const testing::FakeScreens none{{}};
    // The owning pointers delete both windows at the end of the test body, before TearDown looks
    // through the top-level widgets.
    std::unique_ptr<QWidget> centred(changelog::open(second));
    EXPECT_EQ(QRect(centred->frameGeometry().topLeft(), centred->size()), QRect(2250, 132, 620, 760));
    // With no screen there is nothing to centre on, yet the window must still open at its full
    // size.
    std::unique_ptr<QWidget> placed(changelog::open(none));
    EXPECT_EQ(QRect(placed->frameGeometry().topLeft(), placed->size()), QRect(410, 70, 620, 760));
}

TEST(SettingsGeneralShot, SavesTheGeneralPageAndTheChangelog) {
    const char* display = testing::test_display();
    if (display == nullptr) {
        GTEST_SKIP() << "no test X server (run under scripts/with-test-services.sh)";
    }
    // Runs the test below in a child process on the test display and checks the first picture. The
    // filter must match the child fixture's name, and the wrapper is needed because a fatal
    // failure inside a helper only leaves that helper.
    ASSERT_NO_FATAL_FAILURE(testing::expect_shot_from_child(display, "SettingsGeneralShotChild.*", kGeneralShotOut,
                                                            "settings-general-cards.png"));
    const QString out = QString::fromStdString((halvet::testing::binary_dir() / "main-window-shots").string());
    // The other five pictures of the same child run. QImage is null for a file that is missing as
    // well as for one that cannot be decoded.
    for (const char* file : {"settings-general-cards-dark.png", "settings-general-updates.png",
                             "settings-general-updates-dark.png", "changelog.png", "changelog-dark.png"}) {
        EXPECT_FALSE(QImage(out + "/" + file).isNull()) << file;
    }
}

// Exists for its suite name: the filter of the parent test selects this suite alone, and the tests
// of the base fixture are not run again under it.
class SettingsGeneralShotChild : public SettingsGeneralTest {};

TEST_F(SettingsGeneralShotChild, WritesTheShots) {
    const char* out = std::getenv(kGeneralShotOut);
    // Both conditions are needed: the variable marks the child run, and xcb means that the windows
    // are on a real X display.
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of SettingsGeneralShot";
    }
    m_host.load_all_themes();
    m_host.apply_theme(AppPreferences{});
    // Repeated after the themes are applied, with the fake opener passed again so that it stays in
    // place.
    kit::init(app(), {.opener = m_opener});
    auto server = HttpLoopbackServer::start({}).value();
    const std::string notes =
        "<h1>What's new in Halvet 0.9</h1><h3>Captions</h3><ul><li>Speakers are named as soon as they are "
        "recognised.</li><li>The caption window keeps up with fast talkers.</li></ul><h3>Settings</h3><ul><li>A "
        "General page for languages, appearance and updates.</li><li>Pairing details for the browser extension and "
        "local agents.</li></ul><p>Full history: <a href=\"https://releases.test/history\">all releases</a></p>";
    // Queued twice because the changelog is loaded once for the light picture and once for the
    // dark one.
    server->push(HttpReply::with_status(200, notes));
    server->push(HttpReply::with_status(200, notes));
    ScopedEnvironment feed("HALVET_RELEASE_FEED_BASE", server->url(""));
    SettingsWindow* settings = open_by_action();
    ASSERT_NE(settings, nullptr);
    // A fixed token, unlike a generated one, keeps the pictures the same from run to run.
    prefs().update([](AppPreferences& p) {
        p.extension_control_enabled = true;
        p.extension_control_token = "5b1a6b0e-93c4-4a2f-8d17-0c6e2f9a41b3";
    });
    QWidget* window = settings->window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settings->select_page(SettingsPage::General);
    // The cards below the languages and appearance rows, or the page's end with the updates group.
    auto shoot_settings = [&](const QString& file, bool to_end) {
        settings->view().notify();
        // Handling events can post new ones, such as layout after a rebuild, so a single pass may
        // not be enough before the positions are read.
        for (int i = 0; i < 10; ++i) {
            QApplication::processEvents();
        }
        // A QScrollArea holds its content inside a viewport, so the area is two parents above the
        // page. If that nesting changes, the cast gives null and the assertion below stops the
        // shot.
        auto* scroll = qobject_cast<QScrollArea*>(
            find_element<QWidget>(*settings, "settings-page-0")->parentWidget()->parentWidget());
        ASSERT_NE(scroll, nullptr);
        auto* cards = find_element<QWidget>(*settings, "ext-install-card");
        QScrollBar* bar = scroll->verticalScrollBar();
        // The card's top is taken in the coordinates of the scrolled content, and 120 pixels are
        // left above it. A card at y 900 gives 780; one at y 80 gives -40, which the scroll bar
        // clamps to its minimum.
        bar->setValue(to_end ? bar->maximum() : cards->mapTo(scroll->widget(), QPoint(0, 0)).y() - 120);
        QApplication::processEvents();
        // A fatal assertion in a lambda returns only from the lambda, so each call below is
        // wrapped as well to stop the test.
        ASSERT_NO_FATAL_FAILURE(testing::expect_readable_windows(file));
        ASSERT_TRUE(window->grab().save(QString::fromUtf8(out) + "/" + file));
    };
    auto shoot_changelog = [&](const QString& file) {
        m_host.open_changelog();
        ChangelogView* view = changelog_view();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
        ASSERT_TRUE(page_shows(*view, "What's new in Halvet 0.9"));
        for (int i = 0; i < 10; ++i) {
            QApplication::processEvents();
        }
        ASSERT_NO_FATAL_FAILURE(testing::expect_readable_windows(file));
        ASSERT_TRUE(view->window()->grab().save(QString::fromUtf8(out) + "/" + file));
        // Removed at once, so that changelog_view finds the new window at the next call and the
        // dark picture comes from a window built under the dark theme.
        delete view->window();
    };
    ASSERT_NO_FATAL_FAILURE(shoot_settings("settings-general-cards.png", false));
    ASSERT_NO_FATAL_FAILURE(shoot_settings("settings-general-updates.png", true));
    ASSERT_NO_FATAL_FAILURE(shoot_changelog("changelog.png"));
    // The switch to dark comes after the three light pictures. The settings window stays open
    // across it, so its dark pictures show a window that was built in light and then restyled,
    // while the changelog window is created anew.
    menus::install(app(), prefs());
    menus::set_appearance(AppearanceMode::Dark, app());
    ASSERT_NO_FATAL_FAILURE(shoot_settings("settings-general-cards-dark.png", false));
    ASSERT_NO_FATAL_FAILURE(shoot_settings("settings-general-updates-dark.png", true));
    ASSERT_NO_FATAL_FAILURE(shoot_changelog("changelog-dark.png"));
}

}  // namespace
}  // namespace halvet::ui
