// Cuts a stream of 10 ms feature frames into stretches of speech and those into chunks of about 0.75 s, each with
// the statistics of the 1.5 s window centred on it: the chunk is what gets a speaker, the window is what the
// speaker is judged by.
//
// A stretch of speech opens at a loud frame (padded 100 ms before it) and closes after 300 ms without one (padded
// 100 ms after the last). A chunk is handed out once its window's last frame has arrived, so a label follows the
// audio by about 1.1 s; a stretch's last chunk comes out when the stretch closes. A tail too short to judge
// takes the speaker of the chunk before it.
//
//   SpeechWindows windows(128);
//   std::vector<SpeechChunk> out;
//   windows.push(frame_features, loud, second_voice, out);   // frames in order
//   windows.finish(out);                       // the stretch still open at the end of the input
//
// Not thread-safe: one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace halvet::sidecar {

struct SpeechChunk {
    std::uint64_t start_frame = 0;  // [start_frame, end_frame) of the 10 ms frame grid
    std::uint64_t end_frame = 0;
    // Mean, then standard deviation, of each feature over the window's loud frames (NaN for a feature that no
    // such frame has); empty for a continuation.
    std::vector<float> stats;
    std::uint32_t loud_frames = 0;
    std::uint32_t second_voice_frames = 0;   // of the window's loud frames, those with a second voice under the first
    std::uint32_t longest_pause_frames = 0;  // the longest run of quiet frames within [start_frame, end_frame)
    std::uint64_t stretch = 0;               // which stretch of speech, counted from 0
    bool continues_previous = false;         // too short to judge: the speaker of the chunk before it
};

class SpeechWindows {
public:
    static constexpr std::uint64_t kOnsetPadFrames = 10;
    static constexpr std::uint64_t kOffsetPadFrames = 10;
    static constexpr std::uint64_t kMaxPauseFrames = 30;  // longer than both pads: stretches never overlap
    static constexpr std::uint64_t kChunkFrames = 75;
    static constexpr std::uint64_t kContextFrames = 37;  // each side of the chunk: windows of 1.5 s
    static constexpr std::uint64_t kShortestTailFrames = 25;
    static constexpr std::uint32_t kFewestLoudFrames = 10;  // a stretch with less is a click, not speech

    explicit SpeechWindows(std::size_t feature_dims);

    void push(std::span<const float> features, bool loud, bool second_voice, std::vector<SpeechChunk>& out);
    void finish(std::vector<SpeechChunk>& out);

private:
    struct Frame {
        std::uint64_t index = 0;
        bool loud = false;
        bool second_voice = false;
        std::vector<float> features;
    };

    void close(std::vector<SpeechChunk>& out);
    std::uint32_t longest_pause(std::uint64_t start, std::uint64_t end) const;
    SpeechChunk chunk(std::uint64_t start, std::uint64_t end, std::uint64_t window_start,
                      std::uint64_t window_end) const;

    std::size_t m_dims;
    std::deque<Frame> m_frames;  // the latest frames, enough for one window and its pad
    std::vector<std::vector<float>> m_spare;
    std::uint64_t m_next = 0;  // index of the next frame
    bool m_open = false;
    std::uint64_t m_stretch_start = 0;
    std::uint64_t m_last_loud = 0;
    std::uint64_t m_next_chunk = 0;
    std::uint32_t m_stretch_loud = 0;
    std::uint64_t m_stretches = 0;  // stretches opened so far
    bool m_chunk_out = false;       // a chunk of the open stretch was handed out
};

}  // namespace halvet::sidecar
