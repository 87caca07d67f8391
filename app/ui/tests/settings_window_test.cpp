// The settings window from the StartupHost-built main window: opened by the Settings action, one setting changed on
// each page, the page chosen from outside, a failed save's toast; and a screenshot of each page for review.
#include "app/ui/settings/settings_window.h"

#include "app/core/i18n/i18n.h"
#include "app/core/settings/settings_view.h"
#include "app/core/store/db.h"
#include "app/core/windows/main/frame/rail.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/settings/settings_page_view.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/settings_window_ground.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace halvet::ui {
namespace {

// Exercises the whole settings window: tests open it through the Settings action, the rail button
// or the main window, change something on a page, and check the preferences store, the view's
// state and the visible text. The fixture supplies an in-memory preferences store whose saves can
// be made to fail, and helpers that add people to the database and work the sound card page.
// Because widgets follow the state through events, a change is followed by an event round or a
// polling wait before it is checked. Screenshots come from a child run that gets its output
// directory from this environment variable.
constexpr const char* kSettingsShotOut = "HALVET_SETTINGS_SHOT_OUT";

// Adds to the shared ground a known set of preferences, a switchable save failure and database
// rows for the Voiceprints page.
class SettingsWindowTest : public testing::SettingsWindowGround {
protected:
    // Runs before the main window opens, so the window is built on this store from the start. The
    // locale is fixed to en-US because the tests compare visible English text.
    void before_open() override {
        entity::globals::update<GlobalServices>([this](GlobalServices& services) {
            // The record as a first start loads it.
            AppPreferences prefs;
            prefs.routing = preferences::default_routing();
            prefs.diarizer_engine = preferences::default_diarizer_engine();
            prefs.ui_locale = prefs.peer_target_lang = "en-US";
            prefs.self_target_lang = "zh-CN";
            prefs.color_theme = preferences::default_color_theme();
            services.prefs = std::make_shared<PreferencesStore>(
                std::move(prefs), PreferencesStore::Options{.save = [this](const AppPreferences&) -> Result<Ok> {
                    // Looked up at each save and not when the store is built, so a test can let
                    // its first changes succeed and set the error later. The callback holds a
                    // pointer to the fixture, which therefore has to outlive the saves.
                    if (m_save_error) {
                        return err(*m_save_error);
                    }
                    return Ok{};
                }});
        });
    }

    // Keeps the sidebar's order, since the tests select pages by row number.
    static std::vector<std::string> shown_pages(QListWidget& sidebar) {
        std::vector<std::string> titles;
        for (int i = 0; i < sidebar.count(); ++i) {
            titles.push_back(sidebar.item(i)->text().toStdString());
        }
        return titles;
    }

    // Writes straight to the database and gives back the new person's id. An open settings view is
    // not told of it, so a test that adds people while the window is open calls notify on the view
    // afterwards.
    std::int64_t remember(const std::string& name, int voiceprints) {
        auto conn = db::open();
        EXPECT_TRUE(conn) << conn.error();
        // The rising stamp gives each person a later update time than the one before: in a fresh
        // fixture the first gets 1 and the second 2.
        EXPECT_TRUE(conn->exec(
            fmt::format("INSERT INTO persons (name, created_at, updated_at) VALUES ('{}', 1, {});", name, ++m_stamp)));
        // Read before the loop, because each voiceprint insert would replace the last row id.
        const std::int64_t id = conn->last_insert_rowid();
        for (int i = 0; i < voiceprints; ++i) {
            // Doubled braces are an escape in fmt, so the speaker column receives a literal {}
            // while the single pair takes the person's id.
            EXPECT_TRUE(
                conn->exec(fmt::format("INSERT INTO voiceprints (person_id, speaker, source, dim, model, "
                                       "created_at, updated_at) VALUES ({}, '{{}}', 'mic', 3, 'm', 1, 1);",
                                       id)));
        }
        return id;
    }

    // Clicks install and, when the device came, uninstall; the card shows each result.
    static void install_and_remove_on_the_card(SettingsWindow& settings) {
        // Decides how much can be expected: with the test sound server the install must succeed
        // and can be undone, without it only the fact that the job reports something is checked.
        const bool real_server = std::getenv("HALVET_TEST_PULSE") != nullptr;
        // The core tests that use the shared sound server hold this lock too.
        const char* dir = std::getenv("PULSE_RUNTIME_PATH");
        const std::string lock_path = std::string(dir == nullptr ? "/tmp" : dir) + "/halvet-tests.lock";
        // Stays -1 without the sound server or when the file cannot be opened, and the lock and
        // close steps are then passed over. O_CLOEXEC keeps programs started by the job from
        // inheriting the descriptor and so holding the lock longer.
        const int lock = real_server ? ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600) : -1;
        if (lock >= 0) {
            ::flock(lock, LOCK_EX);
        }
        SettingsView& view = settings.view();
        // Each poll notifies the view and searches for the badge again, so a badge replaced by a
        // rebuild is found and a missing one counts as not ready yet. It gives up after 20
        // seconds.
        auto badge_reads = [&](const char* text) {
            return QTest::qWaitFor(
                [&] {
                    view.notify();
                    auto* badge = find_element<QLabel>(settings, "settings-blackhole-badge");
                    return badge != nullptr && badge->text() == text;
                },
                20'000);
        };
        auto* feedback = find_element<QLabel>(settings, "settings-blackhole-feedback");
        ASSERT_NE(feedback, nullptr);
        EXPECT_TRUE(badge_reads("Not installed"));
        // Unlike the badge, the feedback label is looked up once and kept, so the card has to
        // update its text in place.
        auto feedback_reads = [&](const QString& text) {
            return QTest::qWaitFor([&] { return feedback->text() == text; }, 20'000);
        };
        find_element<kit::Button>(settings, "settings-install-blackhole")->click();
        // The flag must be set by the click itself, whereas the text on the next line may need an
        // event round to appear.
        EXPECT_TRUE(view.state().installing_blackhole);
        EXPECT_TRUE(feedback_reads("Installing BlackHole…"));
        // Waiting for the view to go idle first keeps the checks below from reading a job that is
        // still running.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view.busy(); }, 20'000));
        // The outcome depends on the machine here, so any text other than the progress line is
        // accepted.
        if (!real_server) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return feedback->text() != "Installing BlackHole…"; }, 20'000))
                << "the job's outcome shows on the card";
        } else {
            EXPECT_TRUE(feedback_reads("BlackHole installed."));
            EXPECT_TRUE(badge_reads("Installed"));
            // Uninstalling puts the shared server back as it was found, which the next holder of
            // the lock relies on: this same check begins by expecting "Not installed".
            find_element<kit::Button>(settings, "settings-uninstall-blackhole")->click();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !view.busy(); }, 20'000));
            EXPECT_TRUE(feedback_reads("BlackHole uninstalled."));
            EXPECT_TRUE(badge_reads("Not installed"));
        }
        // Closing the descriptor releases the flock, so no separate unlock is needed.
        if (lock >= 0) {
            ::close(lock);
        }
    }

    // Empty means that saves succeed; a text here becomes the error of each later save.
    std::optional<std::string> m_save_error;
    // Last update time given out by remember; it only grows within a test.
    std::int64_t m_stamp = 0;
};

TEST_F(SettingsWindowTest, OpensFromTheSettingsActionAndChangesASettingOnEachPage) {
    SettingsWindow* settings = open_by_action();
    ASSERT_NE(settings, nullptr);
    QWidget* window = settings->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(1040, 760));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "a fixed size";
    auto* sidebar = find_element<QListWidget>(*settings, "settings-sidebar");
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(sidebar->width(), 220);
    EXPECT_EQ(shown_pages(*sidebar),
              (std::vector<std::string>{"General", "Audio & routing", "Model", "Voiceprints", "Virtual sound card"}));
    EXPECT_EQ(settings->current_page(), SettingsPage::General);
    EXPECT_NE(find_element<QWidget>(*settings, "halvet-settings-0"), nullptr);

    // Audio: a switch and a dropdown write the store, and the rows follow.
    PreferencesStore& prefs = *global_services::get().prefs;
    sidebar->setCurrentRow(1);
    auto* audio = find_element<QWidget>(*settings, "settings-page-1");
    ASSERT_NE(audio, nullptr);
    auto switches = audio->findChildren<kit::Switch*>();
    ASSERT_EQ(switches.size(), 2);
    // The first switch is the one bound to sim_peer; the click has to turn it off both in the
    // store and on screen.
    switches[0]->click();
    auto dropdowns = audio->findChildren<kit::Dropdown*>();
    // The routing dropdown is found by its place, third of seven, so adding a row above it shifts
    // the index used below. Its current text is checked first to catch that.
    ASSERT_EQ(dropdowns.size(), 7);
    EXPECT_EQ(dropdowns[2]->currentText().toStdString(), "Voice + translation (to meeting)") << prefs.prefs().routing;
    const int routing_self = dropdowns[2]->findText("Just me (this computer)");
    ASSERT_GE(routing_self, 0);
    dropdowns[2]->setCurrentIndex(routing_self);
    // Setting the index from code does not count as a user's choice, so activated is sent by hand
    // to make the page write the store.
    emit dropdowns[2]->activated(routing_self);
    settle();
    EXPECT_FALSE(prefs.prefs().sim_peer);
    EXPECT_EQ(prefs.prefs().routing, "self");
    EXPECT_FALSE(switches[0]->isChecked());

    // Voiceprints: Rename, type, Enter; then Remove.
    const std::int64_t ada = remember("Ada", 2);
    remember("Bo", 0);
    sidebar->setCurrentRow(3);
    // The rows were added behind the view's back; this makes the page read them, and the rename
    // button for the new id can then be found.
    settings->view().notify();
    settle();
    auto* rename = find_element<QPushButton>(*settings, fmt::format("vp-rename-{}", ada));
    ASSERT_NE(rename, nullptr);
    rename->click();
    settle();
    auto* input = find_element<kit::TextInput>(*settings, "vp-rename-input");
    ASSERT_NE(input, nullptr);
    // Selecting everything makes the typed name replace the old one; otherwise the keys would be
    // inserted into the existing text.
    input->line()->selectAll();
    QTest::keyClicks(input->line(), "Ada Lovelace");
    QTest::keyClick(input->line(), Qt::Key_Return);
    settle();
    // Enter both commits the name and closes the field, so the input must no longer exist.
    EXPECT_EQ(find_element<kit::TextInput>(*settings, "vp-rename-input"), nullptr);
    auto* voiceprints = find_element<QWidget>(*settings, "settings-page-3");
    // Collects the text of each label on the page, so the check does not depend on how a person's
    // row is laid out. The "2 voiceprint(s)" text comes from the two rows inserted for Ada.
    QStringList names;
    for (auto* label : voiceprints->findChildren<QLabel*>()) {
        names << label->text();
    }
    EXPECT_TRUE(names.contains("Ada Lovelace")) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("2 voiceprint(s)"));

    // Virtual microphone: the card's button runs its job and reports on the card; on the test sound server the
    // driver stand-in really comes and goes.
    sidebar->setCurrentRow(4);
    // The helper's fatal assertions return only from the helper; the wrapper makes them end this
    // test as well.
    ASSERT_NO_FATAL_FAILURE(install_and_remove_on_the_card(*settings));
}

// Start-up builds the settings window hidden, its frame only: its pages come when it first shows, and a hidden
// window does not keep them in step with each change of the preferences.
TEST_F(SettingsWindowTest, LaunchBuildsOnlyTheFrameAndThePagesComeWhenItShows) {
    // As the launch builds it.
    auto built = m_host.open_settings_window(global_services::get());
    ASSERT_TRUE(built.has_value() && !built->isNull());
    // Registering the hidden window in the global services is what lets the Settings action find
    // it later.
    entity::globals::update<GlobalServices>([&](GlobalServices& services) { services.settings_window = *built; });
    auto* settings = (*built)->findChild<SettingsWindow*>();
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->isVisible());
    EXPECT_NE(find_element<QListWidget>(*settings, "settings-sidebar"), nullptr) << "the frame is there";
    // An arbitrary preference change while the window is hidden: it must not cause pages to be
    // built.
    global_services::get().prefs->update([](AppPreferences& prefs) { prefs.tts_amp = 2.0f; });
    settle();
    EXPECT_TRUE(settings->findChildren<SettingsPageView*>().isEmpty());

    // The same pointer proves that the action showed the prepared window and did not build a
    // second one.
    EXPECT_EQ(open_by_action(), settings) << "the window built at launch shows";
    EXPECT_EQ(settings->findChildren<SettingsPageView*>().size(), 5);
    EXPECT_EQ(settings->current_page(), SettingsPage::General);
}

// Covers two life cycles: repeated requests for one page within a window, and a fresh start after
// closing.
TEST_F(SettingsWindowTest, APageAskedForTwiceShowsItAndACloseStartsOverOnGeneral) {
    SettingsWindow* settings = open_by_action();
    ASSERT_NE(settings, nullptr);
    m_main->open_settings_at(static_cast<std::uint8_t>(SettingsPage::ModelAccess));
    settle();
    EXPECT_EQ(settings->current_page(), SettingsPage::ModelAccess);
    // Moves away in between, so the second request for the same page has to bring it back and
    // cannot be dropped as unchanged.
    settings->select_page(SettingsPage::Audio);
    m_main->open_settings_at(static_cast<std::uint8_t>(SettingsPage::ModelAccess));
    settle();
    EXPECT_EQ(settings->current_page(), SettingsPage::ModelAccess);
    // Counts the requests made through open_settings_at: two calls give 2, and the select_page
    // between them adds nothing.
    EXPECT_EQ(settings->view().state().settings_generation, 2u);
    EXPECT_NE(find_element<QWidget>(*settings, "halvet-settings-2"), nullptr);

    settings->select_page(SettingsPage::Voiceprints);
    // A QPointer turns null when its widget is destroyed, which makes the deletion observable
    // without touching freed memory.
    QPointer<QWidget> closed = settings->window();
    closed->close();
    settle();
    // Plain event rounds leave deferred deletions pending here, so they are delivered explicitly
    // before the pointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    SettingsWindow* reopened = open_by_action();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->current_page(), SettingsPage::General);
    // The new window has a state of its own, so the count starts again at 0 and the Voiceprints
    // choice is forgotten.
    EXPECT_EQ(reopened->view().state().settings_generation, 0u);
}

TEST_F(SettingsWindowTest, TheRailButtonOpensItAndASmallScreenGetsTheWholeVisibleArea) {
    auto* rail = find_element<QToolButton>(*m_window, windows::main::kRailSettingsId);
    ASSERT_NE(rail, nullptr);
    rail->click();
    settle();
    QObject* window = global_services::get().settings_window.data();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(qobject_cast<QWidget*>(window)->isVisible());
    EXPECT_NE(window->findChild<SettingsWindow*>(), nullptr);

    // At 900 by 600 this screen cannot hold the usual 1040 by 760 window, so the bounds shrink to
    // the visible area, starting at its origin.
    const testing::FakeScreens small{{ScreenFrames{QRectF(0, 0, 900, 600), QRectF(0, 0, 900, 600)}}};
    EXPECT_EQ(settings_window_bounds(small), QRect(0, 0, 900, 600));
}

TEST_F(SettingsWindowTest, ALanguageChangeRetranslatesTheWindowAndAFailedSaveShowsAToast) {
    SettingsWindow* settings = open_by_action();
    ASSERT_NE(settings, nullptr);
    auto* sidebar = find_element<QListWidget>(*settings, "settings-sidebar");
    global_services::get().prefs->update([](AppPreferences& p) { p.ui_locale = "ja-JP"; });
    settle();
    EXPECT_EQ(sidebar->item(1)->text().toStdString(), "オーディオとルーティング");
    // The open page's group titles too, not only the sidebar.
    auto* group = find_element<QLabel>(*find_element<QWidget>(*settings, "settings-page-0"), "settings-group-title-0");
    ASSERT_NE(group, nullptr);
    // Both sides follow the current locale, so this holds only if the title was redrawn after the
    // change to Japanese.
    EXPECT_EQ(group->text().toStdString(), i18n::tr("settings.group_language"));
    // A locale with no translations falls back to the English texts.
    global_services::get().prefs->update([](AppPreferences& p) { p.ui_locale = "xx"; });
    settle();
    EXPECT_EQ(sidebar->item(1)->text().toStdString(), "Audio & routing");

    // Set only after the language changes, whose saves succeeded, so the switch below causes the
    // single toast expected at the end.
    m_save_error = "write preferences.json: Read-only file system";
    sidebar->setCurrentRow(3);
    // value(0) gives null for an empty list where indexing would be invalid, so a missing switch
    // fails the assertion below.
    auto* remember_switch = find_element<QWidget>(*settings, "settings-page-3")->findChildren<kit::Switch*>().value(0);
    ASSERT_NE(remember_switch, nullptr);
    remember_switch->click();
    settle();
    // The change stays in memory although saving it failed; the user learns of the failure from
    // the toast, not from the switch jumping back.
    EXPECT_FALSE(global_services::get().prefs->prefs().remember_voiceprints);
    EXPECT_FALSE(remember_switch->isChecked()) << "the switch stays in its new position";
    auto* root = kit::RootView::of(settings);
    ASSERT_NE(root, nullptr);
    // Comparing the whole list also proves that the failure is reported once. The text is a fixed
    // prefix followed by the error from the save callback.
    EXPECT_EQ(testing::toast_texts(*root),
              std::vector<std::string>{"failed to persist preferences: write preferences.json: Read-only file system"});
}

// Skips without a display. Otherwise one child run draws the pages, and the parent loads the
// listed files to see that they exist and decode.
TEST(SettingsWindowShot, SavesEachPage) {
    const char* display = testing::test_display();
    if (display == nullptr) {
        GTEST_SKIP() << "no test X server (run under scripts/with-test-services.sh)";
    }
    ASSERT_NO_FATAL_FAILURE(testing::expect_shot_from_child(display, "SettingsWindowShotChild.*", kSettingsShotOut,
                                                            "settings-general.png"));
    const QString out = QString::fromStdString((halvet::testing::binary_dir() / "main-window-shots").string());
    for (const char* file : {"settings-audio.png", "settings-voiceprints.png", "settings-virtual-mic.png",
                             "settings-audio-dark.png", "settings-voiceprints-dark.png"}) {
        EXPECT_FALSE(QImage(out + "/" + file).isNull()) << file;
    }
}

// Gives the drawing test its own suite name for the parent's filter while keeping the fixture.
class SettingsWindowShotChild : public SettingsWindowTest {};

TEST_F(SettingsWindowShotChild, WritesTheShots) {
    const char* out = std::getenv(kSettingsShotOut);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of SettingsWindowShot";
    }
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    m_host.load_all_themes();
    m_host.apply_theme(AppPreferences{});
    // Three people with three, one and no voiceprints show the different counts side by side. They
    // are added before the window opens, so its first build can already read them.
    remember("Ada Lovelace", 3);
    remember("Grace Hopper", 1);
    const std::int64_t linus = remember("Linus", 0);
    SettingsWindow* settings = open_by_action();
    ASSERT_NE(settings, nullptr);
    QWidget* window = settings->window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Whether the virtual microphone is present is found out after opening; waiting for an answer
    // of either kind keeps the undecided state out of the shot.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->view().state().virtual_mic_present.has_value(); }, 10'000));
    // Leaves a rename open so that the Voiceprints shots show the input field as well as plain
    // rows.
    settings->view().begin_person_rename(linus, "Linus");
    // Switches the page, pushes the state to the widgets and lets the layout finish before
    // checking and grabbing; a grab taken sooner could show the previous state.
    auto shoot = [&](SettingsPage page, const QString& file) {
        settings->select_page(page);
        settings->view().notify();
        for (int i = 0; i < 10; ++i) {
            QApplication::processEvents();
        }
        ASSERT_NO_FATAL_FAILURE(testing::expect_readable_windows(file));
        ASSERT_TRUE(window->grab().save(QString::fromUtf8(out) + "/" + file));
    };
    ASSERT_NO_FATAL_FAILURE(shoot(SettingsPage::General, "settings-general.png"));
    ASSERT_NO_FATAL_FAILURE(shoot(SettingsPage::Audio, "settings-audio.png"));
    ASSERT_NO_FATAL_FAILURE(shoot(SettingsPage::Voiceprints, "settings-voiceprints.png"));
    ASSERT_NO_FATAL_FAILURE(shoot(SettingsPage::VirtualMic, "settings-virtual-mic.png"));
    menus::install(app, *global_services::get().prefs);
    // Changes the appearance for all shots after it, so the light ones have to be taken first.
    menus::set_appearance(AppearanceMode::Dark, app);
    ASSERT_NO_FATAL_FAILURE(shoot(SettingsPage::Audio, "settings-audio-dark.png"));
    ASSERT_NO_FATAL_FAILURE(shoot(SettingsPage::Voiceprints, "settings-voiceprints-dark.png"));
    ASSERT_NO_FATAL_FAILURE(shoot(SettingsPage::VirtualMic, "settings-virtual-mic-dark.png"));
}

}  // namespace
}  // namespace halvet::ui
