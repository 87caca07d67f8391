// The warning banners of one frame with every banner showing: the cleared dismissals forgotten, then the list built
// from the window's facts and the gate's cached credentials (the goal: under 50 µs; no secret is read).
#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/warnings.h"

#include <benchmark/benchmark.h>

namespace halvet::bench {
namespace {

using windows::main::WarningFacts;

class BusyWindow final : public windows::main::WarningsWindow {
public:
    WarningFacts warning_facts() override {
        return WarningFacts{
            .listening = true,
            .mode = SessionMode::Translate,
            .output_mode = 1,
            .health = RecordingHealth::Dropped,
            .provider_warning = ProviderWarning{.text = "WebSocket: peer closed connection", .kind = ChannelKind::Mic},
            .warned_channel_down = true,
            .llm_key_missing = true,
            .input_volume = 0.2F,
            .error = WarningBanner{.id = "err", .text = "BlackHole 2ch not found"},
            .virtual_mic_present = false,
            .output_class = OutputDeviceClass::Speaker};
    }
    std::pair<bool, bool> credential_question() override { return {false, true}; }
    void open_settings_at(SettingsPage) override {}
    void reconnect_from_warning(ChannelKind) override {}
    void clear_current_error() override {}
    void clear_provider_warning() override {}
};

void BM_WarningsFrame(benchmark::State& state) {
    i18n::set_locale("en-US");
    BusyWindow window;
    // Never refreshed: the facts stay as cached, and nothing reads the secret store.
    windows::main::LoginGate gate(windows::main::LoginGateServices{});
    windows::main::WarningsController warnings(window, gate);
    warnings.dismissed_warnings() = {"headphones", "api-key"};
    for (auto _ : state) {
        warnings.forget_cleared_dismissals();
        auto banners = warnings.warnings();
        benchmark::DoNotOptimize(banners.data());
    }
}
BENCHMARK(BM_WarningsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet::bench
