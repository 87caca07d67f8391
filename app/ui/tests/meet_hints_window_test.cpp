// The meeting page's speaking hints in the main window as start-up builds it: a meeting recorded over scripted
// channels, hints posted with the token to a real control server on port 0 and carried out by the window's own
// dispatch, and the speaker they name shown by that name in the live view. A child run on the test X server saves
// the live view in the light and the dark theme for review.
#include "app/core/live/live_session_controller.h"
#include "app/core/services/control_server.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main/warnings.h"
#include "app/core/windows/running_window.h"
#include "app/ui/tests/recording_window_ground.h"
#include "testing/json_post.h"

#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

constexpr const char* kMeetHintsShotOut = "HALVET_MEET_HINTS_SHOT_OUT";
constexpr const char* kMeetHintsShotFile = "meet-hints-live.png";
constexpr const char* kMeetHintsToken = "hint-token";

class MeetHintsWindowTest : public testing::RecordingWindowTest {
protected:
    void TearDown() override {
        if (m_server) {
            m_server->stop();
        }
        RecordingWindowTest::TearDown();
    }

    // A recording meeting whose four turns the other side's unnamed speakers A, B, B, B said at 0, 10, 20 and 30 s,
    // and a control server whose commands the window carries out.
    void record_two_unnamed_speakers() {
        QApplication::setActiveWindow(m_window);
        m_window->resize(1280, 800);
        start_meeting();
        say_on_the_other_side({"We should fix the budget.", "Who owns the numbers?", "The finance team does.",
                               "I will send them tomorrow."});
        ASSERT_TRUE(pump_until([&] { return source_turns().size() == 4; }));
        SpeakerMap& map = m_main->roster().speaker_map();
        (void)map.ensure("speaker-1", windows::shared::kSpeakerPalette);
        (void)map.ensure("speaker-2", windows::shared::kSpeakerPalette);
        const char* keys[] = {"A", "B", "B", "B"};
        for (SegmentationMode mode : {SegmentationMode::Source, SegmentationMode::Translation}) {
            auto& turns = live_set(set_up(m_main->live()).live_sets, mode).turns;
            for (std::size_t i = 0; i < turns.size() && i < std::size(keys); ++i) {
                turns[i].role = Role::Peer;
                turns[i].speaker = keys[i];
                turns[i].start_sec = static_cast<std::uint32_t>(i * 10);
                set_up(m_main->live())
                    .overrides.record_automatic({transcript_segmentation(mode), turns[i].seq}, keys[i], 1,
                                                "provider-final");
            }
        }
        m_main->notify();
        auto [tx, rx] = rt::channel<ControlCommand>();
        auto server = control_server::start(0, kMeetHintsToken, std::move(tx), {});
        ASSERT_TRUE(server) << server.error();
        m_server = std::make_unique<control_server::Server>(std::move(*server));
        m_commands.emplace(std::move(rx));
    }

    // Posts one event stamped at recording second `at`, sent then, and runs the command on the UI thread as start-up's
    // dispatch does.
    halvet::testing::JsonAnswer post_at(std::int64_t at, const std::string& name, bool on) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(m_main->live().elapsed()).count();
        m_clock.advance(std::chrono::seconds(at - elapsed));
        const std::string events =
            fmt::format(R"({{"name":"{}","on":{},"t_wall_ms":{}}})", name, on, m_clock.unix_ms());
        auto reply = std::async(std::launch::async, [port = m_server->address().port(), events] {
            return halvet::testing::post_json(port, "/speaker-hints", kMeetHintsToken,
                                              R"({"events":[)" + events + "]}");
        });
        EXPECT_TRUE(pump_until([&] {
            auto command = m_commands->try_recv();
            if (command) {
                halvet::dispatch_control(entity::weak(m_main), std::move(*command));
            }
            return command.has_value();
        }));
        auto answer = reply.get();
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer.value_or(halvet::testing::JsonAnswer{});
    }
    // One final turn per text on the meeting's system channel, source and translation.
    void say_on_the_other_side(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            for (SegmentationMode mode : {SegmentationMode::Source, SegmentationMode::Translation}) {
                TranslateEvent::Final final{};
                final.source = text;
                final.translations = {{"zh-CN", "译文"}, {"en-US", text}};
                final.segment_id = Uuid::v7();
                final.timestamp_ms = static_cast<std::uint64_t>(m_clock.unix_ms());
                final.mode = mode;
                (void)m_rig.peers[m_rig.peers.size() - 2].events.send(TranslateEvent{std::move(final)});
            }
        }
    }

    const std::vector<Turn>& source_turns() const {
        return live_set(m_main->live().state().live_sets, SegmentationMode::Source).turns;
    }
    QString shown_name(int row) {
        auto* label = find_element<QLabel>(*m_window, fmt::format("hv-live-turn-{}-speaker-0", row));
        return label != nullptr ? label->text() : QString();
    }

    // The live view redraws on the window's tick.
    bool shows_on_next_ticks(int row, const QString& name) {
        return pump_until([&] {
            tick_for(windows::main::kFastTickMs);
            return live_rows() == 4 && shown_name(row) == name;
        });
    }

    // The page shows Dana speaking from 10 s to 40 s: speaker B's three turns.
    void post_dana_speaking() {
        auto answer = post_at(10, "  Dana Whitfield ", true);
        EXPECT_EQ(answer.status, 200u) << answer.body;
        answer = post_at(40, "Dana Whitfield", false);
        EXPECT_EQ(answer.status, 200u) << answer.body;
        EXPECT_NE(answer.body.find(R"("status":"ok")"), std::string::npos) << answer.body;
        QApplication::processEvents();
    }

    std::unique_ptr<control_server::Server> m_server;
    std::optional<rt::Receiver<ControlCommand>> m_commands;
};

TEST_F(MeetHintsWindowTest, PostedHintsNameTheSpeakerInTheLiveView) {
    ASSERT_NO_FATAL_FAILURE(record_two_unnamed_speakers());
    ASSERT_TRUE(shows_on_next_ticks(1, "Speaker B"));
    ASSERT_NO_FATAL_FAILURE(post_dana_speaking());
    EXPECT_EQ(m_main->roster().state().speaker_map.find("speaker-2")->display_name, "Dana Whitfield");
    EXPECT_EQ(m_main->roster().state().speaker_map.find("speaker-1")->display_name, std::nullopt);
    ASSERT_TRUE(shows_on_next_ticks(1, "Dana Whitfield"));
    EXPECT_EQ(shown_name(3), "Dana Whitfield");
    EXPECT_EQ(shown_name(0), "Speaker A");
    end_meeting();
}

TEST(MeetHintsWindowShot, SavesTheNamedSpeakerOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(testing::shoot_main_window_in_child_in_both_themes("MeetHintsWindowChild.*",
                                                                               kMeetHintsShotOut, kMeetHintsShotFile));
}

class MeetHintsWindowChild : public MeetHintsWindowTest {};

TEST_F(MeetHintsWindowChild, WritesTheShots) {
    const char* out = std::getenv(kMeetHintsShotOut);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of MeetHintsWindowShot";
    }
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    ASSERT_NO_FATAL_FAILURE(record_two_unnamed_speakers());
    ASSERT_NO_FATAL_FAILURE(post_dana_speaking());
    ASSERT_TRUE(shows_on_next_ticks(1, "Dana Whitfield"));
    m_main->warnings().set_warnings_popover_open(false);  // the advisory would cover the live toolbar
    m_main->notify();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    QApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kMeetHintsShotFile));
    ASSERT_NO_FATAL_FAILURE(testing::save_dark_screen_shot(out, kMeetHintsShotFile));
    end_meeting();
}

}  // namespace
}  // namespace halvet::ui
