// The play state shared by the UI thread and the output callback, and the mix of the four routes it selects.
//
//   auto state = std::make_shared<SharedPlayState>(PlayState{.tts_gain = 0.8f});
//   state->with([](PlayState& s) { s.position = 10.0 * 24000; s.playing = true; });   // a seek, then play
//   bool playing = state->with([](const PlayState& s) { return s.playing; });
//
// Thread rule: one mutex. The callback holds it for a whole slice; the UI takes it for single fields only and never
// while holding another lock.
#pragma once

#include "app/core/recording/route.h"
#include "app/core/recording/session_audio.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>

namespace halvet {

// Mix modes: 0 the translated speech only, 1 the source routes only, 2 both.
inline constexpr std::uint8_t kMixVoiced = 0;
inline constexpr std::uint8_t kMixSource = 1;
inline constexpr std::uint8_t kMixBoth = 2;

struct PlayState {
    double position = 0.0;  // 24 kHz samples from the start of the meeting's audio
    double speed = 1.0;
    float tts_gain = 1.0f;
    std::uint8_t mode = kMixBoth;
    bool playing = false;
    bool starved = false;  // the last slice waited for the decoder
};

class SharedPlayState {
public:
    explicit SharedPlayState(PlayState initial) : m_state(initial) {}

    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_state);
    }

private:
    std::mutex m_mutex;
    PlayState m_state;
};

namespace playback {

// One output sample of the routes self, peer, self_tts and peer_tts by the mix mode (unclamped).
inline float mix(std::uint8_t mode, float gain, float self, float peer, float self_tts, float peer_tts) {
    switch (mode) {
        case kMixVoiced:
            return gain * (self_tts + peer_tts);
        case kMixSource:
            return self + peer;
        default:
            return self + peer + gain * (self_tts + peer_tts);
    }
}

// Play or pause; play at the end of the audio starts over from 0. The new playing state.
inline bool toggle(PlayState& state, std::uint64_t total) {
    if (!state.playing && state.position >= static_cast<double>(total)) {
        state.position = 0.0;
    }
    state.playing = !state.playing;
    return state.playing;
}

// The end of the final audio from the play position on. When less than a chunk of it is left, the decoder is asked
// to go on from there first: a seek ahead of it plays after one chunk, and playback catching up with it is served
// before the rest.
inline std::uint64_t playable_end(const SessionAudio& audio, double position) {
    const auto at = static_cast<std::uint64_t>(std::max(position, 0.0));
    const std::uint64_t end = audio.decoded_end(at);
    if (end < audio.total_samples() && end - at < kDecodeChunkSamples) {
        audio.want(end);
    }
    return end;
}

// Reads the mixed 24 kHz signal of a meeting; reads before the start or beyond a route's length give 0.
class MixReader {
public:
    MixReader(const SessionAudio& audio, std::uint8_t mode, float gain) : m_mode(mode), m_gain(gain) {
        for (Route route : kRoutes) {
            m_tracks[route_index(route)] = audio.track(route);
        }
    }

    float at(std::int64_t n) const {
        return mix(m_mode, m_gain, route_at(0, n), route_at(1, n), route_at(2, n), route_at(3, n));
    }
    // out[k] = x[first + k].
    void fill(std::int64_t first, std::span<float> out) const {
        for (std::size_t k = 0; k < out.size(); ++k) {
            out[k] = at(first + static_cast<std::int64_t>(k));
        }
    }
    float route_at(std::size_t route, std::int64_t n) const {
        const auto& track = m_tracks[route];
        return n < 0 || static_cast<std::uint64_t>(n) >= track.size() ? 0.0f : track[static_cast<std::size_t>(n)];
    }
    std::uint8_t mode() const { return m_mode; }
    float gain() const { return m_gain; }

private:
    std::array<std::span<const float>, kRouteCount> m_tracks;
    std::uint8_t m_mode;
    float m_gain;
};

}  // namespace playback

}  // namespace halvet
