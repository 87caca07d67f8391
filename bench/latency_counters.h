// Latency percentiles of a benchmark as counters: p50_us, p99_us and max_us of the waits it measured.
//
//   std::vector<std::int64_t> waits_ns;   // one per iteration
//   bench::report_latency(state, waits_ns);
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvet::bench {

// Sorts `waits_ns` and sets the counters; nothing without a wait.
inline void report_latency(benchmark::State& state, std::vector<std::int64_t>& waits_ns) {
    std::sort(waits_ns.begin(), waits_ns.end());
    if (waits_ns.empty()) {
        return;
    }
    const auto at = [&](double q) {
        return static_cast<double>(waits_ns[static_cast<std::size_t>(q * static_cast<double>(waits_ns.size() - 1))]);
    };
    state.counters["p50_us"] = at(0.50) / 1000.0;
    state.counters["p99_us"] = at(0.99) / 1000.0;
    state.counters["max_us"] = static_cast<double>(waits_ns.back()) / 1000.0;
}

}  // namespace halvet::bench
