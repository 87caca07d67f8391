/*
 * Cuts a 16-bit sample stream into overlapping windowed frames and hands the sink the cepstra and
 * the pitch of each. The constructor builds the tables: window, mel filters, DCT rows and the
 * window's autocorrelation. After that, push fills a ring and calls on_frame whenever a frame is
 * due. on_frame computes the power spectrum once, for both the band energies and log_pitch. The
 * ring, the counters and the previous sample carry over between pushes, so the stream may be split
 * at any point.
 */
#include "diarization/sidecar/cepstrum.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <kiss_fftr.h>

namespace halvet::sidecar {

namespace {

// Also caps the cepstra at 79: an 80-point DCT has 80 rows and row 0 is not used.
constexpr std::size_t kBands = 80;
constexpr double kLowHz = 60.0;
constexpr double kHighHz = 7600.0;
constexpr float kPreEmphasis = 0.97f;
// Keeps the log finite in digital silence, far below the quietest room.
constexpr float kPowerFloor = 1e-10f;
constexpr double kHighestPitchHz = 400.0;
constexpr double kLowestPitchHz = 60.0;
// A frame is voiced when its corrected autocorrelation at the period reaches this.
constexpr float kVoicedCorrelation = 0.5f;
// The share of the best correlation a shorter lag must reach to replace it: with a best of 0.9, at
// least 0.765.
constexpr float kShorterPeriodShare = 0.85f;

double hz_to_mel(double hz) {
    return 2595.0 * std::log10(1.0 + hz / 700.0);
}

double mel_to_hz(double mel) {
    return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
}

}  // namespace

// Owns one transform plan for each direction and the spectrum buffer they share. A real transform
// of n samples has n / 2 + 1 distinct bins, hence the buffer's size.
struct CepstrumExtractor::Fft {
    kiss_fftr_cfg config = nullptr;
    kiss_fftr_cfg inverse = nullptr;
    std::vector<kiss_fft_cpx> spectrum;

    explicit Fft(std::size_t size)
        : config(kiss_fftr_alloc(static_cast<int>(size), 0, nullptr, nullptr)),
          inverse(kiss_fftr_alloc(static_cast<int>(size), 1, nullptr, nullptr)),
          spectrum(size / 2 + 1) {}
    ~Fft() {
        kiss_fftr_free(config);
        kiss_fftr_free(inverse);
    }
    // The destructor frees both plans, so a copy would free them twice.
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;
};

CepstrumExtractor::CepstrumExtractor(std::uint32_t sample_rate, std::size_t coefficients)
    : m_sample_rate(sample_rate),
      m_coefficients(std::min(coefficients, kBands - 1)),
      m_frame_samples(std::max<std::size_t>(sample_rate * kFrameMs / 1000, 2)),
      m_hop_samples(std::max<std::size_t>(sample_rate * kHopMs / 1000, 1)) {
    // Long periods up to 60 Hz, and a transform long enough that the autocorrelation at such a lag does not wrap.
    m_shortest_period = std::max<std::size_t>(static_cast<std::size_t>(sample_rate / kHighestPitchHz), 2);
    // At 24000 Hz a frame has 600 samples and the lags run from 60 to 400. The cap at two thirds
    // of the frame leaves at least a third of it overlapping at the longest lag.
    m_longest_period = std::min(static_cast<std::size_t>(sample_rate / kLowestPitchHz), m_frame_samples * 2 / 3);
    // Doubling from 2 keeps the size even, as the real transform requires. At 24000 Hz the need is
    // 600 + 400 + 1 = 1001, which gives 1024.
    m_fft_size = 2;
    while (m_fft_size < m_frame_samples + m_longest_period + 1) {
        m_fft_size *= 2;
    }
    m_fft = std::make_unique<Fft>(m_fft_size);
    m_window.resize(m_frame_samples);
    for (std::size_t i = 0; i < m_frame_samples; ++i) {
        m_window[i] = static_cast<float>(
            0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (m_frame_samples - 1)));
    }

    // Band edges evenly spaced in mel between the low limit and the lower of 7.6 kHz and Nyquist.
    const double nyquist = sample_rate / 2.0;
    const double low_mel = hz_to_mel(kLowHz);
    // The top edge stops at 95% of Nyquist when that is lower: 3800 Hz at a rate of 8000, but 7600
    // Hz at 24000.
    const double high_mel = hz_to_mel(std::min(kHighHz, nyquist * 0.95));
    const double bin_hz = static_cast<double>(sample_rate) / static_cast<double>(m_fft_size);
    const std::size_t bins = m_fft_size / 2 + 1;
    m_band_first_bin.resize(kBands);
    m_band_weights.resize(kBands);
    for (std::size_t band = 0; band < kBands; ++band) {
        // 80 bands need 82 edges. Each band spans three of them, so neighbouring triangles overlap
        // by half.
        auto edge = [&](std::size_t k) { return mel_to_hz(low_mel + (high_mel - low_mel) * k / (kBands + 1)); };
        const double left = edge(band);
        const double centre = edge(band + 1);
        const double right = edge(band + 2);
        std::size_t first = bins;
        std::vector<float> weights;
        for (std::size_t bin = 0; bin < bins; ++bin) {
            const double hz = bin * bin_hz;
            double w = 0.0;
            if (hz > left && hz < centre) {
                w = (hz - left) / (centre - left);
            } else if (hz >= centre && hz < right) {
                w = (right - hz) / (right - centre);
            }
            if (w > 0.0) {
                // Bins rise, so the first one with weight fixes the start and later ones extend
                // the list without moving it.
                first = std::min(first, bin);
                weights.resize(bin - first + 1, 0.0f);
                weights[bin - first] = static_cast<float>(w);
            }
        }
        // Narrow low bands can fall between bins: take the nearest bin then.
        if (weights.empty()) {
            first = std::min(bins - 1, static_cast<std::size_t>(std::lround(centre / bin_hz)));
            weights = {1.0f};
        }
        m_band_first_bin[band] = first;
        m_band_weights[band] = std::move(weights);
    }

    // DCT-II rows 1..coefficients (row 0, the overall level, is left out), orthonormal scaling.
    m_dct.resize(m_coefficients * kBands);
    for (std::size_t c = 0; c < m_coefficients; ++c) {
        for (std::size_t band = 0; band < kBands; ++band) {
            m_dct[c * kBands + band] = static_cast<float>(std::sqrt(2.0 / kBands) *
                                                          std::cos(std::numbers::pi * (c + 1) * (band + 0.5) / kBands));
        }
    }
    // The window's autocorrelation, to undo the taper that shrinks the frame's own at long lags.
    m_window_correlation.assign(m_longest_period + 2, 0.0f);
    double window_energy = 0.0;
    for (std::size_t i = 0; i < m_frame_samples; ++i) {
        window_energy += static_cast<double>(m_window[i]) * m_window[i];
    }
    for (std::size_t lag = 0; lag < m_window_correlation.size(); ++lag) {
        double sum = 0.0;
        for (std::size_t i = 0; i + lag < m_frame_samples; ++i) {
            sum += static_cast<double>(m_window[i]) * m_window[i + lag];
        }
        m_window_correlation[lag] = static_cast<float>(sum / window_energy);
    }
    m_correlation.assign(m_fft_size, 0.0f);
    m_ring.assign(m_frame_samples, 0.0f);
    // Longer than a frame: on_frame writes the first m_frame_samples values, and the rest stay
    // zero as the padding that keeps the autocorrelation from wrapping.
    m_frame.assign(m_fft_size, 0.0f);
    m_power.assign(bins, 0.0f);
    m_log_bands.assign(kBands, 0.0f);
    m_out.assign(m_coefficients, 0.0f);
}

CepstrumExtractor::~CepstrumExtractor() = default;

void CepstrumExtractor::push(std::span<const std::int16_t> samples, const Sink& sink) {
    for (const std::int16_t raw : samples) {
        const float x = raw / 32768.0f;
        // Pre-emphasis lifts the high frequencies: a constant level shrinks to 3% of itself. The
        // very first sample is taken against a previous value of zero.
        m_ring[m_filled % m_frame_samples] = x - kPreEmphasis * m_previous_sample;
        m_previous_sample = x;
        ++m_filled;
        // Frame t covers samples [t * hop, t * hop + frame).
        if (m_filled == m_frame_samples || (m_filled > m_frame_samples && ++m_since_frame == m_hop_samples)) {
            m_since_frame = 0;
            on_frame(sink);
        }
    }
}

void CepstrumExtractor::on_frame(const Sink& sink) {
    // The ring's oldest sample sits at the write position.
    const std::size_t oldest = m_filled % m_frame_samples;
    for (std::size_t i = 0; i < m_frame_samples; ++i) {
        m_frame[i] = m_ring[(oldest + i) % m_frame_samples] * m_window[i];
    }
    kiss_fftr(m_fft->config, m_frame.data(), m_fft->spectrum.data());
    for (std::size_t bin = 0; bin < m_power.size(); ++bin) {
        const kiss_fft_cpx& v = m_fft->spectrum[bin];
        m_power[bin] = v.r * v.r + v.i * v.i;
    }
    // Must follow the loop above, since it reads m_power. It overwrites the spectrum buffer, which
    // the bands below do not need.
    const float pitch = log_pitch();
    for (std::size_t band = 0; band < kBands; ++band) {
        float energy = 0.0f;
        const auto& weights = m_band_weights[band];
        const std::size_t first = m_band_first_bin[band];
        for (std::size_t k = 0; k < weights.size(); ++k) {
            energy += weights[k] * m_power[first + k];
        }
        m_log_bands[band] = std::log(energy + kPowerFloor);
    }
    for (std::size_t c = 0; c < m_coefficients; ++c) {
        const float* row = &m_dct[c * kBands];
        float sum = 0.0f;
        for (std::size_t band = 0; band < kBands; ++band) {
            sum += row[band] * m_log_bands[band];
        }
        m_out[c] = sum;
    }
    // The span points into m_out, which the next frame overwrites: a sink that keeps the cepstra
    // must copy them.
    sink(m_out, pitch);
}

// Searches the allowed periods for the strongest corrected correlation, tries a third and a half
// of that lag, then refines the winner between samples. Returns the natural log of the pitch in
// Hz, or NaN for silence and unvoiced frames.
float CepstrumExtractor::log_pitch() {
    // The inverse transform of the power spectrum is the frame's autocorrelation.
    for (std::size_t bin = 0; bin < m_power.size(); ++bin) {
        m_fft->spectrum[bin] = {m_power[bin], 0.0f};
    }
    kiss_fftri(m_fft->inverse, m_fft->spectrum.data(), m_correlation.data());
    const float energy = m_correlation[0];
    // Digital silence ends here, before the division by energy. The negated test catches NaN as
    // well.
    if (!(energy > 0.0f)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // Dividing by lag 0 also cancels the scale, as the inverse transform is not normalised.
    auto corrected = [&](std::size_t lag) { return m_correlation[lag] / energy / m_window_correlation[lag]; };
    std::size_t best = 0;
    float best_value = kVoicedCorrelation;
    for (std::size_t lag = m_shortest_period; lag <= m_longest_period; ++lag) {
        const float value = corrected(lag);
        // The strict comparison keeps the shorter lag on a tie. best stays 0 when no lag exceeds
        // the voicing limit, and 0 is never a valid lag because the shortest is at least 2.
        if (value > best_value) {
            best_value = value;
            best = lag;
        }
    }
    if (best == 0) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // A voiced frame correlates almost as well at two and three periods: prefer the shortest lag that does.
    for (const std::size_t divisor : {3u, 2u}) {
        // Rounded to the nearest lag: a best of 360 gives 120 for divisor 3 and 180 for divisor 2.
        // The third comes first, being the shorter period, and the first match ends the search.
        const std::size_t centre = (best + divisor / 2) / divisor;
        if (centre < m_shortest_period) {
            continue;
        }
        std::size_t peak = centre;
        // The true peak may lie two samples either side of the rounded lag. centre is at least
        // m_shortest_period, hence at least 2, so the unsigned subtraction cannot wrap.
        for (std::size_t lag = std::max(m_shortest_period, centre - 2); lag <= std::min(centre + 2, best - 1); ++lag) {
            if (corrected(lag) > corrected(peak)) {
                peak = lag;
            }
        }
        if (corrected(peak) >= kShorterPeriodShare * best_value) {
            best = peak;
            best_value = corrected(peak);
            break;
        }
    }
    // A parabola through the peak and its neighbours places the period between samples.
    double period = static_cast<double>(best);
    // At the ends of the range a neighbour would lie outside the searched lags, so the
    // whole-sample period stands.
    if (best > m_shortest_period && best < m_longest_period) {
        const double left = corrected(best - 1);
        const double right = corrected(best + 1);
        const double curvature = left - 2.0 * best_value + right;
        // Negative curvature means a real maximum. With 0.6, 0.8 and 0.7 the curvature is -0.3 and
        // the period moves by +0.17, towards the higher neighbour.
        if (curvature < 0.0) {
            period += 0.5 * (left - right) / curvature;
        }
    }
    return static_cast<float>(std::log(m_sample_rate / period));
}

}  // namespace halvet::sidecar
