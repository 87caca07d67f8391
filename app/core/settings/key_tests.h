// Key tests: does the provider accept this key? OpenAI and DeepSeek with one authenticated request for their model
// list, Doubao by opening a real translation session in the key's region and closing it at once. Nothing is stored.
//
//   KeyTestOptions options = KeyTestOptions::from_hosts(process_service_hosts());
//   Result<Ok> verdict = co_await settings::test_openai_api_key(key, options);   // error: the card's message
//   Result<Ok> doubao = co_await settings::test_doubao_api_key(key, DoubaoRegion::Cn, options);
//
// The key only travels over https, or plain http to a loopback host (tests); the Bearer header never reaches a log.
// Stateless; the checks run on the runtime that awaits them.
#pragma once

#include "app/core/support/service_hosts.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "model-sdk/net/http_stream.h"
#include "model-sdk/net/websocket.h"
#include "types/doubao_region.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace halvet::settings {

inline constexpr std::chrono::milliseconds kKeyTestConnectLimit{15000};

// Where the checks go and how they connect.
struct KeyTestOptions {
    std::string openai_api_base;    // the model list is "/v1/models" under it
    std::string deepseek_api_base;  // the model list is "/models" under it
    std::string doubao_cn_base;     // "wss://host[:port]" of each region
    std::string doubao_overseas_base;
    net::TlsOptions tls;
    std::chrono::milliseconds connect_timeout = kKeyTestConnectLimit;
    std::chrono::milliseconds doubao_open_timeout{10000};  // the provider's own limit, of the opening and handshake
    LogSink* log = nullptr;                                // the Doubao provider's log; none: the process-wide one

    static KeyTestOptions from_hosts(const ServiceHosts& hosts);
};

// One GET of a provider's model list with the key as bearer token, unworded: the settings window's key test and the
// tour's key check each word its outcome as their own texts say.
struct ModelListAnswer {
    unsigned status = 0;
    std::string body;  // read only when asked for and the status is outside 2xx; the key masked
};
struct ModelListFailure {
    enum class Stage { Address, Transport };
    Stage stage = Stage::Transport;
    std::string text;  // the address refusal (not https, not loopback) or the transport's error
};
// `options` give the limits and TLS; the Authorization header is added here.
boost::asio::awaitable<std::expected<ModelListAnswer, ModelListFailure>> request_model_list(
    std::string url, std::string key, net::HttpPostOptions options, bool read_refusal_body);

enum class KeyService { OpenAi, DeepSeek };

// "{rejection}: {status line} {body}": the 401 text ("key rejected by OpenAI (401 Unauthorized)") for 401, the
// other one ("OpenAI rejected the key") for any other status.
std::string key_rejection_message(KeyService service, unsigned status, std::string_view body);

// The refusal of a Doubao opening as the card shows it: "settings.doubao.err_no_grant" when the provider's text
// mentions "load grant", else "settings.doubao.err_rejected" with the text as "%{msg}".
std::string doubao_refusal_message(std::string_view provider_error);

// Success for a 2xx answer; errors "API key cannot be empty", "http client: {}", "network: {}", or the rejection.
boost::asio::awaitable<Result<Ok>> test_openai_api_key(std::string key, KeyTestOptions options);
boost::asio::awaitable<Result<Ok>> test_deepseek_api_key(std::string key, KeyTestOptions options);

// Opens a text-only English session in `region` and closes it (its outcome ignored); an opening failure gives
// doubao_refusal_message.
boost::asio::awaitable<Result<Ok>> test_doubao_api_key(std::string key, DoubaoRegion region, KeyTestOptions options);

}  // namespace halvet::settings
