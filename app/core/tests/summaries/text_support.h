// Shared pieces of the summary text tests: a speaker attribution double and a back-end that answers from a script.
#pragma once

#include "app/core/llm/backend.h"
#include "app/core/summaries/transcript_input.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::summaries::testing_text {

namespace asio = boost::asio;

// Labels by seq (the turn's key when none is set), attributions by seq, marker names by speaker id.
class FakeSpeakers final : public PromptSpeakers {
public:
    // A label is looked up by seq alone, so two turns with the same key can be given different
    // labels.
    PromptSpeakerLabel prompt_speaker_label_detailed(std::uint32_t seq, std::string_view key) const override {
        if (auto found = labels.find(seq); found != labels.end()) {
            return found->second;
        }
        // With no label set, the key is its own label and the flag is false, so a test fills in
        // only the turns that should differ.
        return {std::string(key), false};
    }
    // The key and the timing anchors are ignored; a turn without an entry has no attribution.
    std::optional<PromptTextAttribution> turn_text_attribution(std::uint32_t seq, std::string_view,
                                                               const TurnTimingAnchors&) const override {
        if (auto found = attributions.find(seq); found != attributions.end()) {
            return found->second;
        }
        return std::nullopt;
    }
    std::optional<std::string> marker_name(std::string_view id) const override {
        // The map compares plain `std::string` keys, so the view has to be turned into a string
        // before the lookup.
        if (auto found = names.find(std::string(id)); found != names.end()) {
            return found->second;
        }
        return std::nullopt;
    }

    std::map<std::uint32_t, PromptSpeakerLabel> labels;
    std::map<std::uint32_t, PromptTextAttribution> attributions;
    std::map<std::string, std::string> names;
};

// complete_json answers with the next scripted result and records what it was sent.
class ScriptedJsonBackend final : public llm::SummaryBackend {
public:
    explicit ScriptedJsonBackend(std::vector<Result<std::string>> answers) : m_answers(std::move(answers)) {}

    asio::awaitable<Result<Ok>> run(llm::LLMRequest, llm::LLMEventSender) override { co_return err("not scripted"); }
    asio::awaitable<Result<std::string>> complete_json(std::string instructions, std::string user_text) override {
        // The request is recorded before the script is checked, so calls past its end are counted
        // too: with two answers and three calls, `sent` holds three entries and the third call
        // gets "script ended".
        sent.push_back({std::move(instructions), std::move(user_text)});
        if (m_next >= m_answers.size()) {
            co_return err("script ended");
        }
        // Answers are used in order, once each. An answer may itself be an error, which lets a
        // test fail one chosen call.
        co_return m_answers[m_next++];
    }
    std::string_view name() const override { return "scripted"; }

    struct Sent {
        std::string instructions;
        std::string input;
    };
    // Entry n belongs to the n-th call. No lock guards it or `m_next`, so calls and reads must not
    // overlap across threads.
    std::vector<Sent> sent;

private:
    std::vector<Result<std::string>> m_answers;
    std::size_t m_next = 0;
};

// `times` counts pieces, not bytes: two "😀" make 8 bytes.
inline std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Sets only the fields the prompt text tests need; the others keep the defaults of `Turn`.
inline Turn turn(std::uint32_t seq, std::uint32_t start_sec, std::string speaker, std::string source,
                 std::string target = "") {
    Turn t;
    t.seq = seq;
    t.start_sec = start_sec;
    t.speaker = std::move(speaker);
    t.source_text = std::move(source);
    t.target_text = std::move(target);
    return t;
}

}  // namespace halvet::summaries::testing_text
