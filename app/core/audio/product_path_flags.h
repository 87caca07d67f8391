// The eleven booleans that describe a channel run's product path: its privacy posture, as the audio-push task, the
// capture health report and the consented fixture see it. The channel start fills them.
//
//   ProductPathFlags flags{.remote_provider_configured = true, .microphone_capture_enabled = true};
//   bool on = flags.*kPathCapabilities[3].flag;              // remote_provider_configured
//
// Plain value.
#pragma once

#include <array>
#include <string_view>

namespace halvet {

struct ProductPathFlags {
    bool fixture_privacy_mode = false;
    bool voiceprint_read = false;
    bool voiceprint_write = false;
    bool identity_suggestions_exposed = false;
    bool remote_provider_configured = false;
    bool microphone_capture_enabled = false;
    bool regular_meeting_recording_enabled = false;
    bool remote_content_generation_enabled = false;
    bool reply_audio_output_enabled = false;
    bool debug_audio_dump_enabled = false;
    bool analytics_enabled = false;

    friend bool operator==(const ProductPathFlags&, const ProductPathFlags&) = default;
};

// A path that can carry audio or identity data, and its key in every record that lists it.
struct PathCapability {
    std::string_view key;
    bool ProductPathFlags::*flag;
};

// Every flag but the privacy mode, in the order the stored records list them.
inline constexpr std::array<PathCapability, 10> kPathCapabilities{{
    {"voiceprint_read", &ProductPathFlags::voiceprint_read},
    {"voiceprint_write", &ProductPathFlags::voiceprint_write},
    {"identity_suggestions_exposed", &ProductPathFlags::identity_suggestions_exposed},
    {"remote_provider_configured", &ProductPathFlags::remote_provider_configured},
    {"microphone_capture_enabled", &ProductPathFlags::microphone_capture_enabled},
    {"regular_meeting_recording_enabled", &ProductPathFlags::regular_meeting_recording_enabled},
    {"remote_content_generation_enabled", &ProductPathFlags::remote_content_generation_enabled},
    {"reply_audio_output_enabled", &ProductPathFlags::reply_audio_output_enabled},
    {"debug_audio_dump_enabled", &ProductPathFlags::debug_audio_dump_enabled},
    {"analytics_enabled", &ProductPathFlags::analytics_enabled},
}};

}  // namespace halvet
