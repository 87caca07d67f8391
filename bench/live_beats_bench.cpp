// The live beats on the UI thread: the trigger that every UI tick runs while a condition fails (it should neither
// allocate nor take long), and a beat fired and its answer applied on a meeting of 2,000 committed turns (line
// building, projections, the calibration with a quote search, names and splits, starting the result task). The model
// calls fail at once on a test runtime that is drained outside the timing.
#include "app/core/llm/backend.h"
#include "app/core/summaries/live_beats.h"
#include "app/core/testing/fake_live_beats.h"
#include "app/core/testing/fake_summary_window.h"
#include "base/log_sink.h"
#include "base/rt/test_runtime.h"
#include "bench/core_application.h"
#include "testing/allocation_count/allocation_count.h"

#include <QtCore/QCoreApplication>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

namespace halvet::summaries {
namespace {

// Times the beat trigger and the applying of a beat's outcome on a prepared meeting. Bench joins
// fake window and live state, a test runtime, a silent log and a backend that fails at once, and
// hands them to a LiveBeats. One benchmark calls the trigger while it must not fire and counts
// allocations; the other fires a beat, applies a ready-made outcome, then drains the runtime and
// event loop with the timer paused. Both check the in-flight flag, so a run that took the wrong
// path is reported as an error.
class NullSink final : public LogSink {
public:
    bool enabled(LogLevel, std::string_view) const override { return false; }
    void write(LogLevel, std::string_view, std::string_view) override {}
};

// Both calls finish with an error without awaiting anything, so no model or network time enters
// the figures.
class FailingBackend final : public llm::SummaryBackend {
public:
    asio::awaitable<Result<Ok>> run(llm::LLMRequest, llm::LLMEventSender) override { co_return err("offline"); }
    asio::awaitable<Result<std::string>> complete(std::string, std::string) override { co_return err("offline"); }
    std::string_view name() const override { return "offline"; }
};

struct Bench {
    explicit Bench(std::size_t turns) {
        for (std::size_t i = 0; i < 6; ++i) {
            const std::string label(1, static_cast<char>('A' + i));
            live.map.insert("sp-" + label, SpeakerInfo{.label = label});
        }
        for (std::uint32_t seq = 1; seq <= turns; ++seq) {
            Turn t;
            t.seq = seq;
            t.start_sec = seq * 2;
            // Speakers rotate by seq % 6: seq 1 is "B", seq 6 is "A". These labels match the map
            // entries "sp-A" to "sp-F" made above.
            t.speaker = std::string(1, static_cast<char>('A' + seq % 6));
            t.source_text = fmt::format("第 {} 句：我们把预算和招聘计划再过一遍，然后定下周的节奏。", seq);
            t.target_text = fmt::format("Line {}: let us go over the budget and hiring plan once more.", seq);
            live.turns.push_back(std::move(t));
        }
        LiveBeatDeps deps;
        deps.resolve_provider = [] {
            return Result<llm::SummaryProvider>(llm::SummaryProvider{llm::SummaryProvider::Cloud{}});
        };
        deps.make_backend = [](const llm::SummaryProvider&) -> std::unique_ptr<llm::SummaryBackend> {
            return std::make_unique<FailingBackend>();
        };
        // Reports every variable as unset, so lookups through this hook don't depend on the
        // machine.
        deps.env.variable = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        deps.output_lang = [] { return std::string("英文"); };
        deps.runtime = &runtime.runtime();
        deps.log = &sink;
        beats = std::make_unique<LiveBeats>(window, live, std::move(deps));
    }

    NullSink sink;
    testing::FakeSummaryWindow window;
    testing::FakeLiveBeats live;
    rt::TestRuntime runtime;
    // Declared last and so destroyed first, while the runtime and sink it was given by address
    // still exist.
    std::unique_ptr<LiveBeats> beats;
};

// 0: paused; 1: the beat interval has not passed; 2: fewer than three new turns.
void BM_BeatTriggerWhileAConditionFails(benchmark::State& state) {
    Bench bench(2000);
    bench.live.state.beats = {{.text = "要点", .from_sec = 0, .to_sec = 3000}};
    bench.live.state.last_beat_sec = 3000;
    // Leaves one new turn of 2,000, too few for a beat in all three cases. The switch adds the
    // pause for 0, and for 1 cuts the time since the last beat from 1,000 s to 50 s; 2 keeps the
    // setup as it is.
    bench.live.state.sent_turn_count = 1999;
    bench.live.elapsed = 4000;
    switch (state.range(0)) {
        case 0:
            bench.live.is_paused = true;
            break;
        case 1:
            bench.live.elapsed = 3050;
            break;
        default:
            break;
    }
    // Read after the setup, so the difference taken after the loop holds only this thread's
    // allocations during it; the counter divides that by the iterations.
    const std::size_t before = testing::allocations_on_this_thread();
    for (auto _ : state) {
        bench.beats->maybe_generate_summary();
    }
    state.counters["allocs/iter"] = benchmark::Counter(
        static_cast<double>(testing::allocations_on_this_thread() - before), benchmark::Counter::kAvgIterations);
    if (bench.live.state.beat_in_flight) {
        state.SkipWithError("a beat fired");
    }
}
BENCHMARK(BM_BeatTriggerWhileAConditionFails)->Arg(0)->Arg(1)->Arg(2);

void BM_BeatFiredAndAppliedOn2000Turns(benchmark::State& state) {
    // The result tasks start from the event loop.
    auto app = bench::core_application_unless_running();
    Bench bench(2000);
    summaries::SummaryOutcome outcome;
    outcome.same_topic = true;
    outcome.gist = "预算和招聘计划的讨论";
    outcome.speakers = {{"A", "Ana"}, {"B", "Bo"}, {"C", "Cy"}};
    // This quote is in the source text of turn 1990 alone, near the end of the meeting, so a
    // search for it has a real match.
    outcome.speaker_evidence = {{"B", "第 1990 句"}};
    // Turns 1995 and 1996 do carry the labels D and E (1995 % 6 = 3, 1996 % 6 = 4). One split
    // comes with evidence, the other without.
    outcome.splits = {{.label = "D", .evidence = "换人了", .start_seq = 1995}, {.label = "E", .start_seq = 1996}};
    outcome.mentioned_names = {"Dee", "Eve"};
    for (auto _ : state) {
        state.PauseTiming();
        // Firing and applying change the state, so each iteration starts again from one that is
        // due: 2000 - 1950 = 50 new turns, and 4000 - 3900 = 100 s since the last beat.
        bench.live.state = BeatState{.beats = {{.text = "要点", .from_sec = 3700, .to_sec = 3900}},
                                     .last_beat_sec = 3900,
                                     .sent_turn_count = 1950,
                                     .title_settled = true};
        // Puts the names back too: none for A, and for B one that differs from the outcome's "Bo".
        bench.live.map.rename("sp-A", std::nullopt);
        bench.live.map.rename("sp-B", "Bob");
        bench.live.elapsed = 4000;
        state.ResumeTiming();

        bench.beats->maybe_generate_summary();
        // The outcome is applied directly, since the call just started can only fail.
        bench.beats->apply_summary_outcome(outcome, 3900, 4000);

        state.PauseTiming();
        if (!bench.live.state.beat_in_flight) {
            state.SkipWithError("no beat fired");
        }
        // Emptied so that the recorded calls don't pile up over the iterations.
        bench.live.reassign_calls.clear();
        // Lets the failed call finish and then runs what it queued on the event loop, so nothing
        // left over reaches the next timed part.
        bench.runtime.settle();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BeatFiredAndAppliedOn2000Turns)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet::summaries
