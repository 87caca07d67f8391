// Recorder and decoder costs on long meetings: the writer's memory and CPU over hours of four routes, tap-call
// latency under four audio threads, finish and recovery of the tracks, the time to the first playable round, and a
// seek right after opening a one-hour meeting (goal: any seek plays within 200 ms).
#include "app/core/recording/flac_track.h"
#include "app/core/recording/playback_fill.h"
#include "app/core/recording/recorder.h"
#include "app/core/recording/session_audio.h"
#include "base/clock.h"
#include "base/fd.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace halvet {
namespace {

constexpr std::size_t kFrame = 480;  // 20 ms

// Speech-like level: two tones and a little noise, different per route.
void fill_frame(std::vector<std::int16_t>& out, std::size_t route, std::uint64_t first) {
    out.resize(kFrame);
    std::uint32_t noise = static_cast<std::uint32_t>(first * 2654435761u + route);
    for (std::size_t k = 0; k < kFrame; ++k) {
        const double t = static_cast<double>(first + k) / 24000.0;
        noise = noise * 1664525u + 1013904223u;
        const double value = 2000.0 * std::sin(2 * M_PI * (180.0 + 40.0 * route) * t) +
                             900.0 * std::sin(2 * M_PI * 1130.0 * t) + static_cast<double>(noise >> 24) - 128.0;
        out[k] = static_cast<std::int16_t>(value);
    }
}

std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::filesystem::path scratch(const char* name) {
    auto dir = std::filesystem::temp_directory_path() / ("halvet-bench-" + std::to_string(::getpid())) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A whole recording of `hours` through the writer, then what follows a crash and a replay of it.
void BM_RecordingLifecycle(benchmark::State& state) {
    const auto hours = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t frames = hours * 3600 * 50;
    for (auto _ : state) {
        const auto dir = scratch("meeting");
        auto folder = fd::open_cloexec(dir, O_RDONLY | O_DIRECTORY);
        RecordingWriter writer(folder->get(), dir, false);
        writer.start();
        const std::uint64_t baseline = resident_bytes();
        std::uint64_t peak = baseline;
        std::vector<std::int16_t> samples;
        const double cpu_start = thread_cpu_seconds();
        for (std::uint64_t f = 0; f < frames; ++f) {
            for (std::size_t route = 0; route < kRouteCount; ++route) {
                fill_frame(samples, route, f * kFrame);
                writer.accept(Frame{samples, f * 20, static_cast<Route>(route)});
            }
            if (f % 50'000 == 0) {
                peak = std::max(peak, resident_bytes());
            }
        }
        // The signal generator's share is measured apart and taken off.
        const double feed_cpu = thread_cpu_seconds() - cpu_start;
        const double gen_start = thread_cpu_seconds();
        for (std::uint64_t f = 0; f < frames; f += 10) {
            for (std::size_t route = 0; route < kRouteCount; ++route) {
                fill_frame(samples, route, f * kFrame);
                benchmark::DoNotOptimize(samples.data());
            }
        }
        const double gen_cpu = (thread_cpu_seconds() - gen_start) * 10;
        peak = std::max(peak, resident_bytes());

        // A kill now would leave the ".part" files as they are.
        const auto crashed = scratch("crashed");
        for (Route route : kRoutes) {
            std::filesystem::copy_file(dir / route_part_name(route), crashed / route_part_name(route));
        }

        auto start = std::chrono::steady_clock::now();
        const RecordingMeta meta = writer.finish();
        const double finish_s = seconds_since(start);
        benchmark::DoNotOptimize(meta.peaks.data());

        start = std::chrono::steady_clock::now();
        recorder::recover_tracks(crashed);
        const double recover_s = seconds_since(start);

        std::array<std::filesystem::path, kRouteCount> paths;
        for (Route route : kRoutes) {
            paths[route_index(route)] = dir / route_file_name(route);
        }
        start = std::chrono::steady_clock::now();
        auto opened = SessionAudio::open(paths, true);
        auto audio = opened->first;
        std::thread decode([job = std::move(opened->second)]() mutable { std::move(job).run(); });
        while (audio->decoded_samples() < 120'000) {
            std::this_thread::yield();
        }
        const double first_round_ms = seconds_since(start) * 1000;
        audio->cancel();
        decode.join();

        state.counters["audio_hours"] = static_cast<double>(hours);
        state.counters["writer_rss_growth_MB"] = static_cast<double>(peak - baseline) / (1024.0 * 1024.0);
        state.counters["writer_cpu_pct_of_one_core"] = 100.0 * (feed_cpu - gen_cpu) / static_cast<double>(hours * 3600);
        state.counters["finish_s"] = finish_s;
        state.counters["recover_s"] = recover_s;
        state.counters["first_round_ms"] = first_round_ms;
        std::filesystem::remove_all(dir.parent_path());
    }
}
BENCHMARK(BM_RecordingLifecycle)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);

// Four audio threads calling their taps while the writer streams; the latency of each call.
void BM_TapCallFourThreads(benchmark::State& state) {
    for (auto _ : state) {
        const auto dir = scratch("taps");
        clock::ManualClock manual;
        auto recorder = Recorder::spawn(dir, 0, false, manual);
        constexpr int kCalls = 15'000;  // 5 minutes of 20 ms frames per route
        std::vector<std::vector<double>> latencies(kRouteCount);
        std::vector<std::thread> threads;
        for (std::size_t route = 0; route < kRouteCount; ++route) {
            threads.emplace_back([&, route] {
                auto tap = recorder->make_tap(static_cast<Route>(route));
                std::vector<std::int16_t> samples;
                latencies[route].reserve(kCalls);
                for (int call = 0; call < kCalls; ++call) {
                    fill_frame(samples, route, static_cast<std::uint64_t>(call) * kFrame);
                    const auto start = std::chrono::steady_clock::now();
                    tap(samples, 0);
                    latencies[route].push_back(seconds_since(start) * 1e6);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        std::move(*recorder).finish();
        std::vector<double> all;
        for (const auto& each : latencies) {
            all.insert(all.end(), each.begin(), each.end());
        }
        std::sort(all.begin(), all.end());
        state.counters["p50_us"] = all[all.size() / 2];
        state.counters["p99_us"] = all[all.size() * 99 / 100];
        state.counters["max_us"] = all.back();
        std::filesystem::remove_all(dir.parent_path());
    }
}
BENCHMARK(BM_TapCallFourThreads)->Iterations(3)->Unit(benchmark::kMillisecond);

double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A finished one-hour meeting, its four routes speech-like, made once for every seek benchmark.
const std::filesystem::path& one_hour_meeting() {
    static const std::filesystem::path dir = [] {
        auto made = scratch("hour");
        std::vector<std::int16_t> samples;
        samples.reserve(std::size_t{3600} * 24000);
        std::vector<std::int16_t> frame;
        for (std::size_t route = 0; route < kRouteCount; ++route) {
            samples.clear();
            for (std::uint64_t first = 0; first < 3600 * 24000; first += kFrame) {
                fill_frame(frame, route, first);
                samples.insert(samples.end(), frame.begin(), frame.end());
            }
            (void)recorder::encode_flac(made / route_file_name(static_cast<Route>(route)), samples);
        }
        return made;
    }();
    return dir;
}

// Opening a one-hour meeting and seeking at once to the given per mille of it: the time until the player's 10 ms
// callback (at 48 kHz) stops waiting for the decoder (seek_ms, wall time), and the CPU the process spent meanwhile
// (cpu_ms, nearly all of it the decoder's; unlike wall time it does not depend on other load on the machine).
void BM_SeekRightAfterOpening(benchmark::State& state) {
    const auto& dir = one_hour_meeting();
    std::array<std::filesystem::path, kRouteCount> paths;
    for (Route route : kRoutes) {
        paths[route_index(route)] = dir / route_file_name(route);
    }
    double seek_ms = 0;
    double cpu_ms = 0;
    for (auto _ : state) {
        const double cpu_start = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        auto opened = SessionAudio::open(paths, false);
        if (!opened) {
            state.SkipWithError(opened.error().c_str());
            break;
        }
        auto audio = opened->first;
        std::thread decode([job = std::move(opened->second)]() mutable { std::move(job).run(); });
        const double position =
            static_cast<double>(audio->total_samples()) * static_cast<double>(state.range(0)) / 1000.0;
        auto play = std::make_shared<SharedPlayState>(PlayState{.position = position, .playing = true});
        auto fill = playback::make_fill_callback(audio, play, 48000);
        std::vector<float> out(480);
        auto callback_at = start;
        for (;;) {
            fill(out);
            if (!play->with([](const PlayState& s) { return s.starved; })) {
                break;
            }
            callback_at += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(callback_at);  // the device's callback period
        }
        const double waited_s = seconds_since(start);
        seek_ms += waited_s * 1000;
        cpu_ms += (process_cpu_seconds() - cpu_start) * 1000;
        state.SetIterationTime(waited_s);
        audio->cancel();
        decode.join();
    }
    state.counters["seek_ms"] = benchmark::Counter(seek_ms, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SeekRightAfterOpening)
    ->ArgName("per_mille")
    ->Arg(0)
    ->Arg(500)
    ->Arg(999)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
