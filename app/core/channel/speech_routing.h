// Where a microphone channel's synthesized speech goes: the user's own output, the virtual microphone with the
// user's voice mixed in, or the virtual microphone alone.
//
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

}  // namespace halvet
