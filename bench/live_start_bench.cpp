// Starting a live meeting in a window that lists 2,000 stored meetings (goal: within one 50 ms UI tick): the row
// INSERT, the private folder, the list update and the channel starts, on fake channels and a fake recorder.
#include "app/core/live/live_session_controller.h"
#include "app/core/store/sessions.h"
#include "app/core/testing/fake_audio_control.h"
#include "app/core/testing/fake_live_seams.h"
#include "app/core/testing/plain_window_sessions.h"
#include "bench/bench_database.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace halvet {
namespace {

void BM_StartListeningWith2000Meetings(benchmark::State& state) {
    bench::BenchDatabase database("live-start");
    auto window = std::make_shared<PlainWindowSessions>();
    for (int i = 0; i < 2000; ++i) {
        PersistedSession record;
        record.title = "Weekly sync " + std::to_string(i);
        record.date = "2026-12-12";
        auto id = db::insert_session(record, 1'700'000'000 + i);
        if (!id) {
            state.SkipWithError("seed failed");
            return;
        }
        SessionListItem row;
        row.id = std::to_string(*id);
        row.title = record.title;
        window->rows.insert(window->rows.begin(), std::move(row));
    }
    AppPreferences prefs = AppPreferences::defaults();
    prefs.model_access_mode = ModelAccessMode::Direct;
    prefs.remember_voiceprints = false;
    auto analytics = std::make_shared<testing::FakeAnalytics>();
    LiveSessionController live(
        LiveSeams{
            .channels = std::make_shared<testing::FakeChannelHost>(),
            .recorders = std::make_shared<testing::FakeRecorderFactory>(),
            .voiceprints = std::make_shared<testing::FakeVoiceprintService>(),
            .analytics = analytics,
            .login = std::make_shared<testing::FakeLoginProbe>(),
            .env = std::make_shared<testing::FakeLiveEnv>(),
            .audio = std::make_shared<FakeAudioControl>(),
            .window = window,
            .prefs = [prefs] { return prefs; },
        },
        MainConfig{.peer_target_lang = "en-US", .self_target_lang = "zh-CN"});
    for (auto _ : state) {
        if (!live.start_listening()) {
            state.SkipWithError("start failed");
            break;
        }
        state.PauseTiming();
        // Keeps the database and the list at 2,000 meetings.
        live.rollback_failed_start(live.state().live_session->id, "bench");
        analytics->events.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartListeningWith2000Meetings)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
