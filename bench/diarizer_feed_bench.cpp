// Audio reaching a diarizer child: frames offered at capture pace (one 50 ms frame every 50 ms) go through the PCM
// queue, the "diarizer-stdin" thread and the pipe to a real child that reads as they come. Each frame carries its
// offer time, and the child reports when it got it, so the figure is enqueue-to-received, an upper bound of
// enqueue-to-written (goal: p99 under 50 ms).
#include "base/log_sink.h"
#include "base/process_setup.h"
#include "diarization/supervisor.h"
#include "testing/test_paths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace halvet {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFrameBytes = 2400;

// CLOCK_MONOTONIC is shared by all processes of the machine, so a stamp taken here can be compared
// with the child's own reading.
std::uint64_t monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Keeps the child's "lag_ns=" lines.
class LagLog final : public LogSink {
public:
    bool enabled(LogLevel, std::string_view) const override { return true; }
    // Locked because lines can arrive on another thread while the benchmark runs. Only a message
    // that starts with the prefix counts, and its seven characters are skipped: "lag_ns=81250" is
    // kept as 81250.
    void write(LogLevel, std::string_view, std::string_view message) override {
        if (message.rfind("lag_ns=", 0) == 0) {
            std::lock_guard lock(m_mutex);
            m_lags.push_back(std::stoll(std::string(message.substr(7))));
        }
    }
    std::vector<std::int64_t> lags() {
        std::lock_guard lock(m_mutex);
        return m_lags;
    }

private:
    std::mutex m_mutex;
    std::vector<std::int64_t> m_lags;
};

void BM_DiarizerFeedLagAtCapturePace(benchmark::State& state) {
    // Without this, a write to the pipe of a child that has exited would end the whole benchmark
    // by signal instead of failing with EPIPE.
    ignore_sigpipe();
    const auto frames = static_cast<std::size_t>(state.range(0));
    const std::filesystem::path script =
        std::filesystem::temp_directory_path() / ("halvet-feed-bench-" + std::to_string(::getpid()));
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before a child is spawned.
    std::ofstream(script) << "stamps " << kFrameBytes << "\n";
    ::setenv("HALVET_FAKE_DIARIZER_SCRIPT", script.c_str(), 1);
    std::vector<std::int64_t> lags;
    std::uint64_t queue_max_ms = 0;
    for (auto _ : state) {
        auto log = std::make_shared<LagLog>();
        SupervisorConfig config{.program = halvet::testing::fake_diarizer_path(), .backend = "cluster", .log = log};
        auto [stop, stop_receiver] = make_close_signal();
        auto handles =
            supervisor::spawn(std::move(config), std::make_shared<map::LiveSpeakerMap>(), std::move(stop_receiver));
        if (!handles) {
            state.SkipWithError(handles.error().c_str());
            // Leaves the loop rather than the function, so the script is still removed below.
            break;
        }
        DiarizerCompletion completion = DiarizerCompletion::monitor(std::move(handles->exit_receiver));
        auto next = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < frames; ++i) {
            // Sleeps to absolute times, frame i being due i * 50 ms after the start, so a late
            // wake-up does not delay all later frames.
            std::this_thread::sleep_until(next);
            next += 50ms;
            std::vector<std::uint8_t> frame(kFrameBytes);
            const std::uint64_t stamp = monotonic_ns();
            // Writes the stamp low byte first into the first eight bytes: 0x0102 becomes 02 01 and
            // six zeros. The rest of the frame stays zero.
            for (int b = 0; b < 8; ++b) {
                frame[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(stamp >> (8 * b));
            }
            // A refused frame is not offered again; it yields no delay and shows up only as a
            // lower "frames" count.
            handles->pcm_sender.try_send(SharedBytes::from(std::move(frame)));
        }
        // Read before the next line replaces the sender through which the counters are reached.
        queue_max_ms = handles->pcm_sender.counters()->snapshot().dequeue_lag_ms.max_ms.value_or(0);
        handles->pcm_sender = {};
        stop.release();
        completion.wait(10s);
        auto got = log->lags();
        lags.insert(lags.end(), got.begin(), got.end());
    }
    std::filesystem::remove(script);
    // With no delays, size() - 1 below would wrap around, so no counters are set.
    if (lags.empty()) {
        return;
    }
    std::sort(lags.begin(), lags.end());
    // The index is rounded down: with 400 delays, 0.99 * 399 = 395.01 picks index 395, and 1.0
    // picks 399, the largest. Nanoseconds become milliseconds.
    const auto at = [&](double q) {
        return static_cast<double>(lags[static_cast<std::size_t>(q * static_cast<double>(lags.size() - 1))]) / 1e6;
    };
    state.counters["frames"] = static_cast<double>(lags.size());
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = at(1.0);
    state.counters["queue_max_ms"] = static_cast<double>(queue_max_ms);
}
// 20 s of audio per run.
BENCHMARK(BM_DiarizerFeedLagAtCapturePace)->Arg(400)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace halvet
