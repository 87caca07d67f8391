// Process-wide audio state read on audio threads without locks.
//
//   audio::MIC_LIVE.store(true);                        // live session control
//   if (audio::AEC_ENABLED.load(std::memory_order_acquire)) { ... }   // microphone callback
//   float g = audio::tts_gain();                        // output lanes: 0 (never written) counts as 1.0
//
// Thread-safe (atomics).
#pragma once

#include <atomic>

namespace halvet::audio {

// Set while a session is live, not paused and the microphone is not muted.
inline std::atomic<bool> MIC_LIVE{false};
// Mirrors whether an echo canceller exists (set after it is installed, cleared before it is removed).
inline std::atomic<bool> AEC_ENABLED{false};
// Routing probe: the default output is not headphones / is muted.
inline std::atomic<bool> OUTPUT_NOT_HEADPHONES{false};
inline std::atomic<bool> OUTPUT_MUTED{false};
// Set while the consented capture fixture holds the system-audio scope.
inline std::atomic<bool> FIXTURE_SCOPE_ACTIVE{false};
// The microphone normaliser's current gain in dB.
inline std::atomic<float> MIC_AGC_GAIN_DB{0.0f};
// Spoken-output gain written by the main window, clamped there to 0.1..10; 0 means never written.
inline std::atomic<float> TTS_GAIN{0.0f};

inline float effective_tts_gain(float stored) {
    return stored == 0.0f ? 1.0f : stored;
}

}  // namespace halvet::audio
