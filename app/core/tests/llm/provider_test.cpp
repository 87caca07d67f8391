// Provider choice from the caller's model choice and the stored keys, and the back-ends the factory builds for each
// choice.
#include "app/core/llm/provider_choice.h"
#include "app/core/shell/secrets.h"
#include "app/core/tests/i18n/test_support.h"
#include "app/core/tests/llm/test_support.h"
#include "app/core/tests/prefs_test_support.h"
#include "testing/recording_log_sink.h"
#include "testing/scoped_environment.h"

#include <gtest/gtest.h>

#include <map>

namespace halvet::llm {
namespace {

using testing::HttpReply;
using testing_llm::finish;
using testing_llm::net_for;
using testing_llm::start_call;
using testing_llm::start_server;
using V = std::vector<std::string>;

// Points the preferences and secrets stores, whose configuration outlives a test, at a temporary
// data home and a recording log. Tests fill the stores through store() and then resolve a choice
// against the same home, so the keys of whoever runs the tests play no part.
class ProviderChoice : public i18n::testing::LocaleTest {
protected:
    ProviderChoice() {
        preferences::configure({.files = {.env = home.env(), .log = &log}});
        secrets::configure({.env = home.env(), .log = &log});
    }
    // Runs before the members are destroyed, so both stores drop home.env() and the pointer to log
    // while these still exist. Without it a later test could write through a dangling log pointer.
    ~ProviderChoice() override {
        preferences::configure({.files = {.env = testing_shell::homeless_env()}});
        secrets::configure({.env = testing_shell::homeless_env()});
    }

    // The stored preferences say the cloud with DeepSeek, so a choice that follows them instead of its argument shows.
    void store(std::optional<std::string> openai_key, std::optional<std::string> deepseek_key) {
        // Loads first and changes two fields, so the other preferences keep their stored values.
        AppPreferences prefs = preferences::load();
        prefs.model_access_mode = ModelAccessMode::SorviCloud;
        prefs.llm_provider = LLMProvider::DeepSeek;
        ASSERT_TRUE(preferences::save(prefs));
        // An absent argument clears the stored key instead of leaving it alone. ChoiceTable calls
        // this once per row on the same home: without the clear, "ds-1" from the third row would
        // still be stored for the fourth, which expects a missing DeepSeek key.
        ASSERT_TRUE(openai_key ? secrets::set_api_key(*openai_key) : secrets::clear_api_key());
        ASSERT_TRUE(deepseek_key ? secrets::set_deepseek_api_key(*deepseek_key) : secrets::clear_deepseek_api_key());
    }

    testing_shell::DataHome home;
    testing::RecordingLogSink log;
};

TEST_F(ProviderChoice, ChoiceTable) {
    using P = SummaryProvider;
    struct Case {
        const char* name;
        ModelAccessMode mode;
        LLMProvider provider;
        std::optional<std::string> openai_key;
        std::optional<std::string> deepseek_key;
        SummaryProvider chosen;
    };
    // The rows with both keys stored show that each provider takes its own key. The last two store
    // just the other provider's key, which must not be used in its place: DeepSeek with "sk-1"
    // alone gives MissingKey for DeepSeek, not an ApiKey holding "sk-1".
    const Case cases[] = {
        {"cloud ignores keys", ModelAccessMode::SorviCloud, LLMProvider::OpenAI, "sk-1", std::nullopt, P{P::Cloud{}}},
        {"openai key", ModelAccessMode::Direct, LLMProvider::OpenAI, "sk-1", "ds-1",
         P{P::ApiKey{LLMProvider::OpenAI, "sk-1"}}},
        {"deepseek key", ModelAccessMode::Direct, LLMProvider::DeepSeek, "sk-1", "ds-1",
         P{P::ApiKey{LLMProvider::DeepSeek, "ds-1"}}},
        {"deepseek with only an openai key", ModelAccessMode::Direct, LLMProvider::DeepSeek, "sk-1", std::nullopt,
         P{P::MissingKey{LLMProvider::DeepSeek}}},
        {"openai without a key", ModelAccessMode::Direct, LLMProvider::OpenAI, std::nullopt, "ds-1",
         P{P::MissingKey{LLMProvider::OpenAI}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.openai_key, c.deepseek_key);
        EXPECT_EQ(llm::resolve_summary_provider({c.mode, c.provider}, home.env()), Result<SummaryProvider>(c.chosen));
    }
    // The message compared below is the English text, so the locale is fixed before the back-end
    // is asked for it.
    i18n::set_locale("en-US");
    store("sk-1", std::nullopt);
    // A missing key is a choice like the others: resolving succeeds and a back-end is built. The
    // failure comes from complete(), with a message that names the provider and the place to enter
    // the key.
    auto backend = make_backend(
        llm::resolve_summary_provider({ModelAccessMode::Direct, LLMProvider::DeepSeek}, home.env()).value());
    EXPECT_EQ(backend->name(), "missing-key");
    rt::TestRuntime runtime;
    EXPECT_EQ(runtime.block_on(backend->complete("i", "u")).value(),
              err("Configure the DeepSeek API Key in Settings → Models → LLM model."));
}

TEST_F(ProviderChoice, TheFixtureVariableBlocksEveryProviderEvenWhenEmpty) {
    auto env = home.fake;
    // The variable is set on a copy of the fake environment that is passed to the resolver. Its
    // presence alone blocks, so the value is left empty here.
    env.variables[std::string(llm::kFixtureRequestEnv)] = "";
    // With this key stored, Direct with OpenAI would otherwise resolve to an ApiKey, so the error
    // shows that the variable outranks a usable key.
    store("sk-1", std::nullopt);
    for (auto mode : {ModelAccessMode::SorviCloud, ModelAccessMode::Direct}) {
        EXPECT_EQ(llm::resolve_summary_provider({mode, LLMProvider::OpenAI}, env.environment()),
                  err("consented system-audio fixture forbids remote content generation"));
    }
}

TEST_F(ProviderChoice, AnUnreadableSecretsFileIsAMissingKey) {
    store("sk-1", std::nullopt);
    testing_shell::write_text(home.app_dir() / "secrets.json", "{broken");
    // Configured again once the file is broken, because the answer has to come from the damaged
    // file and not from the key that store() has just saved. The damage does not surface as an
    // error: the resolver returns a value, MissingKey.
    secrets::configure({.env = home.env(), .log = &log});
    EXPECT_EQ(llm::resolve_summary_provider({ModelAccessMode::Direct, LLMProvider::OpenAI}, home.env()),
              Result<SummaryProvider>(SummaryProvider{SummaryProvider::MissingKey{LLMProvider::OpenAI}}));
}

// Each own-key choice reaches its service with the factory model, at the configured address or, as the application's
// back-ends do, at the one the environment names when the back-end is built.
TEST(MakeBackend, EachChoiceReachesItsServiceWithTheFactoryModel) {
    using P = SummaryProvider;
    struct Case {
        SummaryProvider provider;
        const char* name;
        const char* target;
        const char* body_start;
        const char* variable;
    };
    const Case cases[] = {
        {P{P::ApiKey{LLMProvider::OpenAI, "sk-1"}}, "responses", "/v1/responses", R"({"model":"gpt-5.6-luna",)",
         "HALVET_OPENAI_API_BASE"},
        {P{P::ApiKey{LLMProvider::DeepSeek, "ds-1"}}, "chat", "/chat/completions", R"({"model":"deepseek-v4-flash",)",
         "HALVET_DEEPSEEK_API_BASE"},
    };
    for (const Case& c : cases) {
        rt::TestRuntime runtime;
        auto server = start_server(runtime);
        BackendConfig config;
        config.openai_base = server->url("");
        config.deepseek_base = server->url("");
        config.net = net_for(*server);
        auto configured = make_backend(c.provider, config);
        // Set after `configured` is built and before `from_environment`, so the first back-end
        // gets its address from the config and the second from this variable.
        testing::ScopedEnvironment base(c.variable, server->url(""));
        auto from_environment = make_backend(c.provider);
        for (SummaryBackend* backend : {configured.get(), from_environment.get()}) {
            // Both services get the same reply, written in the Responses event format. That is
            // enough for the chat row too, since the test checks the request and not how the call
            // ended.
            server->push(HttpReply::sse({"data: {\"type\":\"response.output_text.delta\",\"delta\":\"x\"}\n\n"}));
            EXPECT_EQ(backend->name(), c.name);
            auto call = start_call(runtime, *backend, LLMRequest{});
            finish(runtime, call);
            const auto request = server->wait_request();
            EXPECT_EQ(request.target, c.target);
            // A prefix comparison, so the model has to be the first field of the body.
            EXPECT_TRUE(request.body.starts_with(c.body_start)) << request.body;
        }
    }
}

// Without an address, configured or from the environment, an own-key choice is off: every call fails naming the
// setting.
TEST(MakeBackend, AnEmptyAddressSwitchesTheProviderOff) {
    using P = SummaryProvider;
    const std::pair<SummaryProvider, const char*> cases[] = {
        {P{P::ApiKey{LLMProvider::OpenAI, "sk-1"}}, "HALVET_OPENAI_API_BASE"},
        {P{P::ApiKey{LLMProvider::DeepSeek, "ds-1"}}, "HALVET_DEEPSEEK_API_BASE"},
    };
    const std::map<std::string, std::string> shown = {{"HALVET_OPENAI_API_BASE", "the OpenAI API"},
                                                      {"HALVET_DEEPSEEK_API_BASE", "the DeepSeek API"}};
    for (const auto& [provider, variable] : cases) {
        SCOPED_TRACE(variable);
        // For the first row this gives "the OpenAI API is not configured (set
        // HALVET_OPENAI_API_BASE)".
        const std::string off = shown.at(variable) + " is not configured (set " + variable + ")";
        // Overrides a value that the shell running the tests may have set, which would otherwise
        // give the second back-end an address.
        testing::ScopedEnvironment empty(variable, std::string());
        std::unique_ptr<SummaryBackend> backends[] = {make_backend(provider, BackendConfig{}), make_backend(provider)};
        for (const auto& backend : backends) {
            rt::TestRuntime runtime;
            EXPECT_EQ(backend->name(), "unavailable");
            EXPECT_EQ(runtime.block_on(backend->complete("i", "u")).value(), err(off));
            auto call = start_call(runtime, *backend, LLMRequest{});
            finish(runtime, call);
            // run() reports the failure twice, as its single event and as its result, with the
            // same text that complete() returns.
            EXPECT_EQ(call.take_events(), V{"error:" + off});
            EXPECT_EQ(call.result(), err(off));
        }
    }
}

TEST(MakeBackend, TheCloudAnswersSignInUntilAnAccountExists) {
    rt::TestRuntime runtime;
    auto backend = make_backend(SummaryProvider{SummaryProvider::Cloud{}}, BackendConfig{});
    EXPECT_EQ(backend->name(), "sorvi-cloud");
    EXPECT_EQ(runtime.block_on(backend->complete("i", "u")).value(), err("sign in to Sorvi Lab to use this service"));
}

}  // namespace
}  // namespace halvet::llm
