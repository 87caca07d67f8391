// The speech finder of the Linux diarizer: frame energy against an adaptive noise floor, with a hangover so that
// the short pauses inside speech do not split it. It tells speech from silence only, never one voice from another.
//
//   VoiceActivityDetector vad(24000);
//   std::vector<SpeechInterval> found;
//   vad.push(samples, found);   // intervals in ms of fed audio; long speech is reported in pieces of about 1 s
//   vad.finish(found);          // the speech still open at the end of the input
//
// Not thread-safe: one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halvet::sidecar {

// [start_ms, end_ms) from the first fed sample.
struct SpeechInterval {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
};

class VoiceActivityDetector {
public:
    static constexpr std::size_t kFramesPerSecond = 50;  // 20 ms frames
    static constexpr std::size_t kHangoverFrames = 15;   // speech stays open 300 ms after its last loud frame
    static constexpr std::size_t kMinSpeechFrames = 3;   // clicks shorter than 60 ms are not speech
    static constexpr std::size_t kReportFrames = 50;     // open speech is reported every second
    static constexpr double kMarginDb = 12.0;            // above the noise floor
    static constexpr double kMinSpeechDb = -55.0;        // and never quieter than this (dBFS)

    explicit VoiceActivityDetector(std::uint32_t sample_rate);

    void push(std::span<const std::int16_t> samples, std::vector<SpeechInterval>& out);
    void finish(std::vector<SpeechInterval>& out);

    double noise_floor_db() const { return m_floor_db; }

private:
    void on_frame(double energy_db, std::vector<SpeechInterval>& out);
    void report(std::uint64_t until_frame, std::vector<SpeechInterval>& out);
    std::uint64_t frame_ms(std::uint64_t frame) const;

    std::uint32_t m_sample_rate;
    std::size_t m_frame_samples;
    std::vector<std::int16_t> m_pending;
    double m_floor_db = 0.0;    // set by the first frame
    std::uint64_t m_frame = 0;  // index of the next frame
    bool m_in_speech = false;
    std::uint64_t m_last_speech = 0;  // index of the last loud frame
    std::uint64_t m_reported = 0;     // frames before this one are reported
    std::size_t m_speech_frames = 0;
};

}  // namespace halvet::sidecar
