/*
 * Plays a meeting's mix faster or slower while keeping its pitch. Wsola::next() works hop by hop:
 * it moves a nominal source position by rate * kHop, lets search() shift the frame to where it
 * best continues the last one, and cross-fades the two through m_tail. WsolaPlayback::fill() pulls
 * these samples, interpolates them by `step` into the output and writes position and state back to
 * the PlayState. Both keep state between calls, so a jump in position needs a reset().
 */
#include "app/core/recording/wsola.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvet::time_stretch {

namespace {

constexpr float kCorrelationFloor = 1e-6f;
constexpr double kMinRate = 0.01;
constexpr double kSpeedEpsilon = 1e-9;
constexpr double kSeekThreshold = 2.0;

std::int64_t round_index(double x) {
    return static_cast<std::int64_t>(std::round(x));
}

}  // namespace

Wsola::Wsola() {
    // Periodic (over 512, not 511): the two halves of overlapping frames add up to exactly 1.
    constexpr float two_pi = 6.28318530717958647692f;
    constexpr float inv = 1.0f / static_cast<float>(kWindow);
    for (std::size_t i = 0; i < kWindow; ++i) {
        m_window[i] = 0.5f - 0.5f * std::cos((static_cast<float>(i) * two_pi) * inv);
    }
}

// Setting m_out_pos to kHop marks the hop buffer as used up, so next() builds a frame at once.
// With the tail zeroed, that hop rises from silence.
void Wsola::reset(double position) {
    m_src_pos = std::max(position, 0.0);
    m_nominal = m_src_pos;
    m_tail.fill(0.0f);
    m_out_pos = kHop;
    m_primed = false;
}

void Wsola::set_rate(double rate) {
    // A rate of 0 would hold the target in place, and playback would not reach the end.
    m_rate = std::max(rate, kMinRate);
}

// Scores each offset by how well the audio there matches m_continuation. Dividing by the root of
// the candidate's energy keeps loud passages from winning by level alone; the continuation's
// energy is the same for every offset and is left out.
std::int64_t Wsola::search() const {
    std::int64_t best = 0;
    float best_score = -std::numeric_limits<float>::infinity();
    float natural_score = best_score;
    for (std::int64_t d = -kSearch; d <= kSearch; ++d) {
        const float* c = m_span.data() + (d + kSearch);
        float dot = 0.0f;
        float energy = 0.0f;
        for (std::size_t i = 0; i < kHop; ++i) {
            dot += c[i] * m_continuation[i];
            energy += c[i] * c[i];
        }
        const float score = dot / (std::sqrt(energy) + kCorrelationFloor);
        if (d == 0) {
            natural_score = score;
        }
        if (score > best_score) {
            best_score = score;
            best = d;
        }
    }
    // Over silence (or a constant) every offset scores alike; the lowest would shorten every hop by 200 samples and
    // play a quiet stretch slower than 1x, so an offset that does no better than the natural start keeps it.
    return natural_score >= best_score ? 0 : best;
}

// Starved and End return before any state changes, so the call can be repeated once more audio is
// final.
Next Wsola::next(const playback::MixReader& reader, std::uint64_t limit, bool complete, std::uint64_t total) {
    if (m_out_pos < kHop) {
        return {Outcome::Sample, m_out[m_out_pos++]};
    }
    std::int64_t start = 0;
    std::int64_t span_base = 0;
    // At rate 1.5 and a hop of 256, the target moves 384 source samples for 256 samples put out.
    if (m_primed) {
        // Centred on the nominal time line, not on the previous frame's chosen start: chosen offsets do not add up.
        const double target = m_nominal + m_rate * static_cast<double>(kHop);
        if (target >= static_cast<double>(total)) {
            return {Outcome::End, 0.0f};
        }
        if (!complete && static_cast<std::uint64_t>(target) + kLookAhead > limit) {
            return {Outcome::Starved, 0.0f};
        }
        const std::int64_t t = round_index(target);
        const std::int64_t r = round_index(m_src_pos);
        // Every sample the search and the overlap-add read, mixed once.
        span_base = t - kSearch;
        reader.fill(span_base, m_span);
        // What followed the last frame's first half in the source. m_tail holds the same stretch
        // windowed, so a frame resembling it cross-fades smoothly.
        reader.fill(r + static_cast<std::int64_t>(kHop), m_continuation);
        start = t + search();
        m_nominal = target;
    } else {
        if (!complete && static_cast<std::uint64_t>(std::max(m_src_pos, 0.0)) + kLookAhead > limit) {
            return {Outcome::Starved, 0.0f};
        }
        start = round_index(m_src_pos);
        span_base = start;
        reader.fill(span_base, std::span<float>(m_span).first(kWindow));
    }
    const float* frame = m_span.data() + (start - span_base);
    // The falling half of the last frame plus the rising half of this one.
    for (std::size_t j = 0; j < kHop; ++j) {
        m_out[j] = m_tail[j] + m_window[j] * frame[j];
    }
    for (std::size_t k = 0; k < kHop; ++k) {
        m_tail[k] = m_window[kHop + k] * frame[kHop + k];
    }
    // Keeps the start really used, since the next continuation is read from it.
    m_src_pos = static_cast<double>(std::max<std::int64_t>(start, 0));
    m_primed = true;
    m_out_pos = 1;
    return {Outcome::Sample, m_out[0]};
}

void WsolaPlayback::fill(const SessionAudio& audio, PlayState& state, std::span<float> out, double step) {
    const std::uint64_t total = audio.total_samples();
    const std::uint64_t decoded = playback::playable_end(audio, state.position);
    const bool complete = decoded >= total;
    // The index of the last playable sample; the zero case avoids unsigned wrap-around.
    const std::uint64_t limit = decoded == 0 ? 0 : decoded - 1;

    // Each call leaves src_pos() in state.position, capped at the total, so a larger difference
    // means the position was moved elsewhere.
    if (!m_active || std::fabs(state.position - m_wsola.src_pos()) > kSeekThreshold) {
        m_wsola.reset(state.position);
        m_primed = false;
    }
    m_active = true;
    if (std::fabs(m_last_speed - state.speed) > kSpeedEpsilon) {
        m_wsola.set_rate(state.speed);
        m_last_speed = state.speed;
    }
    const playback::MixReader reader(audio, state.mode, state.tts_gain);
    auto pull = [&] { return m_wsola.next(reader, limit, complete, total); };

    bool starved = false;
    bool ended = false;
    if (!m_primed) {
        const Next first = pull();
        if (first.outcome == Outcome::Sample) {
            m_cur = first.sample;
            const Next second = pull();
            m_next = second.outcome == Outcome::Sample ? second.sample : m_cur;
            m_frac = 0.0;
            m_primed = second.outcome != Outcome::Starved;
            starved = second.outcome == Outcome::Starved;
        } else if (first.outcome == Outcome::End) {
            ended = true;
        } else {
            starved = true;
        }
    }
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (starved) {
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(k), out.end(), 0.0f);
            break;
        }
        if (ended || !m_primed) {
            out[k] = 0.0f;
            continue;
        }
        // With step 0.5, m_cur 0.2 and m_next 0.4 give 0.2, then 0.3, and then the pair moves on
        // by one sample.
        out[k] = std::clamp(m_cur + (m_next - m_cur) * static_cast<float>(m_frac), -1.0f, 1.0f);
        m_frac += step;
        while (m_frac >= 1.0) {
            m_frac -= 1.0;
            m_cur = m_next;
            const Next next = pull();
            if (next.outcome == Outcome::Sample) {
                m_next = next.sample;
            } else if (next.outcome == Outcome::End) {
                ended = true;
                break;
            } else {
                starved = true;
                break;
            }
        }
    }
    // At the end the position is the total, as at 1x: play then starts over, and the view shows the whole length.
    if (ended) {
        state.playing = false;
    }
    // Until the end this is the start of the latest frame, so it advances once per hop, not per
    // sample.
    state.position = ended ? static_cast<double>(total) : std::min(m_wsola.src_pos(), static_cast<double>(total));
    state.starved = starved;
}

}  // namespace halvet::time_stretch
