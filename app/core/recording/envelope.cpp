/*
 * Reduces audio to a bounded row of peaks. Samples may arrive in pieces or from several tracks,
 * since each bucket keeps the largest magnitude so far.
 */
#include "app/core/recording/envelope.h"

#include <algorithm>
#include <cmath>

namespace halvet {

// A length of 0 gives no buckets; add_each then returns before it divides by either size.
PeakEnvelope::PeakEnvelope(std::uint64_t longest)
    : m_longest(longest), m_values(static_cast<std::size_t>(std::min(longest, kMaxEnvelopeEntries)), 0.0f) {}

template <typename Magnitude>
void PeakEnvelope::add_each(std::uint64_t first, std::size_t count, Magnitude magnitude) {
    if (first >= m_longest) {
        return;
    }
    const std::uint64_t n = m_values.size();
    // Samples past the declared length are ignored.
    const std::size_t usable = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_longest - first));
    // The bucket of position j is j * n / L; walk bucket by bucket instead of dividing per sample.
    std::size_t k = 0;
    while (k < usable) {
        const std::uint64_t position = first + k;
        const std::uint64_t bucket = position * n / m_longest;
        // First position of the next bucket: ceil((bucket + 1) * L / n).
        const std::uint64_t next_start = ((bucket + 1) * m_longest + n - 1) / n;
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(usable, next_start - first));
        float peak = m_values[bucket];
        for (; k < end; ++k) {
            peak = std::max(peak, magnitude(k));
        }
        m_values[bucket] = peak;
    }
}

void PeakEnvelope::add(std::uint64_t first, std::span<const std::int16_t> samples) {
    // Widened first, so -32768 becomes 32768 and gives exactly 1.0.
    add_each(first, samples.size(), [&](std::size_t k) {
        return static_cast<float>(std::abs(static_cast<std::int32_t>(samples[k]))) / 32768.0f;
    });
}

void PeakEnvelope::add(std::uint64_t first, std::span<const float> samples) {
    add_each(first, samples.size(), [&](std::size_t k) { return std::fabs(samples[k]); });
}

namespace recorder {

std::vector<float> compute_peaks(std::span<const std::int16_t> a, std::span<const std::int16_t> b) {
    // Sized for the longer track; both start at position 0.
    PeakEnvelope envelope(std::max<std::uint64_t>(a.size(), b.size()));
    envelope.add(0, a);
    envelope.add(0, b);
    return envelope.take();
}

}  // namespace recorder
}  // namespace halvet
