// Pitch-preserving speech shortener for 24 kHz mono: overlapping Hann frames of 480 samples emitted 240 apart,
// read up to twice as far apart, each placed where it best continues the previous frame (+-120 samples).
//
//   TimeStretch stretch;
//   std::vector<float> out;
//   stretch.stretch(samples, speed, out);   // appends what this call produces (speed 1: the input, delayed)
//
// Not thread-safe: one owner, or behind the owner's mutex. Replace it (never reset in place) to drop its tail.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace halvet {

class TimeStretch {
public:
    static constexpr std::size_t kFrame = 480;
    static constexpr std::size_t kHop = 240;
    static constexpr std::int64_t kSearchRadius = 120;
    static constexpr std::uint64_t kLookAhead = 600;
    static constexpr double kSearchThresholdSpeed = 1.001;

    TimeStretch();

    // Appends the samples and appends the output produced by this call to out.
    void stretch(std::span<const float> samples, float speed, std::vector<float>& out);

    // Appends 240 samples: the previous frame's windowed second half plus the windowed first half of the frame at
    // the absolute input index pos; keeps this frame's windowed second half for the next one.
    void emit_frame(std::uint64_t pos, std::vector<float>& out);

    // Samples still held (not yet discarded).
    std::size_t buffered() const { return m_input.size() - m_head; }
    std::uint64_t base() const { return m_base; }

private:
    float at(std::uint64_t absolute) const { return m_input[m_head + static_cast<std::size_t>(absolute - m_base)]; }
    std::uint64_t end() const { return m_base + buffered(); }
    void set_reference(std::uint64_t pos);
    void discard_behind();
    std::uint64_t best_candidate(std::uint64_t target) const;

    std::vector<float> m_input;  // live samples are m_input[m_head..]; compacted as it grows
    std::size_t m_head = 0;
    std::vector<float> m_reference;
    std::array<float, kHop> m_overlap{};
    std::array<float, kFrame> m_window{};
    std::uint64_t m_base = 0;
    double m_analysis_pos = 0.0;
    bool m_started = false;
};

}  // namespace halvet
