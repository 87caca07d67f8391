#include "model-sdk/probe.h"

#include <fmt/format.h>

namespace halvet::probe {

SpeechEngine choose_fastest(const EndpointLatencies& latencies) {
    if (latencies.openai && (!latencies.doubao || *latencies.openai < *latencies.doubao)) {
        return SpeechEngine::OpenAIRealtime;
    }
    return SpeechEngine::DoubaoAst;
}

std::string describe_latency(const std::optional<Latency>& latency) {
    if (!latency) {
        return "None";
    }
    const auto micros = latency->count();
    if (micros % 1000 == 0) {
        return fmt::format("Some({}ms)", micros / 1000);
    }
    std::string fraction = fmt::format("{:03}", micros % 1000);
    while (fraction.ends_with('0')) {
        fraction.pop_back();
    }
    return fmt::format("Some({}.{}ms)", micros / 1000, fraction);
}

std::string probe_choice_line(const EndpointLatencies& latencies, SpeechEngine chosen) {
    return fmt::format("first-launch engine probe: openai={} doubao={} -> {}", describe_latency(latencies.openai),
                       describe_latency(latencies.doubao), speech_engine_name(chosen));
}

}  // namespace halvet::probe
