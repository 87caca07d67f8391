#include "diarization/sidecar/second_voice.h"

#include "diarization/sidecar/cepstrum.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace halvet::sidecar {

namespace {

constexpr std::uint32_t kSegmentMs = 20;
// The search runs on the samples averaged down to about 8 kHz: the periods of voices need no more, and it costs a
// ninth of the full rate's at 24 kHz.
constexpr std::uint32_t kSearchRate = 8000;
constexpr double kHighestPitchHz = 400.0;
constexpr double kLowestPitchHz = 60.0;
// Below this the sound has no main period to cancel.
constexpr float kVoiced = 0.5f;
// The lags a changing voice's remainder repeats at, as multiples of its period, and how near counts.
constexpr std::array<double, 8> kRelatedLags = {1.0, 2.0, 3.0, 0.5, 1.0 / 3.0, 0.25, 1.5, 2.0 / 3.0};
constexpr double kRelatedShare = 0.06;
constexpr double kRelatedSamples = 2.0;

// In eight running sums, which the compiler keeps in vector registers: this loop is most of the detector's cost.
float dot(const float* a, const float* b, std::size_t n) {
    std::array<float, 8> sums{};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (std::size_t k = 0; k < 8; ++k) {
            sums[k] += a[i + k] * b[i + k];
        }
    }
    float total = 0.0f;
    for (; i < n; ++i) {
        total += a[i] * b[i];
    }
    for (const float v : sums) {
        total += v;
    }
    return total;
}

bool related(std::size_t lag, std::size_t period) {
    return std::ranges::any_of(kRelatedLags, [&](double m) {
        const double centre = m * static_cast<double>(period);
        return std::abs(static_cast<double>(lag) - centre) <= kRelatedShare * centre + kRelatedSamples;
    });
}

}  // namespace

Periodicity best_periodicity(std::span<const float> history, const PeriodSearch& search, std::size_t avoid) {
    Periodicity best;
    if (history.size() < search.segment + search.longest || search.segment == 0) {
        return best;
    }
    const float* x = history.data() + history.size() - search.segment;
    double energy = 0.0;
    for (std::size_t n = 0; n < search.segment; ++n) {
        energy += static_cast<double>(x[n]) * x[n];
    }
    if (!(energy > 0.0)) {
        return best;
    }
    // The energy of the segment `lag` back, slid one sample at a time from the shortest lag.
    const float* first = x - search.shortest;
    double back_energy = 0.0;
    for (std::size_t n = 0; n < search.segment; ++n) {
        back_energy += static_cast<double>(first[n]) * first[n];
    }
    for (std::size_t lag = search.shortest; lag <= search.longest; ++lag) {
        const float* back = x - lag;
        if (lag > search.shortest) {
            const double entering = back[0];
            const double leaving = back[search.segment];
            back_energy += entering * entering - leaving * leaving;
        }
        if (avoid != 0 && related(lag, avoid)) {
            continue;
        }
        const float cross = dot(x, back, search.segment);
        const double value = back_energy > 0.0 ? cross / std::sqrt(energy * back_energy) : 0.0;
        if (value > best.value) {
            best = {static_cast<float>(value), lag};
        }
    }
    return best;
}

float second_voice_periodicity(std::span<const float> history, const PeriodSearch& search) {
    const std::size_t reach = search.segment + search.longest;
    if (history.size() < reach + search.longest) {
        return 0.0f;
    }
    const Periodicity main = best_periodicity(history, search);
    if (main.value < kVoiced) {
        return 0.0f;
    }
    // The echo's gain that cancels most of the segment, then the remainder over the segment and the lags before it.
    const float* x = history.data() + history.size() - search.segment;
    double cross = 0.0;
    double back_energy = 0.0;
    for (std::size_t n = 0; n < search.segment; ++n) {
        cross += static_cast<double>(x[n]) * x[n - main.lag];
        back_energy += static_cast<double>(x[n - main.lag]) * x[n - main.lag];
    }
    const double gain = back_energy > 0.0 ? cross / back_energy : 0.0;
    std::vector<float> remainder(reach);
    const float* start = history.data() + history.size() - reach;
    for (std::size_t n = 0; n < reach; ++n) {
        remainder[n] = static_cast<float>(start[n] - gain * start[n - main.lag]);
    }
    return best_periodicity(remainder, search, main.lag).value;
}

SecondVoiceDetector::SecondVoiceDetector(std::uint32_t sample_rate)
    : m_frame_samples(std::max<std::size_t>(sample_rate * CepstrumExtractor::kFrameMs / 1000, 2)),
      m_hop_samples(std::max<std::size_t>(sample_rate * CepstrumExtractor::kHopMs / 1000, 1)),
      m_decimation(std::max<std::uint32_t>(sample_rate / kSearchRate, 1)) {
    const double rate = static_cast<double>(sample_rate) / m_decimation;
    m_search.segment = std::max<std::size_t>(static_cast<std::size_t>(rate * kSegmentMs / 1000), 2);
    m_search.shortest = std::max<std::size_t>(static_cast<std::size_t>(rate / kHighestPitchHz), 2);
    m_search.longest = std::max(static_cast<std::size_t>(rate / kLowestPitchHz), m_search.shortest);
    m_ring.assign(m_search.segment + 2 * m_search.longest, 0.0f);
    m_history.resize(m_ring.size());
}

void SecondVoiceDetector::push(std::span<const std::int16_t> samples, std::vector<float>& out) {
    const std::size_t size = m_ring.size();
    for (const std::int16_t raw : samples) {
        m_sum += raw / 32768.0f;
        if (++m_summed == m_decimation) {
            m_ring[m_kept % size] = m_sum / static_cast<float>(m_decimation);
            ++m_kept;
            m_sum = 0.0f;
            m_summed = 0;
        }
        ++m_filled;
        // The same frames as the cepstra: frame t ends at sample t * hop + frame.
        if (m_filled == m_frame_samples || (m_filled > m_frame_samples && ++m_since_frame == m_hop_samples)) {
            m_since_frame = 0;
            if (m_kept < size) {
                out.push_back(0.0f);
                continue;
            }
            const std::size_t oldest = m_kept % size;
            for (std::size_t i = 0; i < size; ++i) {
                m_history[i] = m_ring[(oldest + i) % size];
            }
            out.push_back(second_voice_periodicity(m_history, m_search));
        }
    }
}

}  // namespace halvet::sidecar
