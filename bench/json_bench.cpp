// The strict JSON layer against plain nlohmann on the same text: a three-hour meeting with a turn every three
// seconds, each turn carrying its texts, speaker attribution and timing anchors.
#include "base/json/json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet::json_bench {

namespace json = halvet::json;

// Compares two JSON libraries on one generated meeting. Local structs are described to the strict
// layer by json_description overloads; meeting() builds the data once and meeting_text() writes it
// once with the strict compact writer. The reading benchmarks share that text, the strict writers
// start from the structs, and the nlohmann writers start from a document parsed before timing. The
// read and compact-write runs also report bytes per second, the pretty ones only time.
enum class Segmentation { source, translation };

// The json::For tag selects the overload by type. Its template argument makes this namespace an
// associated one, so argument-dependent lookup can find the function from inside the JSON layer.
constexpr auto json_description(json::For<Segmentation>) {
    return json::enumeration<Segmentation>(
        "TranscriptSegmentation", {{Segmentation::source, "source"}, {Segmentation::translation, "translation"}});
}

struct Anchor {
    std::uint64_t at_ms = 0;
    std::uint32_t transcribed_chars = 0;
};

constexpr auto json_description(json::For<Anchor>) {
    return json::record<Anchor>("TranscriptTimingAnchor", json::field("at_ms", &Anchor::at_ms),
                                json::field("transcribed_chars", &Anchor::transcribed_chars));
}

struct Turn {
    Segmentation segmentation = Segmentation::source;
    std::uint32_t sequence = 0;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string speaker_id;
    // Left unset for some turns, so reading and writing also meet the case without a value; its
    // description is the only one marked json::optional.
    std::optional<std::string> dominant_speaker_id;
    std::string text;
    std::string translation;
    float confidence = 0;
    std::vector<Anchor> anchors;
};

// Ties each JSON name to a member pointer. A member added to the struct is not covered until it
// gets a field here as well.
constexpr auto json_description(json::For<Turn>) {
    return json::record<Turn>("Turn", json::field("segmentation", &Turn::segmentation),
                              json::field("sequence", &Turn::sequence), json::field("start_ms", &Turn::start_ms),
                              json::field("end_ms", &Turn::end_ms), json::field("speaker_id", &Turn::speaker_id),
                              json::field("dominant_speaker_id", &Turn::dominant_speaker_id, json::optional),
                              json::field("text", &Turn::text), json::field("translation", &Turn::translation),
                              json::field("confidence", &Turn::confidence), json::field("anchors", &Turn::anchors));
}

struct Meeting {
    std::string id;
    std::string title;
    std::vector<std::string> tags;
    std::vector<Turn> turns;
};

constexpr auto json_description(json::For<Meeting>) {
    return json::record<Meeting>("Meeting", json::field("id", &Meeting::id), json::field("title", &Meeting::title),
                                 json::field("tags", &Meeting::tags), json::field("turns", &Meeting::turns));
}

// Built on the first call and kept for the whole run, so the returned reference stays valid and
// later callers pay nothing.
const Meeting& meeting() {
    static const Meeting m = [] {
        Meeting out{"1733990400", "Quarterly planning 季度规划", {"planning", "finance", "团队"}, {}};
        constexpr std::uint32_t kTurns = 3 * 60 * 20;  // three hours, a turn every three seconds
        for (std::uint32_t i = 0; i < kTurns; ++i) {
            Turn t;
            t.segmentation = i % 2 == 0 ? Segmentation::source : Segmentation::translation;
            // Neighbouring turns form a pair, source then translation, under one sequence: i = 6
            // and i = 7 both get 3.
            t.sequence = i / 2;
            // Widened before the multiplication, so the product is computed in 64 bits. The last
            // turn, i = 3599, starts at 10,797,000 ms, and each ends 200 ms before the next
            // begins.
            t.start_ms = std::uint64_t{i} * 3000;
            t.end_ms = t.start_ms + 2800;
            t.speaker_id = "speaker-" + std::to_string(i % 7);
            // Turns 0, 3, 6 and so on stay without a dominant speaker: 1,200 of the 3,600.
            if (i % 3 != 0) {
                t.dominant_speaker_id = t.speaker_id;
            }
            // The inner quotes have to be escaped in JSON and the translation is multi-byte UTF-8,
            // so both string paths get work.
            t.text = "We should move the \"launch\" review to Thursday, and keep the budget line at 4.5% for now.";
            t.translation = "我们应该把发布评审移到周四，预算暂时保持在百分之四点五。";
            t.confidence = static_cast<float>(i % 100) / 100.0f;
            // Anchors fall 0, 900 and 1800 ms after the start with 20, 40 and 60 characters, all
            // inside the turn's 2800 ms.
            for (std::uint32_t k = 0; k < 3; ++k) {
                t.anchors.push_back(Anchor{t.start_ms + 900 * k, 20 * (k + 1)});
            }
            out.turns.push_back(std::move(t));
        }
        return out;
    }();
    return m;
}

const std::string& meeting_text() {
    static const std::string text = json::write_compact(meeting());
    return text;
}

void BM_StrictReadRecord(benchmark::State& state) {
    // Fetched before the loop, because the first call builds the meeting and writes it out.
    const std::string& text = meeting_text();
    for (auto _ : state) {
        auto m = json::read<Meeting>(text);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictReadRecord)->Unit(benchmark::kMillisecond);

void BM_StrictParseValue(benchmark::State& state) {
    const std::string& text = meeting_text();
    for (auto _ : state) {
        // Parses to a generic value without filling the structs, the closer counterpart of the
        // nlohmann parses below.
        auto v = json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictParseValue)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = meeting_text();
    for (auto _ : state) {
        // The default nlohmann object is a sorted map, so keys are put in order as they are
        // inserted.
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseOrdered(benchmark::State& state) {
    const std::string& text = meeting_text();
    for (auto _ : state) {
        // This variant keeps keys in the order of the text, held in a vector rather than a map.
        auto v = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseOrdered)->Unit(benchmark::kMillisecond);

void BM_StrictWriteCompact(benchmark::State& state) {
    const Meeting& m = meeting();
    for (auto _ : state) {
        std::string text = json::write_compact(m);
        benchmark::DoNotOptimize(text);
    }
    // The shared text comes from the same writer and data, so its size equals the output of one
    // iteration. Asking for it after the loop keeps a first build out of the timing.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * meeting_text().size()));
}
BENCHMARK(BM_StrictWriteCompact)->Unit(benchmark::kMillisecond);

void BM_NlohmannDumpCompact(benchmark::State& state) {
    // Parsed once outside the loop, so only the dump is timed; the ordered type writes the keys
    // back in the order of the text.
    const nlohmann::ordered_json dom = nlohmann::ordered_json::parse(meeting_text());
    for (auto _ : state) {
        std::string text = dom.dump();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * meeting_text().size()));
}
BENCHMARK(BM_NlohmannDumpCompact)->Unit(benchmark::kMillisecond);

void BM_StrictWritePretty(benchmark::State& state) {
    const Meeting& m = meeting();
    for (auto _ : state) {
        std::string text = json::write_pretty(m);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_StrictWritePretty)->Unit(benchmark::kMillisecond);

void BM_NlohmannDumpPretty(benchmark::State& state) {
    const nlohmann::ordered_json dom = nlohmann::ordered_json::parse(meeting_text());
    for (auto _ : state) {
        // An argument of 2 asks for line breaks and two spaces per level; without one, dump()
        // writes compact text.
        std::string text = dom.dump(2);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_NlohmannDumpPretty)->Unit(benchmark::kMillisecond);

}  // namespace halvet::json_bench
