// Face-to-face translation: the text rules on a 2,000-character partial, each run per partial update on the UI
// thread or the worker (goal: under 50 µs each); and the requests a ten-minute conversation costs, with the gate,
// the worker's throttle and a translator answering in 200-1000 ms (virtual time, so the ten minutes take a moment).
#include "app/core/live/face_translate.h"
#include "app/core/live/face_worker.h"
#include "base/rt/test_runtime.h"
#include "base/rt/time.h"
#include "base/text.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace halvet {
namespace {

using namespace std::chrono_literals;

// A long Chinese partial with English words and stutters in it, 2,000 characters.
std::string long_partial() {
    const std::string piece = "我们今天讨论一下 the quarterly plan，对对对，";  // 30 characters
    std::string text;
    while (text::code_point_count(text) + 30 <= 2000) {
        text += piece;
    }
    while (text::code_point_count(text) < 2000) {
        text += "嗯";
    }
    return text;
}

void BM_ClassifyLang(benchmark::State& state) {
    const std::string text = long_partial();
    for (auto _ : state) {
        benchmark::DoNotOptimize(face_translate::classify_lang(text, Lang::ZhCn, Lang::EnUs, false));
    }
}
BENCHMARK(BM_ClassifyLang)->Unit(benchmark::kMicrosecond);

void BM_CollapseRepeatedText(benchmark::State& state) {
    const std::string text = long_partial();
    for (auto _ : state) {
        benchmark::DoNotOptimize(face_translate::collapse_repeated_text(text));
    }
}
BENCHMARK(BM_CollapseRepeatedText)->Unit(benchmark::kMicrosecond);

void BM_PartialGate(benchmark::State& state) {
    const std::string text = long_partial();
    PartialGate gate;
    for (auto _ : state) {
        gate.clear();
        benchmark::DoNotOptimize(gate.should_submit("segment", text));
    }
}
BENCHMARK(BM_PartialGate)->Unit(benchmark::kMicrosecond);

// Answers each text after 200 to 1000 ms of runtime time, the same sequence every run.
class SlowTranslator final : public FaceTranslator {
public:
    boost::asio::awaitable<Result<std::string>> translate(std::string text, Lang, Lang) override {
        const auto delay = std::chrono::milliseconds(200 + (m_calls++ * 379) % 801);
        co_await rt::sleep(delay);
        co_return "t:" + text.substr(0, 8);
    }
    std::string name() const override { return "slow"; }
    std::uint64_t calls() const { return m_calls.load(); }

private:
    std::atomic<std::uint64_t> m_calls{0};
};

// Ten minutes of two people taking turns: a word every 250 ms (a partial update each, through the gate), a final
// every 6 s of speech, a pause of 1 s between turns.
void BM_TenMinuteConversationRequests(benchmark::State& state) {
    double per_minute = 0;
    for (auto _ : state) {
        rt::TestRuntime runtime;
        auto translator = std::make_shared<SlowTranslator>();
        auto results = rt::channel<TranslateItem>();
        std::optional<TranslateWorker> worker = TranslateWorker::spawn(
            {translator}, Lang::ZhCn, Lang::EnUs, std::move(results.sender), {.runtime = &runtime.runtime()});
        PartialGate gate;
        const auto total = std::chrono::minutes(10);
        std::chrono::milliseconds at{0};
        for (int segment = 0; at < total; ++segment) {
            const std::string key = "segment-" + std::to_string(segment);
            std::string text;
            for (int word = 0; word < 24; ++word) {
                text += segment % 2 == 0 ? "我们" : " word";
                if (gate.should_submit(key, text)) {
                    worker->submit({key, text, 0, false});
                }
                runtime.advance(250ms);
                at += 250ms;
            }
            gate.erase(key);
            worker->submit({key, text + "。", 0, true});
            runtime.advance(1s);
            at += 1s;
            while (results.receiver.try_recv()) {
            }
        }
        worker.reset();
        runtime.advance(10s);
        per_minute = static_cast<double>(translator->calls()) / 10.0;
    }
    state.counters["requests_per_minute"] = per_minute;
}
BENCHMARK(BM_TenMinuteConversationRequests)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace halvet
