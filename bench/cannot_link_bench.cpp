// Cannot-link graph growth: N established decisions (distinct ranges, a few speakers) applied one at a time as a
// diarizer does, and loaded from a stored snapshot, with the decisions in time order, shuffled, reversed, and merged
// from two channels whose meetings overlap (the second channel's decisions all fall between the first's). Linear
// growth shows as a constant time per item across N; blocks() should not depend on the graph's size at all.
#include "diarization/cannot_link.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Order { InOrder, Shuffled, Reversed, Merged };

const char* order_name(Order order) {
    switch (order) {
        case Order::InOrder:
            return "in-order";
        case Order::Shuffled:
            return "shuffled";
        case Order::Reversed:
            return "reversed";
        case Order::Merged:
            return "merged";
    }
    return "?";
}

halvet::CannotLinkDecision decision_at(std::uint64_t start, std::mt19937& random) {
    const std::string a = "speaker-" + std::to_string(random() % 6);
    std::string b = "speaker-" + std::to_string(random() % 6);
    if (a == b) {
        b = "mic-" + b;
    }
    halvet::CannotLinkCandidate candidate{
        {start, start + 300},           "diarizer", {a, b}, 0.9f, halvet::EvidenceQuality::Mixed,
        halvet::IndependentCoactivity{}};
    auto judged = halvet::cannot_link::classify(candidate, 0.5f);
    return {std::move(candidate), judged.pair, judged.outcome, judged.reason, 0.5f};
}

// Merged: the first half covers even 200 ms slots and the second half the odd ones, so every entry of the second
// half lands between two of the first.
std::vector<halvet::CannotLinkDecision> make_decisions(std::int64_t count, Order order) {
    std::mt19937 random(11);
    std::vector<halvet::CannotLinkDecision> decisions;
    decisions.reserve(static_cast<std::size_t>(count));
    const auto n = static_cast<std::uint64_t>(count);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t slot = order == Order::Merged ? (i < n / 2 ? 2 * i : 2 * (i - n / 2) + 1) : i;
        decisions.push_back(decision_at(slot * 200, random));
    }
    if (order == Order::Shuffled) {
        std::shuffle(decisions.begin(), decisions.end(), random);
    } else if (order == Order::Reversed) {
        std::reverse(decisions.begin(), decisions.end());
    }
    return decisions;
}

void BM_CannotLinkApply(benchmark::State& state) {
    const auto order = static_cast<Order>(state.range(0));
    const auto decisions = make_decisions(state.range(1), order);
    for (auto _ : state) {
        halvet::CannotLinkGraph graph;
        for (const auto& decision : decisions) {
            if (!graph.apply_decision(decision)) {
                state.SkipWithError("decision refused");
                return;
            }
        }
        benchmark::DoNotOptimize(graph);
    }
    state.SetLabel(order_name(order));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
}

// The stored text is decoded outside the timing; from_snapshot (and, merged, append_snapshot of the second
// channel's snapshot) is what is measured.
void BM_CannotLinkLoad(benchmark::State& state) {
    const auto order = static_cast<Order>(state.range(0));
    auto decisions = make_decisions(state.range(1), order);
    halvet::CannotLinkSnapshot first{halvet::kCannotLinkSnapshotVersion, {}, decisions};
    halvet::CannotLinkSnapshot second{halvet::kCannotLinkSnapshotVersion, {}, {}};
    if (order == Order::Merged) {
        const auto half = decisions.begin() + static_cast<std::ptrdiff_t>(decisions.size() / 2);
        first.decisions.assign(decisions.begin(), half);
        second.decisions.assign(half, decisions.end());
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto a = first;
        auto b = second;
        state.ResumeTiming();
        auto graph = halvet::CannotLinkGraph::from_snapshot(std::move(a));
        if (!graph || !graph->append_snapshot(std::move(b))) {
            state.SkipWithError("snapshot refused");
            return;
        }
        benchmark::DoNotOptimize(graph);
    }
    state.SetLabel(order_name(order));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
}

void order_sizes(benchmark::internal::Benchmark* bench) {
    for (int order = 0; order < 4; ++order) {
        for (int count : {1000, 10000, 30000}) {
            bench->Args({order, count});
        }
    }
}
BENCHMARK(BM_CannotLinkApply)->Apply(order_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CannotLinkLoad)->Apply(order_sizes)->Unit(benchmark::kMillisecond);

// One lookup of a blocked and one of an unknown pair in a graph of N entries.
void BM_CannotLinkBlocks(benchmark::State& state) {
    auto graph = halvet::CannotLinkGraph::from_snapshot(
        {halvet::kCannotLinkSnapshotVersion, {}, make_decisions(state.range(0), Order::InOrder)});
    if (!graph || !graph->blocks("speaker-1", "speaker-2")) {
        state.SkipWithError("graph not built");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(graph->blocks("speaker-2", "speaker-1"));
        benchmark::DoNotOptimize(graph->blocks("speaker-1", "speaker-9"));
    }
}
BENCHMARK(BM_CannotLinkBlocks)->Arg(1000)->Arg(10000)->Arg(30000);

}  // namespace
