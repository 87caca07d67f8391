// A live session controller on fake channels, a real meeting database and a test runtime, for the tests of the
// controller's background work (the face-to-face worker, the tail flush).
//
//   class MyTest : public test::LiveControllerTest {};
//   TEST_F(MyTest, X) { const std::string id = start(SessionMode::FaceToFace); ...; settle(); }
#pragma once

#include "app/core/live/live_session_controller.h"
#include "app/core/store/turns.h"
#include "app/core/testing/fake_audio_control.h"
#include "app/core/testing/fake_live_seams.h"
#include "app/core/testing/plain_window_sessions.h"
#include "app/core/tests/store/test_support.h"
#include "base/rt/test_runtime.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace halvet::test {

// Gives derived tests a controller wired to fakes, while turns go through a real write queue into
// the test database. A test sets preferences, config and seams, calls start(), moves work along
// with settle() and reads the result with stored(). The controller is built on first use, so
// face_translators and tail_flush must be set before that. The log helper matches whole lines, not
// parts of them.
inline bool logged(const testing::RecordingLogSink& log, const std::string& line) {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class LiveControllerTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The write queue gets a runtime of its own with two blocking threads. settle() drives
        // only the test runtime, so it does not wait for these writes; stored() does.
        auto started = rt::Runtime::start({.name = "writes", .worker_threads = 0, .blocking_threads = 2});
        ASSERT_TRUE(started.has_value()) << started.error();
        m_write_runtime = std::move(*started);
        m_writes = std::make_unique<db::SessionWriteQueue>(m_write_runtime.get());
        prefs.model_access_mode = ModelAccessMode::Direct;
        prefs.remember_voiceprints = false;
        config.self_target_lang = "zh-CN";
        config.peer_target_lang = "en-US";
    }

    // The order matters: the controller holds a raw pointer to the queue and the queue one to its
    // runtime, so each goes before what it points to. The store is torn down last, once nothing
    // can write to it.
    void TearDown() override {
        m_controller.reset();
        m_writes.reset();
        m_write_runtime.reset();
        StoreTest::TearDown();
    }

    // Built once, on the first call. Preferences are read through a callback, so later changes to
    // prefs are seen; the clocks and the log are passed by address and must outlive the
    // controller.
    LiveSessionController& controller() {
        if (!m_controller) {
            LiveSeams seams{
                .channels = channels,
                .recorders = std::make_shared<testing::FakeRecorderFactory>(),
                .voiceprints = std::make_shared<testing::FakeVoiceprintService>(),
                .analytics = std::make_shared<testing::FakeAnalytics>(),
                .login = std::make_shared<testing::FakeLoginProbe>(),
                .env = std::make_shared<testing::FakeLiveEnv>(),
                .audio = std::make_shared<FakeAudioControl>(),
                .window = window,
                .speakers = std::make_shared<testing::FakeLiveSpeakers>(),
                .prefs = [this] { return prefs; },
                .clock = &clock,
                .log = &log,
                .ui_clock = &ui_clock,
                .writes = m_writes.get(),
                .runtime = &runtime.runtime(),
                .face_translators = face_translators,
                .tail_flush = tail_flush,
            };
            m_controller = std::make_unique<LiveSessionController>(std::move(seams), config);
        }
        return *m_controller;
    }

    std::string start(SessionMode mode) {
        // Set before controller() is called, because that call may be the one that builds the
        // controller from config.
        config.mode = mode;
        EXPECT_TRUE(controller().start_listening());
        channels->deliver_events();
        return controller().state().live_session->id;
    }

    // Runs the runtime's tasks and the UI tasks they wake until nothing moves.
    void settle() {
        // Runtime tasks can post UI events and those can wake further tasks, so the two are run in
        // turn for a fixed five rounds.
        for (int i = 0; i < 5; ++i) {
            runtime.settle();
            QCoreApplication::processEvents();
        }
    }

    // The meeting's stored Source turns once its queued writes have run.
    std::vector<Turn> stored(const std::string& id) {
        // An empty job under the same id acts as a fence: once its answer arrives, the writes
        // queued earlier for this meeting have run.
        EXPECT_TRUE(m_writes->submit(id, [] { return true; }).blocking_recv().has_value());
        auto c = conn();
        // A failed load also gives an empty list, so a test that expects no turns cannot tell the
        // two apart.
        return db::load_turns_on(c, id, SegmentationMode::Source).value_or(std::vector<Turn>{});
    }

    rt::TestRuntime runtime;
    AppPreferences prefs = AppPreferences::defaults();
    MainConfig config;
    clock::ManualClock clock;
    entity::ManualUiClock ui_clock;
    testing::RecordingLogSink log;
    std::shared_ptr<testing::FakeChannelHost> channels = std::make_shared<testing::FakeChannelHost>();
    std::shared_ptr<PlainWindowSessions> window = std::make_shared<PlainWindowSessions>();
    std::function<FaceTranslators()> face_translators;
    TailFlushSeams tail_flush;

private:
    std::unique_ptr<rt::Runtime> m_write_runtime;
    std::unique_ptr<db::SessionWriteQueue> m_writes;
    std::unique_ptr<LiveSessionController> m_controller;
};

}  // namespace halvet::test
