// A live meeting on fake channels, a real meeting database and virtual time, for the tests of the channel events,
// the controls, the reconnection series, the watchdog and the end, save and resume of a meeting. run_for() moves the
// controller's clock and the UI clock together in 50 ms steps and hands the channels' queued events over after each
// step, as the window's subscriptions would. The end's background saves run on a runtime of the test; their reports
// come back through the UI event loop, and settle() waits for both.
#pragma once

#include "app/core/live/live_session_controller.h"
#include "app/core/testing/fake_audio_control.h"
#include "app/core/testing/fake_live_seams.h"
#include "app/core/testing/plain_window_sessions.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/store/test_support.h"
#include "base/rt/runtime.h"
#include "base/rt/test_runtime.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvet::test {

class LiveMeetingTest : public StoreTest {
protected:
    static constexpr std::int64_t kStepMs = 50;

    void SetUp() override {
        StoreTest::SetUp();
        auto started = rt::Runtime::start({.name = "writes", .worker_threads = 0, .blocking_threads = 2});
        ASSERT_TRUE(started.has_value()) << started.error();
        m_runtime = std::move(*started);
        m_writes = std::make_unique<db::SessionWriteQueue>(m_runtime.get());
        // Fresh fakes, so that a table of cases can run each case from a new SetUp.
        channels = std::make_shared<testing::FakeChannelHost>();
        recorders = std::make_shared<testing::FakeRecorderFactory>();
        env = std::make_shared<testing::FakeLiveEnv>();
        audio = std::make_shared<FakeAudioControl>();
        window = std::make_shared<PlainWindowSessions>();
        speakers = std::make_shared<testing::FakeLiveSpeakers>();
        analytics = std::make_shared<testing::FakeAnalytics>();
        speaker_data = std::make_shared<testing::FakeChannelSpeakerData>();
        follow_ups = std::make_shared<testing::FakeMeetingFollowUps>();
        ends = 0;
        m_log.clear();
        config = MainConfig{};
        prefs = AppPreferences::defaults();
        prefs.model_access_mode = ModelAccessMode::Direct;
        prefs.peer_target_lang = "en-US";
        prefs.self_target_lang = "zh-CN";
        prefs.remember_voiceprints = false;
        flushed_tails.clear();
        tail_flush = {};
        tail_flush.resolve_provider = [] {
            return Result<llm::SummaryProvider>(llm::SummaryProvider{llm::SummaryProvider::Cloud{}});
        };
        tail_flush.make_backend = [](const llm::SummaryProvider& provider) {
            return llm::make_backend(provider, llm::BackendConfig{});
        };
        tail_flush.summarize_window =
            [this](llm::SummaryBackend&,
                   const TailFlushRequest& request) -> boost::asio::awaitable<Result<summaries::SummaryOutcome>> {
            flushed_tails.push_back(request.tail);
            co_return summaries::SummaryOutcome{};
        };
    }

    void TearDown() override {
        if (m_controller) {
            settle();
        }
        m_controller.reset();
        m_writes.reset();
        m_runtime.reset();
        StoreTest::TearDown();
    }

    LiveSessionController& controller() {
        if (!m_controller) {
            LiveSeams seams{
                .channels = channels,
                .recorders = recorders,
                .voiceprints = std::make_shared<testing::FakeVoiceprintService>(),
                .analytics = analytics,
                .login = std::make_shared<testing::FakeLoginProbe>(),
                .env = env,
                .environment = environment,
                .audio = audio,
                .window = window,
                .speakers = speakers,
                .prefs = [this] { return prefs; },
                .clock = &clock,
                .log = &m_log,
                .ui_clock = &ui_clock,
                .writes = m_writes.get(),
                .unix_ns = [this] { return wall_ns; },
                .runtime = &tasks.runtime(),
                .tail_flush = tail_flush,
                .speaker_data = speaker_data,
                .saved = window,
                .follow_ups = follow_ups,
            };
            m_controller = std::make_unique<LiveSessionController>(std::move(seams), config);
            m_controller->set_end_session_action([this] {
                ++ends;
                testing::set_up(*m_controller).listening = false;
            });
        }
        return *m_controller;
    }

    LiveSessionState& state() { return testing::set_up(controller()); }

    // The window closes: the controller goes with whatever reports are still on their way.
    void close_window() { m_controller.reset(); }

    // A live meeting of `mode` with its start's events handed over; its id.
    std::string start(SessionMode mode) {
        config.mode = mode;
        controller().config_owner().set_mode(mode);  // a later meeting of the same controller
        EXPECT_TRUE(controller().start_listening());
        channels->deliver_events();
        const auto& session = controller().state().live_session;
        return session ? session->id : std::string();
    }

    // Waits until every write queued so far for the meeting has run.
    void flush(const std::string& id) {
        auto done = m_writes->submit(id, [] { return true; }).blocking_recv();
        ASSERT_TRUE(done.has_value());
    }

    void run_for(std::chrono::milliseconds span) {
        for (std::int64_t left = span.count(); left > 0; left -= kStepMs) {
            const std::int64_t step = std::min(left, kStepMs);
            clock.advance(std::chrono::milliseconds(step));
            ui_clock.advance(step);
            channels->deliver_events();
        }
    }

    void send(ChannelKind kind, ChannelEvent event) {
        channels->queue_event(kind, std::move(event));
        channels->deliver_events();
    }

    void final_turn(ChannelKind kind, TranscriptPayload p) { send(kind, {channel_event::Final{std::move(p)}}); }
    void partial_turn(ChannelKind kind, TranscriptPayload p) { send(kind, {channel_event::Partial{std::move(p)}}); }

    // Ends the meeting and waits for its saves, recording finish and their reports.
    void end() {
        controller().end_and_save_session();
        channels->deliver_events();
        settle();
    }

    // Waits for every background piece of the ended meetings, then runs the reports they posted.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (controller().end_work()->running() > 0 && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // background threads are running
        }
        ASSERT_EQ(controller().end_work()->running(), 0u);
        QCoreApplication::processEvents();
    }

    // The logged messages of one level.
    std::vector<std::string> messages(LogLevel level) const {
        std::vector<std::string> found;
        for (const auto& entry : m_log.entries()) {
            if (entry.level == level) {
                found.push_back(entry.message);
            }
        }
        return found;
    }

    // The starts of `kind` so far.
    std::size_t starts(ChannelKind kind) const {
        return static_cast<std::size_t>(std::ranges::count(channels->started_kinds(), kind));
    }

    std::size_t log_count(const std::string& line) const {
        return static_cast<std::size_t>(std::ranges::count(warnings(), line));
    }

    const AutoReconnect& series(ChannelKind kind) { return state().reconnect[channel_index(kind)]; }

    AppPreferences prefs = AppPreferences::defaults();
    MainConfig config;
    clock::ManualClock clock;
    entity::ManualUiClock ui_clock;
    // Nanoseconds part 250: every pause gets 250 ms of jitter, a whole number of steps.
    std::int64_t wall_ns = 1'765'789'500'000'000'250;
    std::size_t ends = 0;
    std::shared_ptr<testing::FakeChannelHost> channels;
    std::shared_ptr<testing::FakeRecorderFactory> recorders;
    std::shared_ptr<testing::FakeLiveEnv> env;
    std::shared_ptr<FakeAudioControl> audio;
    std::shared_ptr<PlainWindowSessions> window;
    std::shared_ptr<testing::FakeLiveSpeakers> speakers;
    std::shared_ptr<testing::FakeAnalytics> analytics;
    std::shared_ptr<testing::FakeChannelSpeakerData> speaker_data;
    std::shared_ptr<testing::FakeMeetingFollowUps> follow_ups;
    TailFlushSeams tail_flush;
    std::optional<app_paths::Environment> environment;  // the switches; none: the process's
    std::vector<std::string> flushed_tails;             // what each tail flush sent to the model
    // The runtime of the face-to-face worker and the tail flush: runs only when the test settles it. After everything
    // its tasks use: its shutdown runs the aborted tasks, which still read them.
    rt::TestRuntime tasks;

private:
    std::unique_ptr<rt::Runtime> m_runtime;
    std::unique_ptr<db::SessionWriteQueue> m_writes;
    std::unique_ptr<LiveSessionController> m_controller;
};

inline ChannelEvent level_event(double level) {
    return {channel_event::InputLevel{level}};
}

inline ChannelEvent error_event(std::string text) {
    return {channel_event::Error{std::move(text)}};
}

inline TranscriptPayload text_payload(std::string channel, std::string key, std::string text) {
    TranscriptPayload p;
    p.channel = std::move(channel);
    p.segment_id = std::move(key);
    p.source = std::move(text);
    p.segmentation = SegmentationMode::Translation;
    return p;
}

// A transcript update of `channel` ("system" or "mic") with its speaker and segmentation.
inline TranscriptPayload transcript(std::string channel, std::string key, std::string source,
                                    std::optional<std::string> speaker = std::nullopt,
                                    SegmentationMode segmentation = SegmentationMode::Translation) {
    TranscriptPayload p = text_payload(std::move(channel), std::move(key), std::move(source));
    p.speaker = std::move(speaker);
    p.segmentation = segmentation;
    return p;
}

// Evidence that two ids are different speakers, as a channel's graph holds it.
inline CannotLinkSnapshot distinct_speakers(std::string a, std::string b, std::string source = "diarizer") {
    CannotLinkGraph graph;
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

inline ChannelEvent final_event(std::string channel, std::string key, std::string text) {
    return {channel_event::Final{text_payload(std::move(channel), std::move(key), std::move(text))}};
}

inline ChannelEvent partial_event(std::string channel, std::string key, std::string text) {
    return {channel_event::Partial{text_payload(std::move(channel), std::move(key), std::move(text))}};
}

}  // namespace halvet::test
