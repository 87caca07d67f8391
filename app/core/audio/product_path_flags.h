// The eleven booleans that describe a channel run's product path: its privacy posture, as the audio-push task, the
// capture health report and the consented fixture see it. The channel start fills them.
//
//   ProductPathFlags flags{.remote_provider_configured = true, .microphone_capture_enabled = true};
//
// Plain value.
#pragma once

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

}  // namespace halvet
