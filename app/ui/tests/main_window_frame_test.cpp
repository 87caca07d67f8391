// The main window's frame as start-up builds it: the rail filters with its counts and slides the list in, the
// assistant's handle drags its width and the release saves it, the settings window is raised or built again after a
// close, and the window's toasts show in its root. A child run on the test X server saves a screenshot of the frame
// (list, live view, assistant) for review.
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/search/search_controller.h"
#include "app/core/session_io/session_io_controller.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/testing/fake_session_list.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/frame/settings_opener.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/main/assistant/assistant_panel.h"
#include "app/ui/main/frame/main_window_view.h"
#include "app/ui/main/frame/rail_view.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/built_window_test.h"
#include "app/ui/tests/test_display.h"
#include "testing/test_paths.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

// Both halves of the screenshot test share these two names: the parent passes them to its helper,
// and the child reads its output folder from this variable and saves under that file name. Where
// the variable is unset, the child test skips.
constexpr const char* kFrameShotOut = "HALVET_FRAME_SHOT_OUT";
constexpr const char* kFrameShotFile = "main-window-frame.png";

// The date is the same for all records; the pin and the tags vary, because the rail's Pinned and
// Untagged counts come from them.
PersistedSession record(std::string id, std::string title, bool pinned, std::vector<std::string> tags) {
    PersistedSession made;
    made.id = std::move(id);
    made.title = std::move(title);
    made.date = "2026-12-14";
    made.pinned = pinned;
    made.tags = std::move(tags);
    return made;
}

// Builds on the base window fixture: before_open puts a counting preferences store and a hidden
// settings window into the global services, then SetUp lists three records and selects the pinned
// one. Tests change controller state directly, so they call notify or drive_slide and run the
// event loop before reading widgets.
class MainWindowFrameTest : public testing::BuiltWindowTest {
protected:
    // Preferences in the data folder, counted saves and a settings window, before the window is built.
    void before_open() override {
        preferences::configure({.files = {.env = app_paths::Environment{
                                              .variable =
                                                  [dir = m_data.path().toStdString()](std::string_view name) {
                                                      // Any other variable reads as unset, so the
                                                      // environment of whoever runs the tests cannot leak
                                                      // in. The folder is captured by value and stays
                                                      // valid after before_open returns.
                                                      return name == "XDG_DATA_HOME" ? std::optional<std::string>(dir)
                                                                                     : std::nullopt;
                                                  },
                                              .user_db_home = [] { return std::optional<std::string>(); },
                                          }},
                                .detect_locale = [] { return i18n::UiLocale::EnUs; }});
        // Must follow configure, which points the load at the test's data folder.
        AppPreferences stored = preferences::load();
        stored.has_completed_tour_v2 = true;  // the frame, not the tour
        auto prefs = std::make_shared<PreferencesStore>(
            std::move(stored), PreferencesStore::Options{.save = [this](const AppPreferences& p) {
                // Counts the save and still writes it to disk, so the drag test can check both how
                // often a save happened and what was stored. The hook captures the fixture, so the
                // store must not save after the fixture is gone.
                ++m_saves;
                return preferences::save(p);
            }});
        auto settings = m_host.open_settings_window(global_services::get());
        ASSERT_TRUE(settings.has_value());
        entity::globals::update<GlobalServices>([&](GlobalServices& s) {
            s.prefs = prefs;
            s.settings_window = *settings;
        });
    }

    void SetUp() override {
        // A failed ASSERT returns from its own function and no further, so without this wrapper a
        // failed base set-up would carry on into the m_root dereference below.
        ASSERT_NO_FATAL_FAILURE(BuiltWindowTest::SetUp());
        m_view = dynamic_cast<MainWindowView*>(m_root->content());
        ASSERT_NE(m_view, nullptr);
        // These records give the rail its numbers: three in all, one pinned ("3") and two without
        // tags ("3" and "1").
        halvet::testing::list_saved(m_main->list(),
                                    {record("3", "Budget review", true, {}), record("2", "Hiring", false, {"Work"}),
                                     record("1", "Standup", false, {})});
        m_main->list().mark_selected("3");
        m_main->sessions().viewed = Session{.id = "3", .title = "Budget review"};  // the selected row is shown
        // The viewed session was assigned straight into the state, so the observers have to be
        // told by hand; the event loop then runs whatever refresh that posts.
        m_main->notify();
        QApplication::processEvents();
    }

    void TearDown() override {
        // Set-up may have failed before the services existed, hence try_get. A test that closed
        // the settings leaves a null pointer here, and deleting null does nothing.
        if (auto* services = global_services::try_get()) {
            delete services->settings_window.data();
        }
        BuiltWindowTest::TearDown();
        // Comes after the base's tear-down, so that anything saved or loaded on the way down still
        // uses the test's folder and the next test does not inherit it.
        preferences::configure({});
    }

    template <typename T = QWidget>
    T* element(std::string_view id) const {
        return find_element<T>(*m_window, id);
    }
    kit::IconButton* rail_button(std::string_view id) const { return element<kit::IconButton>(id); }
    // The tooltip sits on a wrapper named after the button, e.g. "hv-rail-all-tip", not on the
    // button itself. A missing wrapper gives an empty string, so the comparison fails instead of
    // crashing.
    QString tip(std::string_view id) const {
        auto* wrapper = element(std::string(id) + "-tip");
        return wrapper != nullptr ? wrapper->toolTip() : QString();
    }
    // Runs the slide to its end on the window's clock.
    void finish_slide() {
        QApplication::processEvents();
        // One frame more than the slide's length, so that a tick falls at or past the end. Events
        // run before this to let pending work start the slide, and after it to apply the final
        // layout.
        m_clock.advance(windows::main::kSlideMs + windows::main::kSlideFrameMs);
        QApplication::processEvents();
    }
    // Sets the panel flags itself rather than clicking, and returns with the slide finished: the
    // list hidden, the assistant open.
    void open_assistant() {
        auto& panels = m_main->frame().panels();
        // Has to be copied before the next line clears list_shown, or the remembered value would
        // be false whatever the list was doing.
        panels.list_shown_before_assistant = panels.list_shown;
        panels.list_shown = false;
        panels.assistant_shown = true;
        m_main->frame().drive_slide();
        finish_slide();
    }
    std::vector<std::string> toasts() const { return testing::toast_texts(*m_root); }
    static QWidget* settings_window() { return qobject_cast<QWidget*>(global_services::get().settings_window.data()); }
    // Needs an open settings window, as the pointer is not checked. The deferred deletes are sent
    // explicitly because processEvents alone does not carry them out here, and the window would
    // linger after its close.
    static void close_settings() {
        settings_window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    MainWindowView* m_view = nullptr;
    // Raised by the save hook from before_open; the drag test expects it to stay at 0 until the
    // mouse is released.
    int m_saves = 0;
};

TEST_F(MainWindowFrameTest, TheRailFiltersWithCountsAndSlidesTheListIn) {
    EXPECT_EQ(tip("hv-rail-all"), "All · 3");
    EXPECT_EQ(tip("hv-rail-pinned"), "Pinned · 1");
    // No record is starred, and a zero count is left off the tip. All is the exception: with an
    // empty list it reads "All · 0".
    EXPECT_EQ(tip("hv-rail-favorite"), "Starred");
    EXPECT_EQ(tip("hv-rail-calendar"), "Calendar");
    EXPECT_EQ(tip("hv-rail-untagged"), "Untagged · 2");
    EXPECT_EQ(tip("hv-rail-settings"), "Settings");
    EXPECT_TRUE(rail_button("hv-rail-all")->isChecked());
    ASSERT_NE(element("hv-rail-separator"), nullptr);
    EXPECT_EQ(element("hv-rail-separator")->size(), QSize(24, 1));
    EXPECT_EQ(element("hv-list-clip")->width(), 344);

    open_assistant();
    EXPECT_FALSE(element("hv-list-clip")->isVisible());
    EXPECT_EQ(element("hv-asst-clip")->width(), 372);
    QTest::mouseClick(rail_button("hv-rail-pinned"), Qt::LeftButton);
    // The filter and the panel flag change with the click itself; the widths are checked after
    // finish_slide, since they follow the animation.
    EXPECT_EQ(m_main->list().state().rail_filter, RailFilter::Pinned);
    EXPECT_FALSE(m_main->frame().panels().assistant_shown);
    finish_slide();
    EXPECT_EQ(element("hv-list-clip")->width(), 344);
    EXPECT_FALSE(element("hv-asst-clip")->isVisible());
    EXPECT_TRUE(rail_button("hv-rail-pinned")->isChecked());
    EXPECT_FALSE(rail_button("hv-rail-all")->isChecked());

    QTest::mouseClick(rail_button("hv-rail-calendar"), Qt::LeftButton);
    EXPECT_EQ(m_main->list().state().rail_filter, RailFilter::Calendar);

    // A search: All is not selected though its filter is; its click ends the search.
    QTest::mouseClick(rail_button("hv-rail-all"), Qt::LeftButton);
    m_main->search().on_search_edited("budget");
    QApplication::processEvents();
    EXPECT_EQ(m_main->list().state().rail_filter, RailFilter::All);
    EXPECT_FALSE(rail_button("hv-rail-all")->isChecked());
    QTest::mouseClick(rail_button("hv-rail-all"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(m_main->search().state().text, "");
    EXPECT_TRUE(rail_button("hv-rail-all")->isChecked());
    // Clicking the selected item again keeps it selected.
    QTest::mouseClick(rail_button("hv-rail-all"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(rail_button("hv-rail-all")->isChecked());
}

// The assistant's panel is built when it first opens, shown at once with its composer, and kept when it closes.
TEST_F(MainWindowFrameTest, TheAssistantPanelIsBuiltWhenFirstOpenedAndKept) {
    EXPECT_EQ(m_view->findChild<AssistantPanel*>(), nullptr);
    open_assistant();
    auto* panel = m_view->findChild<AssistantPanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_NE(panel->findChild<QWidget*>("hv-chat-input"), nullptr);

    auto& panels = m_main->frame().panels();
    panels.assistant_shown = false;
    m_main->frame().drive_slide();
    finish_slide();
    EXPECT_FALSE(panel->isVisible());
    open_assistant();
    // Comparing the whole list with the one known pointer proves two things: the panel is the same
    // object, and no second one was built beside it.
    EXPECT_EQ(m_view->findChildren<AssistantPanel*>(), QList<AssistantPanel*>{panel});
    EXPECT_TRUE(panel->isVisible());
}

// The live and full-record pages are hidden at launch: each is built when the centre first shows it, and kept.
TEST_F(MainWindowFrameTest, TheLiveAndFullRecordPagesAreBuiltWhenFirstShownAndKept) {
    SessionListController& list = m_main->list();
    // One row per page: how to switch it on and off, and the slots it fills. The live page has two
    // slots, its body and its header; the full record has one.
    const struct {
        const char* name;
        std::function<void(bool)> show;
        std::vector<std::string_view> slot_ids;
    } pages[] = {
        {"live",
         [&](bool on) {
             set_up(m_main->live()).listening = on;
             if (on) {
                 // The live page needs a selected row as well as the listening flag. front() is
                 // unchecked and relies on the records SetUp listed.
                 list.mark_selected(list.state().session_rows.front().id);
             } else {
                 list.clear_selection();
             }
         },
         {"hv-centre-live", "hv-centre-live-header"}},
        {"full record",
         [&](bool on) {
             if (on) {
                 m_main->full_record().open_full_record();
             } else {
                 m_main->full_record().close_full_record();
             }
         },
         {"hv-centre-full-record"}},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        // Looks at direct children alone, so a slot holding a built page counts as one widget
        // however much that page contains.
        const auto contents = [&] {
            QList<QWidget*> widgets;
            for (std::string_view id : page.slot_ids) {
                widgets += element(id)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            }
            return widgets;
        };
        const auto switch_to = [&](bool on) {
            page.show(on);
            m_main->notify();
            QApplication::processEvents();
        };
        EXPECT_TRUE(contents().isEmpty()) << "built while hidden";
        switch_to(true);
        const QList<QWidget*> first = contents();
        // Two widgets for the live page, one for the full record. This is an ASSERT because with
        // an empty list the loop below and the later comparison would pass without testing
        // anything.
        ASSERT_EQ(first.size(), static_cast<qsizetype>(page.slot_ids.size()));
        for (QWidget* widget : first) {
            EXPECT_TRUE(widget->isVisible());
        }
        switch_to(false);
        EXPECT_EQ(m_view->layout_shown()->centre, windows::main::CentrePane::History);
        switch_to(true);
        // Compares pointers, so a page rebuilt with identical content would still fail.
        EXPECT_EQ(contents(), first) << "built again";
        // Leaves the page hidden, so the next row starts from the history view.
        switch_to(false);
    }
}

TEST_F(MainWindowFrameTest, TheSettingsButtonTellsTheTourWhereItIs) {
    // Started by hand, because the fixture's preferences mark the tour as done.
    m_main->tour().start_tour();
    // The new height makes Qt lay the frame out again while the tour is running, so the bounds
    // read below belong to the current layout.
    m_window->resize(m_window->width(), m_window->height() + 40);
    QApplication::processEvents();
    const halvet::tour::TourBoundsMap& bounds = *m_main->tour().state()->bounds;
    ASSERT_TRUE(bounds.contains(halvet::tour::TourTarget::Settings));
    // The button's own bounds in the window (its size follows the style's density).
    const QWidget* button = rail_button("hv-rail-settings");
    const QPoint at = button->mapTo(m_window, QPoint(0, 0));
    EXPECT_EQ(bounds.at(halvet::tour::TourTarget::Settings),
              (halvet::tour::TourRect{static_cast<double>(at.x()), static_cast<double>(at.y()),
                                      static_cast<double>(button->width()), static_cast<double>(button->height())}));
}

TEST_F(MainWindowFrameTest, TheCentreShowsTheEmptyStateWithoutMeetings) {
    EXPECT_EQ(m_view->layout_shown()->centre, windows::main::CentrePane::History);
    SessionListController& list = m_main->list();
    halvet::testing::forget_records(list);
    while (!list.state().session_rows.empty()) {
        // A copy, not a reference: removing the row destroys the string it would refer to.
        const std::string id = list.state().session_rows.front().id;
        list.remove_row(id);
    }
    list.clear_selection();
    open_assistant();
    EXPECT_EQ(m_view->layout_shown()->centre, windows::main::CentrePane::Empty);
    EXPECT_TRUE(element("hv-centre-empty")->isVisible());
    EXPECT_EQ(tip("hv-rail-all"), "All · 0");
    EXPECT_EQ(tip("hv-rail-untagged"), "Untagged");
}

TEST_F(MainWindowFrameTest, DraggingTheHandleSetsTheAssistantWidthAndTheReleaseSavesItOnce) {
    open_assistant();
    QWidget* handle = element("hv-asst-resize");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(handle->isVisible());
    EXPECT_EQ(handle->width(), 6);
    EXPECT_EQ(handle->cursor().shape(), Qt::SplitHCursor);
    const int width = m_view->width();
    // Turns a distance from the view's right edge into the handle's own coordinates, which QTest
    // expects. It is worked out afresh for each move, because the handle shifts as the panel's
    // width changes.
    const auto at = [&](int from_right) { return handle->mapFrom(m_view, QPoint(width - from_right, 200)); };

    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(2, 200));
    QTest::mouseMove(handle, at(80));
    QApplication::processEvents();
    // The pointer is 80 pixels from the right edge, yet the width stops at 300, the lower limit.
    EXPECT_EQ(m_main->frame().state().assistant_drag_width, 300.0f);
    EXPECT_EQ(element("hv-asst-clip")->width(), 300);
    QTest::mouseMove(handle, at(900));
    QApplication::processEvents();
    // At 900 pixels from the edge the width stops at 600, the upper limit.
    EXPECT_EQ(m_main->frame().state().assistant_drag_width, 600.0f);
    EXPECT_EQ(element("hv-asst-clip")->width(), 600);
    EXPECT_EQ(m_saves, 0);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at(900));
    QApplication::processEvents();
    EXPECT_EQ(m_saves, 1);
    // Read from the store in memory and then from disk, so a release that updated just one of them
    // would fail.
    EXPECT_FLOAT_EQ(global_services::get().prefs->prefs().chat_panel_width, 600);
    EXPECT_FLOAT_EQ(preferences::load().chat_panel_width, 600);
    EXPECT_EQ(element("hv-asst-clip")->width(), 600);
}

TEST_F(MainWindowFrameTest, SettingsAreRaisedOnceAndBuiltAgainAfterAClose) {
    QWidget* first = settings_window();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isVisible()) << "start-up builds it hidden";
    QTest::mouseClick(rail_button("hv-rail-settings"), Qt::LeftButton);
    // The rail button and the direct call must both reach the window start-up built, not add
    // another.
    m_main->open_settings();
    EXPECT_EQ(settings_window(), first);
    EXPECT_TRUE(first->isVisible());

    close_settings();
    EXPECT_EQ(global_services::get().settings_window.data(), nullptr) << "a closed window is gone";
    m_main->open_settings();
    QWidget* second = settings_window();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->size(), QSize(1040, 760));
    // Centred on the 1920 x 1080 screen, give or take the frame the platform puts around it.
    EXPECT_LE((second->geometry().center() - QPoint(960, 540)).manhattanLength(), 4);
    m_main->open_settings();
    EXPECT_EQ(settings_window(), second);

    close_settings();
    m_main->open_settings_at(2);
    QWidget* third = settings_window();
    ASSERT_NE(third, nullptr);
    // Held by reference, so the checks after the second call see the same request updated in
    // place.
    const auto& request = windows::main::settings_page_request(*third);
    EXPECT_EQ(request.initial_page, 2);
    EXPECT_EQ(request.generation, 1U);
    m_main->open_settings_at(3);
    EXPECT_EQ(settings_window(), third);
    EXPECT_EQ(request.initial_page, 3);
    // The window stayed open, but the new request still raises the generation from 1 to 2.
    EXPECT_EQ(request.generation, 2U);
}

TEST_F(MainWindowFrameTest, TheWindowsToastsShowInTheRoot) {
    m_main->sessions().push_info_toast("Empty session — deleted automatically");
    m_main->session_io().import_session_from_path((m_data.path() + "/notes.txt").toStdString());
    QApplication::processEvents();
    const auto shown = toasts();
    // An ASSERT, as the checks below index both entries; the toasts come oldest first.
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_EQ(shown[0], "Empty session — deleted automatically");
    EXPECT_EQ(m_root->notifications().entries()[0].notification.tone, kit::Tone::Info);
    EXPECT_EQ(shown[1], i18n::tr("main.toast.import_wrong_file"));
    EXPECT_EQ(m_root->notifications().entries()[1].notification.tone, kit::Tone::Error);
}

TEST_F(MainWindowFrameTest, EveryIconTheRailAndTheKitNamesDraws) {
    for (const char* name : {"inbox", "flag", "star", "calendar", "circle-dashed", "list-todo", "settings", "x", "plus",
                             "play", "check", "pause", "globe", "search", "arrow-right", "chevron-down",
                             "chevron-right", "alert-triangle", "record-list"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(icons::ic(name, 16).pixmap(16, 16).toImage().isNull());
    }
    // Shows that an unknown name does yield a null icon, so the loop above is able to fail.
    EXPECT_TRUE(icons::ic("no-such-icon", 16).isNull());
}

TEST(MainWindowFrameShot, SavesTheFrameOnTheTestXServer) {
    // The filter must match the fixture name below; rename one without the other and the child run
    // finds no test to take the shot.
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child("MainWindowFrameChild.*", kFrameShotOut, kFrameShotFile));
}

// Adds nothing to its base; it exists to give the shot a suite name the parent's filter can pick
// out.
class MainWindowFrameChild : public MainWindowFrameTest {};

TEST_F(MainWindowFrameChild, WritesTheShot) {
    const char* out = std::getenv(kFrameShotOut);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of MainWindowFrameShot";
    }
    // In the application's theme, as start-up applies it.
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    // The rail clicked through, then a live meeting shown with the list and the assistant.
    for (const char* id : {"hv-rail-pinned", "hv-rail-untagged", "hv-rail-calendar", "hv-rail-all"}) {
        QTest::mouseClick(rail_button(id), Qt::LeftButton);
        finish_slide();
    }
    SessionListItem live;
    live.id = "4";
    live.title = "Live meeting";
    live.live = true;
    // The row has to be in the list before it is selected, and together with the listening flag it
    // brings up the live centre.
    m_main->list().put_live_row(live);
    m_main->list().mark_selected("4");
    set_up(m_main->live()).listening = true;
    auto& panels = m_main->frame().panels();
    // Both panels are switched on here, unlike in open_assistant, which hides the list.
    panels.list_shown = true;
    panels.assistant_shown = true;
    m_main->frame().drive_slide();
    finish_slide();
    EXPECT_EQ(m_view->layout_shown()->centre, windows::main::CentrePane::Live);
    EXPECT_EQ(m_main->list().state().rail_filter, RailFilter::All);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(testing::expect_readable_windows(kFrameShotFile));
    // save returns false when the image cannot be written, for instance to a missing folder, and
    // that fails the child run.
    ASSERT_TRUE(m_window->grab().save(QString::fromUtf8(out) + "/" + kFrameShotFile));
    // The flag was set by hand with no recording behind it, so it is cleared before tear-down.
    set_up(m_main->live()).listening = false;
}

}  // namespace
}  // namespace halvet::ui
