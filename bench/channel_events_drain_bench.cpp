// One provider event to its ChannelEvent, the UI loop excluded (goal: p99 under 1 ms): a final segment queued on the
// session's event stream, through the events drain (speaker work on a live map, echo guard check and record) to the
// runtime-event queue, and the bridge's step that makes the ChannelEvent.
#include "app/core/channel/bridge.h"
#include "app/core/channel/events_drain.h"
#include "app/core/channel/text_echo_guard.h"
#include "base/clock.h"
#include "base/rt/runtime.h"
#include "bench/latency_counters.h"
#include "testing/queued_session_peer.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace halvet {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A different sentence of 10 to 20 words each time, so that the echo guard holds 64 distinct texts to compare with.
std::string sentence(std::mt19937& rng) {
    static const std::vector<std::string> words{
        "budget", "quarter", "review", "team", "launch", "customer", "design", "timeline", "risk",    "plan",
        "we",     "should",  "move",   "the",  "next",   "release",  "after",  "testing",  "finance", "agreed",
        "会议",   "预算",    "下周",   "客户", "发布",   "测试",     "风险",   "计划",     "团队",    "设计"};
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::uniform_int_distribution<int> length(10, 20);
    std::string out;
    for (int i = length(rng); i > 0; --i) {
        out += words[pick(rng)];
        out += ' ';
    }
    return out;
}

void BM_ProviderEventToChannelEvent(benchmark::State& state) {
    auto started = rt::Runtime::start({.name = "bench-rt", .worker_threads = 2, .blocking_threads = 1});
    auto runtime = std::move(*started);
    auto peer = testing::queued_session();
    auto [events_tx, events_rx] = rt::channel<RuntimeEvent>();
    auto [stop_tx, stop_rx] = rt::oneshot<std::monostate>();
    auto speakers = std::make_shared<map::LiveSpeakerMap>();
    const auto now = static_cast<std::uint64_t>(clock::unix_ms());
    speakers->edit([&](map::Intervals& intervals) {
        for (std::uint64_t i = 0; i < 200; ++i) {
            map::upsert_interval(intervals, now - 600'000 + i * 3000, now - 600'000 + i * 3000 + 2500,
                                 fmt::format("spk-{}", i % 4));
        }
    });
    text_echo_guard::TextEchoGuard guard;
    channel::spawn_events_drain_task(*runtime,
                                     EventsDrainSetup{
                                         .channel = "system",
                                         .session = SessionSlot(std::move(peer.session)),
                                         .events = std::move(events_tx),
                                         .cells = std::make_shared<ChannelCells>(),
                                         .timing_anchors = std::make_shared<Locked<TimingAnchorMap>>(),
                                         .segment_audio_ranges = std::make_shared<Locked<SegmentAudioRanges>>(),
                                         .usage = std::make_shared<UsageCounter>(),
                                         .provider_id = "doubao-ast2",
                                         .intervals = speakers,
                                         .stop = std::move(stop_rx),
                                         .echo_guard = &guard,
                                     });
    ChannelBridgeFields fields;
    std::vector<std::int64_t> waits_ns;
    waits_ns.reserve(1 << 20);
    std::mt19937 rng(7);
    for (auto _ : state) {
        translate_event::SegmentText text{
            .source = sentence(rng),
            .translations = {{"zh-CN", "我们在每周计划会议上审查预算。"}},
            .segment_id = Uuid::v7(),
            .timestamp_ms = static_cast<std::uint64_t>(clock::unix_ms()),
            .mode = SegmentationMode::Source,
            .source_lang = Lang::EnUs,
        };
        const auto sent = SteadyClock::now();
        (void)peer.events.send(TranslateEvent::Final{std::move(text)});
        // Relabels of earlier segments may come first; they are not this event. Waiting blocks rather than spins,
        // so that the measuring thread does not fight the drain for the queue's lock.
        std::optional<RuntimeEvent> got = events_rx.blocking_recv();
        while (got && !std::holds_alternative<runtime_event::Final>(got->value)) {
            got = events_rx.blocking_recv();
        }
        BridgeStep step = bridge_step(fields, std::move(*got));
        benchmark::DoNotOptimize(step);
        waits_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - sent).count());
    }
    bench::report_latency(state, waits_ns);
    { auto gone = std::move(stop_tx); }
    runtime->shutdown();
}
BENCHMARK(BM_ProviderEventToChannelEvent)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet
