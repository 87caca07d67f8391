// Where a microphone channel's synthesized speech goes, and the eleven flags that describe a channel run's product
// path to the audio-push task and the capture health report.
//
//   ProductPathFlags flags = product_path_flags(spec, provider->id(), keeps_identity_suggestions, speech_output);
//   if (flags.fixture_privacy_mode) { /* frames are counted, never pushed */ }
//   log::warn("channel", "routing={}", speech_routing_text(SpeechRouting::VoiceOver));   // "voice-over"
//
// Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string_view>

namespace halvet {

enum class SpeechRouting : std::uint8_t { Self = 0, VoiceOver = 1, TranslateOnly = 2 };

// "self", "voice-over", "translate-only".
constexpr std::string_view speech_routing_text(SpeechRouting routing) {
    switch (routing) {
        case SpeechRouting::VoiceOver:
            return "voice-over";
        case SpeechRouting::TranslateOnly:
            return "translate-only";
        case SpeechRouting::Self:
            break;
    }
    return "self";
}

// In this order; the last ten are the health report's keys of the same names.
struct ProductPathFlags {
    bool fixture_privacy_mode = false;  // frames are counted and never pushed to the provider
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
