// The covered share of the main window, measured while a meeting is recorded (20 times a second): 50 covering
// window descriptions, half of them not counting (other layer, transparent, our own), against two screens.
// Goal: under 50 us a call.
#include "app/core/windows/main/obscured_ratio.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace {

std::vector<nlohmann::json> covering_windows() {
    std::vector<nlohmann::json> windows;
    for (int i = 0; i < 50; ++i) {
        nlohmann::json description = {
            {"layer", i % 5 == 4 ? 3 : 0},
            {"owner_pid", i % 7 == 6 ? 4711 : 1000 + i},
            {"alpha", i % 6 == 5 ? 0.0 : 1.0},
            {"bounds", {{"X", 37.0 * i}, {"Y", 21.0 * i}, {"Width", 300.0}, {"Height", 200.0}}}};
        windows.push_back(std::move(description));
    }
    return windows;
}

void BM_ObscuredRatio50Windows(benchmark::State& state) {
    const std::optional<std::vector<nlohmann::json>> covering = covering_windows();
    const std::vector<QRectF> screens = {QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 2560, 1440)};
    const QRectF window(200, 120, 1360, 860);
    for (auto _ : state) {
        benchmark::DoNotOptimize(halvet::windows::shared::obscured_ratio(window, screens, covering, 4711));
    }
}
BENCHMARK(BM_ObscuredRatio50Windows)->Unit(benchmark::kMicrosecond);

}  // namespace
