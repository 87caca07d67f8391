/*
 * Decodes the route tracks of a meeting into float buffers that players read while they fill.
 * SessionAudio::open sizes the buffers from the FLAC headers, decodes a track of unknown length on
 * the spot and hands the other readers to a DecodeJob. Each step() takes a chunk from
 * next_chunk(), runs decode_route() for the routes still being read and ends with finish_chunk().
 * The samples are plain memory, so the release stores made after them are what lets another thread
 * read them.
 */
#include "app/core/recording/session_audio.h"

#include "app/core/audio/audio_log.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace halvet {
namespace {

// How far decoded_end() looks: a player needs a few thousand samples, a chunk holds 122880.
constexpr std::size_t kMaxEndScanChunks = 64;

// The divisor that brings full-scale integers to -1..1: 16 bits give 2^15, so -32768 becomes -1.0.
// Zero bits divide by 1, and more than 32 count as 32, as decoded samples are 32-bit integers.
float scale_for(std::uint32_t bits) {
    if (bits == 0) {
        return 1.0f;
    }
    return std::ldexp(1.0f, static_cast<int>(std::min<std::uint32_t>(bits, 32)) - 1);
}

// Zero-filled; calloc leaves untouched pages to the kernel, so a long track costs nothing until decoded.
float* allocate_silence(std::uint64_t count) {
    // Null for an empty track as well, so a caller sets the size after a non-null buffer and
    // otherwise leaves it 0.
    if (count == 0 || count > kMaxTrackSamples) {
        return nullptr;
    }
    return static_cast<float*>(std::calloc(static_cast<std::size_t>(count), sizeof(float)));
}

// One sample of a decoded block: mono as is, several channels averaged.
float block_sample(std::span<const std::int32_t> block, std::size_t channels, std::uint32_t k, float scale) {
    if (channels == 1) {
        return static_cast<float>(block[k]) / scale;
    }
    // Summed in double, as float is exact for integers just up to 2^24. Stereo 1000 and 3000 at
    // scale 32768 give 2000 / 32768, about 0.061.
    double sum = 0.0;
    for (std::size_t c = 0; c < channels; ++c) {
        sum += block[k * channels + c];
    }
    return static_cast<float>(sum / static_cast<double>(channels) / scale);
}

// Writes one decoded block at `at`; positions past `size` are skipped.
std::uint64_t write_block(const FlacReader& reader, float* out, std::uint64_t at, std::uint64_t size, float scale) {
    const auto block = reader.block();
    const std::uint32_t frames = reader.block_frames();
    const std::size_t channels = frames == 0 ? 1 : block.size() / frames;
    for (std::uint32_t k = 0; k < frames && at + k < size; ++k) {
        out[at + k] = block_sample(block, channels, k, scale);
    }
    return frames;
}

}  // namespace

Result<std::pair<std::shared_ptr<SessionAudio>, DecodeJob>> SessionAudio::open(
    const std::array<std::filesystem::path, kRouteCount>& paths, bool want_peaks) {
    auto audio = std::make_shared<SessionAudio>();
    DecodeJob job;
    // A route that cannot be opened or allocated keeps size 0 and no reader, so the other routes
    // still play; open() fails when no route yields a sample.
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
                route.end = stated;
                route.reader = std::move(*reader);
            }
            continue;
        }
        // Unknown length: decoded now, in full, up to the cap.
        std::vector<float> samples;
        try {
            // The cap is tested before a block, so the last block may overshoot it and is trimmed
            // below. A decode error ends the loop as the end of the stream does, and the samples
            // before it are kept.
            while (samples.size() < kMaxTrackSamples && (*reader)->next() == FlacReader::Status::Block) {
                const std::size_t at = samples.size();
                samples.resize(at + (*reader)->block_frames());
                write_block(**reader, samples.data(), at, samples.size(), route.scale);
            }
        } catch (const std::bad_alloc&) {
            samples = {};  // out of memory: the track counts as undecodable
        }
        samples.resize(std::min<std::size_t>(samples.size(), kMaxTrackSamples));
        // Copied because Track releases its data with std::free, which must not get a vector's
        // memory. The route has no reader, so the job passes it by.
        track.data.reset(allocate_silence(samples.size()));
        if (track.data) {
            std::copy(samples.begin(), samples.end(), track.data.get());
            track.size = samples.size();
        }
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
    // Needs m_total_samples, which sets the number of chunk flags, and must run before the audio
    // is shared: decoded_end() reads the flag array's pointer and count without a lock.
    job.start(audio);
    return std::pair{std::move(audio), std::move(job)};
}

// Creates no chunk flags, so decoded_end() has the published frontier alone to go by. 1000 samples
// with `decoded` 5000 give a frontier of 1000 and a finished decode.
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

// Starts at the later of `sample` and the gapless frontier, then walks over final chunks. With the
// frontier at 122880, chunk 2 final and chunk 3 not, sample 250000 gives 3 * 122880 = 368640, and
// sample 400000 gives itself.
std::uint64_t SessionAudio::decoded_end(std::uint64_t sample) const {
    if (decode_done() || sample >= m_total_samples) {
        return m_total_samples;
    }
    std::uint64_t end = std::max(sample, decoded_samples());
    for (std::size_t scanned = 0; end < m_total_samples && scanned < kMaxEndScanChunks; ++scanned) {
        const std::uint64_t chunk = end / kDecodeChunkSamples;
        if (chunk >= m_chunk_count || !m_chunk_final[chunk].load(std::memory_order_acquire)) {
            break;
        }
        end = std::min((chunk + 1) * kDecodeChunkSamples, m_total_samples);
    }
    return std::min(end, m_total_samples);
}

std::optional<std::vector<float>> SessionAudio::peaks_snapshot() const {
    // The job adds to the envelope under the same lock, so a copy may be incomplete but is not
    // torn.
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

void DecodeJob::start(std::shared_ptr<SessionAudio> audio) {
    m_audio = std::move(audio);
    // Rounded up so that a short last chunk gets a flag too: 300000 samples make 3 chunks.
    const std::size_t chunks =
        static_cast<std::size_t>((m_audio->m_total_samples + kDecodeChunkSamples - 1) / kDecodeChunkSamples);
    m_audio->m_chunk_final = std::make_unique<std::atomic<bool>[]>(chunks);
    m_audio->m_chunk_count = chunks;
    m_final.assign(chunks, false);
    if (std::ranges::none_of(m_routes, [](const RouteDecode& route) { return route.reader != nullptr; })) {
        // Everything was decoded at open.
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            finish_chunk(chunk);
        }
    }
}

// Serves the wanted position first, then the earliest gap. A wanted sample 250000 starts at chunk
// 2 and runs to the end; chunks 0 and 1 follow through m_prefix_chunks. A position past the last
// chunk clamps to `count`, which leaves the prefix alone.
std::optional<std::size_t> DecodeJob::next_chunk() {
    const std::size_t count = m_final.size();
    const auto wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(m_audio->m_wanted.load(std::memory_order_relaxed) / kDecodeChunkSamples, count));
    // A new wanted chunk restarts the scan, also when it lies further back; otherwise
    // m_ahead_chunk goes on from where it stood.
    if (wanted != m_wanted_chunk) {
        m_wanted_chunk = wanted;
        m_ahead_chunk = wanted;
    }
    while (m_ahead_chunk < count && m_final[m_ahead_chunk]) {
        ++m_ahead_chunk;
    }
    if (m_ahead_chunk < count) {
        return m_ahead_chunk;
    }
    if (m_prefix_chunks < count) {
        return m_prefix_chunks;
    }
    return std::nullopt;
}

void DecodeJob::store_block(std::size_t index) {
    RouteDecode& route = m_routes[index];
    SessionAudio::Track& track = m_audio->m_tracks[index];
    const auto block = route.reader->block();
    const std::uint32_t frames = route.reader->block_frames();
    const std::size_t channels = frames == 0 ? 1 : block.size() / frames;
    const std::uint64_t begin = route.position;
    // Bounds the writes by the buffer, in case the stream holds more samples than its header
    // stated.
    const std::uint64_t end = std::min(begin + frames, track.size);
    // A block may run into the next chunk; a chunk already final is never written again, as players read it.
    for (std::uint64_t from = begin; from < end;) {
        // Cuts the block at chunk borders: 4096 frames from sample 120000 put 2880 into chunk 0
        // and 1216 into chunk 1.
        const std::uint64_t chunk = from / kDecodeChunkSamples;
        const std::uint64_t to = std::min(end, (chunk + 1) * kDecodeChunkSamples);
        if (!m_final[chunk]) {
            for (std::uint64_t at = from; at < to; ++at) {
                track.data[at] = block_sample(block, channels, static_cast<std::uint32_t>(at - begin), route.scale);
            }
            if (index <= 1 && m_audio->m_peaks) {
                std::lock_guard lock(m_audio->m_peaks_mutex);
                m_audio->m_peaks->add(from, std::span<const float>(track.data.get() + from, to - from));
            }
        }
        from = to;
    }
    // Counts the whole block, including parts that were not stored, because it must match where
    // the reader stands.
    route.position = begin + frames;
}

// Reuses the reader's current run where it can, as a gap or a step back costs a seek. If chunk 5
// was decoded first for a player, chunk 0 lies before run_start and needs a seek; chunk 1 then
// simply goes on.
void DecodeJob::decode_route(std::size_t index, std::uint64_t from, std::uint64_t to) {
    RouteDecode& route = m_routes[index];
    if (route.run_start <= from && route.position >= to) {
        return;  // written with the end of the chunk before
    }
    // A route that cannot seek may lag behind `from`: it decodes through the gap, store_block()
    // fills the unfinished chunks on the way, and their own turn then returns early.
    const bool goes_on = route.run_start <= from && (route.position >= from || !route.seekable);
    if (!goes_on) {
        if (auto sought = route.reader->seek(from); sought) {
            route.position = from;
        } else {
            // Decoding on from the start reaches every sample a straight decode reaches, only later.
            audio_log::warn("playback: route {} cannot seek, decoding it from the start: {}", index, sought.error());
            route.seekable = false;
            route.position = 0;
        }
        // The run starts anew here; with the old start it would claim that the samples jumped over
        // were written.
        route.run_start = route.position;
    }
    while (route.position < to) {
        const auto status = route.reader->next();
        if (status == FlacReader::Status::Block) {
            store_block(index);
            continue;
        }
        if (status == FlacReader::Status::Error) {
            audio_log::warn("playback: streaming FLAC decode failed for route {} after {} samples: {}", index,
                            route.position, route.reader->error());
        }
        // An early end leaves the rest of the track silent.
        route.end = std::min(route.end, route.position);
        return;
    }
}

// Call it after all routes have written their part, as the store below hands the chunk to players.
// The prefix moves over an unbroken run: with chunks 0 and 2 final it is 1, and finishing chunk 1
// makes it 3.
void DecodeJob::finish_chunk(std::size_t chunk) {
    m_final[chunk] = true;
    m_audio->m_chunk_final[chunk].store(true, std::memory_order_release);
    while (m_prefix_chunks < m_final.size() && m_final[m_prefix_chunks]) {
        ++m_prefix_chunks;
    }
    const std::uint64_t total = m_audio->m_total_samples;
    m_audio->m_decoded_samples.store(std::min(m_prefix_chunks * kDecodeChunkSamples, total), std::memory_order_release);
    if (m_prefix_chunks == m_final.size()) {
        m_audio->m_decode_done.store(true, std::memory_order_release);
    }
}

bool DecodeJob::step() {
    if (!m_audio || m_audio->cancelled()) {
        return false;
    }
    const std::optional<std::size_t> chunk = next_chunk();
    if (!chunk) {
        for (RouteDecode& route : m_routes) {
            route.reader.reset();
        }
        return false;
    }
    const std::uint64_t from = *chunk * kDecodeChunkSamples;
    for (std::size_t i = 0; i < kRouteCount; ++i) {
        RouteDecode& route = m_routes[i];
        // From route.end on, the zeros of the buffer already are the silence, so the chunk can
        // finish without this route.
        if (route.reader && from < route.end) {
            decode_route(i, from, std::min(from + kDecodeChunkSamples, route.end));
        }
    }
    finish_chunk(*chunk);
    return true;
}

void DecodeJob::run() && {
    while (step()) {
    }
}

}  // namespace halvet
