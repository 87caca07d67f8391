#include "app/core/audio/resample.h"

#include <cmath>

namespace halvet {

void LinearResampler::process(std::span<const float> input, std::vector<float>& out) {
    const std::size_t n = input.size();
    if (n == 0) {
        return;
    }
    const double end = static_cast<double>(n) - 1.0;
    while (m_pos < end) {
        float sample;
        if (m_pos < 0.0) {
            auto f = static_cast<float>(m_pos + 1.0);
            sample = m_last * (1.0f - f) + input[0] * f;
        } else {
            auto i = static_cast<std::size_t>(std::floor(m_pos));
            auto f = static_cast<float>(m_pos - static_cast<double>(i));
            sample = (1.0f - f) * input[i] + input[i + 1] * f;
        }
        out.push_back(sample);
        m_pos += m_step;
    }
    m_pos -= static_cast<double>(n);
    m_last = input[n - 1];
}

namespace audio_output {

void resample_linear(ResampleState& state, std::span<const float> input, double step, std::vector<float>& out) {
    const std::size_t n = input.size();
    if (n == 0) {
        return;
    }
    out.reserve(out.size() + static_cast<std::size_t>(std::floor(static_cast<double>(n) / step)) + 1);
    // b = [last] followed by the input.
    auto b = [&](std::size_t k) { return k == 0 ? state.last : input[k - 1]; };
    double pos = state.pos;
    auto i = static_cast<std::size_t>(std::floor(pos));
    while (i + 1 <= n) {
        float lo = b(i);
        float hi = b(i + 1);
        out.push_back(lo + (hi - lo) * static_cast<float>(pos - static_cast<double>(i)));
        pos += step;
        i = static_cast<std::size_t>(std::floor(pos));
    }
    // Rebase on the new carried sample (index n). Equal to the fractional part when step <= 1; for steps above 1
    // the fractional part alone would skip input samples at every buffer boundary.
    state.pos = pos - static_cast<double>(n);
    state.last = input[n - 1];
}

}  // namespace audio_output
}  // namespace halvet
