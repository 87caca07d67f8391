// The diarizer's two hot paths. The audio-push task offers a 50 ms frame to the PCM queue and must never wait for
// the diarizer (goal: p99 under 10 µs, also when the consumer has stalled). The stderr reader applies the lines of a
// 1-hour and of a 10-hour meeting, thousands of timeline revisions among them, while the channel reads the interval
// map (goal: well under 1 ms per revision, the same at 10 hours as at 1; the longest wait for the map's lock shows
// the longest hold).
#include "base/fd.h"
#include "base/log_sink.h"
#include "bench/live_speaker_revisions.h"
#include "diarization/learning.h"
#include "diarization/queue_health.h"
#include "diarization/supervisor.h"
#include "diarization/tests/observation_fixtures.h"
#include "diarization/timeline_codec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace halvet {
namespace {

using Clock = std::chrono::steady_clock;

class NullLog final : public LogSink {
public:
    bool enabled(LogLevel, std::string_view) const override { return true; }
    void write(LogLevel, std::string_view, std::string_view message) override { m_bytes += message.size(); }

private:
    std::size_t m_bytes = 0;
};

void percentile_counters(benchmark::State& state, std::vector<std::int64_t> samples_ns) {
    if (samples_ns.empty()) {
        return;
    }
    std::sort(samples_ns.begin(), samples_ns.end());
    const auto at = [&](double q) {
        return static_cast<double>(
            samples_ns[static_cast<std::size_t>(q * static_cast<double>(samples_ns.size() - 1))]);
    };
    state.counters["p50_ns"] = at(0.50);
    state.counters["p99_ns"] = at(0.99);
    state.counters["max_ns"] = static_cast<double>(samples_ns.back());
}

// Times every offer of the benchmark loop and reports the percentiles.
void time_offers(benchmark::State& state, const DiarizerPcmSender& sender) {
    const SharedBytes frame = SharedBytes::from(std::vector<std::uint8_t>(2400));
    std::vector<std::int64_t> samples;
    samples.reserve(1 << 22);
    for (auto _ : state) {
        const auto start = Clock::now();
        PcmSendOutcome outcome = sender.try_send(frame);
        const auto end = Clock::now();
        benchmark::DoNotOptimize(outcome);
        if (samples.size() < samples.capacity()) {
            samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
        }
    }
    percentile_counters(state, std::move(samples));
}

// The consumer never takes: after 64 accepted frames every offer is refused as full.
void BM_TrySendStalledConsumer(benchmark::State& state) {
    auto [sender, receiver] = make_diarizer_pcm_queue();
    time_offers(state, sender);
    state.counters["full"] = static_cast<double>(sender.counters()->dropped_full.load());
}
BENCHMARK(BM_TrySendStalledConsumer);

// A consumer thread drains as fast as it can, so every offer may meet the queue's lock held by a take.
void BM_TrySendBusyConsumer(benchmark::State& state) {
    auto [sender, receiver] = make_diarizer_pcm_queue();
    std::thread consumer([rx = std::move(receiver)]() mutable {
        while (rx.recv()) {
        }
    });
    time_offers(state, sender);
    auto counters = sender.counters();
    sender = DiarizerPcmSender{};
    consumer.join();
    state.counters["accepted"] = static_cast<double>(counters->accepted_frames.load());
}
BENCHMARK(BM_TrySendBusyConsumer);

// A meeting's standard error: per 2 s a speaker line and a timeline revision, now and then a learning decision
// and a diagnostic line.
std::string meeting_stderr(std::uint64_t meeting_ms, std::size_t& lines, std::size_t& revisions) {
    const LearningDecision learned = test::clean_learning_decision();
    std::string text;
    lines = 0;
    revisions = 0;
    std::uint64_t number = 0;
    for (std::uint64_t now = bench::kStepMs; now <= meeting_ms; now += bench::kStepMs) {
        text += "[speaker] ts_ms=" + std::to_string(now - 1500) + " end_ms=" + std::to_string(now) +
                " speaker_id=speaker-" + std::to_string((now / 7000) % 4) +
                " observed_sample=" + std::to_string(now * 24) + "\n";
        const std::string revision = timeline_codec::serialize(bench::live_revision(++number, now));
        text += "[speaker_timeline] {\"observed_sample\":" + std::to_string(now * 24) + "," + revision.substr(1) + "\n";
        lines += 2;
        ++revisions;
        if (number % 30 == 0) {
            text += "[speaker_learning] " + learning::write_decision(learned) + "\n";
            ++lines;
        }
        if (number % 100 == 0) {
            text += "clustering pass " + std::to_string(number) + " done\n";
            ++lines;
        }
    }
    return text;
}

// The whole meeting through a real pipe while a channel thread keeps reading the map and the timeline; the
// longest wait for each lock bounds the longest hold.
void BM_StderrReaderMeeting(benchmark::State& state) {
    std::size_t lines = 0;
    std::size_t revisions = 0;
    const auto hours = static_cast<std::uint64_t>(state.range(0));
    const std::string text = meeting_stderr(hours * 60 * 60 * 1000, lines, revisions);
    double max_map_wait_us = 0;
    double max_timeline_wait_us = 0;
    for (auto _ : state) {
        SharedSpeakerState shared =
            make_shared_speaker_state(std::make_shared<map::LiveSpeakerMap>(), CannotLinkGraph{});
        auto pipe = fd::pipe_cloexec();
        NullLog log;
        std::atomic<bool> done{false};
        std::thread channel([&] {
            while (!done.load(std::memory_order_relaxed)) {
                auto start = Clock::now();
                shared.intervals->read([](const map::Intervals& m) { return m.size(); });
                auto waited = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                max_map_wait_us = std::max(max_map_wait_us, waited);
                start = Clock::now();
                shared.timeline->read([](const SpeakerTimeline& t) { return t.revisions().size(); });
                waited = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                max_timeline_wait_us = std::max(max_timeline_wait_us, waited);
            }
        });
        std::thread writer([&, fd = std::move(pipe->write)]() mutable {
            (void)fd::write_all(fd.get(), text);
            fd.reset();
        });
        run_stderr_reader(std::move(pipe->read), shared, log);
        writer.join();
        done = true;
        channel.join();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["revisions"] = static_cast<double>(revisions);
    state.counters["per_revision"] =
        benchmark::Counter(static_cast<double>(state.iterations() * static_cast<std::int64_t>(revisions)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["max_map_wait_us"] = max_map_wait_us;
    state.counters["max_timeline_wait_us"] = max_timeline_wait_us;
}
BENCHMARK(BM_StderrReaderMeeting)
    ->ArgName("hours")
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
}  // namespace halvet
