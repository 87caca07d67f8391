/*
 * Builds the window's warning banners from a snapshot of facts and keeps the set of those the user
 * has dismissed. WarningsController::facts() adds the login gate's answer to the window's facts,
 * warning_banners() turns them into an ordered list, and the controller passes a banner's action
 * on to the window or the gate. Dismissal keys are the banner ids, so the strings used in
 * warning_banners, output_advisory, forget_cleared and dismiss must stay the same. forget_cleared
 * drops keys whose condition has ended, which lets those warnings appear again the next time.
 */
#include "app/core/windows/main/warnings.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/channel_event_rules.h"
#include "app/core/support/error_message.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace halvet::windows::main {

namespace {

// An unknown volume doesn't count as quiet, and a volume exactly at the limit doesn't either. Past
// this test input_volume holds a value, which warning_banners relies on when it works out the
// percentage.
bool quiet_microphone(const WarningFacts& facts) {
    return facts.listening && !facts.record_mic_muted && facts.input_volume && *facts.input_volume < kLowInputVolume;
}

bool virtual_mic_needed(const WarningFacts& facts) {
    return !facts.virtual_mic_present && facts.output_mode != 0;
}

// The output advisory of the mode while recording: loudspeakers in Translate, headphones in Presenter.
std::optional<WarningBanner> output_advisory(const WarningFacts& facts, const std::set<std::string>& dismissed) {
    if (!facts.listening) {
        return std::nullopt;
    }
    // The key serves as banner id, dismissal key and end of the text key: "headphones" reads
    // main.warn.headphones. Renaming it affects all three.
    const char* key = nullptr;
    if (facts.mode == SessionMode::Translate && facts.output_class != OutputDeviceClass::Headphones) {
        key = "headphones";
    } else if (facts.mode == SessionMode::Presenter && facts.output_class == OutputDeviceClass::Headphones) {
        key = "presenter_headphones";
    }
    if (key == nullptr || dismissed.contains(key)) {
        return std::nullopt;
    }
    return WarningBanner{.id = key, .text = i18n::tr(std::string("main.warn.") + key)};
}

}  // namespace

// The order of the blocks is the order of the list. The provider, credential and error banners
// don't consult the dismissed set: they stay until their facts change.
std::vector<WarningBanner> warning_banners(const WarningFacts& facts, const std::set<std::string>& dismissed) {
    std::vector<WarningBanner> banners;
    const bool conn = facts.health == RecordingHealth::Dropped;
    const ChannelKind lead = leading_channel(facts.mode);
    if (facts.listening && facts.audio_unsaved && !dismissed.contains("audio-unsaved")) {
        banners.push_back({.id = "audio-unsaved", .text = i18n::tr("main.warn.audio_unsaved")});
    }
    if (conn && !dismissed.contains("conn")) {
        const char* provider = facts.provider == ProviderKind::DoubaoAst ? "豆包" : "OpenAI";
        banners.push_back({.id = "conn",
                           .text = i18n::tr_with("main.warn.conn_dropped", {{"provider", provider}}),
                           .reconnect = lead});
    }
    if (const auto& warning = facts.provider_warning) {
        const char* label = warning->kind == ChannelKind::System ? "main.warn.channel_system" : "main.warn.channel_mic";
        WarningBanner banner{.id = "provider", .text = i18n::tr(label) + ": " + support::humanize_error(warning->text)};
        // The system channel's own Reconnect would repeat the dropped connection's.
        if (facts.listening && facts.warned_channel_down && !(conn && warning->kind == ChannelKind::System)) {
            banner.reconnect = warning->kind;
        }
        banners.push_back(std::move(banner));
    }
    switch (facts.credentials) {
        case CredentialStatus::OpenAiKeyMissing:
        case CredentialStatus::DoubaoKeyMissing:
            banners.push_back(
                {.id = "byo-key", .text = facts.gate_message, .settings_page = SettingsPage::ModelAccess});
            break;
        case CredentialStatus::SignInRequired:
            banners.push_back({.id = "sorvi-login", .text = facts.gate_message, .sign_in = true});
            break;
        case CredentialStatus::Ready:
            break;
    }
    if (facts.llm_key_missing && !dismissed.contains("api-key")) {
        banners.push_back({.id = "api-key",
                           .text = i18n::tr("main.warn.api_key_missing"),
                           .settings_page = SettingsPage::ModelAccess});
    }
    if (quiet_microphone(facts) && !dismissed.contains("mic-volume")) {
        // Rounded to the nearest whole percent: 0.034 is shown as 3.
        const auto pct = static_cast<long>(std::lround(*facts.input_volume * 100.0F));
        banners.push_back(
            {.id = "mic-volume", .text = i18n::tr_with("main.warn.mic_volume_low", {{"pct", std::to_string(pct)}})});
    }
    if (facts.error) {
        banners.push_back(*facts.error);
    }
    if (facts.mode == SessionMode::Translate && virtual_mic_needed(facts) && !dismissed.contains("blackhole")) {
        // Picks the wording only; whether the banner appears doesn't depend on listening or
        // sim_self.
        const bool degraded = facts.listening && facts.sim_self;
        banners.push_back({.id = "blackhole",
                           .text = i18n::tr(degraded ? "main.warn.blackhole_degraded" : "main.warn.blackhole_needed"),
                           .settings_page = SettingsPage::VirtualMic});
    }
    if (auto advisory = output_advisory(facts, dismissed)) {
        banners.push_back(std::move(*advisory));
    }
    return banners;
}

// Works on its own copy and returns it. Erasing a key that was never dismissed does nothing, so
// the conditions need no check for presence.
std::set<std::string> forget_cleared(std::set<std::string> dismissed, const WarningFacts& facts) {
    if (!facts.llm_key_missing) {
        dismissed.erase("api-key");
    }
    // The mode isn't tested here, so leaving Translate and coming back keeps the dismissal while
    // the virtual microphone is still missing.
    if (!virtual_mic_needed(facts)) {
        dismissed.erase("blackhole");
    }
    // Tied to the device rather than to the recording: stopping and starting again on loudspeakers
    // doesn't bring the advice back, but plugging in headphones in between does.
    if (facts.output_class == OutputDeviceClass::Headphones) {
        dismissed.erase("headphones");
    }
    if (facts.health != RecordingHealth::Dropped) {
        dismissed.erase("conn");
    }
    if (!facts.audio_unsaved) {
        dismissed.erase("audio-unsaved");
    }
    // Stopping the recording or muting the microphone also makes this false, so either one ends
    // the dismissal.
    if (!quiet_microphone(facts)) {
        dismissed.erase("mic-volume");
    }
    return dismissed;
}

// Turns "presenter_headphones" into "presenter-headphones". The result is not a dismissal key:
// dismiss() needs the unchanged id.
std::string banner_id_part(std::string_view key) {
    std::string part(key);
    std::ranges::replace(part, '_', '-');
    return part;
}

WarningsController::WarningsController(WarningsWindow& window, LoginGate& gate, QObject* parent)
    : Entity(parent), m_window(window), m_gate(gate) {}

WarningFacts WarningsController::facts() {
    WarningFacts facts = m_window.warning_facts();
    const auto [cloud, doubao] = m_window.credential_question();
    // The same two answers go to status() and message(), so the text belongs to the reported
    // status. It is fetched only when something is missing.
    facts.credentials = m_gate.status(cloud, doubao);
    if (facts.credentials != CredentialStatus::Ready) {
        facts.gate_message = m_gate.message(cloud, doubao);
    }
    return facts;
}

std::vector<WarningBanner> WarningsController::warnings() {
    return warning_banners(facts(), m_dismissed);
}

void WarningsController::set_warnings_popover_open(bool open) {
    if (m_popover_open != open) {
        m_popover_open = open;
        notify();
    }
}

void WarningsController::forget_cleared_dismissals() {
    if (m_dismissed.empty()) {
        return;
    }
    // The gate isn't asked, since forget_cleared reads no credentials. No notification is needed:
    // the keys removed belong to banners whose condition is already false, so the list stays the
    // same.
    m_dismissed = forget_cleared(std::move(m_dismissed), m_window.warning_facts());
}

void WarningsController::open_settings(const WarningBanner& banner) {
    if (banner.settings_page) {
        m_window.open_settings_at(*banner.settings_page);
    }
}

void WarningsController::reconnect(const WarningBanner& banner) {
    // A banner without a channel has nothing to reconnect, and the call then does nothing.
    if (banner.reconnect) {
        m_window.reconnect_from_warning(*banner.reconnect);
        notify();
    }
}

void WarningsController::sign_in() {
    m_gate.start();
}

void WarningsController::use_own_key() {
    m_window.open_settings_at(SettingsPage::ModelAccess);
}

void WarningsController::dismiss(const std::string& key) {
    // These two are cleared at their source instead of being remembered, so the next error or
    // provider warning shows even after an earlier one was dismissed.
    if (key == "err") {
        m_window.clear_current_error();
    } else if (key == "provider") {
        m_window.clear_provider_warning();
    } else {
        m_dismissed.insert(key);
    }
    notify();
}

}  // namespace halvet::windows::main
