// UI-thread time of a channel event in a meeting holding 2,000 live turns (goal: well under 1 ms): a Final that
// rewrites the newest turn, a Final of a new segment, and a SpeakerRelabel that changes a turn's speaker. The turn
// writes they hand over run on the write queue's own threads and are not timed.
#include "app/core/live/live_session_controller.h"
#include "app/core/store/sessions.h"
#include "app/core/testing/fake_audio_control.h"
#include "app/core/testing/fake_live_seams.h"
#include "app/core/testing/plain_window_sessions.h"
#include "app/core/testing/state_setup.h"
#include "base/rt/runtime.h"
#include "bench/bench_database.h"
#include "bench/live_bench_support.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace halvet {
namespace {

constexpr std::size_t kEventTurns = 2000;

// A live meeting of 2,000 translated peer turns, keys "seg-0" ... "seg-1999", on fake channels.
class LiveEventsMeeting : public bench::LiveBenchGround {
public:
    explicit LiveEventsMeeting(const char* name)
        : LiveBenchGround(name, 1), live(ground_seams(std::make_shared<PlainWindowSessions>()), MainConfig{}) {
        started = live.start_listening();
        LiveSessionState& fields = halvet::testing::set_up(live);
        LiveSet& set = live_set(fields.live_sets, SegmentationMode::Translation);
        for (std::size_t i = 0; i < kEventTurns; ++i) {
            set.turns.push_back(bench::live_bench_turn(++fields.turn_counter, i % 2 == 0 ? "A" : "B"));
            set.segment_keys.push_back("seg-" + std::to_string(i));
        }
    }

    bool started = false;

    LiveSessionController live;
};

ChannelEvent final_event(std::string key, std::string translation) {
    TranscriptPayload payload;
    payload.channel = "system";
    payload.segment_id = std::move(key);
    payload.source = "a sentence of about the usual length, spoken by one of the people in the meeting";
    payload.speaker = "sys-spk-0";
    payload.translations["en-US"] = std::move(translation);
    return {channel_event::Final{std::move(payload)}};
}

void BM_FinalRewritingTheNewestOf2000Turns(benchmark::State& state) {
    LiveEventsMeeting meeting("live-final");
    if (!meeting.started) {
        state.SkipWithError("start failed");
        return;
    }
    const std::string key = "seg-" + std::to_string(kEventTurns - 1);
    const ChannelEvent events[] = {final_event(key, "one translation"), final_event(key, "another translation")};
    std::size_t n = 0;
    for (auto _ : state) {
        meeting.live.handle_channel_event(ChannelKind::System, events[n++ % 2]);
    }
}
BENCHMARK(BM_FinalRewritingTheNewestOf2000Turns)->Unit(benchmark::kMicrosecond)->Iterations(5000);

void BM_FinalOfANewSegmentAfter2000Turns(benchmark::State& state) {
    LiveEventsMeeting meeting("live-final-new");
    if (!meeting.started) {
        state.SkipWithError("start failed");
        return;
    }
    const ChannelEvent event = final_event("seg-new", "a translation");
    LiveSet& set = live_set(halvet::testing::set_up(meeting.live).live_sets, SegmentationMode::Translation);
    for (auto _ : state) {
        meeting.live.handle_channel_event(ChannelKind::System, event);
        state.PauseTiming();
        set.turns.pop_back();
        set.segment_keys.pop_back();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FinalOfANewSegmentAfter2000Turns)->Unit(benchmark::kMicrosecond)->Iterations(5000);

void BM_SpeakerRelabelIn2000Turns(benchmark::State& state) {
    LiveEventsMeeting meeting("live-relabel");
    if (!meeting.started) {
        state.SkipWithError("start failed");
        return;
    }
    // Alternating speakers for a turn in the middle: each relabel changes its speaker and is stored.
    const std::string key = "seg-" + std::to_string(kEventTurns / 2);
    const ChannelEvent events[] = {
        {channel_event::SpeakerRelabel{SegmentationMode::Translation, "sys-spk-1", key}},
        {channel_event::SpeakerRelabel{SegmentationMode::Translation, "sys-spk-2", key}},
    };
    std::size_t n = 0;
    for (auto _ : state) {
        meeting.live.handle_channel_event(ChannelKind::System, events[n++ % 2]);
    }
}
BENCHMARK(BM_SpeakerRelabelIn2000Turns)->Unit(benchmark::kMicrosecond)->Iterations(5000);

}  // namespace
}  // namespace halvet
