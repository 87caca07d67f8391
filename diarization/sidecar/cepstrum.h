// Mel-frequency cepstra and pitch of a sample stream: 25 ms Hamming frames every 10 ms, a mel filter bank up to
// 7.6 kHz, the log of each band, then a DCT. The first coefficient (loudness) is left out, so a voice louder or
// softer keeps its cepstra. The pitch comes from the same spectrum: the frame's autocorrelation, corrected for the
// window, peaks at the period of a voiced sound between 60 and 400 Hz.
//
//   CepstrumExtractor cepstra(24000, 64);
//   cepstra.push(samples, [&](std::span<const float> frame, float log_pitch) { ... });
//   // 64 cepstra per 10 ms frame; log_pitch is the natural log of the pitch in Hz, NaN when the frame is unvoiced
//
// Not thread-safe: one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace halvet::sidecar {

class CepstrumExtractor {
public:
    static constexpr std::uint32_t kFrameMs = 25;
    static constexpr std::uint32_t kHopMs = 10;

    using Sink = std::function<void(std::span<const float> cepstra, float log_pitch)>;

    CepstrumExtractor(std::uint32_t sample_rate, std::size_t coefficients);
    ~CepstrumExtractor();
    CepstrumExtractor(const CepstrumExtractor&) = delete;
    CepstrumExtractor& operator=(const CepstrumExtractor&) = delete;

    void push(std::span<const std::int16_t> samples, const Sink& sink);

    std::size_t coefficients() const { return m_coefficients; }
    std::size_t hop_samples() const { return m_hop_samples; }

private:
    struct Fft;

    void on_frame(const Sink& sink);
    float log_pitch();

    std::uint32_t m_sample_rate;
    std::size_t m_coefficients;
    std::size_t m_frame_samples;
    std::size_t m_hop_samples;
    std::size_t m_fft_size;
    std::unique_ptr<Fft> m_fft;
    std::size_t m_shortest_period;
    std::size_t m_longest_period;
    std::vector<float> m_window_correlation;  // the window's own autocorrelation, 1 at lag 0
    std::vector<float> m_correlation;
    std::vector<float> m_window;
    // Triangular mel filters: per band, its first FFT bin and its weights.
    std::vector<std::size_t> m_band_first_bin;
    std::vector<std::vector<float>> m_band_weights;
    std::vector<float> m_dct;   // coefficients x bands
    std::vector<float> m_ring;  // the last frame's worth of pre-emphasised samples
    std::size_t m_filled = 0;
    std::size_t m_since_frame = 0;
    float m_previous_sample = 0.0f;
    std::vector<float> m_frame;
    std::vector<float> m_power;
    std::vector<float> m_log_bands;
    std::vector<float> m_out;
};

}  // namespace halvet::sidecar
