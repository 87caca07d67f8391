// Block-wise speech loudness normaliser: a smoothed level estimate, a bounded gain toward a target, limited gain
// slew, a 0.99 peak ceiling and a per-sample gain ramp.
//
//   LoudnessNormalizer norm(LoudnessNormalizer::microphone());
//   float level_dbfs = norm.process(samples, /*adapt=*/true);   // scales samples in place
//   norm.gain_db(); norm.estimate();
//
// Not thread-safe: one owner, or behind the owner's mutex.
#pragma once

#include <optional>
#include <span>

namespace halvet {

struct LoudnessParams {
    unsigned block = 480;
    float target_dbfs = -20.0f;
    float gate_dbfs = -45.0f;
    float min_gain = 0.5f;  // linear
    float max_gain = 4.0f;  // linear
    float down_db_per_s = 30.0f;
    float up_db_per_s = 3.0f;
    float smoothing_ms = 1000.0f;
    float sample_rate = 24000.0f;
};

class LoudnessNormalizer {
public:
    // The microphone preset.
    static LoudnessParams microphone();
    // The spoken-translation preset (every output lane and the recorded spoken translation).
    static LoudnessParams spoken_translation();

    explicit LoudnessNormalizer(const LoudnessParams& params);

    // Scales the samples in place; returns the RMS level of the whole slice before any gain, in dBFS
    // (-180 for an empty slice, which changes nothing).
    float process(std::span<float> samples, bool adapt);

    float gain_db() const { return m_gain_db; }
    std::optional<float> estimate() const { return m_estimate; }
    const LoudnessParams& params() const { return m_params; }

private:
    void process_block(std::span<float> block, bool adapt);

    LoudnessParams m_params;
    float m_min_db = 0.0f;
    float m_max_db = 0.0f;
    std::optional<float> m_estimate;
    float m_gain_db = 0.0f;
};

// RMS level in dBFS: 20*log10(max(sqrt(sum(x^2) / max(n, 1)), 1e-9)), summed in double precision.
float rms_dbfs(std::span<const float> samples);
float dbfs_from_sum_squares(double sum_squares, std::size_t n);

}  // namespace halvet
