#include "diarization/sidecar/voice_activity.h"

#include <algorithm>
#include <cmath>

namespace halvet::sidecar {

namespace {

constexpr double kFullScale = 32768.0;
constexpr double kQuietestDb = -120.0;
// The floor follows quieter frames at once; it rises slowly through silence and very slowly through speech, so a
// room that gets louder for good stops counting as speech after a while.
constexpr double kRiseInSilence = 0.05;
constexpr double kRiseInSpeech = 0.002;

double energy_db(std::span<const std::int16_t> frame) {
    double sum = 0.0;
    for (const std::int16_t sample : frame) {
        const double x = sample / kFullScale;
        sum += x * x;
    }
    const double mean = sum / static_cast<double>(std::max<std::size_t>(frame.size(), 1));
    return std::max(10.0 * std::log10(mean + 1e-12), kQuietestDb);
}

}  // namespace

VoiceActivityDetector::VoiceActivityDetector(std::uint32_t sample_rate)
    : m_frame_samples(std::max<std::size_t>(std::max<std::uint32_t>(sample_rate, 1) / kFramesPerSecond, 1)) {
    m_pending.reserve(m_frame_samples);
}

void VoiceActivityDetector::push(std::span<const std::int16_t> samples, std::vector<bool>& loud) {
    while (!samples.empty()) {
        const std::size_t take = std::min(samples.size(), m_frame_samples - m_pending.size());
        m_pending.insert(m_pending.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        samples = samples.subspan(take);
        if (m_pending.size() == m_frame_samples) {
            loud.push_back(on_frame(energy_db(m_pending)));
            m_pending.clear();
        }
    }
}

bool VoiceActivityDetector::on_frame(double energy) {
    if (m_first) {
        // A meeting's audio starts with the room, not with speech: the first frame gives the floor.
        m_floor_db = energy;
        m_first = false;
    }
    const bool loud = energy > m_floor_db + kMarginDb && energy > kMinSpeechDb;
    if (energy < m_floor_db) {
        m_floor_db = energy;
    } else {
        m_floor_db += (loud ? kRiseInSpeech : kRiseInSilence) * (energy - m_floor_db);
    }
    return loud;
}

}  // namespace halvet::sidecar
