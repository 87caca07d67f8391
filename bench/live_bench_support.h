// A live meeting on fake seams for the benchmarks of the live session: fake channels, recorder, usage events and
// speakers, and preferences for a direct-access meeting without voiceprints.
#pragma once

#include "app/core/live/live_session_controller.h"
#include "app/core/testing/fake_audio_control.h"
#include "app/core/testing/fake_live_seams.h"
#include "base/rt/runtime.h"
#include "bench/bench_database.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace halvet::bench {

inline LiveSeams fake_live_seams(std::shared_ptr<LiveWindowPort> window, entity::UiClock* ui_clock,
                                 db::SessionWriteQueue* writes) {
    return LiveSeams{.channels = std::make_shared<testing::FakeChannelHost>(),
                     .recorders = std::make_shared<testing::FakeRecorderFactory>(),
                     .voiceprints = std::make_shared<testing::FakeVoiceprintService>(),
                     .analytics = std::make_shared<testing::FakeAnalytics>(),
                     .login = std::make_shared<testing::FakeLoginProbe>(),
                     .env = std::make_shared<testing::FakeLiveEnv>(),
                     .audio = std::make_shared<FakeAudioControl>(),
                     .window = std::move(window),
                     .speakers = std::make_shared<testing::FakeLiveSpeakers>(),
                     .prefs =
                         [] {
                             AppPreferences prefs = AppPreferences::defaults();
                             prefs.model_access_mode = ModelAccessMode::Direct;
                             prefs.remember_voiceprints = false;
                             prefs.peer_target_lang = "en-US";
                             return prefs;
                         },
                     .ui_clock = ui_clock,
                     .writes = writes};
}

// What a benchmark meeting runs on: its own database, a runtime for the meeting's writes, and a UI clock.
class LiveBenchGround {
public:
    LiveBenchGround(const char* name, std::size_t write_threads)
        : m_database(name),
          m_runtime(std::move(
              *rt::Runtime::start({.name = "bench-writes", .worker_threads = 0, .blocking_threads = write_threads}))),
          m_writes(m_runtime.get()) {}

protected:
    LiveSeams ground_seams(std::shared_ptr<LiveWindowPort> window) {
        return fake_live_seams(std::move(window), &m_ui_clock, &m_writes);
    }

private:
    BenchDatabase m_database;
    std::unique_ptr<rt::Runtime> m_runtime;
    db::SessionWriteQueue m_writes;
    entity::ManualUiClock m_ui_clock;
};

// A turn of the usual length.
inline Turn live_bench_turn(std::uint32_t seq, std::string speaker) {
    Turn turn;
    turn.seq = seq;
    turn.speaker = std::move(speaker);
    turn.source_text = "a sentence of about the usual length, spoken by one of the people in the meeting";
    turn.target_text = "its translation, of about the same length as the sentence it was made from";
    return turn;
}

}  // namespace halvet::bench
