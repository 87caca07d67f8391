// The Provider for the OpenAI Realtime service: translation sessions (text and speech of the translation, and the
// source transcript when asked) and transcription-only sessions, chosen per session by `transcribe_only`.
//
//   OpenAiRealtimeProvider provider(api_key, "wss://<openai host>");
//   provider.translate_url = gateway_translate_url;           // the cloud gateway overwrites both addresses
//   auto session = co_await provider.open_translate_session(config);   // WebSocket + "session.update"
//
// Opening runs on the calling task's runtime and spawns the session's writer and reader tasks there; their timers
// and the connect limit run on that runtime's clock. Not to be changed while a session opens; otherwise
// thread-safe.
#pragma once

#include "base/log_sink.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/provider.h"
#include "model-sdk/providers/openai_realtime/reader_common.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halvet::openai_realtime {

inline constexpr std::chrono::seconds kConnectTimeout{10};

struct OpenAiRealtimeOptions {
    net::TlsOptions tls;
    LogSink* log = nullptr;  // nullptr: the process-wide log; must outlive the provider's sessions
    // The "[halvet-translate]" / "[halvet-transcribe]" diagnostic lines; nullptr: the process-wide log.
    TraceSink trace = nullptr;
};

// What every OpenAI Realtime provider reports, direct or through the gateway.
ProviderCapabilities openai_capabilities();

class OpenAiRealtimeProvider final : public Provider {
public:
    // `service_base` is "wss://host[:port]" of the service (configuration); the endpoint paths are appended.
    OpenAiRealtimeProvider(std::string api_key, std::string_view service_base, OpenAiRealtimeOptions options = {});

    std::string_view id() const override { return "openai-realtime-translate"; }
    ProviderCapabilities capabilities() const override;
    std::optional<std::span<const Lang>> supported_target_langs() const override { return std::nullopt; }
    boost::asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> open_translate_session(
        TranslateConfig config) override;

    std::string api_key;
    std::string translate_url;
    std::string transcribe_url;
    std::string translate_model;
    std::string transcribe_model;

private:
    OpenAiRealtimeOptions m_options;
};

// Opens the WebSocket with "Authorization: Bearer {key}" and nothing else, within kConnectTimeout on the calling
// runtime's clock.
boost::asio::awaitable<ProviderResult<net::WsConnection>> connect_ws(std::string address, std::string_view api_key,
                                                                     net::TlsOptions tls);

}  // namespace halvet::openai_realtime
