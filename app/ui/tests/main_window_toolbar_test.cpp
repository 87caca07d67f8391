// The toolbar in the main window as start-up builds it: the search box with its completions and keys, the warnings
// trigger and its popover, the new-meeting menu starting a meeting over channels whose provider sessions the test
// scripts, and the recording controls of that meeting. A child run on the test X server saves the window with the
// toolbar idle (the new-meeting menu open) and live for review.
#include "app/core/channel/session_task.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/search/search_controller.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main/toolbar/toolbar_controller.h"
#include "app/core/windows/main/warnings.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/popover.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/main/toolbar/recording_controls.h"
#include "app/ui/menus.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"
#include "base/clock.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

// The fixture opens the real window over a channel rig, so a meeting runs against scripted peers,
// with preferences and secrets kept in a temporary folder. Tests send Qt mouse and key events to
// widgets found by element id, then compare what is shown with the controllers' state. Work passes
// between the rig's runtime and the Qt event loop, so the input helpers settle both before they
// return, and longer work is awaited with pump_until(). The screenshot test starts a child run,
// which finds its output folder in the variable named here.
constexpr const char* kToolbarShotOut = "HALVET_TOOLBAR_SHOT_OUT";
constexpr const char* kIdleShot = "main-window-toolbar-idle.png";
constexpr const char* kLiveShot = "main-window-toolbar-live.png";

// The rows of `column` of `image` that something is painted on.
int painted_rows(const QImage& image, int column) {
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        // Any alpha above 0 counts, so a faint part of a bar counts as much as a solid one.
        rows += qAlpha(image.pixel(column, y)) > 0 ? 1 : 0;
    }
    return rows;
}

// A silent meter still shows four bars of its shape, faint above the 2 px level, not four dots like "....";
// at full level the second bar fills its whole reach.
TEST(EqBarsLook, ASilentMeterShowsTheBarsItsLevelWouldFill) {
    EqBars bars(nullptr);
    // Draws the same widget at a given level on a transparent image, so alpha tells painted pixels
    // from untouched ones.
    const auto picture = [&](float level) {
        bars.set(QColor("#22c55e"), level);
        QImage image(bars.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        bars.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
        return image;
    };
    const QImage silent = picture(0);
    const QImage loud = picture(1);
    // The middle of each 2.2 px bar, 4.2 px apart.
    for (const int column : {1, 5, 9, 13}) {
        // With bars starting at 0, 4.2, 8.4 and 12.6 px, the centres lie at 1.1, 5.3, 9.5 and
        // 13.7, which gives columns 1, 5, 9 and 13.
        SCOPED_TRACE(column);
        EXPECT_GE(painted_rows(silent, column), 6) << "a silent bar shows its reach";
        EXPECT_EQ(painted_rows(silent, column), painted_rows(loud, column)) << "the same shape at any level";
        // Bars stand on the bottom edge, so this is the second painted row from the top. In an
        // image 14 px high with 8 painted rows, rows 6 to 13 are painted and 14 - 8 + 1 gives row
        // 7.
        const QRgb top = silent.pixel(column, silent.height() - painted_rows(silent, column) + 1);
        const QRgb bottom = silent.pixel(column, silent.height() - 1);
        EXPECT_LT(qAlpha(top), qAlpha(bottom)) << "the reach is fainter than the level";
    }
    EXPECT_EQ(qAlpha(loud.pixel(5, 1)), 255) << "the loudest bar is full to its top";
}

// Answers XDG_DATA_HOME with the given folder, and reports other variables and the user database's
// home as absent, so paths built from it don't depend on the user's real home. The folder is
// captured by value because the function outlives this call.
app_paths::Environment data_home(const QString& dir) {
    return app_paths::Environment{
        .variable =
            [dir = dir.toStdString()](std::string_view name) {
                return name == "XDG_DATA_HOME" ? std::optional<std::string>(dir) : std::nullopt;
            },
        .user_db_home = [] { return std::optional<std::string>(); },
    };
}

class ToolbarMainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        testing::set_up_main_window_ground(m_data.path());
        // Both stores are pointed at the temporary folder before the first save, and the detected
        // locale is fixed so that it doesn't vary with the machine.
        preferences::configure(
            {.files = {.env = data_home(m_data.path())}, .detect_locale = [] { return i18n::UiLocale::EnUs; }});
        secrets::configure({.env = data_home(m_data.path())});
        // These go to disk before the services are built, because the PreferencesStore below
        // starts from preferences::load().
        AppPreferences prefs = AppPreferences::defaults();
        prefs.model_access_mode = ModelAccessMode::Direct;
        prefs.provider = ProviderKind::OpenAIRealtime;
        prefs.has_completed_tour_v2 = true;
        prefs.remember_voiceprints = false;
        ASSERT_TRUE(preferences::save(prefs));
        ASSERT_TRUE(secrets::set_api_key("sk-test-0000-1111"));

        ChannelSeams seams = m_rig.seams();
        // The rig's other seams stay as they are; the session task is set to run_session_task, so
        // a meeting goes through that code while the rig plays the provider's side.
        seams.start_session_task = run_session_task;
        // Must come before open_main_window(), so that the window is opened with these services in
        // place.
        entity::globals::update<GlobalServices>([&](GlobalServices& services) {
            services.app_state = std::make_shared<AppState>(make_channel_manager_factory(std::move(seams)));
            services.prefs = std::make_shared<PreferencesStore>(
                preferences::load(),
                PreferencesStore::Options{.save = [](const AppPreferences& p) { return preferences::save(p); }});
        });
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
        // A fixed size keeps the literal click points in the tests at the same places in the
        // layout.
        m_window->resize(1280, 800);
        m_window->show();
        m_window->activateWindow();
        // The completions come from these tags: "#wo" fits Work and Workshop but not Home, which
        // gives the two rows the tests expect.
        m_main->list().set_tag_library({{"Work", 2}, {"Workshop", 1}, {"Home", 1}});
        settle();
    }

    void TearDown() override {
        // A test that stopped early may leave a meeting recording. It is ended and its end work
        // awaited before the services go; the null check covers a SetUp that failed before the
        // window was found.
        if (m_main != nullptr && m_main->live().state().listening) {
            m_main->live().end_and_save_session();
            (void)pump_until([&] { return !m_main->live().end_work()->running(); });
        }
        testing::tear_down_main_window_ground();
        // Both configurations are global to the process, so they are cleared lest the next test
        // inherit this one's folder.
        secrets::configure({});
        preferences::configure({});
    }

    // Settles the rig's runtime before each look at the condition, so work queued there can make
    // it true. The result is false if the condition was not met, so callers assert it.
    bool pump_until(const std::function<bool()>& done) {
        return test::pump_until([&] {
            m_rig.rt.settle();
            return done();
        });
    }

    // Runtime work can queue Qt events and Qt events can queue runtime work, hence several rounds.
    // Four is a fixed number and no condition is checked; use pump_until() for work of unknown
    // length.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            m_rig.rt.settle();
            QApplication::processEvents();
        }
    }

    template <typename T = QWidget>
    T* element(std::string_view id) {
        return find_element<T>(*m_window, id);
    }

    // A missing element and a hidden one both give false, so a misspelt id also satisfies
    // EXPECT_FALSE(shown(...)).
    bool shown(std::string_view id) {
        QWidget* widget = element(id);
        return widget != nullptr && widget->isVisible();
    }

    QLineEdit* search_line() { return element<kit::TextInput>("hv-search-input")->line(); }

    // Adds to the text already there: a mouse focus reason doesn't make QLineEdit select its
    // contents, so "alpha #wo" followed by "r" becomes "alpha #wor".
    void type(const QString& text) {
        search_line()->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(search_line(), text);
        settle();
    }

    // Goes to the search line itself, whichever widget holds the focus.
    void key(Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(search_line(), which, modifiers);
        settle();
    }

    // Delivers the click straight to the named widget, even when something covers it; click_at()
    // is the one that respects stacking. The ASSERT leaves this helper alone, and the calling test
    // runs on.
    void click(std::string_view id) {
        QWidget* widget = element(id);
        ASSERT_NE(widget, nullptr) << id;
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }

    // A click where a person would click: on the widget at the window's point, whatever lies on top.
    QWidget* click_at(QPoint in_window) {
        // childAt() gives the deepest visible child at the point, or null over bare window. The
        // hit widget is returned so that a test can check what took the click.
        QWidget* target = m_window->childAt(in_window);
        if (target != nullptr) {
            QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(m_window, in_window));
            settle();
        }
        return target;
    }

    const SearchState& search() const { return m_main->search().state(); }

    QTemporaryDir m_data;
    test::ChannelRig m_rig;
    entity::ManualUiClock m_ui_clock;
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    // Declared after the screens and the clock it is given, so it is built after them and
    // destroyed before them.
    testing::ManualClockHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens, m_ui_clock};
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
};

TEST_F(ToolbarMainWindowTest, CompletionsFollowTheTypingWithoutTakingTheKeyboard) {
    EXPECT_TRUE(shown("hv-toggle-list"));
    type("alpha #wo");
    ASSERT_TRUE(shown("hv-search-suggest"));
    EXPECT_TRUE(shown("hv-search-suggest-0"));
    EXPECT_TRUE(shown("hv-search-suggest-1"));
    EXPECT_TRUE(search_line()->hasFocus());
    EXPECT_TRUE(shown("hv-search-clear"));

    // Typing reaches the box while the menu shows, and moves the search on.
    const std::uint64_t generation = search().generation;
    type("r");
    EXPECT_EQ(search().text, "alpha #wor");
    EXPECT_GT(search().generation, generation);

    // A row's click rewrites the word, the box keeps the keys, and the search does not move on.
    const std::uint64_t typed = search().generation;
    click("hv-search-suggest-0");
    // The click replaces "#wor" with the tag and a space and leaves "alpha" alone.
    EXPECT_EQ(search_line()->text(), "alpha #Work ");
    EXPECT_EQ(search().generation, typed);
    EXPECT_TRUE(search_line()->hasFocus());
    EXPECT_FALSE(shown("hv-search-suggest"));

    // A click on the list while the menu shows only closes the menu.
    type("#wo");
    ASSERT_TRUE(shown("hv-search-suggest"));
    QWidget* list = element("hv-list-panel");
    ASSERT_NE(list, nullptr);
    // Copied before the click, to prove afterwards that the click did not reach the list below.
    const std::optional<std::string> selected = m_main->list().state().selected_id;
    QWidget* hit = click_at(list->mapTo(m_window, QPoint(100, 200)));
    EXPECT_EQ(hit, element("hv-search-suggest-catcher"));
    EXPECT_TRUE(search().suggest_dismissed);
    EXPECT_FALSE(shown("hv-search-suggest"));
    EXPECT_EQ(m_main->list().state().selected_id, selected);
}

TEST_F(ToolbarMainWindowTest, KeysMoveTheHighlightThenEscapeClosesClearsAndLeaves) {
    type("#");
    ASSERT_TRUE(shown("hv-search-suggest"));
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    // Three presses of Down end on index 2, the third row.
    EXPECT_EQ(search().suggest_index, 2u);
    // With Shift held, Up must still move the highlight and not act as a text selection key.
    key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(search().suggest_index, 1u);
    EXPECT_TRUE(element("hv-search-suggest-1")->property("current").toBool());

    // Escape undoes one layer per press: the first closes the menu and keeps "#", the second
    // empties the box and keeps the focus, the third gives the focus to the shell.
    key(Qt::Key_Escape);
    EXPECT_FALSE(shown("hv-search-suggest"));
    EXPECT_EQ(search().text, "#");
    key(Qt::Key_Escape);
    EXPECT_EQ(search_line()->text(), "");
    EXPECT_TRUE(search_line()->hasFocus());
    key(Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), element("hv-shell"));

    // Enter without completions commits: the root takes the keys.
    type("   ");
    // Three spaces are a text without completions, so Return has no row to take and leaves the
    // text as typed.
    key(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), element("hv-shell"));
    EXPECT_EQ(search().text, "   ");
}

TEST_F(ToolbarMainWindowTest, ANarrowSearchBoxCutsItsHintAndShowsTheWholeOnHover) {
    const QString whole = QString::fromStdString(search().placeholder);
    ASSERT_FALSE(whole.isEmpty());
    QWidget* box = element("hv-search-box");
    ASSERT_NE(box, nullptr);
    struct Case {
        int width;
        bool cut;
    };
    // Narrowed as a crowded toolbar narrows it, then given its room back.
    for (const Case c : {Case{120, true}, Case{300, false}}) {
        box->setFixedWidth(c.width);
        settle();
        const QString shown = search_line()->placeholderText();
        // Leaves 4 px for the line edit's own inner margins, 2 at each side: a contents width of
        // 90 gives the hint 86.
        const int room = search_line()->contentsRect().width() - 4;
        EXPECT_LE(search_line()->fontMetrics().horizontalAdvance(shown), room) << c.width;
        // U+2026 is the ellipsis that ends a cut hint. The tool tip carries the whole text in that
        // case and is empty when the hint fits.
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.cut) << shown.toStdString();
        EXPECT_EQ(search_line()->toolTip(), c.cut ? whole : QString()) << c.width;
    }
    type("bud");
    EXPECT_EQ(search_line()->text(), "bud") << "a typed text is the user's, never cut";
}

TEST_F(ToolbarMainWindowTest, TheWarningsPopoverOpensAtItsTriggerAndCounts) {
    EXPECT_FALSE(shown("hv-warn-trigger"));
    // Written straight into the state, which redraws nothing by itself; notify() makes the window
    // pick it up.
    set_up(m_main->live()).llm_key_missing = true;
    m_main->notify();
    settle();
    ASSERT_TRUE(shown("hv-warn-trigger"));
    EXPECT_EQ(element<kit::Badge>("hv-warn-count")->text(), "1");
    click("hv-warn-trigger");
    EXPECT_TRUE(m_main->warnings().popover_open());
    ASSERT_TRUE(shown("hv-warn-pop"));
    QWidget* trigger = element("hv-warn-trigger");
    const QRect anchor(trigger->mapTo(m_window, QPoint(0, 0)), trigger->size());
    const QRect panel(element("hv-warn-pop")->mapTo(m_window, QPoint(0, 0)), element("hv-warn-pop")->size());
    EXPECT_GE(panel.top(), anchor.bottom()) << "below its trigger";
    // Together with the next check this asks for horizontal overlap. For a trigger from 900 to
    // 930, a panel from 700 to 950 passes and one from 940 to 1200 fails.
    EXPECT_LE(panel.left(), anchor.right());
    EXPECT_GE(panel.right(), anchor.left());
    EXPECT_TRUE(shown("hv-warn-x-api-key"));

    // A point in the window's lower left, away from the popover, so the click counts as one
    // outside it.
    click_at(QPoint(20, 600));
    EXPECT_FALSE(m_main->warnings().popover_open());
    EXPECT_FALSE(shown("hv-warn-pop"));
}

TEST_F(ToolbarMainWindowTest, AMeetingStartsFromTheMenuAndTheRecordingControlsDriveIt) {
    ASSERT_TRUE(shown("hv-new-session"));
    click("hv-new-session");
    ASSERT_TRUE(shown("hv-new-menu"));
    EXPECT_TRUE(shown("hv-new-record-only"));
    EXPECT_TRUE(shown("hv-new-face-to-face"));
    click("hv-new-translate");
    // Listening alone is not enough: the wait also lasts until both of the meeting's peers exist
    // in the rig.
    ASSERT_TRUE(pump_until([&] { return m_main->live().state().listening && m_rig.peers.size() == 2; }));
    settle();
    EXPECT_FALSE(shown("hv-new-menu"));
    EXPECT_EQ(m_main->live().config().mode, SessionMode::Translate);
    EXPECT_FALSE(shown("hv-new-session"));
    ASSERT_TRUE(shown("hv-rec-status"));
    EXPECT_TRUE(shown("hv-rec-mute"));
    EXPECT_FALSE(shown("hv-rec-skip-tts"));

    // The level bars follow the microphone every frame, also on the frames between the window's redraws.
    auto* bars = find_element<QWidget>(*m_window, "hv-rec-status")->findChild<EqBars*>();
    ASSERT_NE(bars, nullptr);
    // Steps past a tick that would redraw the whole window, so the tick under test falls between
    // redraws. With a redraw every 4 ticks and a count of 7, the extra tick makes 8 and the tested
    // one is the 9th.
    if ((m_main->tick().state().tick_count + 1) % windows::main::kWindowRedrawTicks == 0) {
        m_main->tick().fast_tick();
        settle();
    }
    // Set without notify(), so the tick is what has to carry the level to the bars.
    set_up(m_main->live()).mic_level = 1.0F;
    m_main->tick().fast_tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(bars->heights(), windows::main::eq_bar_heights(1.0F));

    click("hv-rec-pause");
    EXPECT_TRUE(m_main->live().state().paused);
    EXPECT_FALSE(shown("hv-rec-mute"));
    click("hv-rec-pause");
    EXPECT_FALSE(m_main->live().state().paused);

    click("hv-rec-mute");
    EXPECT_TRUE(m_main->live().state().record_mic_muted);
    click("hv-mic-source-trigger");
    ASSERT_TRUE(shown("hv-mic-source-pop"));
    // The device list arrives some time after the popover opens; has_value() tells a list not yet
    // read from an empty one.
    ASSERT_TRUE(pump_until([&] { return m_main->toolbar().state().input_devices.has_value(); }));
    settle();
    ASSERT_TRUE(shown("hv-mic-src-auto"));
    click("hv-mic-src-auto");
    EXPECT_FALSE(shown("hv-mic-source-pop"));
    EXPECT_FALSE(m_main->toolbar().state().mic_source_open);
    // The automatic choice is kept as no device at all, not as a device name.
    EXPECT_FALSE(global_services::get().prefs->prefs().input_device.has_value());

    click("hv-rec-end");
    // Listening stops at once, while the end work goes on; the New meeting button is checked after
    // that work is over.
    EXPECT_FALSE(m_main->live().state().listening);
    ASSERT_TRUE(pump_until([&] { return !m_main->live().end_work()->running(); }));
    settle();
    EXPECT_TRUE(shown("hv-new-session"));
}

TEST(ToolbarMainWindowShot, SavesTheToolbarIdleAndLiveOnTheTestXServer) {
    // A fatal failure inside a helper returns from the helper alone; this macro stops the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child_in_both_themes("ToolbarMainWindowChild.*", kToolbarShotOut, kLiveShot));
    // The helper is given the live file's name, so the idle picture is checked here. A missing
    // file loads as a null image of width 0 and fails.
    const QImage idle(QString::fromStdString((halvet::testing::binary_dir() / "main-window-shots").string()) + "/" +
                      kIdleShot);
    EXPECT_GE(idle.width(), 800);
}

class ToolbarMainWindowChild : public ToolbarMainWindowTest {};

TEST_F(ToolbarMainWindowChild, WritesTheShots) {
    const char* out = std::getenv(kToolbarShotOut);
    // An ordinary run of all tests reaches this one too and skips it, for want of the variable or
    // the xcb platform.
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of ToolbarMainWindowShot";
    }
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    set_up(m_main->live()).llm_key_missing = true;
    type("budget #wo");
    click("hv-new-session");
    ASSERT_TRUE(shown("hv-new-menu"));
    // Taken before the meeting starts, because the live toolbar replaces the New meeting button.
    // The menu left open here is then used to start the meeting.
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kIdleShot));

    click("hv-new-translate");
    ASSERT_TRUE(pump_until([&] { return m_main->live().state().listening && m_rig.peers.size() == 2; }));
    // Levels above zero make the meters stand higher than their silent shape in the picture.
    set_up(m_main->live()).input_level = 0.6F;
    set_up(m_main->live()).mic_level = 0.4F;
    m_main->notify();
    settle();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kLiveShot));
    ASSERT_NO_FATAL_FAILURE(testing::save_dark_screen_shot(out, kLiveShot));
}

}  // namespace
}  // namespace halvet::ui
