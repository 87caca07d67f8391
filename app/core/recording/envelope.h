// Peak envelope of a meeting: at most 600 values in 0..1, entry i the largest magnitude of the "self" and "peer"
// tracks within the i-th equal share of the longer one. One builder serves the whole-buffer form, the recorder's
// pass over its finished files and the decoder's back-fill, so all three agree to the bit.
//
//   PeakEnvelope envelope(std::max(self.size(), peer.size()));
//   envelope.add(0, self);                // positions count samples from the track start
//   envelope.add(0, peer);
//   std::vector<float> peaks = envelope.take();
//
// Thread rule: one thread at a time per builder; compute_peaks is safe on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace halvet {

inline constexpr std::uint64_t kMaxEnvelopeEntries = 600;

class PeakEnvelope {
public:
    // `longest`: the length of the longer track; min(longest, 600) buckets, all 0.
    explicit PeakEnvelope(std::uint64_t longest);

    // Samples starting at track position `first`: 16-bit values count |s| / 32768, floats their magnitude.
    // Positions at or past `longest` are ignored.
    void add(std::uint64_t first, std::span<const std::int16_t> samples);
    void add(std::uint64_t first, std::span<const float> samples);

    std::uint64_t longest() const { return m_longest; }
    const std::vector<float>& values() const { return m_values; }
    std::vector<float> take() { return std::move(m_values); }

private:
    template <typename Magnitude>
    void add_each(std::uint64_t first, std::size_t count, Magnitude magnitude);

    std::uint64_t m_longest = 0;
    std::vector<float> m_values;
};

namespace recorder {

// The envelope of the "self" track `a` and the "peer" track `b`; empty when both are.
std::vector<float> compute_peaks(std::span<const std::int16_t> a, std::span<const std::int16_t> b);

}  // namespace recorder
}  // namespace halvet
