/*
 * Brings speech toward a target level by scaling samples in place, block by block. Each block is
 * measured, may update the smoothed level estimate, and gets a gain ramp that starts from the gain
 * the previous block ended on, lowered where the peak demands it. Estimate and gain carry over
 * between calls, so one instance must see one stream in order.
 */
#include "app/core/audio/loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvet {

LoudnessParams LoudnessNormalizer::microphone() {
    return LoudnessParams{.block = 480,
                          .target_dbfs = -20.0f,
                          .gate_dbfs = -45.0f,
                          .min_gain = 0.5f,
                          .max_gain = 4.0f,
                          .down_db_per_s = 30.0f,
                          .up_db_per_s = 3.0f,
                          .smoothing_ms = 1000.0f,
                          .sample_rate = 24000.0f};
}

// A block of 480 at 24000 Hz lasts 20 ms, so here the estimate moves 20/400 = 5% of the way per
// block, against 2% for the microphone.
LoudnessParams LoudnessNormalizer::spoken_translation() {
    return LoudnessParams{.block = 480,
                          .target_dbfs = -19.0f,
                          .gate_dbfs = -45.0f,
                          .min_gain = 0.25f,
                          .max_gain = 8.0f,
                          .down_db_per_s = 60.0f,
                          .up_db_per_s = 12.0f,
                          .smoothing_ms = 400.0f,
                          .sample_rate = 24000.0f};
}

LoudnessNormalizer::LoudnessNormalizer(const LoudnessParams& params)
    : m_params(params),
      m_min_db(20.0f * std::log10(std::max(params.min_gain, 1e-9f))),
      m_max_db(20.0f * std::log10(std::max(params.max_gain, 1e-9f))) {
    // A block of zero would keep the loop in process() from ever advancing.
    m_params.block = std::max(m_params.block, 1u);
}

float dbfs_from_sum_squares(double sum_squares, std::size_t n) {
    double rms = std::sqrt(sum_squares / static_cast<double>(std::max<std::size_t>(n, 1)));
    // The floor keeps silence finite: 1e-9 gives -180 dBFS.
    return static_cast<float>(20.0 * std::log10(std::max(rms, 1e-9)));
}

float rms_dbfs(std::span<const float> samples) {
    double sum = 0.0;
    for (float x : samples) {
        sum += static_cast<double>(x) * static_cast<double>(x);
    }
    return dbfs_from_sum_squares(sum, samples.size());
}

float LoudnessNormalizer::process(std::span<float> samples, bool adapt) {
    if (samples.empty()) {
        return -180.0f;
    }
    float level = rms_dbfs(samples);
    for (std::size_t at = 0; at < samples.size(); at += m_params.block) {
        std::size_t length = std::min<std::size_t>(m_params.block, samples.size() - at);
        process_block(samples.subspan(at, length), adapt);
    }
    return level;
}

void LoudnessNormalizer::process_block(std::span<float> block, bool adapt) {
    const std::size_t length = block.size();
    double sum = 0.0;
    float peak = 0.0f;
    for (float x : block) {
        sum += static_cast<double>(x) * static_cast<double>(x);
        float magnitude = std::fabs(x);
        if (magnitude > peak) {  // NaN never compares greater
            peak = magnitude;
        }
    }
    const float level = dbfs_from_sum_squares(sum, length);
    const float dt = static_cast<float>(length) / m_params.sample_rate;

    bool first_estimate = false;
    // Pauses below the gate leave the estimate alone, so silence does not drive the gain up. A NaN
    // level fails the test too and cannot poison the estimate.
    if (adapt && level > m_params.gate_dbfs) {
        if (m_estimate) {
            float alpha = std::min(1000.0f * dt / m_params.smoothing_ms, 1.0f);
            *m_estimate += alpha * (level - *m_estimate);
        } else {
            m_estimate = level;
            first_estimate = true;
        }
    }

    const float desired = m_estimate ? std::clamp(m_params.target_dbfs - *m_estimate, m_min_db, m_max_db) : 0.0f;
    // The largest gain that keeps this block's peak at 0.99: a peak of 0.9 leaves about 0.83 dB.
    const float headroom =
        peak > 0.0f ? 20.0f * std::log10(std::max(0.99f / peak, 1e-9f)) : std::numeric_limits<float>::infinity();
    const float aim = std::min(desired, headroom);
    // The first estimate jumps straight to its gain instead of slewing. Later the old gain is cut
    // to the headroom at once, since a slewed drop would let the peak through.
    const float g0 = first_estimate ? aim : std::min(m_gain_db, headroom);
    float g1 = g0;
    // Without adaptation the gain may fall but never rise. With the microphone preset a full block
    // allows 0.6 dB down or 0.06 dB up.
    if (adapt || aim < g0) {
        g1 = std::clamp(aim, g0 - m_params.down_db_per_s * dt, g0 + m_params.up_db_per_s * dt);
    }

    const float a = std::pow(10.0f, g0 / 20.0f);
    const float b = std::pow(10.0f, g1 / 20.0f);
    const float n = static_cast<float>(length);
    for (std::size_t k = 0; k < length; ++k) {
        // The last sample gets exactly b, where the next block starts, which avoids a step. Both
        // ends lie within the headroom, so every gain between them does too.
        block[k] *= a + (b - a) * static_cast<float>(k + 1) / n;
    }
    m_gain_db = g1;
}

}  // namespace halvet
