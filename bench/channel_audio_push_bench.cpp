// The audio-push task's cost per 50 ms frame (goal: under 2 % of one core for the microphone road with the echo
// canceller, and for the system road), and the wait from the capture queue to push_audio (goal: p99 under 2 ms).
#include "app/core/audio/aec.h"
#include "app/core/channel/audio_push.h"
#include "base/clock.h"
#include "base/rt/runtime.h"
#include "bench/audio_bench_util.h"
#include "bench/latency_counters.h"
#include "testing/queued_session_peer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvet {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The noise depends on the seed alone, so a given seed yields the same samples on each run and
// timings stay comparable between runs.
PcmFrame speech_frame(std::uint32_t seed, std::uint64_t timestamp_ms) {
    const auto samples = bench::speech_like(kCaptureFrameSamples, 0.2F, seed);
    return PcmFrame{SharedBytes::from(bench::to_pcm16(samples)), kPcmSampleRate, 1, 16, timestamp_ms};
}

// One push task on a runtime the benchmark thread drives, delivering to a queued session.
struct DrivenRoad {
    // With no worker threads, the task moves only while the benchmark thread is inside
    // run_until_idle, so its work falls within the timed iteration instead of on another thread.
    explicit DrivenRoad(std::string channel) {
        auto started = rt::Runtime::start({.name = "bench-rt", .worker_threads = 0, .blocking_threads = 1});
        runtime = std::move(*started);
        auto [frames_tx, frames_rx] = rt::channel<PcmFrame>();
        auto [events_tx, events_rx] = rt::channel<RuntimeEvent>();
        frames.emplace(std::move(frames_tx));
        events.emplace(std::move(events_rx));
        SessionSlot slot(std::move(peer.session));
        spawn_audio_push_task(*runtime, AudioPushSetup{
                                            .channel = std::move(channel),
                                            .target = AudioPushTarget::provider_session(slot),
                                            .frames = std::move(frames_rx),
                                            .usage = std::make_shared<UsageCounter>(),
                                            .events = std::move(events_tx),
                                        });
        // Runs the new task up to its wait for a frame, so that its start-up is not charged to the
        // first push.
        runtime->run_until_idle();
    }
    // Dropping the only sender closes the frame queue; the idle pass then lets the task see that
    // end and finish before the runtime shuts down.
    ~DrivenRoad() {
        frames.reset();
        runtime->run_until_idle();
        runtime->shutdown();
    }

    // Hands one frame to the task and runs it, then empties the session's and the bridge's queues.
    void push(PcmFrame frame) {
        (void)frames->send(std::move(frame));
        runtime->run_until_idle();
        // Nothing else reads these two queues, so without the draining they would grow with each
        // iteration. The draining is part of the measured time.
        while (peer.commands->try_recv()) {
        }
        while (events->try_recv()) {
        }
    }

    // Declared first and so destroyed last: the queues the session delivers into outlive the
    // runtime that runs the task.
    testing::QueuedSessionPeer peer = testing::queued_session();
    std::unique_ptr<rt::Runtime> runtime;
    std::optional<rt::Sender<PcmFrame>> frames;
    std::optional<rt::Receiver<RuntimeEvent>> events;
};

void BM_MicRoadWithEchoCanceller(benchmark::State& state) {
    if (!aec::enable()) {
        state.SkipWithError("echo canceller unavailable");
        return;
    }
    DrivenRoad road("mic");
    const PcmFrame mic = speech_frame(1, 0);
    const PcmFrame system = speech_frame(2, 0);
    // Audio time, advanced by 50 ms per iteration however long the iteration took. With a start of
    // 1000, the first reference is stamped 1060 and its microphone frame 1000, the next pair 1110
    // and 1050.
    std::uint64_t timestamp = clock::monotonic_ms();
    for (auto _ : state) {
        // The system road's reference arrives first, so each microphone frame is released at once.
        aec::feed_render(system.data.span(), timestamp + 60);
        PcmFrame frame = mic;
        frame.timestamp_ms = timestamp;
        road.push(std::move(frame));
        timestamp += 50;
    }
    // An iteration handles 0.05 s of audio, so 1 ms of CPU per iteration reads as 2 %, which is
    // the goal's limit.
    bench::report_realtime_fraction(state, 0.05);
    aec::disable();
}
BENCHMARK(BM_MicRoadWithEchoCanceller)->Unit(benchmark::kMicrosecond);

void BM_SystemRoad(benchmark::State& state) {
    // The canceller's switch is shared by the whole process; setting it here keeps the result
    // independent of which benchmark ran before.
    aec::disable();
    DrivenRoad road("system");
    const PcmFrame system = speech_frame(3, 0);
    std::uint64_t timestamp = 0;
    for (auto _ : state) {
        PcmFrame frame = system;
        frame.timestamp_ms = timestamp;
        road.push(std::move(frame));
        timestamp += 50;
    }
    bench::report_realtime_fraction(state, 0.05);
}
BENCHMARK(BM_SystemRoad)->Unit(benchmark::kMicrosecond);

// A session that stamps the moment each frame reaches push_audio.
class StampingSession final : public TranslateSession {
public:
    boost::asio::awaitable<ProviderResult<Ok>> push_audio(PcmFrame) override {
        // The release store pairs with the acquire loads of the waiting benchmark thread. The
        // value is in ticks since the steady clock's epoch, so it can be subtracted directly from
        // the send time.
        arrived.store(SteadyClock::now().time_since_epoch().count(), std::memory_order_release);
        co_return Ok{};
    }
    boost::asio::awaitable<ProviderResult<Ok>> commit() override { co_return Ok{}; }
    EventStream events() override { std::abort(); }
    void request_segment_boundary() override {}
    void set_segmentation_mode(SegmentationMode) override {}
    boost::asio::awaitable<ProviderResult<Ok>> close() override { co_return Ok{}; }

    std::atomic<SteadyClock::rep> arrived{0};
};

void BM_CaptureQueueToPushAudio(benchmark::State& state) {
    aec::disable();
    auto started = rt::Runtime::start({.name = "bench-rt", .worker_threads = 2, .blocking_threads = 1});
    auto runtime = std::move(*started);
    auto session = std::make_unique<StampingSession>();
    // Taken before ownership moves into the slot, because the stamps are still read through it
    // during the loop.
    StampingSession* stamps = session.get();
    auto [frames_tx, frames_rx] = rt::channel<PcmFrame>();
    auto [events_tx, events_rx] = rt::channel<RuntimeEvent>();
    SessionSlot slot(std::unique_ptr<TranslateSession>(std::move(session)));
    spawn_audio_push_task(*runtime, AudioPushSetup{
                                        .channel = "system",
                                        .target = AudioPushTarget::provider_session(slot),
                                        .frames = std::move(frames_rx),
                                        .usage = std::make_shared<UsageCounter>(),
                                        .events = std::move(events_tx),
                                    });
    const PcmFrame frame = speech_frame(4, 0);
    std::vector<std::int64_t> waits_ns;
    // Room for 1,048,576 waits, so that up to that count no reallocation lands inside an
    // iteration.
    waits_ns.reserve(1 << 20);
    for (auto _ : state) {
        const auto sent = SteadyClock::now();
        // Must be read before the send: a worker could otherwise stamp the frame first, and the
        // loop below would wait for a change that had already happened.
        const auto before = stamps->arrived.load(std::memory_order_acquire);
        (void)frames_tx.send(frame);
        SteadyClock::rep arrived = before;
        while ((arrived = stamps->arrived.load(std::memory_order_acquire)) == before) {
        }
        // The wait ends at the session's own stamp, not when this thread notices it: sent at
        // 5,000,000 ns and stamped at 5,012,000 ns gives 12,000 ns.
        waits_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::duration(arrived) -
                                                                                sent.time_since_epoch())
                               .count());
        while (events_rx.try_recv()) {
        }
    }
    bench::report_latency(state, waits_ns);
    { auto gone = std::move(frames_tx); }
    // The sender was moved into a scope that has ended, so the frame queue is already closed here.
    runtime->shutdown();
}
BENCHMARK(BM_CaptureQueueToPushAudio)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet
