// The tour's demo install for one language pair, from the program's own clips: 24 clips decoded, the four tracks
// assembled and encoded, the meeting imported into a fresh database (goal: under 5 s on 2 cores).
#include "app/core/session_io/demo_session.h"
#include "app/core/store/deletion.h"
#include "bench_database.h"

#include <benchmark/benchmark.h>

namespace halvet::bench {
namespace {

void BM_DemoInstallOnePair(benchmark::State& state) {
    BenchDatabase database("demo-install");
    const auto data = demo_session::embedded_data();
    for (auto _ : state) {
        auto demo = demo_session::ensure_demo_session(data, 0, "en-US", "zh-CN");
        if (!demo) {
            state.SkipWithError(demo.error().c_str());
            return;
        }
        state.PauseTiming();
        (void)db::delete_session_with_audio_scope(std::to_string(demo->id), false);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DemoInstallOnePair)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace halvet::bench
