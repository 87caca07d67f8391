// The chunked products extraction of a long meeting, with a back-end that answers at once: the time the job spends
// outside the model (transcript, chunks, digest reading, grouping, reduce inputs), how many requests it makes, and
// whether the reduce passes bring the digests within the final request's budget. The final answer is unreadable, so
// the job ends before it would store anything.
#include "app/core/summaries/extraction_job.h"
#include "app/core/summaries/products_answer.h"
#include "app/core/summaries/prompts.h"
#include "base/json/json.h"
#include "base/rt/test_runtime.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace halvet::summaries {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::vector<std::string> texts(std::size_t count, std::size_t chars, std::string_view fill) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string head = std::to_string(i);
        out.push_back(head + repeat(fill, chars - head.size()));
    }
    return out;
}

// A digest answer with every list at its cap and every text at its length limit, in `fill` characters.
std::string digest_answer(std::string_view fill) {
    summaries::ChunkDigest d;
    d.range = repeat(fill, 80);
    d.gist = texts(6, 180, fill);
    d.tags = texts(8, 40, fill);
    d.entities.people = texts(12, 60, fill);
    d.entities.orgs = texts(12, 80, fill);
    d.entities.places = texts(12, 80, fill);
    d.entities.numbers = texts(12, 80, fill);
    for (const std::string& text : texts(8, 180, fill)) {
        d.actions.push_back({text, repeat(fill, 40), repeat(fill, 40), false});
        d.decisions.push_back({text, repeat(fill, 40)});
    }
    for (const std::string& text : texts(6, 220, fill)) {
        d.quotes.push_back({repeat(fill, 40), 1, text, text, true});
    }
    return json::write_compact(d);
}

struct Counts {
    std::atomic<std::size_t> requests{0};
    std::atomic<std::size_t> final_input{0};
};

class InstantBackend final : public llm::SummaryBackend {
public:
    InstantBackend(const std::string& digest, std::shared_ptr<Counts> counts)
        : m_digest(digest), m_counts(std::move(counts)) {}
    asio::awaitable<Result<Ok>> run(llm::LLMRequest, llm::LLMEventSender) override { co_return err("unused"); }
    asio::awaitable<Result<std::string>> complete_json(std::string instructions, std::string input) override {
        ++m_counts->requests;
        if (instructions == summaries::chunk_digest_instructions("English") ||
            instructions == summaries::digest_reduce_instructions("English")) {
            co_return m_digest;
        }
        m_counts->final_input = input.size();
        co_return "no products";
    }
    std::string_view name() const override { return "instant"; }

private:
    const std::string& m_digest;
    std::shared_ptr<Counts> m_counts;
};

// range(0): transcript MB; range(1): 1 for digests in CJK text (the largest), 0 for ASCII text (a third of that).
void BM_ChunkedExtraction(benchmark::State& state) {
    const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
    const std::string digest = digest_answer(state.range(1) == 1 ? "汉" : "a");
    std::vector<Turn> turns;
    const std::string line = repeat("词", 330);  // about 1 KB per transcript line
    for (std::size_t i = 0; turns.size() * 1000 < megabytes * 1'000'000; ++i) {
        Turn t;
        t.seq = static_cast<std::uint32_t>(i + 1);
        t.start_sec = static_cast<std::uint32_t>(i * 3);
        t.speaker = i % 2 == 0 ? "A" : "B";
        t.source_text = line;
        turns.push_back(std::move(t));
    }
    auto projection = speakers::persisted_speaker_consumer_projection(false, false, std::nullopt, std::nullopt, {},
                                                                      SegmentationMode::Translation, {});
    rt::TestRuntime runtime;
    auto counts = std::make_shared<Counts>();
    std::size_t passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ExtractInputs inputs;
        inputs.output_lang = "English";
        inputs.live = LiveExtractTurns{turns, {}, projection};
        counts->requests = 0;
        passes = 0;
        state.ResumeTiming();
        auto result = runtime.block_on(run_extraction_job(
            "1", PersistedSession{}, std::move(inputs),
            [&digest, counts] { return std::make_unique<InstantBackend>(digest, counts); },
            std::make_shared<std::atomic<bool>>(false),
            [&passes](ExtractionProgress step) {
                if (step.stage == ExtractionProgress::Stage::Reduce) {
                    passes = std::max<std::size_t>(passes, step.pass);
                }
            }));
        benchmark::DoNotOptimize(result);
    }
    state.counters["requests"] = static_cast<double>(counts->requests.load());
    state.counters["reduce_passes"] = static_cast<double>(passes);
    state.counters["final_input_kb"] = static_cast<double>(counts->final_input.load()) / 1000.0;
    state.counters["digest_kb"] = static_cast<double>(digest.size()) / 1000.0;
    state.counters["converged"] = counts->final_input.load() <= kDirectBudget ? 1 : 0;
}

BENCHMARK(BM_ChunkedExtraction)
    ->ArgsProduct({{1, 5, 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace halvet::summaries
