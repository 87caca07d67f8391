#include "app/core/recording/session_audio.h"

#include "app/core/audio/audio_log.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace halvet {
namespace {

constexpr std::uint64_t kSliceSamples = 120000;

float scale_for(std::uint32_t bits) {
    if (bits == 0) {
        return 1.0f;
    }
    return std::ldexp(1.0f, static_cast<int>(std::min<std::uint32_t>(bits, 32)) - 1);
}

// Zero-filled; calloc leaves untouched pages to the kernel, so a long track costs nothing until decoded.
float* allocate_silence(std::uint64_t count) {
    if (count == 0 || count > kMaxTrackSamples) {
        return nullptr;
    }
    return static_cast<float*>(std::calloc(static_cast<std::size_t>(count), sizeof(float)));
}

// Writes one decoded block at `at`: mono as is, several channels averaged; positions past `size` are skipped.
std::uint64_t write_block(const FlacReader& reader, float* out, std::uint64_t at, std::uint64_t size, float scale) {
    const auto block = reader.block();
    const std::uint32_t frames = reader.block_frames();
    const std::size_t channels = frames == 0 ? 1 : block.size() / frames;
    for (std::uint32_t k = 0; k < frames && at + k < size; ++k) {
        if (channels == 1) {
            out[at + k] = static_cast<float>(block[k]) / scale;
        } else {
            double sum = 0.0;
            for (std::size_t c = 0; c < channels; ++c) {
                sum += block[k * channels + c];
            }
            out[at + k] = static_cast<float>(sum / static_cast<double>(channels) / scale);
        }
    }
    return frames;
}

}  // namespace

Result<std::pair<std::shared_ptr<SessionAudio>, DecodeJob>> SessionAudio::open(
    const std::array<std::filesystem::path, kRouteCount>& paths, bool want_peaks) {
    auto audio = std::make_shared<SessionAudio>();
    DecodeJob job;
    for (std::size_t i = 0; i < kRouteCount; ++i) {
        auto reader = FlacReader::open(paths[i]);
        if (!reader) {
            continue;
        }
        Track& track = audio->m_tracks[i];
        DecodeJob::RouteDecode& route = job.m_routes[i];
        route.channels = std::max<std::uint32_t>((*reader)->channels(), 1);
        route.scale = scale_for((*reader)->bits_per_sample());
        const std::uint64_t stated = (*reader)->total_samples();
        if (stated > 0) {
            // A header beyond 24 hours, or memory that cannot be had, leaves the track undecodable.
            track.data.reset(allocate_silence(stated));
            if (track.data) {
                track.size = stated;
                route.reader = std::move(*reader);
            }
            continue;
        }
        // Unknown length: decoded now, in full, up to the cap.
        std::vector<float> samples;
        try {
            while (samples.size() < kMaxTrackSamples && (*reader)->next() == FlacReader::Status::Block) {
                const std::size_t at = samples.size();
                samples.resize(at + (*reader)->block_frames());
                write_block(**reader, samples.data(), at, samples.size(), route.scale);
            }
        } catch (const std::bad_alloc&) {
            samples = {};  // out of memory: the track counts as undecodable
        }
        samples.resize(std::min<std::size_t>(samples.size(), kMaxTrackSamples));
        track.data.reset(allocate_silence(samples.size()));
        if (track.data) {
            std::copy(samples.begin(), samples.end(), track.data.get());
            track.size = samples.size();
        }
        route.decoded = track.size;
    }
    std::uint64_t longest = 0;
    for (const Track& track : audio->m_tracks) {
        longest = std::max(longest, track.size);
    }
    if (longest == 0) {
        return err("no decodable audio in any of the four route FLACs");
    }
    audio->m_total_samples = longest;
    audio->m_has_source = audio->m_tracks[0].size > 0 || audio->m_tracks[1].size > 0;
    audio->m_has_tts = audio->m_tracks[2].size > 0 || audio->m_tracks[3].size > 0;
    const std::uint64_t source_len = std::max(audio->m_tracks[0].size, audio->m_tracks[1].size);
    if (want_peaks && source_len > 0) {
        audio->m_peaks.emplace(source_len);
    }
    job.m_audio = audio;
    job.publish();
    return std::pair{std::move(audio), std::move(job)};
}

std::shared_ptr<SessionAudio> SessionAudio::from_samples(std::array<std::vector<float>, kRouteCount> tracks,
                                                         std::optional<std::uint64_t> decoded) {
    auto audio = std::make_shared<SessionAudio>();
    for (std::size_t i = 0; i < kRouteCount; ++i) {
        Track& track = audio->m_tracks[i];
        track.data.reset(allocate_silence(tracks[i].size()));
        if (track.data) {
            std::copy(tracks[i].begin(), tracks[i].end(), track.data.get());
            track.size = tracks[i].size();
        }
        audio->m_total_samples = std::max(audio->m_total_samples, track.size);
    }
    audio->m_has_source = audio->m_tracks[0].size > 0 || audio->m_tracks[1].size > 0;
    audio->m_has_tts = audio->m_tracks[2].size > 0 || audio->m_tracks[3].size > 0;
    const std::uint64_t frontier = std::min(decoded.value_or(audio->m_total_samples), audio->m_total_samples);
    audio->publish_decoded(frontier, frontier >= audio->m_total_samples);
    return audio;
}

void SessionAudio::publish_decoded(std::uint64_t decoded, bool done) {
    m_decoded_samples.store(decoded, std::memory_order_release);
    m_decode_done.store(done, std::memory_order_release);
}

std::optional<std::vector<float>> SessionAudio::peaks_snapshot() const {
    std::lock_guard lock(m_peaks_mutex);
    if (!m_peaks) {
        return std::nullopt;
    }
    return m_peaks->values();
}

std::uint64_t SessionAudio::accounted_bytes() const {
    std::uint64_t samples = 0;
    for (const Track& track : m_tracks) {
        samples += track.size;
    }
    return samples * 4;
}

void DecodeJob::publish() {
    std::uint64_t frontier = m_audio->m_total_samples;
    for (std::size_t i = 0; i < kRouteCount; ++i) {
        if (m_routes[i].reader) {
            frontier = std::min(frontier, m_routes[i].decoded);
        }
    }
    m_audio->m_decoded_samples.store(frontier, std::memory_order_release);
    if (frontier >= m_audio->m_total_samples) {
        m_audio->m_decode_done.store(true, std::memory_order_release);
    }
}

void DecodeJob::decode_slice(std::size_t index) {
    RouteDecode& route = m_routes[index];
    SessionAudio::Track& track = m_audio->m_tracks[index];
    const std::uint64_t start = route.decoded;
    const std::uint64_t limit = std::min(track.size, start + kSliceSamples);
    while (route.decoded < limit) {
        const auto status = route.reader->next();
        if (status == FlacReader::Status::Block) {
            route.decoded += write_block(*route.reader, track.data.get(), route.decoded, track.size, route.scale);
            continue;
        }
        if (status == FlacReader::Status::Error) {
            audio_log::warn("playback: streaming FLAC decode failed for route {} after {} samples: {}", index,
                            route.decoded, route.reader->error());
        }
        // An early end leaves the rest of the track silent.
        route.decoded = track.size;
    }
    if (route.decoded >= track.size) {
        route.reader.reset();
    }
    if (index <= 1 && m_audio->m_peaks) {
        const std::uint64_t end = std::min(track.size, route.decoded);
        if (end > start) {
            std::lock_guard lock(m_audio->m_peaks_mutex);
            m_audio->m_peaks->add(start, std::span<const float>(track.data.get() + start, end - start));
        }
    }
}

void DecodeJob::run() && {
    if (!m_audio) {
        return;
    }
    while (!m_audio->cancelled()) {
        bool any = false;
        for (std::size_t i = 0; i < kRouteCount; ++i) {
            if (!m_routes[i].reader) {
                continue;
            }
            any = true;
            decode_slice(i);
            publish();
            if (m_audio->cancelled()) {
                return;
            }
        }
        if (!any) {
            m_audio->m_decoded_samples.store(m_audio->m_total_samples, std::memory_order_release);
            m_audio->m_decode_done.store(true, std::memory_order_release);
            return;
        }
    }
}

}  // namespace halvet
