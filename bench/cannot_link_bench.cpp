// Cannot-link graph growth: applying N established decisions (distinct ranges, arriving out of order, a few speakers)
// to an empty graph, as a long meeting's diarizer does, and rebuilding the graph from its snapshot. Linear growth
// per decision shows as a constant time per item across the N values.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "diarization/cannot_link.h"

namespace {

std::vector<halvet::CannotLinkDecision> make_decisions(std::int64_t count) {
    std::mt19937 random(11);
    std::vector<halvet::CannotLinkDecision> decisions;
    decisions.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        // Mostly in time order with some late arrivals, like revised co-activity from the diarizer.
        const std::uint64_t start = static_cast<std::uint64_t>(i) * 400 + (random() % 8 == 0 ? random() % 50000 : 0);
        const std::string a = "speaker-" + std::to_string(random() % 6);
        std::string b = "speaker-" + std::to_string(random() % 6);
        if (a == b) {
            b = "mic-" + b;
        }
        halvet::CannotLinkCandidate candidate{
            {start, start + 300},           "diarizer", {a, b}, 0.9f, halvet::EvidenceQuality::Mixed,
            halvet::IndependentCoactivity{}};
        auto judged = halvet::cannot_link::classify(candidate, 0.5f);
        decisions.push_back({std::move(candidate), judged.pair, judged.outcome, judged.reason, 0.5f});
    }
    return decisions;
}

void BM_CannotLinkApplyDecisions(benchmark::State& state) {
    const auto decisions = make_decisions(state.range(0));
    for (auto _ : state) {
        halvet::CannotLinkGraph graph;
        for (const auto& decision : decisions) {
            if (!graph.apply_decision(decision)) {
                state.SkipWithError("decision refused");
                return;
            }
        }
        benchmark::DoNotOptimize(graph.evidence().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CannotLinkApplyDecisions)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CannotLinkFromSnapshot(benchmark::State& state) {
    const auto decisions = make_decisions(state.range(0));
    halvet::CannotLinkGraph graph;
    for (const auto& decision : decisions) {
        (void)graph.apply_decision(decision);
    }
    const std::string text = halvet::cannot_link::write_snapshot(graph.snapshot());
    for (auto _ : state) {
        auto snapshot = halvet::cannot_link::read_snapshot(text);
        auto rebuilt = halvet::CannotLinkGraph::from_snapshot(std::move(*snapshot));
        benchmark::DoNotOptimize(rebuilt->evidence().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CannotLinkFromSnapshot)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
