// Pitch-keeping playback above 1x: waveform-similarity overlap-add over the meeting's mixed 24 kHz signal, in hops
// of 256 samples of a 512-sample periodic Hann window, each frame placed within +-200 samples of its nominal start
// where it best continues the previous one; a linear resampler takes the stretched stream to the device rate.
//
//   time_stretch::WsolaPlayback stretch;                       // one per output stream
//   state.with([&](PlayState& s) { stretch.fill(audio, s, slice, 24000.0 / 48000.0); });
//
// Thread rule: the output callback only, under the PlayState lock. Nothing here allocates.
#pragma once

#include "app/core/recording/play_state.h"
#include "app/core/recording/session_audio.h"

#include <array>
#include <cstdint>
#include <span>

namespace halvet::time_stretch {

inline constexpr std::size_t kWindow = 512;
inline constexpr std::size_t kHop = 256;
inline constexpr std::int64_t kSearch = 200;
// The farthest sample a synthesis step reads past its nominal start: 200 + 512 + 1.
inline constexpr std::uint64_t kLookAhead = 713;

enum class Outcome { Sample, Starved, End };

struct Next {
    Outcome outcome = Outcome::End;
    float sample = 0.0f;
};

class Wsola {
public:
    Wsola();

    // The next stretched sample. limit: the last decoded index (0 when none); complete: every sample is final;
    // total: the length in samples.
    Next next(const playback::MixReader& reader, std::uint64_t limit, bool complete, std::uint64_t total);

    // Forgets the previous frame: the next one starts at `position` without a search.
    void reset(double position);
    void set_rate(double rate);

    double src_pos() const { return m_src_pos; }
    double rate() const { return m_rate; }
    const std::array<float, kWindow>& window() const { return m_window; }

private:
    // The offset in -200..200 whose candidate best continues the previous frame; ties keep the lowest, unless the
    // natural start (0) is among them.
    std::int64_t search() const;

    std::array<float, kWindow> m_window;
    double m_src_pos = 0.0;
    // Where the last frame would have started without the search: the next one is sought rate x 256 past it.
    double m_nominal = 0.0;
    std::array<float, kHop> m_tail{};
    std::array<float, kHop> m_out{};
    std::size_t m_out_pos = kHop;
    double m_rate = 1.0;
    bool m_primed = false;
    // The mixed input of one hop: x[t - 200 .. t + 200 + 511], and the previous frame's continuation.
    std::array<float, 2 * kSearch + kWindow> m_span{};
    std::array<float, kHop> m_continuation{};
};

class WsolaPlayback {
public:
    // Fills `out` at the state's speed from its position; updates position, playing and starved. step = 24000 /
    // device rate. Called only while playing at a speed other than 1.
    void fill(const SessionAudio& audio, PlayState& state, std::span<float> out, double step);

    // The player ran at 1x in between: the next fill starts afresh at the position.
    void deactivate() { m_active = false; }
    const Wsola& wsola() const { return m_wsola; }

private:
    double m_last_speed = 1.0;
    double m_frac = 0.0;
    Wsola m_wsola;
    float m_cur = 0.0f;
    float m_next = 0.0f;
    bool m_active = false;
    bool m_primed = false;
};

}  // namespace halvet::time_stretch
