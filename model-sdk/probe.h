// Endpoint latency probe: how long a credential-free WebSocket upgrade to each engine takes, and which engine to
// preselect from that.
//
//   auto addresses = endpoint_addresses("wss://<openai host>", "wss://<doubao host of the stored region>");
//   EndpointLatencies latencies = co_await measure_endpoints(addresses);     // both at once, at most 4 s
//   SpeechEngine engine = co_await probe_fastest_provider(addresses, log);   // measures, logs the choice line
//
// Stateless; safe from any thread. The limit runs on the calling runtime's clock.
#pragma once

#include "base/log_sink.h"
#include "base/rt/clock.h"
#include "model-sdk/speech_engine.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::probe {

using Latency = std::chrono::microseconds;

inline constexpr std::chrono::seconds kProbeLimit{4};

struct EndpointLatencies {
    std::optional<Latency> openai;  // none: unreachable or slower than the limit
    std::optional<Latency> doubao;

    friend bool operator==(const EndpointLatencies&, const EndpointLatencies&) = default;
};

struct EndpointAddresses {
    std::string openai;
    std::string doubao;
};

// The translation endpoints under the two service bases ("wss://host[:port]").
EndpointAddresses endpoint_addresses(std::string_view openai_base, std::string_view doubao_base);

// The time from a standing start until the server answered the upgrade: switched to WebSocket, or any other HTTP
// answer (401 too: the endpoint was reached). None when the limit passed or the attempt failed otherwise. No
// credentials are sent; an opened connection is dropped at once.
boost::asio::awaitable<std::optional<Latency>> measure_ws_handshake(std::string address, rt::Duration limit);

// Both endpoints at the same time, each within kProbeLimit.
boost::asio::awaitable<EndpointLatencies> measure_endpoints(EndpointAddresses addresses);

// Measures both endpoints, logs probe_choice_line() at info level and returns the choice.
boost::asio::awaitable<SpeechEngine> probe_fastest_provider(EndpointAddresses addresses, LogSink* log);

// OpenAIRealtime only when its latency is present and strictly below Doubao's (or Doubao's is absent).
SpeechEngine choose_fastest(const EndpointLatencies& latencies);

// "None" or "Some(120.5ms)".
std::string describe_latency(const std::optional<Latency>& latency);

// "first-launch engine probe: openai=Some(80ms) doubao=None -> open-ai-realtime"
std::string probe_choice_line(const EndpointLatencies& latencies, SpeechEngine chosen);

}  // namespace halvet::probe
