// The Model page's sync while signed out, as each render of the settings window does it: the view's sync (probe
// due check, updater watch, device read), the page as values and every card of it (four key cards, the latency row,
// the cloud account card, the TL;DR presets), in own-key mode so that every card is drawn, plus the cloud account
// card. Goal under 2 ms with the in-memory secret store; the second figure runs the account over the desktop's secret
// store (Secret Service through QtKeychain), which only the first, cached read reaches.
#include "app/core/entity/ui_executor.h"
#include "app/core/platform/secret_store.h"
#include "app/core/settings/settings_view.h"
#include "app/core/shell/secrets.h"
#include "app/core/support/app_info.h"
#include "app/core/testing/fake_secret_store.h"
#include "bench/core_application.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <thread>

#include <unistd.h>

namespace halvet::bench {
namespace {

void run_model_page_sync(benchmark::State& state, std::shared_ptr<SecretStore> keyring) {
    auto app = bench::core_application_unless_running();
    entity::install_executor(*QCoreApplication::instance());
    // secrets.json, with one stored key, in a folder of the benchmark's own.
    const auto home = std::filesystem::temp_directory_path() / ("halvet-bench-model-" + std::to_string(::getpid()));
    secrets::configure({.env = app_paths::Environment{
                            .variable = [data = home.string()](std::string_view name) -> std::optional<std::string> {
                                return name == "XDG_DATA_HOME" ? std::optional<std::string>(data) : std::nullopt;
                            },
                            .user_db_home = [] { return std::optional<std::string>(); },
                        }});
    (void)secrets::set_api_key("sk-bench-0000000042");
    sorvi_auth::SorviAuth auth({.store = std::move(keyring),
                                .environment = [](std::string_view) { return std::optional<std::string>(); },
                                .built_in_api_base = "http://127.0.0.1:9",
                                .built_in_voice_base = "http://127.0.0.1:9"});
    AppPreferences prefs;
    prefs.model_access_mode = ModelAccessMode::Direct;
    auto store = std::make_shared<PreferencesStore>(
        prefs, PreferencesStore::Options{.save = [](const AppPreferences&) -> Result<Ok> { return Ok{}; }});
    SettingsServices services;
    services.model.account = settings::AccountServices::over(auth, nullptr);
    {
        SettingsView view(nullptr, nullptr, store, std::move(services));
        view.sync();
        // The first read of the sign-in lands before the measured syncs.
        for (int i = 0; i < 200 && !view.state().stored_sign_in; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (auto _ : state) {
            view.sync();
            settings::PageModel page = view.model_page();
            benchmark::DoNotOptimize(page.groups.data());
            for (auto kind : {settings::KeyCardKind::OpenAi, settings::KeyCardKind::Doubao,
                              settings::KeyCardKind::DeepSeek, settings::KeyCardKind::LlmOpenAi}) {
                auto card = view.key_item(kind);
                benchmark::DoNotOptimize(card.title.data());
            }
            auto line = view.engine_probe_item();
            auto account = view.sorvi_account_item();
            auto tldr = view.tldr_item();
            benchmark::DoNotOptimize(line.data());
            benchmark::DoNotOptimize(account.badge.text.data());
            benchmark::DoNotOptimize(tldr.rows.data());
            QCoreApplication::processEvents();
        }
        state.counters["signed_in"] = view.state().stored_sign_in.value_or(false) ? 1 : 0;
    }
    QCoreApplication::processEvents();
    secrets::configure({});
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

void BM_SettingsModelPageSyncSignedOut(benchmark::State& state) {
    run_model_page_sync(state, std::make_shared<testing::FakeSecretStore>());
}
BENCHMARK(BM_SettingsModelPageSyncSignedOut)->Unit(benchmark::kMicrosecond);

void BM_SettingsModelPageSyncSignedOutKeychain(benchmark::State& state) {
    run_model_page_sync(state, make_keychain_secret_store(std::string(app_info::kBundleId)));
}
BENCHMARK(BM_SettingsModelPageSyncSignedOutKeychain)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet::bench
