// A meeting started from the menu in the main window as start-up builds it, over channels whose provider sessions
// the test scripts: the turns fill the live transcript, the UI tick fires the first live beat at a loopback summary
// service, and the Quit action ends and saves the meeting before the application quits. A child run on the test X
// server saves a screenshot of the recording window for review. The meeting header edits the title, opens its
// language popover and, asked to resume a saved meeting while another records, ends that one first; children save
// a shot of each header. Every way of starting a meeting shows it, and a saved meeting counts its stored turns.
#include "app/core/audio/record_tap.h"
#include "app/core/channel/session_task.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_turns.h"
#include "app/core/live/window_sessions.h"
#include "app/core/services/control_commands.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/core/summaries/live_beats.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/detail/header_controller.h"
#include "app/core/windows/main/detail/saved_view_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main/window_context.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/quit_guard.h"
#include "app/ui/kit/long_list.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/main/detail/detail_header.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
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
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

using namespace std::chrono_literals;
using testing::chat_answer;

constexpr const char* kRecordingShotOut = "HALVET_RECORDING_SHOT_OUT";
constexpr const char* kRecordingShotFile = "main-window-recording.png";
constexpr const char* kLiveHeaderShotFile = "detail-header-live.png";
constexpr const char* kSavedHeaderShotFile = "detail-header-saved.png";
constexpr const char* kGist = "The team agreed on the third-quarter budget.";

class RecordingMainWindowTest : public testing::RecordingWindowTest {
protected:
    // A first meeting recorded and saved, then a second one recording; the first's id. The first is shown and its
    // resume asked for, so the header's guard stands over it.
    std::string record_one_then_ask_to_resume_it_while_another_records() {
        start_meeting();
        const std::string first = m_main->live().state().live_session->id;
        say_four_turns();
        EXPECT_TRUE(pump_until([&] { return committed_turns() == 4; }));
        end_meeting();
        start_meeting();
        m_main->list().select_row(first);
        m_main->live().reopen_session(first);
        m_main->notify();
        QApplication::processEvents();
        return first;
    }
};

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
    EXPECT_TRUE(m_main->live().state().beat_in_flight);
    ASSERT_TRUE(pump_until([&] { return !m_main->live().state().beats.empty(); }));
    EXPECT_EQ(m_main->live().state().beats.back().text, kGist);
    EXPECT_NE(m_server->wait_request().body.find("We should fix the budget."), std::string::npos);

    ASSERT_TRUE(action_registry().dispatch(menus::action::kQuit));
    ASSERT_TRUE(pump_until([&] { return m_main->quit_guard().quitting(); }));
    ASSERT_TRUE(pump_until([&] {
        tick_for(windows::main::kFastTickMs);
        return !m_main->live().state().listening && !m_main->live().end_work()->running();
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

// The idle-end dialog lies inside the window, so the window's Quit key still works over it and the meeting is
// ended and saved before the application quits.
TEST_F(RecordingMainWindowTest, TheQuitKeyOverTheIdleDialogSavesTheMeetingFirst) {
    ASSERT_NO_FATAL_FAILURE(start_meeting());
    say_four_turns();
    ASSERT_TRUE(pump_until([&] { return committed_turns() == 4; }));
    set_up(m_main->live()).idle_deadline = m_main->context().clock.monotonic_ms() + 30'000;
    m_main->notify();
    QWidget* dialog = find_element<QWidget>(*m_window, "hv-idle-dialog");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pump_until([&] { return dialog->isVisible(); }));
    QApplication::setActiveWindow(m_window);
    ASSERT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()) || dialog->hasFocus());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(pump_until([&] { return m_main->quit_guard().quitting(); }));
    ASSERT_NO_FATAL_FAILURE(wait_until_meeting_saved());
    auto stored = db::load_sessions();
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(stored->size(), 1U);
    EXPECT_FALSE(stored->front().end.empty());
}

TEST_F(RecordingMainWindowTest, HeaderEditsOpensPopoversAndResumesAfterEndingTheRecordingMeeting) {
    ASSERT_NO_FATAL_FAILURE(start_meeting());
    // The live header: its title edits in place and its language popover opens.
    DetailHeader* header = nullptr;
    ASSERT_TRUE(pump_until([&] {
        header = find_element<QWidget>(*m_window, "hv-centre-live-header")->findChild<DetailHeader*>();
        return header != nullptr;
    }));
    auto* title = find_element<QLabel>(*header, "hv-detail-title");
    ASSERT_NE(title, nullptr);
    QTest::mouseDClick(title, Qt::LeftButton);
    tick_for(windows::main::kFastTickMs);
    ASSERT_TRUE(m_main->summary().state().title_edit_active);
    QLineEdit* line = header->title_input()->line();
    line->selectAll();
    QTest::keyClicks(line, "Budget sync");
    QTest::keyClick(line, Qt::Key_Return);
    tick_for(windows::main::kFastTickMs);
    EXPECT_EQ(m_main->live().state().live_session->title, "Budget sync");
    QTest::mouseClick(find_element<QWidget>(*m_window, "hv-lang-chip"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(find_element<QWidget>(*m_window, "hv-lang-popover")->isVisible());
    m_main->header().close_header_popover();
    // A meeting without turns is discarded when it ends; this one is kept.
    const std::string first = m_main->live().state().live_session->id;
    say_four_turns();
    ASSERT_TRUE(pump_until([&] { return committed_turns() == 4; }));
    end_meeting();

    // A second meeting records while the first is asked to resume: the guard ends it, then resumes the first.
    ASSERT_NO_FATAL_FAILURE(start_meeting());
    const std::string second = m_main->live().state().live_session->id;
    say_four_turns();
    ASSERT_TRUE(pump_until([&] { return committed_turns() == 4; }));
    const bool mic_tapped = audio_capture::mic_record_tap_slot().installed();
    const bool system_tapped = scstream_capture::system_record_tap_slot().installed();
    m_main->list().select_row(first);
    m_main->live().reopen_session(first);
    m_main->notify();
    QApplication::processEvents();
    auto* yes = find_element<QWidget>(*m_window, "hv-resume-yes");
    ASSERT_NE(yes, nullptr);
    ASSERT_TRUE(yes->isVisible());
    QTest::mouseClick(yes, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] {
        tick_for(windows::main::kFastTickMs);
        return m_main->live().state().listening && !m_main->live().end_work()->running();
    }));
    EXPECT_EQ(m_main->live().state().live_session->id, first);
    EXPECT_FALSE(m_main->live().state().pending_resume.has_value());
    // The second meeting's background finish left the resumed meeting's taps in place.
    EXPECT_EQ(audio_capture::mic_record_tap_slot().installed(), mic_tapped);
    EXPECT_EQ(scstream_capture::system_record_tap_slot().installed(), system_tapped);
    EXPECT_TRUE(mic_tapped || system_tapped);
    // Both meetings keep their audio folders: the second's finish did not take the resumed one's.
    for (const std::string& id : {first, second}) {
        const auto dir = db::find_session_audio_dir(id);
        ASSERT_TRUE(dir.has_value()) << id;
        EXPECT_TRUE(std::filesystem::is_directory(*dir)) << id;
    }
    end_meeting();
}

// Every way of starting a meeting shows it: its row is selected and the centre pane draws the live meeting, not an
// empty saved page of it, while the previous meeting goes out of view.
TEST_F(RecordingMainWindowTest, EveryStartShowsTheLiveMeeting) {
    m_window->show();
    QApplication::setActiveWindow(m_window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
    auto click = [&](std::string_view id) {
        QWidget* widget = find_element<QWidget>(*m_window, id);
        ASSERT_NE(widget, nullptr) << id;
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        QApplication::processEvents();
    };
    struct Path {
        const char* name;
        std::function<void()> start;
    };
    const Path paths[] = {
        {"the toolbar's new-meeting menu",
         [&] {
             click("hv-new-session");
             click("hv-new-translate");
         }},
        {"Recording > Start Recording",
         [&] {
             EXPECT_TRUE(action_registry().dispatch(menus::action::kStartRecording,
                                                    find_element<QWidget>(*m_window, "hv-shell")));
         }},
        {"Ctrl+R", [&] { QTest::keyClick(m_window, Qt::Key_R, Qt::ControlModifier); }},
        {"the control server", [&] { EXPECT_EQ(m_main->control().control_start({}, {}, false).status, "ok"); }},
    };
    ASSERT_NO_FATAL_FAILURE(start_meeting());
    say_four_turns();
    ASSERT_TRUE(pump_until([&] { return committed_turns() == 4; }));
    end_meeting();
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        const std::optional<std::string> saved = m_main->list().state().selected_id;
        ASSERT_TRUE(saved.has_value());
        ASSERT_TRUE(find_element<QWidget>(*m_window, "hv-history")->isVisible());

        const std::size_t peers = m_rig.peers.size();
        path.start();
        ASSERT_TRUE(pump_until([&] { return m_main->live().state().listening && m_rig.peers.size() == peers + 2; }));
        m_main->notify();
        tick_for(windows::main::kFastTickMs);
        const std::string live = m_main->live().state().live_session->id;
        EXPECT_NE(live, *saved);
        EXPECT_EQ(m_main->list().state().selected_id, live);
        EXPECT_EQ(m_main->sessions().viewed.id, live);
        // The caption window opens when the first row is not the selected one.
        EXPECT_EQ(m_main->list().state().session_rows.front().id, live);
        EXPECT_TRUE(find_element<QWidget>(*m_window, "hv-centre-live-header")->isVisible());
        EXPECT_FALSE(find_element<QWidget>(*m_window, "hv-history")->isVisible());

        // Ended without a word, it is discarded and the saved meeting is shown again.
        end_meeting();
    }
}

// Right after End, and when the meeting is selected again from the store, its turn tile and talk share agree with
// its stored turns; here no diarizer names the other side's voice.
TEST_F(RecordingMainWindowTest, TheSavedMeetingCountsItsTurnsAndTalkShare) {
    ASSERT_NO_FATAL_FAILURE(start_meeting());
    const std::string id = m_main->live().state().live_session->id;
    // Three sentences on the meeting's side, two on the user's microphone.
    say_turns({"We should fix the budget.", "Agreed, for the third quarter.", "Who owns the numbers?",
               "I will send them tomorrow.", "Good, thank you."});
    ASSERT_TRUE(pump_until([&] { return committed_turns() == 5; }));
    end_meeting();

    auto conn = db::open();
    ASSERT_TRUE(conn) << conn.error();
    auto stored_turns = db::load_turns_on(*conn, id, beat_segmentation());
    ASSERT_TRUE(stored_turns) << stored_turns.error();
    ASSERT_EQ(stored_turns->size(), 5U);
    auto rows = db::load_speakers(id);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2U);
    EXPECT_EQ((*rows)[0].key, "A");
    EXPECT_EQ((*rows)[0].role, "peer");
    EXPECT_EQ((*rows)[0].turns, 3U);
    EXPECT_FLOAT_EQ((*rows)[0].talk_pct, 0.6f);
    EXPECT_EQ((*rows)[1].key, "我");
    EXPECT_EQ((*rows)[1].role, "me");
    EXPECT_EQ((*rows)[1].turns, 2U);
    EXPECT_FLOAT_EQ((*rows)[1].talk_pct, 0.4f);

    auto shown = [&] {
        std::vector<std::string> figures;
        for (const auto& tile : m_main->saved_view().view().stats) {
            if (tile.icon == "doc") {
                figures.push_back("turns " + tile.value);
            }
        }
        for (const auto& row : m_main->saved_view().talk_share().rows) {
            figures.push_back(row.name + " " + row.percent);
        }
        return figures;
    };
    const std::vector<std::string> expected{"turns 5", "Speaker A 60%", "Me 40%"};
    ASSERT_EQ(m_main->list().state().selected_id, id);
    EXPECT_EQ(shown(), expected) << "right after End";

    // Read back from the store, as after a restart.
    m_main->list().select_row(id);
    EXPECT_EQ(shown(), expected) << "selected again";
}

TEST(RecordingMainWindowShot, SavesTheWindowOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child("RecordingMainWindowChild.*", kRecordingShotOut, kRecordingShotFile));
}

TEST(RecordingMainWindowShot, SavesBothHeadersOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(testing::shoot_main_window_in_child_in_both_themes("DetailHeaderShotChild.Live",
                                                                               kRecordingShotOut, kLiveHeaderShotFile));
    ASSERT_NO_FATAL_FAILURE(testing::shoot_main_window_in_child_in_both_themes(
        "DetailHeaderShotChild.Saved", kRecordingShotOut, kSavedHeaderShotFile));
}

class RecordingMainWindowChild : public RecordingMainWindowTest {};

TEST_F(RecordingMainWindowChild, WritesTheShot) {
    const char* out = std::getenv(kRecordingShotOut);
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
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kRecordingShotFile));
    m_main->live().end_and_save_session();
    ASSERT_TRUE(pump_until([&] {
        tick_for(windows::main::kFastTickMs);
        return !m_main->live().end_work()->running();
    }));
}

class DetailHeaderShotChild : public RecordingMainWindowTest {
protected:
    // In the application's theme, on the test X server only.
    bool prepare() {
        const char* out = std::getenv(kRecordingShotOut);
        if (out == nullptr || QGuiApplication::platformName() != "xcb") {
            return false;
        }
        m_host.load_all_themes();
        m_host.apply_theme(preferences::load());
        return true;
    }
};

TEST_F(DetailHeaderShotChild, Live) {
    if (!prepare()) {
        GTEST_SKIP() << "runs as the child of RecordingMainWindowShot";
    }
    ASSERT_NO_FATAL_FAILURE(start_meeting());
    say_four_turns();
    ASSERT_TRUE(pump_until([&] { return committed_turns() == 4 && live_rows() == 4; }));
    QTest::mouseClick(find_element<QWidget>(*m_window, "hv-lang-chip"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(std::getenv(kRecordingShotOut), kLiveHeaderShotFile));
    ASSERT_NO_FATAL_FAILURE(testing::save_dark_screen_shot(std::getenv(kRecordingShotOut), kLiveHeaderShotFile));
    m_main->header().close_header_popover();
    end_meeting();
}

TEST_F(DetailHeaderShotChild, Saved) {
    if (!prepare()) {
        GTEST_SKIP() << "runs as the child of RecordingMainWindowShot";
    }
    record_one_then_ask_to_resume_it_while_another_records();
    ASSERT_TRUE(find_element<QWidget>(*m_window, "hv-resume-guard")->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(std::getenv(kRecordingShotOut), kSavedHeaderShotFile));
    ASSERT_NO_FATAL_FAILURE(testing::save_dark_screen_shot(std::getenv(kRecordingShotOut), kSavedHeaderShotFile));
    m_main->header().cancel_resume();
    end_meeting();
}

}  // namespace
}  // namespace halvet::ui
