// A live session controller on fake channels and a real meeting database, for the tests of ending, saving and
// resuming a meeting: the background saves run on a runtime of the test, their reports come back through the UI
// event loop, and settle() waits for both.
#pragma once

#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/testing/fake_audio_control.h"
#include "app/core/testing/fake_live_seams.h"
#include "app/core/tests/store_test_support.h"
#include "base/rt/runtime.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvet::test {

// A transcript update of `channel` ("system" or "mic").
inline TranscriptPayload transcript(std::string channel, std::string key, std::string source,
                                    std::optional<std::string> speaker = std::nullopt,
                                    SegmentationMode segmentation = SegmentationMode::Translation) {
    // Only these five fields are set; the others keep the payload's defaults, so a test that needs
    // more sets them on the result.
    TranscriptPayload p;
    p.channel = std::move(channel);
    p.segment_id = std::move(key);
    p.source = std::move(source);
    p.speaker = std::move(speaker);
    p.segmentation = segmentation;
    return p;
}

// Evidence that two ids are different speakers, as a channel's graph holds it.
inline CannotLinkSnapshot distinct_speakers(std::string a, std::string b, std::string source = "diarizer") {
    CannotLinkGraph graph;
    // The graph may turn an observation down. The check below makes that a failure of the calling
    // test instead of letting it go on with a snapshot that lacks the pair.
    auto observed = graph.observe(CannotLinkCandidate{{1000, 2000},
                                                      std::move(source),
                                                      {std::move(a), std::move(b)},
                                                      0.8f,
                                                      EvidenceQuality::Mixed,
                                                      IndependentCoactivity{}},
                                  0.5f);
    EXPECT_TRUE(observed.has_value());
    return graph.snapshot();
}

// Holds the fakes, clocks and preferences as members and builds the controller over them on first
// use, so a test can adjust them before its first call. Channel events are delivered on the test's
// own thread, while saves run on the runtime's threads and are waited for in settle().
class LiveMeetingTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // With no worker threads, the writes have just the two blocking threads to run on.
        auto started = rt::Runtime::start({.name = "writes", .worker_threads = 0, .blocking_threads = 2});
        // A failed assertion leaves SetUp at once, before the write queue could be given a runtime
        // that does not exist.
        ASSERT_TRUE(started.has_value()) << started.error();
        m_runtime = std::move(*started);
        m_writes = std::make_unique<db::SessionWriteQueue>(m_runtime.get());
        prefs = AppPreferences::defaults();
        prefs.model_access_mode = ModelAccessMode::Direct;
        prefs.peer_target_lang = "en-US";
        prefs.self_target_lang = "zh-CN";
        prefs.remember_voiceprints = false;
    }

    void TearDown() override {
        // settle() goes through controller(), which would build a new controller just to wait for
        // it if the test had none or had closed its window.
        if (m_controller) {
            settle();
        }
        // The controller holds a plain pointer to the write queue, and the queue was given one to
        // the runtime, so each goes before what it points to. The store is taken down last.
        m_controller.reset();
        m_writes.reset();
        m_runtime.reset();
        StoreTest::TearDown();
    }

    LiveSessionController& controller() {
        // Any helper that comes through here, state() and settle() included, creates the
        // controller when there is none. After close_window() that means a new controller over the
        // same fakes, not the old one.
        if (!m_controller) {
            // The fakes are shared, so a test can still inspect them after the controller is gone.
            // The clocks and the log are passed as plain addresses of fixture members and must
            // outlive it. Preferences are read through a function, so a change made in the middle
            // of a test is seen at the next read.
            LiveSeams seams{
                .channels = channels,
                .recorders = recorders,
                .voiceprints = std::make_shared<testing::FakeVoiceprintService>(),
                .analytics = analytics,
                .login = std::make_shared<testing::FakeLoginProbe>(),
                .env = env,
                .audio = audio,
                .window = window,
                .speakers = speakers,
                .prefs = [this] { return prefs; },
                .clock = &clock,
                .log = &log,
                .ui_clock = &ui_clock,
                .writes = m_writes.get(),
                .speaker_data = speaker_data,
                .saved = window,
                .follow_ups = follow_ups,
            };
            m_controller = std::make_unique<LiveSessionController>(std::move(seams), config);
        }
        return *m_controller;
    }

    LiveSessionState& state() { return controller().state(); }

    // The window closes: the controller goes with whatever reports are still on their way.
    void close_window() { m_controller.reset(); }

    // A live meeting of `mode`; its id.
    std::string start(SessionMode mode) {
        // The mode is set on the controller's configuration before listening starts. A refused
        // start is reported as a test failure, and the returned id is empty if no live session
        // exists.
        controller().config().mode = mode;
        EXPECT_TRUE(controller().start_listening());
        channels->deliver_events();
        return state().live_session ? state().live_session->id : std::string();
    }

    void send(ChannelKind kind, ChannelEvent event) {
        // Queues and delivers in one step, so the controller has handled the event when this
        // returns. Events queued earlier are delivered along with it.
        channels->queue_event(kind, std::move(event));
        channels->deliver_events();
    }
    void final_turn(ChannelKind kind, TranscriptPayload p) { send(kind, {channel_event::Final{std::move(p)}}); }
    void partial_turn(ChannelKind kind, TranscriptPayload p) { send(kind, {channel_event::Partial{std::move(p)}}); }

    // Ends the meeting and waits for its saves, recording finish and their reports.
    void end() {
        // The order matters: events still waiting in the channels are delivered first, since
        // handling them may start more work that settle() then has to wait for.
        controller().end_and_save_session();
        channels->deliver_events();
        settle();
    }

    // Waits for every write queued so far and every background piece, then runs the reports they posted.
    void settle() {
        // The limit is in real time, because the work runs on real threads and the manual clocks
        // do not move by themselves.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (controller().end_work()->running() > 0 && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // background threads are running
        }
        // Work that is still running after 20 s fails the test here. The assertion leaves only
        // this function, so the caller continues with its next line.
        ASSERT_EQ(controller().end_work()->running(), 0u);
        // A report can be posted after the loop's last round of events and just before the count
        // reaches zero; this round picks it up.
        QCoreApplication::processEvents();
    }

    std::vector<std::string> messages(LogLevel level) const {
        std::vector<std::string> found;
        for (const auto& entry : log.entries()) {
            // Matches the level exactly, so asking for warnings does not return errors. Messages
            // keep the order in which they were logged.
            if (entry.level == level) {
                found.push_back(entry.message);
            }
        }
        return found;
    }

    AppPreferences prefs;
    MainConfig config;
    // Both clocks are manual: session time and UI timers stand still until a test advances them.
    clock::ManualClock clock;
    ui::ManualUiClock ui_clock;
    halvet::testing::RecordingLogSink log;
    std::shared_ptr<testing::FakeChannelHost> channels = std::make_shared<testing::FakeChannelHost>();
    std::shared_ptr<testing::FakeRecorderFactory> recorders = std::make_shared<testing::FakeRecorderFactory>();
    std::shared_ptr<testing::FakeAnalytics> analytics = std::make_shared<testing::FakeAnalytics>();
    std::shared_ptr<testing::FakeLiveEnv> env = std::make_shared<testing::FakeLiveEnv>();
    std::shared_ptr<FakeAudioControl> audio = std::make_shared<FakeAudioControl>();
    std::shared_ptr<WindowSessions> window = std::make_shared<WindowSessions>();
    std::shared_ptr<testing::FakeLiveSpeakers> speakers = std::make_shared<testing::FakeLiveSpeakers>();
    std::shared_ptr<testing::FakeChannelSpeakerData> speaker_data = std::make_shared<testing::FakeChannelSpeakerData>();
    std::shared_ptr<testing::FakeMeetingFollowUps> follow_ups = std::make_shared<testing::FakeMeetingFollowUps>();

private:
    // Declared in the order of dependence, so that destruction in reverse order takes the
    // controller first and the runtime last, as TearDown does.
    std::unique_ptr<rt::Runtime> m_runtime;
    std::unique_ptr<db::SessionWriteQueue> m_writes;
    std::unique_ptr<LiveSessionController> m_controller;
};

}  // namespace halvet::test
