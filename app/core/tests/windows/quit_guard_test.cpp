// Quitting while a meeting records: the meeting is ended and saved before the application quits, at most 15 s on
// the UI clock; an idle application quits at once unless an ended meeting's work still runs; requests during the
// saves add nothing, and a quit that did not end the application (a window refused it) is issued again by the next
// request.
#include "app/core/windows/quit_guard.h"

#include "app/core/store/sessions.h"
#include "app/core/store/turns.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/tests/live/meeting_support.h"
#include "app/core/tests/store/reconciliation_support.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace halvet {
namespace {

class QuitGuardRules : public ::testing::Test {
protected:
    QuitGuard& guard() {
        if (!m_guard) {
            m_guard.emplace(clock,
                            QuitServices{
                                .listening = [this] { return listening; },
                                .end_and_save =
                                    [this] {
                                        ++ends;
                                        listening = false;
                                        saves = 2;
                                    },
                                .saves_running = [this] { return saves; },
                                .quit = [this] { ++quits; },
                            },
                            &log);
        }
        return *m_guard;
    }

    // Lets the waiting task run its turns of the event loop over `ms` of UI time.
    void run_for(std::int64_t ms) {
        QCoreApplication::processEvents();
        for (std::int64_t t = 0; t < ms; t += kQuitPollMs) {
            clock.advance(kQuitPollMs);
            QCoreApplication::processEvents();
        }
    }

    entity::ManualUiClock clock;
    testing::RecordingLogSink log;
    bool listening = false;
    std::size_t saves = 0;
    int ends = 0;
    int quits = 0;

private:
    std::optional<QuitGuard> m_guard;
};

TEST_F(QuitGuardRules, AnIdleApplicationQuitsAtOnceAndAgainWhenAskedAgain) {
    guard().request_quit();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(guard().quitting());
    guard().request_quit();
    EXPECT_EQ(quits, 2) << "the first quit did not end the application: the second is issued";
    EXPECT_EQ(ends, 0);
}

TEST_F(QuitGuardRules, ARecordingIsEndedAndItsSavesAwaitedOnce) {
    listening = true;
    guard().request_quit();
    EXPECT_EQ(ends, 1);
    run_for(1000);
    EXPECT_EQ(quits, 0) << "two saves still running";
    guard().request_quit();
    saves = 0;
    run_for(kQuitPollMs);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(log.entries().size() == 1) << "only the line that the meeting is saved first";

    // Still running: that quit was refused. The next request quits again without ending a meeting twice.
    guard().request_quit();
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(ends, 1);
}

TEST_F(QuitGuardRules, ASaveHeldPastFifteenSecondsQuitsWithAWarning) {
    listening = true;
    guard().request_quit();
    run_for(kQuitSaveLimitMs - kQuitPollMs);
    EXPECT_EQ(quits, 0);
    run_for(kQuitPollMs);
    EXPECT_EQ(quits, 1);
    const auto lines = log.formatted();
    EXPECT_EQ(std::ranges::count(lines,
                                 "WARN quit: quitting before the meeting's save finished: still running "
                                 "after 15 s"),
              1);
}

// The live meeting's own end on a meeting database: the quit comes once the row, its last partial and the
// recording's finish are stored.
class QuitWhileRecording : public test::LiveMeetingTest {
protected:
    // The live meeting's guard; each quit it issues counts in `quits`.
    QuitGuard quit_guard(int& quits) {
        return QuitGuard(ui_clock, {
                                       .listening = [this] { return state().listening; },
                                       .end_and_save = [this] { controller().end_and_save_session(); },
                                       .saves_running = [this] { return controller().end_work()->running(); },
                                       .quit = [&quits] { ++quits; },
                                   });
    }

    // A meeting with a speaker, whose end starts a final speaker reconciliation that runs until the test drops it.
    std::string start_with_a_final_run() {
        follow_ups->keep_runs = true;
        speaker_data->timelines[ChannelKind::System] = test::live_two_speakers();
        speaker_data->capture_digest_input = "pcm";
        speakers->rows = {PersistedSpeaker{.sid = "speaker-1", .key = "A", .name = "Ana", .role = "peer"}};
        std::string id = start(SessionMode::Translate);
        final_turn(ChannelKind::System, test::transcript("system", "k1", "first words", "speaker-1"));
        return id;
    }

    // `polls` turns of the quit's wait.
    void poll_quit(int polls) {
        for (int poll = 0; poll < polls; ++poll) {
            ui_clock.advance(kQuitPollMs);
            QCoreApplication::processEvents();
        }
    }
};

TEST_F(QuitWhileRecording, TheMeetingIsStoredWithItsLastPartialBeforeTheQuit) {
    const std::string id = start(SessionMode::Translate);
    ASSERT_FALSE(id.empty());
    clock.advance(std::chrono::seconds(20));
    final_turn(ChannelKind::System, test::transcript("system", "k1", "first words"));
    partial_turn(ChannelKind::System, test::transcript("system", "k2", "words still coming"));

    int quits = 0;
    QuitGuard guard = quit_guard(quits);
    guard.request_quit();
    EXPECT_EQ(quits, 0) << "the saves run first";
    EXPECT_FALSE(state().listening);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (quits == 0 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        if (controller().end_work()->running() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the saves run on the writer's threads
            continue;
        }
        ui_clock.advance(kQuitPollMs);
    }
    ASSERT_EQ(quits, 1);
    EXPECT_EQ(controller().end_work()->running(), 0u);
    EXPECT_TRUE(state().finishing_recordings.empty()) << "the recorder finished";

    auto record = db::load_session(id);
    ASSERT_TRUE(record.has_value() && record->has_value());
    EXPECT_FALSE((*record)->end.empty()) << "the end time is stored";
    auto c = conn();
    auto turns = db::load_turns_on(c, id, SegmentationMode::Translation);
    ASSERT_TRUE(turns.has_value()) << turns.error();
    std::vector<std::string> texts;
    for (const Turn& turn : *turns) {
        texts.push_back(turn.source_text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"first words", "words still coming"}));
}

// The meeting's final speaker reconciliation runs on past the saves, on a thread of its own: the quit waits for it
// as for them, since a process that exits meanwhile leaves its job claimed and never finished.
TEST_F(QuitWhileRecording, TheQuitWaitsForTheMeetingsFinalSpeakerReconciliation) {
    const std::string id = start_with_a_final_run();

    int quits = 0;
    QuitGuard guard = quit_guard(quits);
    guard.request_quit();
    // The saves and the recording's finish are done and the run has started: it is all that is left.
    ASSERT_TRUE(test::pump_until(
        [&] { return follow_ups->reconciliations.size() == 1 && controller().end_work()->running() <= 1; }));
    EXPECT_EQ(follow_ups->reconciliations[0].session_id, id);
    poll_quit(3);
    EXPECT_EQ(quits, 0) << "the reconciliation is still running";

    follow_ups->reconciliations[0].running.reset();  // the run sent its result
    poll_quit(1);
    EXPECT_EQ(quits, 1);
}

// Stopped a moment before the quit: the meeting's end work still runs, and a process that exited meanwhile would
// leave the run's thread hashing and writing while the exit tears the process down.
TEST_F(QuitWhileRecording, AQuitJustAfterTheStopWaitsForTheMeetingsEndWork) {
    start_with_a_final_run();
    controller().end_and_save_session();
    ASSERT_FALSE(state().listening);
    ASSERT_TRUE(test::pump_until(
        [&] { return follow_ups->reconciliations.size() == 1 && controller().end_work()->running() <= 1; }));

    int quits = 0;
    QuitGuard guard = quit_guard(quits);
    guard.request_quit();
    poll_quit(3);
    EXPECT_EQ(quits, 0) << "the reconciliation is still running";

    follow_ups->reconciliations[0].running.reset();
    poll_quit(1);
    EXPECT_EQ(quits, 1);
    // Idle and with nothing left, a quit goes at once.
    QuitGuard idle = quit_guard(quits);
    idle.request_quit();
    EXPECT_EQ(quits, 2);
}

}  // namespace
}  // namespace halvet
