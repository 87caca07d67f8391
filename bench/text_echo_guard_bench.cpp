// One echo check against a full list: 64 remembered texts of 200 to 500 characters, Latin and CJK mixed, from both
// channels and partly translations, all within the window. "Unmatched": a new text that matches nothing, so every
// entry is compared; "NearCopy": a lightly edited copy of one entry. Goal: well under 1 ms per check.
#include "app/core/channel/text_echo_guard.h"
#include "base/clock.h"
#include "base/text.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using halvet::ChannelKind;
using halvet::text_echo_guard::TextEchoGuard;

constexpr std::array<std::string_view, 16> kWords = {"meeting",      "budget", "quarter",  "我们",  "下周",   "会议",
                                                     "プロジェクト", "確認",   "revenue",  "team",  "launch", "客户",
                                                     "计划",         "한국어", "schedule", "review"};

std::string sentence(std::mt19937& random, std::size_t min_chars, std::size_t max_chars) {
    const std::size_t target = min_chars + random() % (max_chars - min_chars + 1);
    std::string out;
    std::size_t chars = 0;
    while (chars < target) {
        const auto word = kWords[random() % kWords.size()];
        out.append(word);
        out.push_back(random() % 5 == 0 ? ',' : ' ');
        chars += halvet::text::code_point_count(word) + 1;
    }
    return out;
}

struct Fixture {
    halvet::clock::ManualClock clock;
    TextEchoGuard guard{&clock};
    std::vector<std::string> texts;

    Fixture() {
        std::mt19937 random(11);
        for (std::size_t i = 0; i < halvet::text_echo_guard::kCapacity; ++i) {
            texts.push_back(sentence(random, 200, 500));
            guard.record_entry(i % 2 == 0 ? ChannelKind::Mic : ChannelKind::System, texts.back(), i % 4 == 1);
        }
    }
};

void BM_TextEchoGuardCheckUnmatched(benchmark::State& state) {
    Fixture fixture;
    std::mt19937 random(23);
    const std::string text = sentence(random, 300, 400);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixture.guard.check(ChannelKind::Mic, text));
    }
}
BENCHMARK(BM_TextEchoGuardCheckUnmatched)->Unit(benchmark::kMicrosecond);

void BM_TextEchoGuardCheckNearCopy(benchmark::State& state) {
    Fixture fixture;
    std::string text = fixture.texts[31];  // recorded by the system channel
    text.replace(0, text.find(' '), "changed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixture.guard.check(ChannelKind::Mic, text));
    }
}
BENCHMARK(BM_TextEchoGuardCheckNearCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
