// The main window as start-up builds it: the Delete key, the meeting dialogs and toasts, and the occlusion watch.
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/shell/global_services.h"
#include "app/core/store/db.h"
#include "app/core/testing/fake_session_list.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main/occlusion_watch.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/dialog.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/built_window_test.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <algorithm>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

// Sends key and mouse events to the built main window, changes its live state, and reads the
// outcome from both the widgets and the controllers. Setup lists two meetings and selects "7", so
// a Delete key has something to ask about from the start. The press and recording helpers drain
// the event queue before they return, so a test can check the result on its next line. Timed
// behaviour moves only when a test advances the manual clock, which also counts how often the
// window was woken.
class BuiltMainWindowTest : public testing::BuiltWindowTest {
protected:
    // A running tour blocks the Delete key, so the preferences have to mark it done before the
    // window is built.
    void before_open() override { testing::use_prefs_with_tour_done(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BuiltWindowTest::SetUp());
        // The id "7" is well formed, while "x8" is refused as an invalid meeting id, which gives
        // the failure test a deletion that cannot succeed.
        halvet::testing::list_saved(m_main->list(), {record("7", "Budget review"), record("x8", "Broken id")});
        m_main->list().mark_selected("7");
        QApplication::processEvents();
    }

    void TearDown() override {
        // A test may end while still recording, as the occlusion test does, so the meeting is
        // ended before the base class takes the window down.
        set_recording(false);
        BuiltWindowTest::TearDown();
    }

    static PersistedSession record(std::string id, std::string title) {
        PersistedSession item;
        item.id = std::move(id);
        item.title = std::move(title);
        return item;
    }

    void press(QWidget* target, Qt::Key key, bool repeat = false) {
        target->setFocus();
        // The event is sent directly and handled before sendEvent returns, so it can live on the
        // stack. With repeat set it looks like the auto-repeat of a held key.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(target, &event);
        QApplication::processEvents();
    }

    // A meeting starts or ends as the live control reports it: its state changes and the window is notified.
    void set_recording(bool recording) {
        set_up(m_main->live()).listening = recording;
        m_main->notify();
        QApplication::processEvents();
    }

    std::vector<kit::Dialog*> shown_dialogs() const {
        std::vector<kit::Dialog*> shown;
        // The search also finds dialogs that exist but are hidden, so only visible ones count as
        // shown.
        for (auto* dialog : m_window->findChildren<kit::Dialog*>()) {
            if (dialog->isVisible()) {
                shown.push_back(dialog);
            }
        }
        return shown;
    }

    std::vector<std::string> toasts() const { return testing::toast_texts(*m_root); }
};

TEST_F(BuiltMainWindowTest, DeleteKeyAsksOnceAndCancelKeepsTheMeeting) {
    press(m_root, Qt::Key_Delete);
    // One press followed by two repeats stands for a held key. The repeats must not add a second
    // dialog, so the count below stays at one.
    press(m_root, Qt::Key_Delete, true);
    press(m_root, Qt::Key_Delete, true);
    auto shown = shown_dialogs();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0]->windowTitle(), "Delete meeting?");
    const auto labels = shown[0]->findChildren<QLabel*>();
    EXPECT_TRUE(std::ranges::any_of(
        labels, [](QLabel* label) { return label->text().startsWith("Delete \"Budget review\"? Notes, transcript"); }));
    EXPECT_EQ(shown[0]->accept_button()->text(), "Delete");
    EXPECT_EQ(shown[0]->cancel_button()->text(), "Cancel");

    QTest::mouseClick(shown[0]->cancel_button(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(shown_dialogs().empty());
    // The controller keeps its own record of the open question. It has to be cleared along with
    // the widget.
    EXPECT_FALSE(m_main->meetings().state().dialog);
    EXPECT_EQ(m_main->list().state().session_rows.size(), 2U);

    // Asking again after the answer opens a new dialog.
    press(m_root, Qt::Key_Backspace);
    EXPECT_EQ(shown_dialogs().size(), 1U);
}

TEST_F(BuiltMainWindowTest, TypingInTheWindowNeverAsksAndNoSelectionAsksNothing) {
    // The field is a child of the root view, so a key it left unhandled would travel up to the
    // view that asks about deletion. Two Backspaces take "ab" to "a" and then to empty, which
    // shows that the field consumed both.
    auto* field = new QLineEdit(m_root);
    field->show();
    field->setText("ab");
    press(field, Qt::Key_Backspace);
    press(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "");
    EXPECT_TRUE(shown_dialogs().empty());

    m_main->list().clear_selection();
    press(m_root, Qt::Key_Delete);
    EXPECT_TRUE(shown_dialogs().empty());
}

TEST_F(BuiltMainWindowTest, ConfirmedDeletionThatFailsShowsAnErrorToastAndKeepsTheList) {
    m_main->list().mark_selected("x8");
    press(m_root, Qt::Key_Delete);
    auto shown = shown_dialogs();
    ASSERT_EQ(shown.size(), 1U);
    QTest::mouseClick(shown[0]->accept_button(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(shown_dialogs().empty());
    // Comparing the whole vector also proves that the failure raised exactly one toast.
    EXPECT_EQ(toasts(), std::vector<std::string>{"Delete failed: invalid meeting id \"x8\""});
    EXPECT_EQ(m_root->notifications().entries().front().notification.tone, kit::Tone::Error);
    EXPECT_EQ(m_main->list().state().session_rows.size(), 2U);
}

TEST_F(BuiltMainWindowTest, RecordingMeetingIsRefusedWithOneButton) {
    // Meeting 7 is still being finished after its recording ended.
    // The live session's own record of it: the deletion must ask there.
    set_up(m_main->live()).finishing_recordings.insert("7");
    // This is a reference, so the check after the click reads the state as it is then, not a copy
    // taken before the dialog opened.
    const auto& state = m_main->meetings().state();
    press(m_root, Qt::Key_Delete);
    auto shown = shown_dialogs();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0]->windowTitle(), "Can't delete this meeting");
    EXPECT_EQ(shown[0]->accept_button()->text(), "Got it");
    // The dialog still has a cancel button object here; it is hidden, so only the accept button
    // can answer.
    EXPECT_FALSE(shown[0]->cancel_button()->isVisible());

    QTest::mouseClick(shown[0]->accept_button(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(shown_dialogs().empty());
    EXPECT_FALSE(state.dialog);
    EXPECT_TRUE(toasts().empty());
    EXPECT_EQ(m_main->list().state().session_rows.size(), 2U);
}

TEST_F(BuiltMainWindowTest, OcclusionWatchHidesTheWindowMostlyOffScreenWhileRecording) {
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    // The main window must be inactive before it is moved, or the visibility checks below would
    // start from the wrong state.
    ASSERT_FALSE(m_window->isActiveWindow());
    const QPoint home = m_window->pos();

    m_window->move(1900, home.y());
    m_clock.advance(50);
    EXPECT_TRUE(m_main->main_visible()) << "idle: no verdict";

    set_recording(true);
    m_clock.advance(50);
    EXPECT_FALSE(m_main->main_visible());

    // Recording stays on here, so the verdict turns back because of the position alone.
    m_window->move(home);
    m_clock.advance(50);
    EXPECT_TRUE(m_main->main_visible());
}

TEST_F(BuiltMainWindowTest, IdleWindowWakesNoFasterThanTheSlowUiTickAndSamplesOnlyWhileRecording) {
    // In 60,000 ms a 500 ms tick wakes the window 120 times. The limit adds the wakes of the
    // bounds loop over the same time.
    constexpr std::int64_t kSlowTickMs = 500;
    constexpr std::int64_t kIdleMs = 60'000;
    // The slow tick and the window bounds loop; nothing else wakes an idle window.
    constexpr std::int64_t kIdleWakes = kIdleMs / kSlowTickMs + kIdleMs / windows::main::kBoundsLoopMs;
    m_clock.advance(kIdleMs);
    EXPECT_LE(m_clock.wakes(), kIdleWakes) << "idle since start-up";

    set_recording(true);
    // The counter runs on from start-up, so it is read after the switch to recording and only the
    // difference is compared.
    std::int64_t before = m_clock.wakes();
    m_clock.advance(1000);
    EXPECT_GE(m_clock.wakes() - before, 1000 / windows::main::kSampleIntervalMs) << "recording: sampled each tick";

    set_recording(false);
    before = m_clock.wakes();
    m_clock.advance(kIdleMs);
    EXPECT_LE(m_clock.wakes() - before, kIdleWakes) << "idle after a meeting";
}

}  // namespace
}  // namespace halvet::ui
