/*
 * Turns the user's model preferences into a back-end object ready to run. model_choice picks the
 * relevant preferences, resolve_summary_provider combines them with the stored keys into a
 * SummaryProvider, and make_backend builds the matching back-end from that and a BackendConfig.
 * Problems such as a missing key or an unconfigured host become back-ends of their own, so
 * make_backend has no failure result.
 */
#include "app/core/llm/provider_choice.h"

#include "app/core/llm/sorvi_cloud_backend.h"
#include "app/core/services/sorvi_auth.h"
#include "app/core/shell/secrets.h"
#include "app/core/support/service_hosts.h"
#include "base/log_sink.h"

namespace halvet::llm {

// Fills in the process-wide log and the shared account source; what is not set here keeps the
// default of BackendConfig.
BackendConfig application_backend_config() {
    const ServiceHosts hosts = process_service_hosts();
    BackendConfig config;
    config.openai_base = hosts.at(ServiceHost::OpenAiApi);
    config.deepseek_base = hosts.at(ServiceHost::DeepSeekApi);
    config.net.log = &process_log();
    config.account = sorvi_auth::shared_token_source();
    return config;
}

std::unique_ptr<SummaryBackend> make_backend(const SummaryProvider& provider, const BackendConfig& config) {
    if (const auto* own = std::get_if<SummaryProvider::ApiKey>(&provider.value)) {
        if (own->provider == LLMProvider::DeepSeek) {
            if (config.deepseek_base.empty()) {
                return std::make_unique<UnavailableBackend>(not_configured_message(ServiceHost::DeepSeekApi));
            }
            return std::make_unique<ChatCompletions>(config.deepseek_base, own->key, std::string(kDeepSeekModel),
                                                     config.net);
        }
        if (config.openai_base.empty()) {
            return std::make_unique<UnavailableBackend>(not_configured_message(ServiceHost::OpenAiApi));
        }
        ResponsesOptions options;
        options.base = config.openai_base;
        options.net = config.net;
        return std::make_unique<OpenAIResponses>(own->key, std::string(kOpenAiModel), std::move(options));
    }
    if (const auto* missing = std::get_if<SummaryProvider::MissingKey>(&provider.value)) {
        return std::make_unique<MissingKeyBackend>(missing->provider);
    }
    // Reached when the provider is neither an own key nor a missing one, which leaves the cloud
    // choice.
    SorviCloudOptions options;
    options.account = config.account;
    options.base_override = config.voice_base_override;
    options.net = config.net;
    return std::make_unique<SorviCloudBackend>(std::move(options));
}

ModelChoice model_choice(const AppPreferences& prefs) {
    return ModelChoice{.access = prefs.model_access_mode, .provider = prefs.llm_provider};
}

Result<SummaryProvider> resolve_summary_provider(const ModelChoice& choice, const app_paths::Environment& env) {
    // Tested before anything else, so it blocks the cloud as well as own keys, and no key is read.
    // `variable` is checked first because it may be unset.
    if (env.variable && env.variable(kFixtureRequestEnv)) {
        return err("consented system-audio fixture forbids remote content generation");
    }
    if (choice.access == ModelAccessMode::SorviCloud) {
        return SummaryProvider{SummaryProvider::Cloud{}};
    }
    const LLMProvider provider = choice.provider;
    // Reads only the key of the chosen provider; a key stored for the other one is not used in its
    // place.
    auto key = provider == LLMProvider::DeepSeek ? secrets::get_deepseek_api_key() : secrets::get_api_key();
    if (!key) {
        // Any failure (none stored, unreadable file) shows as the missing-key message at first use.
        return SummaryProvider{SummaryProvider::MissingKey{provider}};
    }
    return SummaryProvider{SummaryProvider::ApiKey{provider, std::move(*key)}};
}

}  // namespace halvet::llm
