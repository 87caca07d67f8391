// Which text-generation back-end a job uses, and the factory that builds it. Every job resolves the provider and
// builds a fresh back-end when it starts, so a changed key, provider or access mode takes effect at the next job.
//
//   // an error only while the fixture variable is set
//   auto provider = llm::resolve_summary_provider(model_choice(prefs));
//   if (!provider) return fail(provider.error());
//   std::unique_ptr<llm::SummaryBackend> backend = llm::make_backend(*provider);
//
// Thread rule: callable from any thread (secrets guard their own cache).
#pragma once

#include "app/core/llm/backend.h"
#include "app/core/llm/backend_http.h"
#include "app/core/llm/chat_backend.h"
#include "app/core/llm/responses_backend.h"
#include "app/core/shell/preferences.h"
#include "app/core/support/app_paths.h"
#include "base/result.h"
#include "model-sdk/providers/sorvi_voice/account.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace halvet::llm {

struct SummaryProvider {
    // Own-key mode with a stored key for the chosen provider.
    struct ApiKey {
        LLMProvider provider = LLMProvider::OpenAI;
        std::string key;
        friend bool operator==(const ApiKey&, const ApiKey&) = default;
    };
    // Own-key mode, but the chosen provider's key could not be read.
    struct MissingKey {
        LLMProvider provider = LLMProvider::OpenAI;
        friend bool operator==(const MissingKey&, const MissingKey&) = default;
    };
    // The cloud access mode.
    struct Cloud {
        friend bool operator==(const Cloud&, const Cloud&) = default;
    };

    std::variant<ApiKey, MissingKey, Cloud> value;
    friend bool operator==(const SummaryProvider&, const SummaryProvider&) = default;
};

// Model ids of the factory; there is no preference for them.
inline constexpr std::string_view kOpenAiModel = "gpt-5.6-luna";
inline constexpr std::string_view kDeepSeekModel = "deepseek-v4-flash";

// Where the built back-ends connect and log.
struct BackendConfig {
    // Empty: that provider is off, and its back-end fails every call with not_configured_message.
    std::string openai_base;
    std::string deepseek_base;
    // The cloud account; none: nobody can sign in yet, so every cloud call answers "sign in to Sorvi Lab to use
    // this service".
    std::shared_ptr<sorvi_voice::AccessTokenSource> account;
    // HALVET_SORVI_VOICE_BASE at each cloud call; unset: the environment is read.
    std::function<std::optional<std::string>()> voice_base_override;
    NetOptions net;
};

// The application's configuration: the service hosts' addresses at this moment (environment overrides included),
// the application log.
BackendConfig application_backend_config();

// Never fails.
std::unique_ptr<SummaryBackend> make_backend(const SummaryProvider& provider,
                                             const BackendConfig& config = application_backend_config());

// The preferences a job's provider follows. The caller reads them; nothing here reads the preferences.
struct ModelChoice {
    ModelAccessMode access = ModelAccessMode::SorviCloud;
    LLMProvider provider = LLMProvider::OpenAI;
    friend bool operator==(const ModelChoice&, const ModelChoice&) = default;
};

ModelChoice model_choice(const AppPreferences& prefs);

inline constexpr std::string_view kFixtureRequestEnv = "HALVET_CONSENTED_SYSTEM_AUDIO_FIXTURE_REQUEST";

// Fails with "consented system-audio fixture forbids remote content generation" while the fixture variable is set
// (to any value); else Cloud in the cloud access mode, else the chosen provider with its stored key, or MissingKey
// when the key cannot be read for any reason.
Result<SummaryProvider> resolve_summary_provider(const ModelChoice& choice,
                                                 const app_paths::Environment& env = app_paths::Environment::process());

}  // namespace halvet::llm
