// Whether a second voice sounds under the first, frame by frame: the main period of the sound is cancelled (each
// sample less its echo one period back), and what remains is searched for a period of its own. One voice leaves
// little but noise and the traces of its own period; two voices of different pitch leave the second voice, which
// repeats at its period. Lags near the main period, its multiples and its simple fractions are not searched: a
// voice that changes over the frame leaves a remainder that still repeats there.
//
//   SecondVoiceDetector detector(24000);
//   std::vector<float> out;
//   detector.push(samples, out);   // one value in [0, 1] per 10 ms frame of the cepstrum grid, 0 when unvoiced
//
// Not thread-safe: one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halvet::sidecar {

// A remainder that repeats at least this well holds a second voice.
inline constexpr float kSecondVoicePeriodicity = 0.55f;

struct PeriodSearch {
    std::size_t segment = 0;  // samples compared at each lag
    std::size_t shortest = 0;
    std::size_t longest = 0;
};

// How well the last `search.segment` samples of `history` repeat at the best lag in [shortest, longest], as a
// normalised correlation, and that lag; lags near the multiples and simple fractions of `avoid` are skipped when it
// is not 0. `history` holds at least segment + longest samples.
struct Periodicity {
    float value = 0.0f;
    std::size_t lag = 0;
};
Periodicity best_periodicity(std::span<const float> history, const PeriodSearch& search, std::size_t avoid = 0);

// The second voice's periodicity in the last `search.segment` samples of `history` (at least segment + 2 * longest
// samples): 0 when the sound has no main period of at least 0.5.
float second_voice_periodicity(std::span<const float> history, const PeriodSearch& search);

class SecondVoiceDetector {
public:
    explicit SecondVoiceDetector(std::uint32_t sample_rate);

    void push(std::span<const std::int16_t> samples, std::vector<float>& out);

private:
    PeriodSearch m_search;
    std::size_t m_frame_samples;
    std::size_t m_hop_samples;
    std::uint32_t m_decimation;  // input samples averaged into one searched
    std::vector<float> m_ring;
    std::vector<float> m_history;
    float m_sum = 0.0f;
    std::uint32_t m_summed = 0;
    std::size_t m_kept = 0;  // searched samples so far
    std::size_t m_filled = 0;
    std::size_t m_since_frame = 0;
};

}  // namespace halvet::sidecar
