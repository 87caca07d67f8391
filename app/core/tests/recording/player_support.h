// Helpers of the player tests: in-memory meetings and a PlayState driven by hand.
#pragma once

#include "app/core/recording/play_state.h"
#include "app/core/recording/session_audio.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvet::test {

// A meeting whose only route is the microphone: in mode 1 the mixed signal is `samples` itself.
inline std::shared_ptr<SessionAudio> mono_meeting(std::vector<float> samples,
                                                  std::optional<std::uint64_t> decoded = std::nullopt) {
    return SessionAudio::from_samples({std::move(samples), {}, {}, {}}, decoded);
}

inline std::vector<float> generated(std::size_t n, const std::function<float(std::size_t)>& at) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = at(i);
    }
    return out;
}

inline PlayState playing_at(double position, double speed) {
    return PlayState{.position = position, .speed = speed, .tts_gain = 1.0f, .mode = kMixSource, .playing = true};
}

}  // namespace halvet::test
