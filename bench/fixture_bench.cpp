// The capture health record and the consented fixture's heavy steps: `observe` per frame (goal: under 200 ns),
// the worst probe search (48,000-sample probe, ±5 s window; goal: under 1 s) and `finish` of a capture of the given
// minutes (goal for an hour: under 10 s, peak memory under 2.5x the capture's bytes). The finish benchmark reports
// the peak resident memory during `finish` beyond what the process held before it, as a multiple of the capture's
// bytes ("peak_over_capture"); it needs Linux's /proc/self/clear_refs to reset the peak.
#include "app/core/audio/capture_health.h"
#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/tests/audio/fixture_test_support.h"
#include "diarization/fixture_alignment.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;

void BM_CaptureHealthObserve(benchmark::State& state) {
    const CaptureTimingHealth health(24000);
    PcmFrame frame;
    frame.data = SharedBytes::copy_of(std::vector<std::uint8_t>(2400, 0));
    std::uint64_t stamp = 1000;
    for (auto _ : state) {
        frame.timestamp_ms = stamp;
        health.observe(frame, stamp + 3);
        stamp += 50;
    }
    benchmark::DoNotOptimize(health.snapshot());
}
BENCHMARK(BM_CaptureHealthObserve);

void BM_LocateProbeWorstCase(benchmark::State& state) {
    constexpr std::size_t kProbe = 48000;
    constexpr std::size_t kWindow = 120000;  // 5 s on each side of the expected start
    const std::vector<std::int16_t> probe = fixture_probe(0x1234, kProbe);
    std::vector<std::int16_t> captured = fixture_probe(0x9876, 2 * kWindow + kProbe + 1);
    for (std::int16_t& s : captured) {
        s = static_cast<std::int16_t>(s / 4);
    }
    std::copy(probe.begin(), probe.end(), captured.begin() + kWindow + 1001);
    for (auto _ : state) {
        auto found = locate_probe(probe, captured, 0, 2 * kWindow);
        if (!found || found->capture_start != kWindow + 1001) {
            state.SkipWithError("probe not found");
            return;
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_LocateProbeWorstCase)->Unit(benchmark::kMillisecond)->Iterations(3);

std::uint64_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key)) {
            return std::stoull(line.substr(std::string_view(key).size()));
        }
    }
    return 0;
}

void BM_FixtureFinish(benchmark::State& state) {
    const auto minutes = static_cast<std::size_t>(state.range(0));
    char pattern[] = "/tmp/halvet-fixture-bench-XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder / "run");
        test::FixtureRequestOptions options;
        options.source_samples = minutes * 60 * 24000;
        options.probe_length = 48000;
        options.search_before = 120000;
        options.search_after = 120000;
        const test::WrittenFixtureRequest request = test::write_fixture_request(folder / "run", options);
        auto fixture =
            ConsentedSystemAudioFixture::from_config_path_with_privacy(request.request, test::fixture_posture());
        if (!fixture || !fixture->armed()) {
            state.SkipWithError("not armed");
            break;
        }
        test::SimulatedExternalPlayer player(request.run_folder, options.probe_length);
        player.publish_marker();
        // The capture: 777 samples of silence, the playback, 1 s of silence, in 50 ms frames.
        const std::vector<std::int16_t>& playback = player.playback();
        std::vector<std::int16_t> chunk;
        std::uint64_t offered = 0;
        const std::size_t total = 777 + playback.size() + 24000;
        for (std::size_t at = 0; at < total; at += 1200) {
            chunk.assign(1200, 0);
            for (std::size_t i = 0; i < 1200; ++i) {
                const std::size_t n = at + i;
                if (n >= 777 && n - 777 < playback.size()) {
                    chunk[i] = playback[n - 777];
                }
            }
            fixture->record_diarizer_queue_outcome(test::frames_of(chunk).front(), DiarizerQueueOutcome::Accepted);
            ++offered;
        }
        const double capture_bytes = static_cast<double>(offered * 2400);
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::uint64_t rss_before = status_kib("VmRSS:");
        const auto started = std::chrono::steady_clock::now();
        state.ResumeTiming();

        const std::optional<FixtureCompletion> done = std::move(*fixture).finish(test::fixture_health(offered));

        state.PauseTiming();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::uint64_t peak = status_kib("VmHWM:");
        if (!done || !done->published()) {
            state.SkipWithError(done ? done->reason.c_str() : "no completion");
            break;
        }
        state.counters["finish_s"] = seconds;
        state.counters["capture_MB"] = capture_bytes / 1e6;
        state.counters["peak_over_capture"] =
            static_cast<double>(peak - std::min(peak, rss_before)) * 1024.0 / capture_bytes;
        state.counters["peak_total_over_capture"] = static_cast<double>(peak) * 1024.0 / capture_bytes;
        state.ResumeTiming();
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_FixtureFinish)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace halvet
