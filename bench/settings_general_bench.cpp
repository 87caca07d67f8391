// The General page's sync: the page rebuilt as values from the live preferences at a render, the launch-at-login
// switch reading the autostart file (present, in a temporary configuration folder) as it does at every render. The
// goal: under 2 ms.
#include "app/core/settings/general_page.h"
#include "app/core/shell/login_item.h"
#include "testing/scoped_environment.h"
#include "testing/temp_dir.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace halvet::bench {
namespace {

// Registers launch at login under a temporary XDG_CONFIG_HOME, then builds the General page over
// and over from a store whose save does nothing. Each pass takes the switch value out of the
// finished page, so the check after the loop can tell whether the autostart entry was really
// found. A failed registration ends the run before any timing.
void BM_GeneralPageSyncWithAutostartRead(benchmark::State& state) {
    testing::TempDir config;
    // Must be in force before set_enabled, or the entry would land in the user's own
    // configuration. It is declared after the folder, so it is destroyed first.
    testing::ScopedEnvironment xdg("XDG_CONFIG_HOME", config.path().string());
    if (auto registered = login_item::set_enabled(true); !registered) {
        state.SkipWithError(registered.error().c_str());
        return;
    }
    AppPreferences prefs;
    prefs.ui_locale = prefs.peer_target_lang = "en-US";
    prefs.self_target_lang = "zh-CN";
    prefs.color_theme = "default";
    prefs.extension_control_enabled = true;
    prefs.extension_control_token = "5b1a6b0e-93c4-4a2f-8d17-0c6e2f9a41b3";
    PreferencesStore store(std::move(prefs), {.save = [](const AppPreferences&) -> Result<Ok> { return Ok{}; }});
    const settings::GeneralServices services{.color_presets = {{"default", "默认"},
                                                               {"ayu", "Ayu"},
                                                               {"gruvbox", "Gruvbox"},
                                                               {"solarized", "Solarized"},
                                                               {"everforest", "Everforest"},
                                                               {"molokai", "Molokai"},
                                                               {"catppuccin", "Catppuccin"}},
                                             .analytics = [] { return static_cast<analytics::Client*>(nullptr); }};
    bool login = false;
    for (auto _ : state) {
        settings::PageModel page = settings::general_page(store, false, services);
        // Bound to the page's layout: the switch must stay the first item of the second group,
        // since std::get throws for another kind of item.
        login = std::get<settings::SwitchItem>(page.groups[1].items[0]).value;
        benchmark::DoNotOptimize(page);
    }
    // Only the last pass's value is kept. Without this check a page built with the switch off
    // would still report a time.
    if (!login) {
        state.SkipWithError("the autostart file was not seen");
    }
    (void)login_item::set_enabled(false);
}
BENCHMARK(BM_GeneralPageSyncWithAutostartRead)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet::bench
