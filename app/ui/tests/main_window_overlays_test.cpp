// The main window as start-up builds it, on a real data folder: its error and idle-end dialogs drawn inside it, its own
// actions dispatched through the action registry, its plain keys and files dropped on it. A child run on the test X
// server saves a screenshot of the error dialog for review.
#include "app/core/i18n/i18n.h"
#include "app/core/live/engine_gate.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/search/search_controller.h"
#include "app/core/session_io/bundle_writer.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/store/db.h"
#include "app/core/store/deletion.h"
#include "app/core/store/sessions.h"
#include "app/core/testing/recorded_recording_guards.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/frame/settings_opener.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main/window_context.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/window_commands.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/dialog.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/main/file_drop.h"
#include "app/ui/main/frame/main_window_view.h"
#include "app/ui/main/overlay/overlay_host.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"

#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

namespace fs = std::filesystem;
namespace action = menus::action;

// Opens the main window over three stored meetings and follows errors, idle deadlines, actions,
// keys and dropped files to their effect on the controllers and widgets. A test prepares stored
// data or themes first, then calls open_window(), and only then uses the window pointers which
// that call fills. A change to live state needs a notification and a drained event queue before
// the dialogs show it. Guard calls end in a recorder, so tests can read which sign-in or new
// meeting was asked for. Slides and ticks advance only with the manual clock.
constexpr const char* kOverlayShotOut = "HALVET_OVERLAY_SHOT_OUT";
constexpr const char* kOverlayShotFile = "main-window-error-dialog.png";

// The ids keep the order of the dialog's buttons, so comparing the result also checks their order
// and that no extra button is left.
std::vector<std::string> button_ids(const kit::Dialog& dialog) {
    std::vector<std::string> ids;
    for (const kit::Button* button : dialog.buttons()) {
        ids.push_back(button->objectName().toStdString());
    }
    return ids;
}

std::vector<std::string> button_labels(const kit::Dialog& dialog) {
    std::vector<std::string> labels;
    for (const kit::Button* button : dialog.buttons()) {
        labels.push_back(button->text().toStdString());
    }
    return labels;
}

// The text has to match a label in full, which pins the seconds in the idle message as well as its
// wording.
bool shows_text(const kit::Dialog& dialog, const QString& text) {
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text() == text) {
            return true;
        }
    }
    return false;
}

// Owns the temporary data folder, the fake screen, the clock and the host. The window is not
// opened in SetUp, which leaves a test room to add or delete stored meetings and to apply a theme
// first.
class OverlaysInTheMainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        testing::set_up_main_window_ground(m_data.path());
        testing::use_prefs_with_tour_done();
        auto settings = m_host.open_settings_window(global_services::get());
        ASSERT_TRUE(settings.has_value());
        // The error dialog's buttons pass their page request to this settings window, so it has to
        // be registered before any of them is clicked.
        entity::globals::update<GlobalServices>([&](GlobalServices& s) { s.settings_window = *settings; });
        for (const char* title : {"Standup", "Hiring", "Budget review"}) {
            PersistedSession record;
            record.title = title;
            record.date = "2026-03-08";
            // The counter is raised before each insert, giving creation times 101, 102 and 103, so
            // no two meetings share one. Tests that add a meeting continue from the same counter.
            ASSERT_TRUE(db::insert_session(record, ++m_created).has_value());
        }
    }

    void TearDown() override {
        // Setup can stop before the services exist, hence the lookup that may return nothing. The
        // settings window is deleted while the ground it was opened on is still there.
        if (auto* services = global_services::try_get()) {
            delete services->settings_window.data();
        }
        testing::tear_down_main_window_ground();
    }

    // Its assertions end only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    // Otherwise a test would go on with null pointers.
    void open_window() {
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        m_root = qobject_cast<kit::RootView*>(m_window->centralWidget());
        ASSERT_NE(m_main, nullptr);
        ASSERT_NE(m_root, nullptr);
        m_shell = dynamic_cast<MainWindowView*>(m_root->content());
        ASSERT_NE(m_shell, nullptr);
        m_overlays = dynamic_cast<OverlayHost*>(find_element<QWidget>(*m_window, "hv-overlays"));
        ASSERT_NE(m_overlays, nullptr);
        // From here on the window's commands report to the recorder. It is swapped in before the
        // first settle, so nothing handled later reaches the previous guards.
        m_main->commands().set_recording_guards(m_guards);
        settle();
    }

    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
    }
    void show_error(EngineError error) {
        set_up(m_main->live()).current_error = std::move(error);
        m_main->notify();
        settle();
    }
    void dispatch(std::string_view name) {
        // Success means only that the registry found and ran the action. An action refused by its
        // own guard passes here too, so tests check the effect separately.
        ASSERT_TRUE(action_registry().dispatch(name, m_shell).has_value()) << name;
        settle();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
        // The key goes straight to the root view, whichever widget has the focus. Tests that
        // depend on a dialog taking the keys send them to that dialog instead.
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), repeat);
        QApplication::sendEvent(m_root, &event);
        settle();
    }
    void click(kit::Dialog& dialog, std::string_view id) {
        // The search is limited to the given dialog, so a button of another dialog cannot be
        // clicked by mistake.
        auto* button = find_element<kit::Button>(dialog, id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
        settle();
    }
    // Runs the panels' slide to its end on the window's clock.
    void finish_slide() {
        settle();
        // The time covers the whole slide and one more frame, so the final step runs. The settle
        // before it lets a slide that was just requested begin, and the one after it applies the
        // result.
        m_clock.advance(windows::main::kSlideMs + windows::main::kSlideFrameMs);
        settle();
    }
    // The widget a click at the centre of `widget` reaches.
    QWidget* top_widget_over(const QWidget& widget) const {
        // childAt() returns the topmost visible child at that point. When a dim or another dialog
        // covers the widget, that cover is returned instead of the widget.
        return m_window->childAt(widget.mapTo(m_window, widget.rect().center()));
    }
    static std::uint8_t settings_page() {
        // Reads the page last requested from the settings window. It keeps its value between
        // clicks, so a test has to reset it before expecting a new one.
        return windows::main::settings_page_request(*global_services::get().settings_window).initial_page;
    }

    // Members are destroyed in reverse order. The folder comes first so that it outlives the rest,
    // and the screens and clock stand before the host, which is built from them.
    QTemporaryDir m_data;
    std::int64_t m_created = 100;
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    entity::ManualUiClock m_clock;
    testing::ManualClockHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens, m_clock};
    // The pointer is shared with the window's commands, and the test keeps its own copy to read
    // the recorded calls.
    std::shared_ptr<halvet::testing::RecordedRecordingGuards> m_guards =
        std::make_shared<halvet::testing::RecordedRecordingGuards>();
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
    kit::RootView* m_root = nullptr;
    MainWindowView* m_shell = nullptr;
    OverlayHost* m_overlays = nullptr;
};

TEST_F(OverlaysInTheMainWindowTest, ErrorDialogShowsEachErrorAndEachButtonClearsItFirst) {
    ASSERT_NO_FATAL_FAILURE(open_window());
    struct Case {
        std::string name;
        EngineError error;
        QString body;
        std::vector<std::string> labels;
        std::string pressed;
        // No value means the button requests no settings page, so the request must still hold the
        // 0 set before the case.
        std::optional<std::uint8_t> page;
        std::vector<std::string> guard_calls;
    };
    const std::vector<Case> cases = {
        {"missing OpenAI key",
         *credential_error(CredentialStatus::OpenAiKeyMissing),
         "OpenAI API Key isn't configured yet — save it in Settings first.",
         {"Got it", "Settings"},
         "hv-err-settings",
         2,
         {}},
        {"sign-in blocker",
         *credential_error(CredentialStatus::SignInRequired),
         "Sign in to Sorvi Lab first, or switch to your own API Key.",
         {"Got it", "Sign in", "Use your own API Key"},
         "hv-err-login",
         std::nullopt,
         {"sign in"}},
        {"sign-in blocker, own key",
         *credential_error(CredentialStatus::SignInRequired),
         "Sign in to Sorvi Lab first, or switch to your own API Key.",
         {"Got it", "Sign in", "Use your own API Key"},
         "hv-err-byo",
         2,
         {}},
        {"virtual microphone",
         EngineError::from_message("BlackHole 2ch not found"),
         "BlackHole 2ch not found",
         {"Got it", "Settings"},
         "hv-err-settings",
         4,
         {}},
        {"no page",
         EngineError::from_message("disk exploded"),
         "disk exploded",
         {"Got it"},
         "hv-err-ok",
         std::nullopt,
         {}},
    };
    // The same dialog object serves all the cases, so one reference is enough. It also means that
    // buttons of an earlier error have to be replaced when the next one is shown.
    kit::Dialog& dialog = *m_overlays->error_dialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the recorded calls and the page request outlast a case. Without these resets, a
        // button that did nothing could pass on the result of the one before.
        m_guards->calls.clear();
        windows::main::settings_page_request(*global_services::get().settings_window).initial_page = 0;
        show_error(c.error);
        ASSERT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.windowTitle(), "Something went wrong");
        EXPECT_TRUE(shows_text(dialog, c.body));
        EXPECT_EQ(button_labels(dialog), c.labels);
        click(dialog, c.pressed);
        // The error must leave the live state as well as the screen. If it stayed, the next
        // notification would have an error to show again.
        EXPECT_FALSE(m_main->live().state().current_error.has_value());
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(settings_page(), c.page.value_or(0));
        EXPECT_EQ(m_guards->calls, c.guard_calls);
    }
    // The last case has a single button. Finding only that one shows that the two or three buttons
    // of the earlier errors did not remain.
    EXPECT_EQ(button_ids(dialog), (std::vector<std::string>{"hv-err-ok"}));
}

TEST_F(OverlaysInTheMainWindowTest, IdleDialogCountsDownAndEscapeKeepsRecording) {
    ASSERT_NO_FATAL_FAILURE(open_window());
    kit::Dialog& dialog = *m_overlays->idle_dialog();
    LiveSessionState& live = set_up(m_main->live());
    // The extra 600 ms test the rounding: 30,600 ms left is shown as 30s, so the remaining time is
    // cut to whole seconds and not rounded up to 31.
    live.idle_deadline = m_main->context().clock.monotonic_ms() + 30'600;
    m_main->notify();
    settle();
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowTitle(), "Meeting seems to be over");
    EXPECT_TRUE(shows_text(dialog,
                           "No audio for a while — this recording will auto-end and save in 30s. Speak to "
                           "keep recording."));
    EXPECT_EQ(button_ids(dialog), (std::vector<std::string>{"hv-idle-end-now", "hv-idle-keep"}));

    // A deadline of 0 is no longer ahead of the clock. The text has to stop at 0s instead of
    // counting below zero.
    live.idle_deadline = 0;
    m_main->notify();
    settle();
    EXPECT_TRUE(shows_text(dialog,
                           "No audio for a while — this recording will auto-end and save in 0s. Speak to "
                           "keep recording."));

    QTest::keyClick(&dialog, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(live.idle_deadline.has_value());
    // Escape does what keeping the recording does: it removes the deadline and also marks the
    // prompt as answered.
    EXPECT_TRUE(live.idle_prompt_answered);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(OverlaysInTheMainWindowTest, TheErrorDialogStaysAboveTheIdleDialogAndTakesTheInput) {
    ASSERT_NO_FATAL_FAILURE(open_window());
    kit::Dialog& error = *m_overlays->error_dialog();
    kit::Dialog& idle = *m_overlays->idle_dialog();
    // The error first, then the idle deadline: the idle dialog still opens under it.
    show_error(EngineError::from_message("disk exploded"));
    set_up(m_main->live()).idle_deadline = m_main->context().clock.monotonic_ms() + 30'000;
    m_main->notify();
    settle();
    ASSERT_TRUE(error.isVisible() && idle.isVisible());
    // The focus may sit on the dialog itself or on a widget inside it, and isAncestorOf() is false
    // for the dialog itself, so both are tested.
    EXPECT_TRUE(error.isAncestorOf(QApplication::focusWidget()) || error.hasFocus());
    // The point lies at the centre of the idle dialog's own button. A widget of the error dialog
    // must be found there, so a click meant for the lower dialog cannot reach it.
    EXPECT_TRUE(error.isAncestorOf(top_widget_over(*find_element<QWidget>(idle, "hv-idle-keep"))));

    click(error, "hv-err-ok");
    EXPECT_TRUE(idle.isVisible());
    // Once the error is closed, the focus must pass to the idle dialog still open beneath it, or
    // its keys would have no receiver.
    EXPECT_TRUE(idle.isAncestorOf(QApplication::focusWidget()) || idle.hasFocus());

    // An error arriving over the idle dialog takes the input at once.
    show_error(EngineError::from_message("disk exploded"));
    EXPECT_TRUE(error.isAncestorOf(QApplication::focusWidget()) || error.hasFocus());
    EXPECT_TRUE(error.isAncestorOf(top_widget_over(*find_element<QWidget>(idle, "hv-idle-keep"))));
    click(error, "hv-err-ok");
    click(idle, "hv-idle-keep");
    // After both dialogs are answered in turn, keeping the recording must still clear the
    // deadline, even though an error covered the prompt twice.
    EXPECT_FALSE(m_main->live().state().idle_deadline.has_value());
}

// The dialogs are drawn inside the main window on a dim that takes the mouse and the plain keys; they open no window
// of their own, so a recording window that is not active stays so, and stays hidden to the caption window's verdict.
TEST_F(OverlaysInTheMainWindowTest, TheDialogsLieInsideTheWindowAndLeaveItsActiveStateAlone) {
    ASSERT_NO_FATAL_FAILURE(open_window());
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    settle();
    // The window must be inactive at the start, since the test shows that opening a dialog does
    // not activate it.
    ASSERT_FALSE(m_window->isActiveWindow());
    // Mostly off the screen while recording: judged hidden.
    m_window->move(1900, m_window->y());
    set_up(m_main->live()).listening = true;
    m_main->notify();
    settle();
    // Visibility is judged on the tick, so a move alone changes nothing. This tick produces the
    // hidden verdict that the rest of the test relies on.
    m_clock.advance(windows::main::kFastTickMs);
    ASSERT_FALSE(m_main->main_visible());

    set_up(m_main->live()).idle_deadline = m_main->context().clock.monotonic_ms() + 30'000;
    m_main->notify();
    settle();
    // A second tick judges the window again with the dialog open. Had the dialog changed the
    // window's standing, the verdict would turn here.
    m_clock.advance(windows::main::kFastTickMs);
    settle();
    kit::Dialog& idle = *m_overlays->idle_dialog();
    ASSERT_TRUE(idle.isVisible());
    // The dialog is not a window of its own, and its top-level window is the main one. Together
    // these prove that it is drawn inside.
    EXPECT_FALSE(idle.isWindow());
    EXPECT_EQ(idle.window(), m_window);
    EXPECT_FALSE(m_window->isActiveWindow());
    EXPECT_FALSE(m_main->main_visible()) << "the caption window must stay for its Keep recording";

    // Clicks, scrolls and keys meant for the window below end on the dim.
    QWidget* new_meeting = find_element<QWidget>(*m_window, "hv-new-session");
    ASSERT_NE(new_meeting, nullptr);
    QWidget* layer = find_element<QWidget>(*m_window, "hv-idle-layer");
    ASSERT_NE(layer, nullptr);
    // The comparison is with the layer itself, so the dim lies directly above the button and
    // receives a click aimed at it.
    EXPECT_EQ(top_widget_over(*new_meeting), layer);
    // A meeting has to be selected first. With no selection, Delete would ask nothing anyway and
    // the check below would prove nothing.
    m_main->list().select_row(list::visible_order(m_main->list().visible_buckets()).front());
    settle();
    QTest::keyClick(&idle, Qt::Key_Delete);
    settle();
    EXPECT_FALSE(m_main->meetings().state().dialog.has_value());
    EXPECT_TRUE(idle.isVisible());
}

TEST_F(OverlaysInTheMainWindowTest, ActionsThroughTheRegistryTestTheirGuards) {
    ASSERT_NO_FATAL_FAILURE(open_window());
    // The tour runs: a new meeting is refused, a replay restarts it.
    m_main->tour().start_tour();
    // The step is moved past the first one so that a replay becomes visible as a return to
    // Welcome.
    set_up(m_main->tour()).step = halvet::tour::TourStep::Language;
    dispatch(action::kNewRecordOnly);
    dispatch(action::kReplayTour);
    // The refused meeting left no call, and the recorder does receive one for the next meeting
    // after the tour ends. So the empty list means a refusal and not a recorder that is out of the
    // path.
    EXPECT_TRUE(m_guards->calls.empty());
    EXPECT_EQ(m_main->tour().step(), halvet::tour::TourStep::Welcome);
    m_main->tour().finish_tour();
    dispatch(action::kNewPresenter);
    EXPECT_EQ(m_guards->calls, (std::vector<std::string>{"new Presenter"}));

    // A recording meeting is not started again.
    set_up(m_main->live()).listening = true;
    dispatch(action::kStartRecording);
    // Starting again during a recording must be ignored quietly, without an error for the user.
    EXPECT_FALSE(m_main->live().state().current_error.has_value());
    set_up(m_main->live()).listening = false;

    // Without a selection there is nothing to export or delete.
    m_main->list().clear_selection();
    dispatch(action::kExportMeeting);
    press(Qt::Key_Delete);
    EXPECT_FALSE(m_main->meetings().state().dialog.has_value());
    // Export would need a dialog to ask for a target, so the absence of an active modal widget
    // shows that it stopped before that.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The list hides; FocusSearch brings it back and the search box takes the focus once the list is in.
    dispatch(action::kToggleMeetingList);
    finish_slide();
    EXPECT_FALSE(m_main->frame().panels().list_shown);
    dispatch(action::kFocusSearch);
    // The list is still hidden at this point, so the request waits. It is cleared only after the
    // slide has ended and the search box can take the focus.
    EXPECT_TRUE(m_main->search().state().focus_requested);
    finish_slide();
    EXPECT_TRUE(m_main->frame().panels().list_shown);
    // A slide value of 1.0 means the list is fully in, not merely marked as shown while it still
    // moves.
    EXPECT_EQ(m_main->frame().panels().list_slide, 1.0f);
    EXPECT_FALSE(m_main->search().state().focus_requested);
    auto* search_input = find_element<QWidget>(*m_window, "hv-search-input");
    ASSERT_NE(search_input, nullptr);
    EXPECT_TRUE(search_input->isAncestorOf(QApplication::focusWidget()) || search_input->hasFocus());

    dispatch(action::kToggleAssistant);
    EXPECT_TRUE(m_main->frame().panels().assistant_shown);
    dispatch(action::kToggleAssistant);
    EXPECT_FALSE(m_main->frame().panels().assistant_shown);
    // Opening the assistant closes the list, so closing it must bring the list back.
    EXPECT_TRUE(m_main->frame().panels().list_shown);
}

TEST_F(OverlaysInTheMainWindowTest, ArrowsMoveTheSelectionOnlyWhileTheListShowsAndDeleteAsksOncePerPress) {
    ASSERT_NO_FATAL_FAILURE(open_window());
    const auto& list = m_main->list().state();
    // The order is read from the list and not assumed from the inserts, so the test does not
    // depend on how meetings are sorted or grouped.
    const std::vector<std::string> shown = list::visible_order(m_main->list().visible_buckets());
    ASSERT_EQ(shown.size(), 3U);
    m_main->list().select_row(shown[0]);
    settle();
    press(Qt::Key_Down, Qt::ShiftModifier);
    // Down with Shift held is not the plain key, so the selection must stay where it was.
    EXPECT_EQ(list.selected_id, shown[0]);
    press(Qt::Key_Down);
    EXPECT_EQ(list.selected_id, shown[1]);
    press(Qt::Key_Up);
    EXPECT_EQ(list.selected_id, shown[0]);

    dispatch(action::kToggleMeetingList);
    finish_slide();
    press(Qt::Key_Down);
    // The selection stays on the first meeting, so arrow keys cannot move it out of the user's
    // sight while the list is hidden.
    EXPECT_EQ(list.selected_id, shown[0]);

    // A held Backspace: the first press asks, its repeats do not.
    press(Qt::Key_Backspace);
    ASSERT_TRUE(m_main->meetings().state().dialog.has_value());
    // The question is closed through the controller while the key still counts as held. With no
    // dialog in the way, only the repeat flag can keep the next two events from asking again.
    m_main->meetings().close_dialog();
    press(Qt::Key_Backspace, Qt::NoModifier, true);
    press(Qt::Key_Backspace, Qt::NoModifier, true);
    EXPECT_FALSE(m_main->meetings().state().dialog.has_value());

    // While the tour runs no key acts.
    m_main->tour().start_tour();
    press(Qt::Key_Delete);
    EXPECT_FALSE(m_main->meetings().state().dialog.has_value());
}

TEST(BundlePaths, LocalFilesWithTheBundleExtensionOnly) {
    const QList<QUrl> urls = {
        QUrl::fromLocalFile("/tmp/drop/a.halvet"), QUrl::fromLocalFile("/tmp/drop/b.HALVET"),
        QUrl::fromLocalFile("/tmp/drop/c.txt"),    QUrl::fromLocalFile("/tmp/drop/.halvet"),
        QUrl::fromLocalFile("/tmp/drop/x/.."),     QUrl::fromEncoded("file:///tmp/drop/e.halv%FFet"),
        QUrl("http://example.test/f.halvet"),      QUrl::fromLocalFile("/tmp/drop/g.v2.halvet"),
    };
    // The match is exact in case, so "b.HALVET" is left out, and ".halvet" is a name without an
    // extension. In "g.v2.halvet" only the last part counts. The web address and the name with the
    // undecodable byte are dropped, and the order of the rest is kept.
    EXPECT_EQ(bundle_paths(urls), (std::vector<fs::path>{"/tmp/drop/a.halvet", "/tmp/drop/g.v2.halvet"}));
}

TEST_F(OverlaysInTheMainWindowTest, DroppedBundlesAreImportedAndOtherFilesIgnored) {
    // A meeting written out as a bundle and deleted; the other files carry bundles too, under names never imported.
    PersistedSession record;
    record.title = "Dropped meeting";
    record.date = "2026-03-09";
    auto id = db::insert_session(record, ++m_created);
    ASSERT_TRUE(id.has_value());
    const fs::path dir = m_data.path().toStdString();
    const fs::path bundle = dir / "a.halvet";
    ASSERT_TRUE(session_io::export_bundle(std::to_string(*id), bundle).has_value());
    // The original is deleted after the export, so a fourth row can only come from the import.
    ASSERT_TRUE(db::delete_session_with_audio_scope(std::to_string(*id), true).has_value());
    for (const char* other : {"b.HALVET", "c.txt"}) {
        // Both copies hold a valid bundle, so they can only be passed over because of their names,
        // not because reading them failed.
        fs::copy_file(bundle, dir / other);
    }
    ASSERT_NO_FATAL_FAILURE(open_window());
    const auto& list = m_main->list().state();
    // Pins the starting count, with the exported meeting already gone. The wait below would end at
    // once if it were still listed.
    ASSERT_EQ(list.session_rows.size(), 3U);

    // The drag events keep only a pointer to this data, so it has to outlive both of them.
    QMimeData mime;
    // The bundle comes last, after three entries to be ignored, so an import that gave up at the
    // first unsuitable one would fail.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "c.txt").string())),
                  QUrl::fromLocalFile(QString::fromStdString((dir / "b.HALVET").string())),
                  QUrl("http://example.test/a.halvet"), QUrl::fromLocalFile(QString::fromStdString(bundle.string()))});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window, &enter);
    // One usable file among the four is enough for the window to accept the drag; without that, a
    // real drag would never lead to a drop.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The import finishes some time after the drop, so the loop keeps the event loop running until
    // a fourth row appears. It gives up after 500 waits of 10 ms, about five seconds.
    for (int i = 0; i < 500 && list.session_rows.size() < 4; ++i) {
        QTest::qWait(10);
    }
    ASSERT_EQ(list.session_rows.size(), 4U);
    // The three files hold the same meeting, so a count of one shows that just one of them was
    // imported.
    EXPECT_EQ(std::ranges::count_if(list.session_rows, [](const auto& row) { return row.title == "Dropped meeting"; }),
              1);
    EXPECT_EQ(list.stored_sessions.size(), 4U);
}

TEST(OverlaysInTheMainWindowShot, SavesTheErrorDialogOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child("OverlaysInTheMainWindowChild.*", kOverlayShotOut, kOverlayShotFile));
}

// A separate suite name lets the parent test select this test alone by filter, while the whole
// fixture is reused.
class OverlaysInTheMainWindowChild : public OverlaysInTheMainWindowTest {};

TEST_F(OverlaysInTheMainWindowChild, WritesTheShot) {
    const char* out = std::getenv(kOverlayShotOut);
    // Skips unless the output variable is set and the platform is X11, so a normal run of the
    // suite writes no picture.
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of OverlaysInTheMainWindowShot";
    }
    // In the application's theme, as start-up applies it.
    m_host.load_all_themes();
    // The theme is applied before the window is opened, so the window is built in it from the
    // start.
    m_host.apply_theme(preferences::load());
    ASSERT_NO_FATAL_FAILURE(open_window());
    show_error(*credential_error(CredentialStatus::SignInRequired));
    // The shot reads the screen, so the window must be exposed first. The event pass after it
    // handles paints that are still waiting.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kOverlayShotFile));
}

}  // namespace
}  // namespace halvet::ui
