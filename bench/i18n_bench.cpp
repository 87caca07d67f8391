#include "app/core/i18n/i18n.h"

#include <benchmark/benchmark.h>

namespace {

// A hit in the first table asked: the common case while rendering in a supported locale.
void BM_TrHitInCurrentLocale(benchmark::State& state) {
    halvet::i18n::set_locale("ja-JP");
    for (auto _ : state) {
        benchmark::DoNotOptimize(halvet::i18n::tr("settings.audio.speaker_sensitivity_desc"));
    }
    halvet::i18n::set_locale(halvet::i18n::kInitialLocale);
}
BENCHMARK(BM_TrHitInCurrentLocale);

// The start-up locale "en" has no table: every lookup walks the chain to en-US.
void BM_TrFallbackToEnUs(benchmark::State& state) {
    halvet::i18n::set_locale(halvet::i18n::kInitialLocale);
    for (auto _ : state) {
        benchmark::DoNotOptimize(halvet::i18n::tr("settings.audio.speaker_sensitivity_desc"));
    }
}
BENCHMARK(BM_TrFallbackToEnUs);

}  // namespace
