// A meeting started from the menu in the main window as start-up builds it, over channels whose provider sessions
// the test scripts: the turns fill the live transcript, the UI tick fires the first live beat at a loopback summary
// service, and the Quit action ends and saves the meeting before the application quits. A child run on the test X
// server saves a screenshot of the recording window for review.
#include "app/core/channel/session_task.h"
#include "app/core/live/live_turns.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/store/sessions.h"
#include "app/core/summaries/live_beats.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/windows/main_window.h"
#include "app/ui/actions.h"
#include "app/ui/element_id.h"
#include "app/ui/kit/long_list.h"
#include "app/ui/menus.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"
#include "app/ui/tests/recording_window_ground.h"
#include "base/clock.h"
#include "testing/http_loopback_server.h"
#include "testing/scoped_environment.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet::ui {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOutVariable = "HALVET_RECORDING_SHOT_OUT";
constexpr const char* kShotFile = "main-window-recording.png";
constexpr const char* kGist = "The team agreed on the third-quarter budget.";

class RecordingMainWindowTest : public testing::RecordingWindowTest {};

TEST_F(RecordingMainWindowTest, TheTickFiresABeatAndQuitSavesTheMeetingFirst) {
    ASSERT_NO_FATAL_FAILURE(start_meeting());
    m_server->push(chat_answer(kGist));
    m_server->push(chat_answer("Budget review"));

    say_four_turns();
    ASSERT_TRUE(pump_until([&] { return committed_turns() == 4; }));
    EXPECT_TRUE(pump_until([&] { return live_rows() == 4; })) << live_rows();
    // Not before a minute of recording; the idle wait armed before the start ends within the slow period.
    tick_for(windows::main::kSlowTickMs);
    EXPECT_TRUE(m_server->requests().empty());

    m_clock.advance(61s);
    tick_for(windows::main::kFastTickMs);
    EXPECT_TRUE(m_main->live_state().beat_in_flight);
    ASSERT_TRUE(pump_until([&] { return !m_main->live_state().beats.empty(); }));
    EXPECT_EQ(m_main->live_state().beats.back().text, kGist);
    EXPECT_NE(m_server->wait_request().body.find("We should fix the budget."), std::string::npos);

    ASSERT_TRUE(action_registry().dispatch(menus::action::kQuit));
    ASSERT_TRUE(pump_until([&] { return m_main->quit_guard().quitting(); }));
    ASSERT_TRUE(pump_until([&] {
        tick_for(windows::main::kFastTickMs);
        return !m_main->live_state().listening && !m_main->live().end_work()->running();
    }));

    auto stored = db::load_sessions();
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(stored->size(), 1U);
    const PersistedSession& meeting = stored->front();
    EXPECT_FALSE(meeting.end.empty());
    EXPECT_EQ(meeting.elapsed_sec, 61U);
    ASSERT_EQ(meeting.summary_beats.size(), 1U);
    EXPECT_EQ(meeting.summary_beats.front().text, kGist);
}

TEST(RecordingMainWindowShot, SavesTheWindowOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(testing::shoot_main_window_in_child("RecordingMainWindowChild.*", kOutVariable, kShotFile));
}

class RecordingMainWindowChild : public RecordingMainWindowTest {};

TEST_F(RecordingMainWindowChild, WritesTheShot) {
    const char* out = std::getenv(kOutVariable);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of RecordingMainWindowShot";
    }
    // In the application's theme, as start-up applies it.
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    ASSERT_NO_FATAL_FAILURE(start_meeting());
    say_four_turns();
    ASSERT_TRUE(pump_until([&] { return committed_turns() == 4 && live_rows() == 4; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kShotFile));
    m_main->end_and_save_session();
    ASSERT_TRUE(pump_until([&] {
        tick_for(windows::main::kFastTickMs);
        return !m_main->live().end_work()->running();
    }));
}

}  // namespace
}  // namespace halvet::ui
