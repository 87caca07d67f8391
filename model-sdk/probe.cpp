/*
 * Times a WebSocket upgrade to two speech services and picks an engine from the results.
 * probe_fastest_provider drives the path: measure_endpoints runs both handshakes concurrently,
 * choose_fastest compares them, and probe_choice_line puts both figures and the choice into one
 * log line. A failed or late attempt travels as an empty optional rather than an error, so there
 * is still a choice when both fail.
 */
#include "model-sdk/probe.h"

#include "base/rt/time.h"
#include "model-sdk/log.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/providers/doubao_ast/region.h"
#include "model-sdk/providers/openai_realtime/session_config.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

// GCC 12 at -O2 reports asio's coroutine frame deallocation here as a mismatched new/delete (a known false
// positive: the frame's operator new and delete are a matching pair in asio's awaitable_frame_base).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace halvet::probe {

namespace asio = boost::asio;

EndpointAddresses endpoint_addresses(std::string_view openai_base, std::string_view doubao_base) {
    // Plain concatenation: no slash is added or removed between base and path.
    return EndpointAddresses{fmt::format("{}{}", openai_base, openai_realtime::kTranslatePath),
                             fmt::format("{}{}", doubao_base, doubao_ast::kTranslatePath)};
}

asio::awaitable<std::optional<Latency>> measure_ws_handshake(std::string address, rt::Duration limit) {
    net::install_crypto_provider_once();
    auto executor = co_await asio::this_coro::executor;
    rt::Clock& clock = rt::clock_of(executor);
    const rt::TimePoint started = clock.now();
    net::WsConnectOptions options;
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    // Named awaitables: GCC 12 mishandles non-trivial temporaries inside co_await expressions.
    auto connecting = net::ws_connect_timed(executor, std::move(address), std::move(options));
    auto outcome = co_await std::move(connecting);
    // The has_value() test comes first because error() may be read only when there is no value.
    const bool reached = outcome.has_value() || outcome.error().kind == net::WsConnectError::Kind::Rejected;
    if (!reached) {
        co_return std::nullopt;
    }
    // The opened connection, if any, is dropped with `outcome`, without a close handshake.
    co_return std::chrono::duration_cast<Latency>(clock.now() - started);
}

asio::awaitable<EndpointLatencies> measure_endpoints(EndpointAddresses addresses) {
    using namespace asio::experimental::awaitable_operators;
    // The && operator waits for both, so the total time is that of the slower one, not the sum. An
    // empty result is an ordinary value and does not cancel the other measurement.
    auto both = measure_ws_handshake(std::move(addresses.openai), kProbeLimit) &&
                measure_ws_handshake(std::move(addresses.doubao), kProbeLimit);
    auto [openai, doubao] = co_await std::move(both);
    co_return EndpointLatencies{openai, doubao};
}

asio::awaitable<SpeechEngine> probe_fastest_provider(EndpointAddresses addresses, LogSink* log) {
    auto measuring = measure_endpoints(std::move(addresses));
    const EndpointLatencies latencies = co_await std::move(measuring);
    const SpeechEngine chosen = choose_fastest(latencies);
    provider_log(log, LogLevel::Info, "{}", probe_choice_line(latencies, chosen));
    co_return chosen;
}

SpeechEngine choose_fastest(const EndpointLatencies& latencies) {
    // With 80 ms against 120 ms, or against nothing, OpenAI wins; equal times, or no result from
    // either, fall through to Doubao.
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
    // Padding to three digits keeps the place value: 80005 leaves 5, becomes "005" and prints
    // Some(80.005ms), while 120500 leaves "500", trimmed to Some(120.5ms). The remainder is not
    // zero here, so the loop stops at a nonzero digit.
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
