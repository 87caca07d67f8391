// What a meeting reads of the main window's configuration: languages, engine, routing and the mode of the next
// meeting. Derived from the preferences and the meeting's own choices by its one owner (live/main_config_owner.h).
//
//   MainConfig config = main_config_from(prefs);
//   ProviderKind engine = config.effective_provider();    // what a meeting of config.mode actually uses
//
// Plain value; the live session's copy is changed only by its owner, on the UI thread.
#pragma once

#include "app/core/view_model/config_types.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

struct MainConfig {
    std::string peer_target_lang;
    std::string self_target_lang;
    std::optional<std::string> input_device;
    std::vector<std::string> record_langs;  // at most two
    // Accent colours, 0xRRGGBBAA: the user's side, the other side, live elements.
    std::uint32_t self_accent = 0x4da3ffff;
    std::uint32_t peer_accent = 0xff6b5eff;
    std::uint32_t live_accent = 0xff453aff;
    float font_scale = 1.0f;
    float tts_amp = 1.0f;
    std::uint32_t silence_ms = 1500;
    ProviderKind provider = ProviderKind::OpenAIRealtime;
    TitleFont title_font = TitleFont::Sans;
    SegmentationMode priority = SegmentationMode::Translation;
    // In RecordOnly and FaceToFace the caption window leads with the translation; off, with the source.
    bool dual_display = false;
    bool sim_peer = true;
    bool sim_self = true;
    // Mutes the other side's voiced translation in the live view.
    bool live_view_toggle = false;
    bool hud_enabled = true;
    Density density = Density::Regular;
    // 0 only on this computer, 1 voice and translation into the meeting, 2 translation only into the meeting.
    std::uint8_t output_mode = 0;
    SpeakerSensitivity speaker_sensitivity = SpeakerSensitivity::Balanced;
    std::optional<ProviderKind> record_provider;
    SessionMode mode = SessionMode::Translate;

    // Doubao in FaceToFace only for an English/Simplified-Chinese pair (else OpenAI); in RecordOnly the record-only
    // engine when one is chosen; otherwise `provider`.
    ProviderKind effective_provider() const;

    friend bool operator==(const MainConfig&, const MainConfig&) = default;
};

// "translate-only" 2, "voice-over" 1, anything else 0 (exact comparison).
std::uint8_t output_mode_from_routing(std::string_view routing);

}  // namespace halvet
