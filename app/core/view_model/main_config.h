// The main window's working copy of the preferences that a meeting reads: languages, engine, routing and the mode of
// the next meeting. Built once from the preferences (windows/main_config.h); later kept current field by field.
//
//   MainConfig config = main_config_from(prefs);
//   ProviderKind engine = config.effective_provider();    // what a meeting of config.mode actually uses
//
// Plain value; owned by the main window on the UI thread.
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
    float tts_amp = 1.0f;
    std::uint32_t silence_ms = 1500;
    ProviderKind provider = ProviderKind::OpenAIRealtime;
    SegmentationMode priority = SegmentationMode::Translation;
    bool sim_peer = true;
    bool sim_self = true;
    // Mutes the other side's voiced translation in the live view.
    bool live_view_toggle = false;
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
