/*
 * Keeps a sliding record of a sink's monitor and finds where a stream's first captured samples
 * occur in it. Positions count samples since the monitor opened and stay valid when old samples
 * are dropped. Arrival times narrow the search, and correlation then fixes the exact sample, from
 * which the caller can copy what was played earlier.
 */
#include "app/core/audio/monitor_bridge.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvet {

namespace {

// Below this mean power (-60 dBFS) a stretch holds nothing to match on.
constexpr double kQuietPower = 1e-6;
// Normalised correlation of a match: lower means the sink carried another sound as well.
constexpr double kMinLikeness = 0.9;

}  // namespace

// Chunks must come in order of arrival, because position_at stops at the first later stamp.
void SinkHistory::append(std::span<const float> samples, std::uint64_t stamp_ms) {
    m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    m_chunks.emplace_back(stamp_ms, end());
    // Trimmed in steps of a quarter of the capacity, so appending stays linear.
    if (m_samples.size() > m_capacity + m_capacity / 4) {
        // With a capacity of 96000, nothing is dropped until more than 120000 samples are held,
        // then the oldest go until 96000 remain. Raising m_first by the same amount keeps
        // positions stable.
        const std::size_t drop = m_samples.size() - m_capacity;
        m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(drop));
        m_first += drop;
        while (!m_chunks.empty() && m_chunks.front().second <= m_first) {
            m_chunks.pop_front();
        }
    }
}

std::uint64_t SinkHistory::position_at(std::uint64_t stamp_ms) const {
    std::uint64_t position = m_first;
    for (const auto& [arrived, chunk_end] : m_chunks) {
        if (arrived > stamp_ms) {
            break;
        }
        position = chunk_end;
    }
    return position;
}

void SinkHistory::copy(std::uint64_t from, std::uint64_t to, std::vector<float>& out) const {
    // A range reaching outside the held samples is cut to fit, so `out` may receive fewer samples
    // than asked for, or none.
    from = std::max(from, m_first);
    to = std::min(to, end());
    if (from >= to) {
        return;
    }
    out.insert(out.end(), m_samples.begin() + static_cast<std::ptrdiff_t>(from - m_first),
               m_samples.begin() + static_cast<std::ptrdiff_t>(to - m_first));
}

std::optional<StreamStart> locate_stream_start(const SinkHistory& history, std::span<const float> head,
                                               std::uint64_t from, std::uint64_t estimate) {
    const std::size_t n = head.size();
    if (n == 0 || history.end() - history.begin() < n) {
        return std::nullopt;
    }
    double head_energy = 0.0;
    for (float s : head) {
        head_energy += static_cast<double>(s) * s;
    }
    if (head_energy / static_cast<double>(n) < kQuietPower) {
        return std::nullopt;
    }
    // The subtraction is guarded because positions are unsigned: an estimate of 5000 gives 0
    // instead of wrapping round.
    const std::uint64_t lo =
        std::max({from, history.begin(), estimate > kSearchSamples ? estimate - kSearchSamples : 0});
    // The last place where the whole head still fits; the length check above keeps end() - n from
    // going below begin().
    const std::uint64_t hi = std::min(history.end() - n, estimate + kSearchSamples);
    if (lo > hi) {
        return std::nullopt;
    }
    const std::span<const float> held = history.held();
    const float* base = held.data() + (lo - history.begin());
    // The window's energy slides along; the products are summed afresh for each place.
    double window_energy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        window_energy += static_cast<double>(base[i]) * base[i];
    }
    double best_score = -1.0;
    StreamStart best;
    for (std::uint64_t at = lo;; ++at) {
        const float* m = held.data() + (at - history.begin());
        float dot = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            dot += m[i] * head[i];
        }
        // Skips near-silent windows, which would make the divisions below meaningless.
        if (window_energy > kQuietPower * static_cast<double>(n)) {
            const double score = dot / std::sqrt(window_energy * head_energy);
            if (score > best_score) {
                best_score = score;
                // The gain is the least-squares fit. If the history holds the head at half level,
                // dot is 0.5E and the window energy 0.25E, so the score is 1 and the gain 2.
                best = {at, static_cast<float>(dot / window_energy)};
            }
        }
        // Tested before sliding, because at the last place m[n] may lie past the held samples.
        if (at == hi) {
            break;
        }
        window_energy += static_cast<double>(m[n]) * m[n] - static_cast<double>(m[0]) * m[0];
        // Rounding in the running sum can dip below zero.
        window_energy = std::max(window_energy, 0.0);
    }
    // Also covers the case where every window was too quiet, as the score is then still -1.
    if (best_score < kMinLikeness) {
        return std::nullopt;
    }
    return best;
}

}  // namespace halvet
