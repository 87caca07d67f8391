// The diarizer program's voiceprints over 20 pairs of meetings of flite voices (diarization/sidecar/testing/
// voice_pairs.h): the share of enrolled voices it names after their own voiceprint in the second meeting (goal: at
// least 90%) and the share of strangers it names after any voiceprint (goal: under 2%), without and with crosstalk
// in the first meeting (the argument: the percentage of its turns the next one starts over). One iteration: the
// figures are counters, the time is what the 40 meetings take, flite included.
#include "diarization/sidecar/testing/voice_pairs.h"
#include "testing/test_paths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace halvet::sidecar {
namespace {

constexpr std::uint32_t kPairs = 20;

void BM_DiarizerVoiceprintPairs(benchmark::State& state) {
    char name[] = "/tmp/halvet-bench-pairs-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(name);
    const auto program = halvet::testing::diarizer_path().parent_path() / "halvet-diarizer-onnx";
    std::size_t enrolled = 0;
    std::size_t recognised = 0;
    std::size_t strangers = 0;
    std::size_t strangers_named = 0;
    const double crosstalk = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state) {
        for (std::uint32_t seed = 1; seed <= kPairs; ++seed) {
            auto pair = halvet::sidecar::testing::make_voice_pair(seed, dir, crosstalk);
            auto outcome = pair ? halvet::sidecar::testing::run_voice_pair(program, *pair, dir)
                                : halvet::Result<halvet::sidecar::testing::PairOutcome>(halvet::err(pair.error()));
            if (!outcome) {
                state.SkipWithError(outcome.error().c_str());
                break;
            }
            enrolled += outcome->enrolled;
            recognised += outcome->recognised;
            strangers += outcome->strangers;
            strangers_named += outcome->strangers_named;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    state.counters["enrolled"] = static_cast<double>(enrolled);
    state.counters["recognised_share"] = enrolled > 0 ? static_cast<double>(recognised) / enrolled : 0.0;
    state.counters["strangers"] = static_cast<double>(strangers);
    state.counters["strangers_named_share"] = strangers > 0 ? static_cast<double>(strangers_named) / strangers : 0.0;
}
BENCHMARK(BM_DiarizerVoiceprintPairs)->Arg(0)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace halvet::sidecar
