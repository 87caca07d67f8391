// Shared pieces of the summary controller tests: a back-end answered by a test function that records every request,
// meetings written into the test database, and answers in the model's JSON forms.
#pragma once

#include "app/core/llm/backend.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/store/turns.h"
#include "app/core/summaries/extraction_job.h"
#include "app/core/tests/summaries/text_support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvet::summaries::testing_summary {

struct Sent {
    std::string instructions;
    std::string input;
};

// What complete and complete_json were asked, and how it answers: `answer` gets the request's index and the request.
struct Script {
    std::mutex mutex;
    std::vector<Sent> sent;
    std::function<Result<std::string>(std::size_t, const Sent&)> answer;

    std::vector<Sent> requests() {
        std::lock_guard lock(mutex);
        return sent;
    }
};

class ScriptBackend final : public llm::SummaryBackend {
public:
    explicit ScriptBackend(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    asio::awaitable<Result<Ok>> run(llm::LLMRequest, llm::LLMEventSender) override { co_return err("not scripted"); }
    // Short answers (beats, titles) and JSON answers are scripted alike.
    asio::awaitable<Result<std::string>> complete(std::string instructions, std::string input) override {
        co_return co_await complete_json(std::move(instructions), std::move(input));
    }
    asio::awaitable<Result<std::string>> complete_json(std::string instructions, std::string input) override {
        Sent request{std::move(instructions), std::move(input)};
        std::size_t index = 0;
        {
            std::lock_guard lock(m_script->mutex);
            index = m_script->sent.size();
            m_script->sent.push_back(request);
        }
        co_return m_script->answer ? m_script->answer(index, request) : err("no answer");
    }
    std::string_view name() const override { return "scripted"; }

private:
    std::shared_ptr<Script> m_script;
};

inline BackendFactory factory_of(const std::shared_ptr<Script>& script) {
    return [script] { return std::make_unique<ScriptBackend>(script); };
}

inline Turn turn_of_a(std::uint32_t seq, std::uint32_t start_sec, std::string source, std::string target = "") {
    return summaries::testing_text::turn(seq, start_sec, "A", std::move(source), std::move(target));
}

// s1 ("Ana", label A) and s2 ("Bo", label B): turn 2 hears s1 then s2; turn 8 hears s1 over its first ten
// characters, nobody, then s2.
inline speakers::SpeakerConsumerProjection two_speaker_projection() {
    auto span = [](std::uint64_t start, std::uint64_t end, std::string id) {
        return SpeakerSpanSpec{{start, end}, {id}, id, 0.9f, EvidenceQuality::Clean};
    };
    SpeakerTimelineRevision revision{1, {0, 30000}, "final-session-reconciliation/v1/system/source_audio/run-1", {}};
    revision.spans = {span(1000, 2000, "s1"), span(2000, 3000, "s2"), span(10000, 11000, "s1"),
                      span(12000, 13000, "s2")};
    SpeakerTimelineSnapshot timeline{{std::move(revision)}, {}};
    timeline.transcript_associations = {{{TranscriptSegmentation::Source, 2}, {1000, 3000}},
                                        {{TranscriptSegmentation::Source, 8}, {10000, 13000}}};
    return speakers::SpeakerConsumerProjection::from_persisted(
        false, SessionSpeakerAuthorityKind::SpeakerSpans, std::move(timeline), std::nullopt,
        TranscriptSegmentation::Source, {{"s1", "A"}, {"s2", "B"}}, {{"A", "Ana"}, {"B", "Bo"}},
        speakers::localized_speaker_consumer_labels());
}

inline speakers::SpeakerConsumerProjection plain_projection() {
    return speakers::persisted_speaker_consumer_projection(false, false, std::nullopt, std::nullopt, {},
                                                           SegmentationMode::Translation, {});
}

// The prompt line of a turn under plain_projection().
inline std::string prompt_line(const Turn& t,
                               const speakers::SpeakerConsumerProjection& projection = plain_projection()) {
    auto label = projection.prompt_speaker_label_detailed(t.seq, t.speaker).first;
    std::string text = t.target_text.empty() ? t.source_text : fmt::format("{} → {}", t.source_text, t.target_text);
    return fmt::format("[{:02}:{:02}] {}: {}", t.start_sec / 60, t.start_sec % 60, label, text);
}

inline std::string transcript_of(const std::vector<Turn>& turns,
                                 const speakers::SpeakerConsumerProjection& projection = plain_projection()) {
    std::string out;
    for (const Turn& t : turns) {
        out += (out.empty() ? "" : "\n") + prompt_line(t, projection);
    }
    return out;
}

// Inputs of a meeting that has just ended with these translation turns (the source set is a copy).
inline ExtractInputs live_inputs(std::vector<Turn> turns, std::string gist = "") {
    ExtractInputs inputs;
    inputs.rolling_gist = std::move(gist);
    inputs.output_lang = "English";
    inputs.no_content_message = "nothing to extract";
    inputs.empty_result_message = "came back empty";
    inputs.live = LiveExtractTurns{turns, turns, plain_projection()};
    return inputs;
}

// Stores a meeting with both turn sets; its id.
inline std::string store_meeting(PersistedSession record, const std::vector<Turn>& translation,
                                 const std::vector<Turn>& source) {
    auto id = db::insert_session(record, 1'700'000'000);
    EXPECT_TRUE(id.has_value()) << id.error();
    std::string sid = std::to_string(id.value_or(0));
    record.id = sid;
    auto write = db::Write::begin(sid, "test");
    EXPECT_TRUE(write.has_value()) << write.error();
    EXPECT_TRUE(db::save_session_on(write->conn(), record).has_value());
    auto turns = db::replace_turn_sets_on(
        write->conn(), sid, {{{SegmentationMode::Translation, translation}, {SegmentationMode::Source, source}}},
        1'700'000'000);
    EXPECT_TRUE(turns.has_value()) << turns.error();
    EXPECT_TRUE(write->commit().has_value());
    return sid;
}

inline std::string products_answer(std::string_view title) {
    return fmt::format(R"({{"title":"{}","tldr":["point"]}})", title);
}

}  // namespace halvet::summaries::testing_summary
