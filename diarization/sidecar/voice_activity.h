// The speech gate of the diarizer: 20 ms frames, energy against an adaptive noise floor. It says which frames are
// loud enough to be speech; joining them into stretches of speech is the caller's work.
//
//   VoiceActivityDetector vad(24000);
//   std::vector<bool> loud;
//   vad.push(samples, loud);   // one decision per completed 20 ms frame, in order
//
// Not thread-safe: one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halvet::sidecar {

class VoiceActivityDetector {
public:
    static constexpr std::size_t kFramesPerSecond = 50;  // 20 ms frames
    static constexpr double kMarginDb = 12.0;            // above the noise floor
    static constexpr double kMinSpeechDb = -55.0;        // and never quieter than this (dBFS)

    explicit VoiceActivityDetector(std::uint32_t sample_rate);

    void push(std::span<const std::int16_t> samples, std::vector<bool>& loud);

    double noise_floor_db() const { return m_floor_db; }

private:
    bool on_frame(double energy_db);

    std::size_t m_frame_samples;
    std::vector<std::int16_t> m_pending;
    double m_floor_db = 0.0;  // set by the first frame
    bool m_first = true;
};

}  // namespace halvet::sidecar
