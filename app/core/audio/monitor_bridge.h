// Covering the start of a program's playback stream: a stream's own monitor only records from the moment it is
// attached, so what the stream played before that is taken from its sink's monitor, which already runs.
//
//   SinkHistory history(4 * 24000);
//   history.append(sink_monitor_samples, stamp_ms);                  // every chunk of the sink's monitor
//   const auto from = history.position_at(change_stamp_ms);           // before the new stream could play
//   auto start = locate_stream_start(history, stream_head, from, estimate);  // where its monitor's first sample is
//   std::vector<float> bridge;
//   history.copy(from, *start, bridge);                               // played before the monitor ran
//
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace halvet {

// The latest samples of one sink's monitor, by position (samples since the monitor opened), with the arrival time of
// each chunk.
class SinkHistory {
public:
    explicit SinkHistory(std::size_t capacity) : m_capacity(capacity) {}

    void append(std::span<const float> samples, std::uint64_t stamp_ms);
    std::uint64_t begin() const { return m_first; }
    std::uint64_t end() const { return m_first + m_samples.size(); }
    // The end of what had arrived by `stamp_ms` (begin() when nothing held had).
    std::uint64_t position_at(std::uint64_t stamp_ms) const;
    // Appends the held samples of [from, to) to `out`.
    void copy(std::uint64_t from, std::uint64_t to, std::vector<float>& out) const;
    std::span<const float> held() const { return m_samples; }

private:
    std::size_t m_capacity;
    std::uint64_t m_first = 0;
    std::vector<float> m_samples;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> m_chunks;  // (arrival ms, end position)
};

struct StreamStart {
    std::uint64_t position = 0;  // in the history, of the head's first sample
    float gain = 1.0f;           // what the history's samples are multiplied by to match the stream's level
};

// Where in `history` the samples `head` begin: the position at or after `from`, within kSearchSamples of `estimate`,
// where the history is most like them (at any level: the sink's volume may differ from the stream's). Nothing when
// `head` is too quiet to place, or when no held stretch is like it (then the sink carried something else too).
std::optional<StreamStart> locate_stream_start(const SinkHistory& history, std::span<const float> head,
                                               std::uint64_t from, std::uint64_t estimate);

inline constexpr std::size_t kSearchSamples = 12000;  // 500 ms either side of the arrival-time estimate

}  // namespace halvet
