/*
 * Shortens speech by reading overlapping windowed frames further apart than it writes them.
 * stretch buffers the caller's samples and, while enough lie ahead, picks a frame position, adds
 * that frame to the held half of the previous one and keeps its natural continuation as the
 * reference for the next search. Positions are absolute input indices, so they stay valid when old
 * samples are dropped.
 */
#include "app/core/audio/time_stretch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvet {

TimeStretch::TimeStretch() {
    const float two_pi = 6.2831855f;
    for (std::size_t i = 0; i < kFrame; ++i) {
        // Dividing by kFrame makes window values kHop apart sum to 1 (0.5 at 120 and at 360), so
        // overlapped frames keep the level.
        m_window[i] = 0.5f - 0.5f * std::cos(two_pi * static_cast<float>(i) / static_cast<float>(kFrame));
    }
    m_reference.reserve(kHop);
}

void TimeStretch::emit_frame(std::uint64_t pos, std::vector<float>& out) {
    for (std::size_t i = 0; i < kHop; ++i) {
        out.push_back(m_overlap[i] + at(pos + i) * m_window[i]);
    }
    for (std::size_t i = 0; i < kHop; ++i) {
        m_overlap[i] = at(pos + kHop + i) * m_window[kHop + i];
    }
}

void TimeStretch::set_reference(std::uint64_t pos) {
    m_reference.clear();
    for (std::size_t i = 0; i < kHop; ++i) {
        m_reference.push_back(at(pos + kHop + i));
    }
}

void TimeStretch::discard_behind() {
    // The search reaches 120 samples back, well inside the 600 kept: at position 1080, m_base may
    // rise to 480.
    const double keep_from = std::floor(m_analysis_pos) - static_cast<double>(kLookAhead);
    const std::uint64_t limit = keep_from > 0.0 ? static_cast<std::uint64_t>(keep_from) : 0;
    while (m_base < limit && m_head < m_input.size()) {
        ++m_head;
        ++m_base;
    }
}

std::uint64_t TimeStretch::best_candidate(std::uint64_t target) const {
    const auto t = static_cast<std::int64_t>(target);
    const std::int64_t first = std::max({static_cast<std::int64_t>(m_base), t - kSearchRadius, std::int64_t{0}});
    float best = std::numeric_limits<float>::max();
    std::uint64_t best_pos = target;
    for (std::int64_t c = first; c <= t + kSearchRadius; ++c) {
        const auto candidate = static_cast<std::uint64_t>(c);
        float score = 0.0f;
        bool abandoned = false;
        for (std::size_t i = 0; i < kHop; ++i) {
            const float d = at(candidate + i) - m_reference[i];
            score += d * d;
            // The sum cannot shrink, so a losing candidate stops early. Ties keep the earlier
            // position: in pure silence that is the first one.
            if (!(score < best)) {
                abandoned = true;
                break;
            }
        }
        if (!abandoned && score < best) {
            best = score;
            best_pos = candidate;
        }
    }
    return best_pos;
}

void TimeStretch::stretch(std::span<const float> samples, float speed, std::vector<float>& out) {
    const double s = std::max(static_cast<double>(speed), 1.0);
    // Compact before appending so the buffer stays near one call's samples plus the look-ahead.
    if (m_head > 0 && m_head >= m_input.size() / 2) {
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
    m_input.insert(m_input.end(), samples.begin(), samples.end());
    out.reserve(out.size() + static_cast<std::size_t>(static_cast<double>(samples.size()) / s) + kFrame);

    if (!m_started) {
        if (buffered() < kFrame) {
            return;
        }
        emit_frame(m_base, out);
        set_reference(m_base);
        m_analysis_pos = static_cast<double>(m_base) + static_cast<double>(kHop) * s;
        m_started = true;
        discard_behind();
    }

    // The last candidate starts 120 past the target and its frame takes 480, hence 600 ahead: at
    // speed 2 the second frame targets 480 and waits for 1080 samples.
    while (static_cast<double>(end()) >= std::round(m_analysis_pos) + static_cast<double>(kLookAhead)) {
        const auto target = static_cast<std::uint64_t>(std::round(m_analysis_pos));
        std::uint64_t pos = target;
        if (s > kSearchThresholdSpeed && !m_reference.empty()) {
            pos = best_candidate(target);
        }
        emit_frame(pos, out);
        set_reference(pos);
        // Steps from the nominal position, not from pos, so search shifts do not add up.
        m_analysis_pos += static_cast<double>(kHop) * s;
        discard_behind();
    }
}

}  // namespace halvet
