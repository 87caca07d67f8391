// Endpoint latency probe: how long a credential-free WebSocket upgrade to each engine takes, and which engine to
// preselect from that.
//
//   EndpointLatencies latencies = co_await measure_endpoints({.openai = openai_url, .doubao = doubao_url});
//   SpeechEngine engine = choose_fastest(latencies);
//   log_to(sink, LogLevel::Info, "probe", "{}", probe_choice_line(latencies, engine));
//
// Pure functions and stateless operations; safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "model-sdk/speech_engine.h"

namespace halvet::probe {

using Latency = std::chrono::microseconds;

inline constexpr std::chrono::seconds kProbeLimit{4};

struct EndpointLatencies {
    std::optional<Latency> openai;  // none: unreachable or slower than the limit
    std::optional<Latency> doubao;

    friend bool operator==(const EndpointLatencies&, const EndpointLatencies&) = default;
};

// OpenAIRealtime only when its latency is present and strictly below Doubao's (or Doubao's is absent).
SpeechEngine choose_fastest(const EndpointLatencies& latencies);

// "None" or "Some(120.5ms)".
std::string describe_latency(const std::optional<Latency>& latency);

// "first-launch engine probe: openai=Some(80ms) doubao=None -> open-ai-realtime"
std::string probe_choice_line(const EndpointLatencies& latencies, SpeechEngine chosen);

}  // namespace halvet::probe
