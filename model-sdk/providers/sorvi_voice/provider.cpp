/*
 * Opens translation sessions through the gateway by lending the engine's own provider a token and
 * gateway addresses. Each opening runs in a fixed order: fetch the token, read the base, build and
 * check both addresses, then build a temporary engine provider and await its opening. A failure at
 * any step is returned as a ProviderError and skips the steps after it. The engine chosen at
 * construction also selects the id, the capabilities and the target languages.
 */
#include "model-sdk/providers/sorvi_voice/provider.h"

#include "model-sdk/providers/doubao_ast/ast_provider.h"
#include "model-sdk/providers/openai_realtime/realtime_provider.h"
#include "model-sdk/providers/sorvi_voice/gateway_url.h"

#include <fmt/format.h>

#include <utility>

// GCC 12 at -O2 reports asio's coroutine frame deallocation here as a mismatched new/delete (a known false
// positive: the frame's operator new and delete are a matching pair in asio's awaitable_frame_base).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace halvet::sorvi_voice {

namespace asio = boost::asio;

namespace {

// The WebSocket address of one gateway path, refused when it would carry the token in clear to another host.
ProviderResult<std::string> gateway_address(boost::urls::url_view base, std::string_view path) {
    auto address = proxy_ws_url(base, path);
    if (!address) {
        return std::unexpected(ProviderError::protocol(std::move(address.error())));
    }
    // The check runs on the final address, after the scheme has been mapped: an "http" base
    // becomes "ws" and passes only for a loopback host, while an "https" base becomes "wss" and
    // passes for any. The message names host and port alone, so user information in the base does
    // not reach it.
    if (!may_carry_token(*address)) {
        return std::unexpected(ProviderError::protocol(
            fmt::format("insecure Sorvi Voice URL: the access token is sent only over wss or to a loopback host ({})",
                        std::string_view(base.encoded_host_and_port()))));
    }
    return std::move(*address);
}

// Both addresses are required even though they are built one by one: a failure of the
// transcription address also discards a good translation address.
ProviderResult<std::pair<std::string, std::string>> gateway_addresses(boost::urls::url_view base,
                                                                      std::string_view translate_path,
                                                                      std::string_view transcribe_path) {
    auto translate = gateway_address(base, translate_path);
    if (!translate) {
        return std::unexpected(std::move(translate.error()));
    }
    auto transcribe = gateway_address(base, transcribe_path);
    if (!transcribe) {
        return std::unexpected(std::move(transcribe.error()));
    }
    return std::pair(std::move(*translate), std::move(*transcribe));
}

}  // namespace

// The 401 is set here for both sign-in states and is not read from a reply. The default branch
// takes the remaining kinds, so a kind added later is reported as a network error unless it gets a
// case.
ProviderError map_auth_error(const AuthError& error) {
    switch (error.kind) {
        case AuthError::Kind::NotSignedIn:
        case AuthError::Kind::SessionExpired:
            return ProviderError::auth(401, error.to_string());
        default:
            return ProviderError::network(error.to_string());
    }
}

SorviVoiceProvider::SorviVoiceProvider(SpeechEngine engine, std::shared_ptr<AccessTokenSource> account,
                                       SorviVoiceOptions options)
    : m_engine(engine), m_account(std::move(account)), m_options(std::move(options)) {
    // Calling an empty std::function throws, so the default is filled in once here and each
    // opening can call it without a test.
    if (!m_options.base_override) {
        m_options.base_override = voice_base_from_environment;
    }
}

std::string_view SorviVoiceProvider::id() const {
    return m_engine == SpeechEngine::DoubaoAst ? "sorvi-doubao-ast2" : "sorvi-openai-realtime";
}

ProviderCapabilities SorviVoiceProvider::capabilities() const {
    return m_engine == SpeechEngine::DoubaoAst ? doubao_ast::doubao_capabilities()
                                               : openai_realtime::openai_capabilities();
}

std::optional<std::span<const Lang>> SorviVoiceProvider::supported_target_langs() const {
    if (m_engine == SpeechEngine::DoubaoAst) {
        return doubao_ast::doubao_target_langs();
    }
    return std::nullopt;
}

asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> SorviVoiceProvider::open_translate_session(
    TranslateConfig config) {
    using Opened = ProviderResult<std::unique_ptr<TranslateSession>>;
    // The token comes first, so a signed-out user gets the sign-in error even when the gateway is
    // not configured.
    auto fetching = m_account->access_token();
    auto token = co_await std::move(fetching);
    if (!token) {
        co_return Opened(std::unexpected(map_auth_error(token.error())));
    }
    // Read anew at each opening, so a changed override applies to the next session without a new
    // provider. The string must stay in this local while voice_base runs, because only a view of
    // it is passed on.
    const auto override_value = m_options.base_override();
    const auto base =
        voice_base(override_value ? std::optional<std::string_view>(*override_value) : std::nullopt, m_options.log);

    const bool doubao = m_engine == SpeechEngine::DoubaoAst;
    // The engine's translation address, then its transcription address; the first failure ends the opening.
    auto addresses = gateway_addresses(base, doubao ? kDoubaoAstPath : kOpenAiTranslatePath,
                                       doubao ? kDoubaoAsrPath : kOpenAiTranscribePath);
    if (!addresses) {
        co_return Opened(std::unexpected(std::move(addresses.error())));
    }
    // These are references into addresses, so the moves below take the strings out of it; each may
    // be used only once.
    auto& [translate, transcribe] = *addresses;
    if (doubao) {
        doubao_ast::DoubaoAstOptions options;
        options.tls = m_options.tls;
        options.open_timeout = m_options.open_timeout;
        options.log = m_options.log;
        auto provider = doubao_ast::DoubaoAstProvider::through_gateway(std::move(*token), std::move(translate),
                                                                       std::move(transcribe), std::move(options));
        auto opening = provider.open_translate_session(std::move(config));
        // The engine provider is a local of this coroutine. Awaiting here keeps it alive until the
        // opening has finished, whereas handing the awaitable out would let it outlive the
        // provider. The session itself is returned and lives on after the provider is gone.
        co_return co_await std::move(opening);
    }
    openai_realtime::OpenAiRealtimeOptions options;
    options.tls = m_options.tls;
    options.log = m_options.log;
    // The token stands in for the API key: the provider sends it as the bearer credential.
    openai_realtime::OpenAiRealtimeProvider provider(std::move(*token), "", std::move(options));
    // Both addresses must be replaced before the opening starts, so that the engine provider
    // connects to the gateway with this token. They are set as fields because the constructor is
    // not given them.
    provider.translate_url = std::move(translate);
    provider.transcribe_url = std::move(transcribe);
    auto opening = provider.open_translate_session(std::move(config));
    co_return co_await std::move(opening);
}

}  // namespace halvet::sorvi_voice
