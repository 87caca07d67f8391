// The Provider of the Sorvi Lab voice gateway: a relay in front of the speech engines, reached with the signed-in
// account's access token. Each opening fetches a token, points the engine's own provider at the gateway and lets it
// open the session; everything after the opening is the engine's.
//
//   SorviVoiceProvider provider(SpeechEngine::DoubaoAst, account);   // account: AccessTokenSource
//   auto session = co_await provider.open_translate_session(config);
//
// Immutable after construction: thread-safe. Concurrent openings share nothing.
#pragma once

#include "base/log_sink.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/provider.h"
#include "model-sdk/providers/sorvi_voice/account.h"
#include "model-sdk/speech_engine.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvet::sorvi_voice {

struct SorviVoiceOptions {
    // The value of HALVET_SORVI_VOICE_BASE at each opening; unset: the environment is read.
    std::function<std::optional<std::string>()> base_override;
    net::TlsOptions tls;
    std::chrono::milliseconds open_timeout{10000};
    LogSink* log = nullptr;  // nullptr: the process-wide log; must outlive the provider's sessions
};

class SorviVoiceProvider final : public Provider {
public:
    SorviVoiceProvider(SpeechEngine engine, std::shared_ptr<AccessTokenSource> account, SorviVoiceOptions options = {});

    std::string_view id() const override;
    ProviderCapabilities capabilities() const override;
    std::optional<std::span<const Lang>> supported_target_langs() const override;
    // Signed out or expired: Auth 401 with the account's text; other account failures: Network. A gateway address
    // that is neither TLS nor loopback is refused before the token leaves.
    boost::asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> open_translate_session(
        TranslateConfig config) override;

    SpeechEngine engine() const { return m_engine; }

private:
    SpeechEngine m_engine;
    std::shared_ptr<AccessTokenSource> m_account;
    SorviVoiceOptions m_options;
};

// The opening's failure for an account error.
ProviderError map_auth_error(const AuthError& error);

}  // namespace halvet::sorvi_voice
