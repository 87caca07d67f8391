/*
 * Chooses between the two Doubao services and opens the requested session. The two factories store
 * either an API key or a bearer token, and ast_headers later picks the access mode from whether
 * the token is present. open_translate_session sends transcription-only configurations to the
 * recognition service; otherwise it sends a start request, waits in await_session_started for the
 * verdict, and starts the writer and reader on the accepted connection. Each session is built from
 * the provider's stored settings, which opening does not change.
 */
#include "model-sdk/providers/doubao_ast/ast_provider.h"

#include "model-sdk/providers/doubao_ast/asr/session.h"
#include "model-sdk/providers/doubao_ast/messages.h"
#include "model-sdk/providers/doubao_ast/opening.h"
#include "model-sdk/providers/doubao_ast/reader.h"
#include "model-sdk/providers/doubao_ast/session.h"
#include "model-sdk/providers/doubao_ast/writer.h"

#include <fmt/format.h>

#include <array>

// GCC 12 at -O2 reports asio's coroutine frame deallocation here as a mismatched new/delete (a known false
// positive: the frame's operator new and delete are a matching pair in asio's awaitable_frame_base).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace halvet::doubao_ast {

namespace asio = boost::asio;

namespace {

// Has static storage, so the span that doubao_target_langs returns stays valid for the whole run.
constexpr std::array<Lang, 3> kSupportedTargets = {Lang::ZhCn, Lang::ZhHans, Lang::EnUs};

// Holds the pair in two forms: the strings go into the start request, the Lang values into the
// reader state.
struct Languages {
    std::string source;  // two-letter base codes
    std::string target;
    Lang source_lang = Lang::ZhCn;
    Lang target_lang = Lang::EnUs;
};

// The source is derived from the target alone: ZhHans gives "en" to "zh" with EnUs as source, and
// EnUs gives "zh" to "en" with ZhCn as source. The exact target is kept in target_lang, so ZhCn
// and ZhHans stay distinct although both are sent as "zh".
Languages languages_for(Lang target) {
    const bool target_zh = target == Lang::ZhCn || target == Lang::ZhHans;
    return Languages{target_zh ? "en" : "zh", target_zh ? "zh" : "en", target_zh ? Lang::EnUs : Lang::ZhCn, target};
}

// Reads until a response decides the handshake.
asio::awaitable<ProviderResult<Ok>> await_session_started(net::WsReceiver receiver) {
    for (;;) {
        // The receiver is copied, not moved, because another pass of the loop may need it again.
        auto reading = next_handshake_message(receiver, Branch::Translation);
        auto message = co_await std::move(reading);
        if (!message) {
            co_return std::unexpected(std::move(message.error()));
        }
        auto response =
            decode_response(std::span(reinterpret_cast<const std::uint8_t*>(message->data()), message->size()));
        if (!response) {
            co_return std::unexpected(ProviderError::protocol(fmt::format("handshake decode: {}", response.error())));
        }
        const auto& meta = response->response_meta();
        const auto status = static_cast<std::uint32_t>(meta.status_code());
        // The event is tested before the status, so a started session is accepted whatever status
        // code comes with it.
        if (response->event() == kEventSessionStarted) {
            co_return Ok{};
        }
        if (response->event() == kEventSessionFailed) {
            // The metadata message is preferred; the response text stands in only when that
            // message is empty.
            co_return std::unexpected(
                map_status_error(status, meta.message().empty() ? response->text() : meta.message()));
        }
        // Catches failures reported by status under some other event. A response with status 0 or
        // kStatusOk that neither starts nor fails the session is skipped, and the loop reads on.
        if (meta.status_code() != 0 && meta.status_code() != kStatusOk) {
            co_return std::unexpected(map_status_error(status, meta.message()));
        }
    }
}

}  // namespace

std::vector<net::HttpHeader> ast_headers(const std::optional<std::string>& bearer_token, const std::string& api_key,
                                         const std::string& resource_id, const std::string& connect_id) {
    // A present token wins over the API key. In this mode neither the key nor the resource id is
    // sent in the headers.
    if (bearer_token) {
        return {{"Authorization", fmt::format("Bearer {}", *bearer_token)}, {"X-Sorvi-Connect-Id", connect_id}};
    }
    return {{"X-Api-Key", api_key}, {"X-Api-Resource-Id", resource_id}, {"X-Api-Connect-Id", connect_id}};
}

DoubaoAstProvider DoubaoAstProvider::new_in_region(std::string api_key, DoubaoRegion region,
                                                   std::string_view service_base, DoubaoAstOptions options) {
    net::install_crypto_provider_once();
    DoubaoAstProvider provider;
    provider.m_api_key = std::move(api_key);
    // m_bearer_token stays unset in this factory, which is what makes ast_headers send the API key
    // and resource id.
    provider.m_resource_id = std::string(doubao_resource_id(region));
    provider.m_ast_url = fmt::format("{}{}", service_base, kTranslatePath);
    provider.m_asr_url = fmt::format("{}{}", service_base, kRecognitionPath);
    provider.m_voice = s2s_voice_for_region(region);
    provider.m_region = region;
    provider.m_options = std::move(options);
    return provider;
}

DoubaoAstProvider DoubaoAstProvider::through_gateway(std::string bearer_token, std::string ast_url, std::string asr_url,
                                                     DoubaoAstOptions options) {
    net::install_crypto_provider_once();
    DoubaoAstProvider provider;
    // The gateway headers omit this id, but the start request still carries it in its metadata.
    provider.m_resource_id = std::string(kGatewayResourceId);
    provider.m_ast_url = std::move(ast_url);
    provider.m_asr_url = std::move(asr_url);
    provider.m_bearer_token = std::move(bearer_token);
    provider.m_voice = default_s2s_voice();
    provider.m_region = DoubaoRegion::Cn;
    provider.m_options = std::move(options);
    return provider;
}

ProviderCapabilities doubao_capabilities() {
    return ProviderCapabilities{.max_session_secs = std::nullopt,
                                .flags = {.streaming_audio = true,
                                          .partial_results = true,
                                          .translation = true,
                                          .speech_output = true,
                                          .regional_endpoints = true}};
}

std::span<const Lang> doubao_target_langs() {
    return kSupportedTargets;
}

ProviderCapabilities DoubaoAstProvider::capabilities() const {
    return doubao_capabilities();
}

std::optional<std::span<const Lang>> DoubaoAstProvider::supported_target_langs() const {
    return doubao_target_langs();
}

asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> DoubaoAstProvider::open_translate_session(
    TranslateConfig config) {
    using Opened = ProviderResult<std::unique_ptr<TranslateSession>>;
    // Must come before the empty-list check, since transcription works without a target language
    // and has its own fallback pair.
    if (config.transcribe_only) {
        auto opening =
            asr::open_session(asr::AsrEndpoint{m_asr_url, m_bearer_token, m_api_key}, m_options, std::move(config));
        co_return co_await std::move(opening);
    }
    if (config.target_langs.empty()) {
        co_return Opened(std::unexpected(ProviderError::protocol("doubao: no target language configured")));
    }
    // Only the first configured target is used; further entries have no effect on the session.
    const Lang target = config.target_langs.front();
    if (static_cast<int>(target) >= 3) {
        co_return Opened(std::unexpected(ProviderError::unsupported()));
    }
    const auto langs = languages_for(target);
    // start_session_request compares this string with "s2s" to decide whether to ask for target
    // audio and a voice, so the spelling must match there.
    const std::string mode = config.speech_output ? "s2s" : "s2t";
    // One set of ids serves the whole session: the connect id goes into the headers, and both ids
    // go into the start request and the packet encoders. Generating new ones at any of these
    // points would break the link between them.
    const auto ids = SessionIds::generate();

    net::WsConnectOptions connect;
    connect.headers = ast_headers(m_bearer_token, m_api_key, m_resource_id, ids.connect_id);
    connect.timeout = m_options.open_timeout;
    connect.tls = m_options.tls;
    auto opening =
        connect_and_handshake(m_ast_url, std::move(connect), Branch::Translation,
                              encode(start_session_request(
                                  ids, StartSessionParams{m_resource_id, mode, langs.source, langs.target, m_voice})),
                              &await_session_started);
    auto opened = co_await std::move(opening);
    if (!opened) {
        co_return Opened(std::unexpected(std::move(opened.error())));
    }
    // Built before start_session because the pacing statistics are read from opened, which the
    // next statement moves from.
    ReaderState state(ReaderState::Config{langs.source_lang, langs.target_lang, config.source_transcript},
                      opened->pacing, m_options.log);
    co_return start_session(std::move(*opened), ast_packet_wire(ids), std::move(state), &decode_response,
                            "doubao response decode failed", m_options.log);
}

}  // namespace halvet::doubao_ast
