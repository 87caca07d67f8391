// Streaming linear-interpolation resamplers; both keep their position across buffers so consecutive buffers
// resample as one continuous signal.
//
//   LinearResampler capture(48000.0 / 24000.0);          // input rate / output rate
//   capture.process(input, out);                          // appends to out
//
//   ResampleState lane;                                   // output lanes: 24 kHz speech -> device rate
//   audio_output::resample_linear(lane, input, 24000.0 / 48000.0, out);
//
// Not thread-safe: one owner, or behind the owner's mutex.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace halvet {

// Capture-side resampler: `pos` is relative to the start of the next input buffer and may be negative
// (between the previous buffer's last sample and the next buffer's first).
class LinearResampler {
public:
    explicit LinearResampler(double step) : m_step(step) {}

    // Appends the resampled samples; an empty input does nothing.
    void process(std::span<const float> input, std::vector<float>& out);

    double step() const { return m_step; }
    double pos() const { return m_pos; }
    float last() const { return m_last; }

private:
    double m_step;
    double m_pos = 0.0;
    float m_last = 0.0f;
};

// Lane-side resampler state: position 0 is the carried `last` sample, k the k-th sample of the new input.
struct ResampleState {
    double pos = 0.0;
    std::uint64_t pushes = 0;  // kept for the owner; the resampler does not use it
    float last = 0.0f;
};

namespace audio_output {

// Appends floor(n / step) + 1 samples at most to out; an empty input appends nothing and leaves the state as it was.
void resample_linear(ResampleState& state, std::span<const float> input, double step, std::vector<float>& out);

}  // namespace audio_output
}  // namespace halvet
