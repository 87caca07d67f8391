#include "model-sdk/probe.h"

#include <gtest/gtest.h>

namespace halvet::probe {
namespace {

using std::chrono::milliseconds;

TEST(ProbeChoice, ChoiceAndLogLineTable) {
    struct Case {
        std::optional<Latency> openai;
        std::optional<Latency> doubao;
        SpeechEngine chosen;
        const char* line;
    };
    const Case cases[] = {
        {milliseconds(120), milliseconds(80), SpeechEngine::DoubaoAst,
         "first-launch engine probe: openai=Some(120ms) doubao=Some(80ms) -> doubao-ast"},
        {milliseconds(80), milliseconds(120), SpeechEngine::OpenAIRealtime,
         "first-launch engine probe: openai=Some(80ms) doubao=Some(120ms) -> open-ai-realtime"},
        {milliseconds(80), std::nullopt, SpeechEngine::OpenAIRealtime,
         "first-launch engine probe: openai=Some(80ms) doubao=None -> open-ai-realtime"},
        {std::nullopt, milliseconds(80), SpeechEngine::DoubaoAst,
         "first-launch engine probe: openai=None doubao=Some(80ms) -> doubao-ast"},
        {std::nullopt, std::nullopt, SpeechEngine::DoubaoAst,
         "first-launch engine probe: openai=None doubao=None -> doubao-ast"},
        {Latency(95'500), Latency(95'500), SpeechEngine::DoubaoAst,
         "first-launch engine probe: openai=Some(95.5ms) doubao=Some(95.5ms) -> doubao-ast"},
    };
    for (const Case& c : cases) {
        EndpointLatencies latencies{c.openai, c.doubao};
        SpeechEngine chosen = choose_fastest(latencies);
        EXPECT_EQ(chosen, c.chosen) << c.line;
        EXPECT_EQ(probe_choice_line(latencies, chosen), c.line);
    }
}

}  // namespace
}  // namespace halvet::probe
