// The settings window: a full re-sync after a PreferencesEvent (the store's update delivered, the view notified, the
// five pages rebuilt as values and bound to their widgets on the offscreen platform), goal under 16 ms; and the
// Voiceprints page's registry read with 1,000 persons of 3 voiceprints each, goal under 10 ms.
#include "app/core/settings/settings_view.h"
#include "app/core/store/db.h"
#include "app/ui/settings/settings_window.h"
#include "bench/bench_database.h"
#include "bench/widget_application.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>

namespace halvet::bench {
namespace {

// Builds a settings view over a scratch database filled with persons and voiceprints, with saves
// that do nothing and device readers that return fixed answers, so no audio hardware is asked. One
// benchmark puts the view and its window in a shown frame and times a preference change up to the
// end of event processing. The other needs no window and times the registry read alone.
SettingsServices quiet_settings_services() {
    return {.read_microphones =
                [] {
                    return std::vector<DeviceListing>{{"Built-in Mic", "a", true}};
                },
            .virtual_mic_present = [] { return false; }};
}

// Voiceprints refer to their person by the loop number, so the persons table must start empty and
// hand out ids from 1. With 1,000 persons this makes 4,000 inserts, which the single transaction
// saves from being committed one by one. If the database does not open, the registry stays empty.
void fill_person_registry(int persons) {
    auto conn = db::open();
    if (!conn) {
        return;
    }
    (void)conn->exec("BEGIN;");
    for (int p = 1; p <= persons; ++p) {
        (void)conn->exec(
            fmt::format("INSERT INTO persons (name, created_at, updated_at) VALUES ('Person {}', 1, {});", p, p));
        for (int v = 0; v < 3; ++v) {
            (void)conn->exec(
                fmt::format("INSERT INTO voiceprints (person_id, speaker, source, dim, model, "
                            "created_at, updated_at) VALUES ({}, '{{\"id\":\"x\"}}', 'mic', 3, 'm', 1, 1);",
                            p));
        }
    }
    (void)conn->exec("COMMIT;");
}

void BM_SettingsWindowSyncAfterPreferencesEvent(benchmark::State& state) {
    if (widget_application() == nullptr) {
        state.SkipWithError("a non-widget application runs");
        return;
    }
    BenchDatabase database("settings-sync");
    fill_person_registry(20);
    auto prefs = std::make_shared<PreferencesStore>(
        AppPreferences{}, PreferencesStore::Options{.save = [](const AppPreferences&) -> Result<Ok> { return Ok{}; }});
    {
        QWidget frame;
        // Both get the frame as parent and are not deleted here. The inner block destroys the
        // frame before the last event pass.
        auto* view = new SettingsView(nullptr, nullptr, prefs, quiet_settings_services(), &frame);
        auto* window = new ui::SettingsWindow(*view, &frame);
        window->resize(1040, 760);
        frame.resize(1040, 760);
        frame.show();
        // Handles the events of the first show here, so that they don't count in the first
        // measured pass.
        QCoreApplication::processEvents();
        int step = 0;
        for (auto _ : state) {
            // The value runs 1, 2, 3, 1 and so on, so each update differs from the one before it
            // and is a real change.
            prefs->update([&](AppPreferences& p) { p.tts_amp = static_cast<float>(1 + step++ % 3); });
            QCoreApplication::processEvents();
        }
    }
    QCoreApplication::processEvents();
}
BENCHMARK(BM_SettingsWindowSyncAfterPreferencesEvent)->Unit(benchmark::kMillisecond);

void BM_VoiceprintRegistryOfAThousandPersons(benchmark::State& state) {
    BenchDatabase database("settings-registry");
    fill_person_registry(1000);
    auto prefs = std::make_shared<PreferencesStore>(
        AppPreferences{}, PreferencesStore::Options{.save = [](const AppPreferences&) -> Result<Ok> { return Ok{}; }});
    SettingsView view(nullptr, nullptr, prefs, quiet_settings_services());
    for (auto _ : state) {
        auto registry = view.voiceprint_registry();
        benchmark::DoNotOptimize(registry.rows.data());
    }
}
BENCHMARK(BM_VoiceprintRegistryOfAThousandPersons)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet::bench
