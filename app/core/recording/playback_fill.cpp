/*
 * Produces the sound for the output stream: the server's callback asks a Filler for mono samples
 * and spreads them over the device's channels. The Filler holds the play state's lock for a whole
 * slice, mixes the routes from the shared position and writes the new position back. Normal speed
 * uses linear interpolation and other speeds go through the WSOLA stretcher. TrailingSilence
 * counts the quiet frames written last, for the thread that closes the stream.
 */
#include "app/core/recording/playback_fill.h"

#include "app/core/audio/output_devices.h"

#include <algorithm>
#include <cmath>

namespace halvet::playback {

namespace {

constexpr double kSpeedEpsilon = 1e-9;

struct OutputRender {
    platform::StreamFormat format;
    FillFn fill;
    std::shared_ptr<TrailingSilence> silence;
    // Shared, so copies of the callback use one buffer and the const call operator can still
    // resize it.
    std::shared_ptr<std::vector<float>> scratch = std::make_shared<std::vector<float>>();

    // The player's stream never pauses for silence: a paused player is rare and short, and play must sound at once.
    bool operator()(std::span<std::uint8_t> out) const {
        const std::size_t frames = audio_output::device_frames(out.size(), format.channels, format.format);
        scratch->resize(frames);
        fill(*scratch);
        audio_output::write_mono_to_device(*scratch, format.channels, format.format, out);
        if (silence) {
            silence->wrote(*scratch);
        }
        return true;
    }
};

}  // namespace

// m_step is the number of recorded samples per output frame: 24000 / 48000 = 0.5 on a 48 kHz
// device. A rate of 0 is raised to 1 to avoid dividing by zero. The total is read through m_audio
// because the parameter has already been moved from.
Filler::Filler(std::shared_ptr<const SessionAudio> audio, std::shared_ptr<SharedPlayState> state,
               std::uint32_t device_rate)
    : m_audio(std::move(audio)),
      m_state(std::move(state)),
      m_total(m_audio->total_samples()),
      m_step(kRecordRate / std::max(static_cast<double>(device_rate), 1.0)),
      m_stretch(std::make_shared<time_stretch::WsolaPlayback>()) {}

void Filler::operator()(std::span<float> out) {
    m_state->with([&](PlayState& state) {
        // Paused or empty playback is not waiting for the decoder, so `starved` is cleared.
        if (!state.playing || m_total == 0) {
            state.starved = false;
            std::fill(out.begin(), out.end(), 0.0f);
            return;
        }
        if (std::fabs(state.speed - 1.0) >= kSpeedEpsilon) {
            m_stretch->fill(*m_audio, state, out, m_step);
            return;
        }
        m_stretch->deactivate();
        fill_linear(state, out);
    });
}

void Filler::fill_linear(PlayState& state, std::span<float> out) {
    const std::uint64_t decoded = playable_end(*m_audio, state.position);
    const bool running = decoded < m_total;
    const MixReader reader(*m_audio, state.mode, state.tts_gain);
    const double total = static_cast<double>(m_total);
    const double advance = std::max(state.speed, 0.0) * m_step;
    double p = state.position;
    bool starved = false;
    for (float& sample : out) {
        // Converting a negative double to an unsigned integer is undefined, so such positions read
        // from sample 0.
        const std::uint64_t i = p > 0.0 ? static_cast<std::uint64_t>(p) : 0;
        // Pinning p to the total keeps the rest of the slice silent and lets the playback thread
        // recognise the end by position.
        if (i >= m_total) {
            sample = 0.0f;
            state.playing = false;
            p = total;
            continue;
        }
        // Interpolation needs sample i + 1 as well. With 1000 samples decoded, i = 998 still plays
        // and i = 999 waits; p stays put, so sound resumes where it stopped. Once all is decoded
        // the check is off and the last sample can play.
        if (running && i + 1 >= decoded) {
            sample = 0.0f;
            starved = true;
            continue;
        }
        // At p = 10.5, i is 10 and f is 0.5, so each route gives the midpoint of samples 10 and
        // 11.
        const auto f = static_cast<float>(p - static_cast<double>(i));
        const auto n = static_cast<std::int64_t>(i);
        std::array<float, kRouteCount> s{};
        for (std::size_t r = 0; r < kRouteCount; ++r) {
            const float a = reader.route_at(r, n);
            s[r] = a + (reader.route_at(r, n + 1) - a) * f;
        }
        sample = std::clamp(mix(state.mode, state.tts_gain, s[0], s[1], s[2], s[3]), -1.0f, 1.0f);
        p += advance;
    }
    // The last advance can overshoot the total. `playing` then stays true until the next slice
    // finds the position at the end.
    state.position = std::min(p, total);
    state.starved = starved;
}

// A slice of 0.2, 0, 0 stores 2; a following slice of 480 zeros raises that to 482.
void TrailingSilence::wrote(std::span<const float> mono) {
    const auto last_sound = std::find_if(mono.rbegin(), mono.rend(), [](float x) { return x != 0.0f; });
    const auto quiet = static_cast<std::uint64_t>(last_sound - mono.rbegin());
    if (last_sound != mono.rend()) {
        m_frames.store(quiet, std::memory_order_relaxed);
        return;
    }
    const std::uint64_t before = m_frames.load(std::memory_order_relaxed);
    // Saturates, so the initial maximum stays "never" through any number of silent slices. A
    // separate load and store is enough with a single writer.
    m_frames.store(before > UINT64_MAX - quiet ? UINT64_MAX : before + quiet, std::memory_order_relaxed);
}

FillFn make_fill_callback(std::shared_ptr<const SessionAudio> audio, std::shared_ptr<SharedPlayState> state,
                          std::uint32_t device_rate) {
    return Filler(std::move(audio), std::move(state), device_rate);
}

Result<platform::RenderFn> build_output_stream(platform::StreamFormat format, FillFn fill,
                                               std::shared_ptr<TrailingSilence> silence) {
    switch (format.format) {
        case platform::SampleFormat::F32:
        case platform::SampleFormat::S16:
        case platform::SampleFormat::U16:
            return platform::RenderFn(OutputRender{format, std::move(fill), std::move(silence)});
        default:
            return errf("unsupported output sample format: {}", platform::sample_format_name(format.format));
    }
}

}  // namespace halvet::playback
