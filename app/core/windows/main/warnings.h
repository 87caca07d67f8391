// The window's warning banners: the ordered list built from the window's facts on every call, the dismissals that
// outlive a frame (forgotten once their condition has cleared) and the actions of the toolbar's popover.
//
//   WarningsController warnings(window, gate);
//   warnings.forget_cleared_dismissals();                 // before each frame
//   for (const WarningBanner& banner : warnings.warnings()) { ... }
//   warnings.dismiss("headphones");                       // hidden until the output is headphones or a new recording
//
// Thread rule: UI thread only; `warning_banners` and `forget_cleared` are pure.
#pragma once

#include "app/core/audio/coreaudio.h"
#include "app/core/entity/entity.h"
#include "app/core/live/live_controls.h"
#include "app/core/live/live_seams.h"
#include "app/core/live/live_state.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/login_gate.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvet::windows::main {

// Below this input volume a recording warns of a quiet microphone.
inline constexpr float kLowInputVolume = 0.4F;

// What the banners are built from, read from the window for each call.
struct WarningFacts {
    bool listening = false;
    bool paused = false;
    SessionMode mode = SessionMode::Translate;
    ProviderKind provider = ProviderKind::OpenAIRealtime;  // the configuration's engine
    std::uint8_t output_mode = 0;
    bool sim_self = false;
    RecordingHealth health = RecordingHealth::Healthy;
    bool audio_unsaved = false;  // the recorder cannot write the audio now
    std::optional<ProviderWarning> provider_warning;
    // The warned channel is neither starting nor running.
    bool warned_channel_down = false;
    CredentialStatus credentials = CredentialStatus::Ready;  // for the preferences' access mode and engine
    std::string gate_message;
    bool llm_key_missing = false;
    bool record_mic_muted = false;
    std::optional<float> input_volume;
    std::optional<WarningBanner> error;  // the engine error's banner
    bool virtual_mic_present = true;
    OutputDeviceClass output_class = OutputDeviceClass::Unknown;
};

// The banners in their order: "audio-unsaved", "conn", "provider", "byo-key" or "sorvi-login", "api-key", "mic-volume",
// "err", "blackhole", then the output advisory of the mode.
std::vector<WarningBanner> warning_banners(const WarningFacts& facts, const std::set<std::string>& dismissed);

// The dismissed keys whose condition still holds; the others are forgotten, so the banner shows again when its
// condition comes back.
std::set<std::string> forget_cleared(std::set<std::string> dismissed, const WarningFacts& facts);

// The element-id form of a banner key: "_" written "-".
std::string banner_id_part(std::string_view key);

// What the warnings read of the window and the actions they take there.
class WarningsWindow {
public:
    virtual ~WarningsWindow() = default;
    // Everything but the credentials, which the gate answers.
    virtual WarningFacts warning_facts() = 0;
    // The preferences' (cloud account mode, engine is Doubao), as the gate is asked.
    virtual std::pair<bool, bool> credential_question() = 0;
    virtual void open_settings_at(SettingsPage page) = 0;
    virtual void reconnect_from_warning(ChannelKind kind) = 0;
    virtual void clear_current_error() = 0;
    virtual void clear_provider_warning() = 0;
};

// The banners of the live start (LiveWarnings) and of each frame (FrameGuards).
class WarningsController : public entity::Entity, public LiveWarnings, public FrameGuards {
public:
    WarningsController(WarningsWindow& window, LoginGate& gate, QObject* parent = nullptr);

    // ---- LiveWarnings
    std::set<std::string>& dismissed_warnings() override { return m_dismissed; }
    std::vector<WarningBanner> warnings() override;
    void set_warnings_popover_open(bool open) override;

    bool popover_open() const { return m_popover_open; }
    // Before each frame: the dismissals whose condition has cleared are forgotten.
    void forget_cleared_dismissals() override;

    // ---- The popover's buttons, by the banner they belong to.
    void open_settings(const WarningBanner& banner);
    void reconnect(const WarningBanner& banner);
    void sign_in();
    void use_own_key();
    // "err" clears the engine error, "provider" the channel's warning; any other key is dismissed.
    void dismiss(const std::string& key);

private:
    WarningFacts facts();

    WarningsWindow& m_window;
    LoginGate& m_gate;
    std::set<std::string> m_dismissed;
    bool m_popover_open = false;
};

}  // namespace halvet::windows::main
