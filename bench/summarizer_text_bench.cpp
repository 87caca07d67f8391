// The text side of a products extraction on a long meeting: building the transcript of a four-hour meeting (about
// 10 MB, a turn every 1.5 s), compacting and chunking it, and reading and writing a 1 MB products record. The
// argument is the meeting's length in hours, so the figures show how the cost grows with it.
#include "app/core/store/persisted_session.h"
#include "app/core/summaries/transcript_input.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

namespace halvet::summaries {
namespace {

// Gives the transcript builder fixed answers: the label is the speaker key itself, and the two
// optional look-ups return nothing. The timings therefore hold no cost for resolving speakers.
class PlainSpeakers final : public summaries::PromptSpeakers {
public:
    summaries::PromptSpeakerLabel prompt_speaker_label_detailed(std::uint32_t, std::string_view key) const override {
        return {std::string(key), false};
    }
    std::optional<summaries::PromptTextAttribution> turn_text_attribution(std::uint32_t, std::string_view,
                                                                          const TurnTimingAnchors&) const override {
        return std::nullopt;
    }
    std::optional<std::string> marker_name(std::string_view) const override { return std::nullopt; }
};

// Builds 2400 equal-sized turns per hour, which is 3600 s at 1.5 s a turn. Each turn carries 11 ×
// 45 bytes of source and 14 × 37 bytes of translation in UTF-8, 1013 bytes together, so four hours
// give 9600 turns and about 9.7 MB of text before labels and times.
std::vector<Turn> meeting(int hours) {
    std::vector<Turn> turns;
    const std::uint32_t count = static_cast<std::uint32_t>(hours) * 2400;
    for (std::uint32_t i = 0; i < count; ++i) {
        Turn t;
        t.seq = i;
        // Multiplying before dividing keeps the 1.5 s step in whole seconds: turns 0 to 4 start at
        // 0, 1, 3, 4 and 6.
        t.start_sec = i * 3 / 2;
        // The cast to char matters: 'A' + i % 3 is an unsigned integer, which fmt would print as a
        // number such as 66 instead of B.
        t.speaker = i % 4 == 0 ? "我" : fmt::format("发言人 {}", static_cast<char>('A' + i % 3));
        for (int k = 0; k < 11; ++k) {
            t.source_text += "我们下个月开始第一阶段的推广，";
        }
        for (int k = 0; k < 14; ++k) {
            t.target_text += "We start the first phase next month. ";
        }
        turns.push_back(std::move(t));
    }
    return turns;
}

// The turns are made before the loop, so only the building and freeing of the transcript is timed.
// The input is the same in each pass, so the size kept from the last one stands for them all in
// the rate.
void BM_TranscriptFromTurns(benchmark::State& state) {
    const auto turns = meeting(static_cast<int>(state.range(0)));
    PlainSpeakers speakers;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = summaries::transcript_from_turns(turns, speakers);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
// The argument doubles at each step, so linear cost shows as doubled time at a steady byte rate; a
// falling rate means the cost grows faster than the meeting.
BENCHMARK(BM_TranscriptFromTurns)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_CompactTranscript(benchmark::State& state) {
    PlainSpeakers speakers;
    const std::string text = summaries::transcript_from_turns(meeting(static_cast<int>(state.range(0))), speakers);
    for (auto _ : state) {
        std::string compact = summaries::compact_lines(text, summaries::kCompactTranscriptBudget);
        benchmark::DoNotOptimize(compact);
    }
    // The rate counts the bytes of the full transcript read, not those of the compacted result.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CompactTranscript)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// The transcript is prepared outside the timing, as for compacting, and the rate again refers to
// its input bytes. The chunk count is reported beside it, because a change in chunking alters the
// work done and not just its speed.
void BM_ChunkTranscript(benchmark::State& state) {
    PlainSpeakers speakers;
    const std::string text = summaries::transcript_from_turns(meeting(static_cast<int>(state.range(0))), speakers);
    std::size_t chunks = 0;
    for (auto _ : state) {
        auto out = summaries::transcript_chunks(text);
        chunks = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ChunkTranscript)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// About 1 MB of products: many quotes and to-dos of a long meeting.
SessionProducts large_products() {
    SessionProducts p;
    p.title = "季度预算复盘";
    // Each pass adds one entry to each of the four lists, 2000 in all per list. The entries are
    // filled by position, so a change in the field order of these structs has to be followed here.
    for (std::uint32_t i = 0; i < 2000; ++i) {
        p.quotes.push_back({fmt::format("发言人 {}", i % 5), i * 7, "我们下个月开始第一阶段的推广，先从一个站点开始。",
                            "We start the first phase next month, beginning with one site.", i % 9 == 0});
        p.actions.push_back(
            {fmt::format("跟进第 {} 项：把修订后的计划发给客户并确认时间", i), "我", "下周五", i % 2 == 0});
        p.tag_matches.push_back({fmt::format("标签{}", i), i % 3 == 0, 0.1f * static_cast<float>(i % 10)});
        p.chapters.push_back({fmt::format("章节 {}", i), i * 30});
    }
    return p;
}

// Only the serialising is timed; the record is built once. The MB counter shows the real output
// size, which moves when fields are added to the record.
void BM_ProductsWrite(benchmark::State& state) {
    const SessionProducts p = large_products();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = json::write_compact(p);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ProductsWrite)->Unit(benchmark::kMillisecond);

void BM_ProductsRead(benchmark::State& state) {
    // The input comes from the project's own writer, so a change in the written format also
    // changes what this benchmark parses.
    const std::string text = json::write_compact(large_products());
    for (auto _ : state) {
        auto read = json::read<SessionProducts>(text);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ProductsRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet::summaries
