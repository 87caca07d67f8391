/*
 * Numbers feature frames as they arrive and cuts them into chunks with per-feature statistics.
 * push stores the frame first, then opens, extends or closes the current stretch, and last hands
 * out the chunks whose windows have filled; finish sends a still open stretch through the same
 * close. chunk and longest_pause read back from the stored frames, so these must reach back to the
 * start of a window. Time is the count of push calls, so quiet frames have to be pushed too.
 */
#include "diarization/sidecar/speech_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvet::sidecar {

namespace {

// A window of 1.5 s, its stretch's onset pad and the pause that closes it, with room to spare.
constexpr std::size_t kKeptFrames = 256;

}  // namespace

SpeechWindows::SpeechWindows(std::size_t feature_dims) : m_dims(feature_dims) {}

void SpeechWindows::push(std::span<const float> features, bool loud, bool second_voice, std::vector<SpeechChunk>& out) {
    const std::uint64_t index = m_next++;
    Frame frame{index, loud, second_voice, {}};
    // Reuses the feature buffer of a dropped frame, so a full history does not allocate for every
    // new one.
    if (!m_spare.empty()) {
        frame.features = std::move(m_spare.back());
        m_spare.pop_back();
    }
    frame.features.assign(features.begin(), features.end());
    m_frames.push_back(std::move(frame));
    if (m_frames.size() > kKeptFrames) {
        m_spare.push_back(std::move(m_frames.front().features));
        m_frames.pop_front();
    }

    if (loud) {
        if (!m_open) {
            m_open = true;
            ++m_stretches;
            // The pad reaches back over frames already stored. Loud at frame 100 starts the
            // stretch at 90; loud at frame 4 starts it at 0, as the unsigned subtraction would
            // wrap.
            m_stretch_start = index > kOnsetPadFrames ? index - kOnsetPadFrames : 0;
            m_next_chunk = m_stretch_start;
            m_stretch_loud = 0;
            m_chunk_out = false;
        }
        m_last_loud = index;
        ++m_stretch_loud;
    }
    if (!m_open) {
        return;
    }
    // Thirty quiet frames in a row are bridged; the 31st closes the stretch.
    if (index - m_last_loud > kMaxPauseFrames) {
        close(out);
        return;
    }
    // The window of the next chunk is complete: the stretch is still open, so its end lies past the window.
    while (m_next_chunk + kChunkFrames + kContextFrames <= index + 1 && m_stretch_loud >= kFewestLoudFrames) {
        // For a stretch from 90, the first chunk is [90, 165) with window [90, 202), handed out at
        // frame 201; the next is [165, 240) with window [128, 277).
        const std::uint64_t start = m_next_chunk;
        const std::uint64_t end = start + kChunkFrames;
        const std::uint64_t window_start =
            std::max(m_stretch_start, start > kContextFrames ? start - kContextFrames : 0);
        out.push_back(chunk(start, end, window_start, end + kContextFrames));
        m_next_chunk = end;
        m_chunk_out = true;
    }
}

void SpeechWindows::finish(std::vector<SpeechChunk>& out) {
    if (m_open) {
        close(out);
    }
}

void SpeechWindows::close(std::vector<SpeechChunk>& out) {
    m_open = false;
    // The minimum matters for finish, when the input may stop before the pad after the last loud
    // frame is complete.
    const std::uint64_t end = std::min(m_last_loud + 1 + kOffsetPadFrames, m_next);
    if (m_stretch_loud < kFewestLoudFrames || end <= m_next_chunk) {
        return;
    }
    // With the next chunk due at 240 and an end of 260, the 20 frames left become a continuation
    // without statistics. A stretch that has handed out nothing is judged however short its chunk,
    // having no chunk to continue.
    if (m_chunk_out && end - m_next_chunk < kShortestTailFrames) {
        SpeechChunk tail;
        tail.start_frame = m_next_chunk;
        tail.end_frame = end;
        tail.stretch = m_stretches - 1;
        tail.continues_previous = true;
        tail.longest_pause_frames = longest_pause(tail.start_frame, tail.end_frame);
        out.push_back(std::move(tail));
        return;
    }
    const std::uint64_t span = kChunkFrames + 2 * kContextFrames;
    // No context follows the last chunk, so its window takes a full 149 frames backwards: an end
    // of 300 gives [151, 300), cut at the stretch's start.
    const std::uint64_t window_start = std::max(m_stretch_start, end > span ? end - span : 0);
    out.push_back(chunk(m_next_chunk, end, window_start, end));
}

std::uint32_t SpeechWindows::longest_pause(std::uint64_t start, std::uint64_t end) const {
    std::uint32_t longest = 0;
    std::uint32_t run = 0;
    for (const Frame& frame : m_frames) {
        if (frame.index < start || frame.index >= end) {
            continue;
        }
        // Quiet pad frames count as well, and a run is measured only inside the range, not beyond
        // its edges.
        run = frame.loud ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

SpeechChunk SpeechWindows::chunk(std::uint64_t start, std::uint64_t end, std::uint64_t window_start,
                                 std::uint64_t window_end) const {
    SpeechChunk result;
    result.start_frame = start;
    result.end_frame = end;
    result.stretch = m_stretches - 1;
    // A feature may be missing in a frame (the pitch of an unvoiced sound, NaN): each feature's statistics count
    // the frames that have it, and are NaN when none has.
    std::vector<double> sum(m_dims, 0.0);
    std::vector<double> squares(m_dims, 0.0);
    std::vector<std::uint32_t> counts(m_dims, 0);
    for (const Frame& frame : m_frames) {
        if (frame.index < window_start || frame.index >= window_end || !frame.loud) {
            continue;
        }
        for (std::size_t i = 0; i < m_dims; ++i) {
            const float value = frame.features[i];
            // A single NaN would turn the whole sum into NaN.
            if (std::isnan(value)) {
                continue;
            }
            sum[i] += value;
            squares[i] += static_cast<double>(value) * value;
            ++counts[i];
        }
        ++result.loud_frames;
        result.second_voice_frames += frame.second_voice ? 1 : 0;
    }
    result.longest_pause_frames = longest_pause(start, end);
    result.stats.assign(2 * m_dims, std::numeric_limits<float>::quiet_NaN());
    for (std::size_t i = 0; i < m_dims; ++i) {
        if (counts[i] == 0) {
            continue;
        }
        const double mean = sum[i] / counts[i];
        result.stats[i] = static_cast<float>(mean);
        // Rounding can leave the variance of a constant feature slightly below zero; its root
        // would be NaN and read as a missing feature.
        result.stats[m_dims + i] = static_cast<float>(std::sqrt(std::max(squares[i] / counts[i] - mean * mean, 0.0)));
    }
    return result;
}

}  // namespace halvet::sidecar
