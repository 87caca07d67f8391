// The Provider for the Doubao AST v2 simultaneous speech-translation service.
//
//   auto provider = DoubaoAstProvider::new_in_region(api_key, DoubaoRegion::Cn, "wss://<region host>");
//   auto gateway = DoubaoAstProvider::through_gateway(token, gateway_ast_url, gateway_asr_url);
//   auto session = co_await provider.open_translate_session(config);   // WebSocket + StartSession handshake
//
// Opening runs on the calling task's runtime and spawns the session's writer and reader tasks there. The provider
// itself is immutable after construction: thread-safe.
#pragma once

#include "base/log_sink.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/provider.h"
#include "model-sdk/providers/doubao_ast/region.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace halvet::doubao_ast {

struct DoubaoAstOptions {
    net::TlsOptions tls;
    // The limit of the WebSocket opening, and separately of the StartSession handshake.
    std::chrono::milliseconds open_timeout{10000};
    LogSink* log = nullptr;  // nullptr: the process-wide log; must outlive the provider's sessions
};

// Both ids of the provider's log and error texts are fixed; the limit shows as "(10s)".
class DoubaoAstProvider final : public Provider {
public:
    // `service_base` is the region's "wss://host[:port]" (configuration); the endpoint paths are appended.
    static DoubaoAstProvider new_in_region(std::string api_key, DoubaoRegion region, std::string_view service_base,
                                           DoubaoAstOptions options = {});
    static DoubaoAstProvider through_gateway(std::string bearer_token, std::string ast_url, std::string asr_url,
                                             DoubaoAstOptions options = {});

    std::string_view id() const override { return "doubao-ast2"; }
    ProviderCapabilities capabilities() const override;
    std::optional<std::span<const Lang>> supported_target_langs() const override;
    boost::asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> open_translate_session(
        TranslateConfig config) override;

    const std::string& ast_url() const { return m_ast_url; }
    const std::string& asr_url() const { return m_asr_url; }
    const std::string& resource_id() const { return m_resource_id; }
    const std::optional<S2sVoice>& voice() const { return m_voice; }
    DoubaoRegion region() const { return m_region; }

private:
    DoubaoAstProvider() = default;

    std::string m_api_key;
    std::string m_resource_id;
    std::string m_ast_url;
    std::string m_asr_url;
    std::optional<std::string> m_bearer_token;
    std::optional<S2sVoice> m_voice;
    DoubaoRegion m_region = DoubaoRegion::Cn;
    DoubaoAstOptions m_options;
};

// What every Doubao AST provider reports, direct or through the gateway.
ProviderCapabilities doubao_capabilities();
std::span<const Lang> doubao_target_langs();

// The request headers of one AST connection for the provider's access mode.
std::vector<net::HttpHeader> ast_headers(const std::optional<std::string>& bearer_token, const std::string& api_key,
                                         const std::string& resource_id, const std::string& connect_id);

}  // namespace halvet::doubao_ast
