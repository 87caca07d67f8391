/*
 * Gathers the facts behind the warning banners from the live session, its config and the optional
 * routing probe, and sends the banners' actions back to the live session or the settings callback.
 * The facts are a fresh value on each call, so dismissing a warning changes the live session and
 * shows up only when they are gathered again.
 */
#include "app/core/windows/wiring/window_seams.h"

namespace halvet::windows::wiring {

namespace {

// What the warning banners read of the window, and their actions on it.
class WarningsSeam final : public windows::main::WarningsWindow {
public:
    explicit WarningsSeam(WarningsPeers peers) : m_peers(std::move(peers)) {}

    windows::main::WarningFacts warning_facts() override {
        const LiveSessionController& live = *m_peers.live;
        const LiveSessionState& state = live.state();
        const MainConfig& config = live.config();
        windows::main::WarningFacts facts{
            .listening = state.listening,
            .paused = state.paused,
            .mode = config.mode,
            .provider = config.provider,
            .output_mode = config.output_mode,
            .sim_self = config.sim_self,
            .health = live.recording_health(),
            .audio_unsaved = state.recorder != nullptr && state.recorder->audio_unsaved(),
            .provider_warning = state.provider_warning,
            .llm_key_missing = state.llm_key_missing,
            .record_mic_muted = state.record_mic_muted,
            .input_volume = state.input_volume,
        };
        // Only a provider warning names a channel to check; without one, warned_channel_down keeps
        // its default. A channel that is still Starting counts as up, just like a Running one, and
        // every other kind counts as down.
        if (state.provider_warning) {
            const ChannelState channel = live.channel_state(state.provider_warning->kind);
            facts.warned_channel_down =
                channel.kind != ChannelState::Kind::Starting && channel.kind != ChannelState::Kind::Running;
        }
        // Only the first warning reaches the banner. `errors` is a local value, so its front can
        // be moved out without touching the session's state.
        auto errors = live_warnings(state);
        if (!errors.empty()) {
            facts.error = std::move(errors.front());
        }
        // With no probe, both routing facts keep their defaults.
        if (const auto& probe = m_peers.routing_probe) {
            facts.virtual_mic_present = probe->virtual_mic_present();
            facts.output_class = probe->output_class();
        }
        return facts;
    }
    std::pair<bool, bool> credential_question() override {
        // Two independent answers, in this order: whether model access is set to the cloud mode,
        // and whether the preferences select the one provider tested here. Both come from the
        // window's copy of the preferences, not from the live config that warning_facts() reads.
        const AppPreferences& prefs = m_peers.state.prefs;
        return {prefs.model_access_mode == ModelAccessMode::SorviCloud, prefs.provider == ProviderKind::DoubaoAst};
    }
    // The callback takes the page as a plain byte, hence the cast from the enum.
    void open_settings_at(SettingsPage page) override { m_peers.open_settings_at(static_cast<std::uint8_t>(page)); }
    void reconnect_from_warning(ChannelKind kind) override { m_peers.live->reconnect_from_warning(kind); }
    void clear_current_error() override { m_peers.live->dismiss_error(); }
    void clear_provider_warning() override { m_peers.live->dismiss_provider_warning(); }

private:
    WarningsPeers m_peers;
};

}  // namespace

std::unique_ptr<main::WarningsWindow> warnings_seam(WarningsPeers peers) {
    return std::make_unique<WarningsSeam>(std::move(peers));
}

}  // namespace halvet::windows::wiring
