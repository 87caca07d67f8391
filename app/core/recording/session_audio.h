// A saved meeting's four tracks decoded to floats, filled progressively: open() reads the headers and allocates
// silent buffers of the final length; the DecodeJob then fills them chunk by chunk (122880 samples of every route),
// publishing each finished chunk, so playback may start after the first. It decodes from the position a player
// wants first (want(): the first unfinished chunk there or after it) and fills the rest from the start afterwards,
// so a seek ahead of the decoder plays after one chunk instead of after everything before it.
//
//   auto opened = SessionAudio::open(paths, /*want_peaks=*/stored.empty());
//   if (!opened) report(opened.error());          // "no decodable audio in any of the four route FLACs"
//   auto [audio, job] = std::move(*opened);
//   hand_to_player(audio);
//   std::move(job).run();                          // returns when done or when audio->cancel() was called
//
//   audio->want(position);                         // a player there starves: decode from here first
//   std::uint64_t end = audio->decoded_end(position);   // samples [position, end) are final
//
// Thread rule: the decode job is the only writer of the tracks; readers read only final samples: below
// decoded_samples() or decoded_end() (both acquire). want(), peaks_snapshot(), cancel() and the flags are thread-safe.
#pragma once

#include "app/core/recording/envelope.h"
#include "app/core/recording/flac_track.h"
#include "app/core/recording/route.h"
#include "base/result.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace halvet {

class DecodeJob;

// The decode job's unit: 30 blocks of the recorder's tracks, about 5 s, of every route.
inline constexpr std::uint64_t kDecodeChunkSamples = 30 * std::uint64_t{kTrackBlockSize};

class SessionAudio {
public:
    // The four track paths in route order. Error: "no decodable audio in any of the four route FLACs".
    static Result<std::pair<std::shared_ptr<SessionAudio>, DecodeJob>> open(
        const std::array<std::filesystem::path, kRouteCount>& paths, bool want_peaks);
    // Audio already in memory (generated signals, benchmarks): the first `decoded` samples are final, all of them
    // when not given; publish_decoded() moves the frontier on.
    static std::shared_ptr<SessionAudio> from_samples(std::array<std::vector<float>, kRouteCount> tracks,
                                                      std::optional<std::uint64_t> decoded = std::nullopt);
    // Audio made by from_samples only (its sole writer): publishes the frontier; done marks the decode finished.
    void publish_decoded(std::uint64_t decoded, bool done);

    // The whole buffer of a track (its final length); only samples below decoded_samples() are final.
    std::span<const float> track(Route route) const {
        const auto& t = m_tracks[route_index(route)];
        return {t.data.get(), t.size};
    }
    std::uint64_t total_samples() const { return m_total_samples; }
    // Every sample below it is final.
    std::uint64_t decoded_samples() const { return m_decoded_samples.load(std::memory_order_acquire); }
    // The end of the final stretch from `sample` on (looked up to 64 chunks ahead): `sample` itself when it is not
    // final yet, total_samples() when everything after it is.
    std::uint64_t decoded_end(std::uint64_t sample) const;
    // Asks the decode job to go on from the first unfinished chunk at or after `sample` before anything else.
    void want(std::uint64_t sample) const { m_wanted.store(sample, std::memory_order_relaxed); }
    bool has_tts() const { return m_has_tts; }
    bool has_source() const { return m_has_source; }
    bool decode_done() const { return m_decode_done.load(std::memory_order_acquire); }
    bool cancelled() const { return m_cancel.load(std::memory_order_acquire); }
    // Asks the decode job to stop at its next check.
    void cancel() { m_cancel.store(true, std::memory_order_release); }
    // A copy of the envelope being rebuilt, or nothing when none is.
    std::optional<std::vector<float>> peaks_snapshot() const;
    // What the cache accounts for it: 4 bytes per sample of every track.
    std::uint64_t accounted_bytes() const;

private:
    friend class DecodeJob;
    struct FreeDeleter {
        void operator()(float* p) const { std::free(p); }
    };
    struct Track {
        std::unique_ptr<float[], FreeDeleter> data;
        std::uint64_t size = 0;
    };

    std::array<Track, kRouteCount> m_tracks;
    std::uint64_t m_total_samples = 0;
    std::atomic<std::uint64_t> m_decoded_samples{0};
    // One flag per chunk of total_samples(), set once every route's part of it is written.
    std::unique_ptr<std::atomic<bool>[]> m_chunk_final;
    std::size_t m_chunk_count = 0;
    mutable std::atomic<std::uint64_t> m_wanted{0};
    mutable std::mutex m_peaks_mutex;
    std::optional<PeakEnvelope> m_peaks;
    bool m_has_tts = false;
    bool m_has_source = false;
    std::atomic<bool> m_decode_done{false};
    std::atomic<bool> m_cancel{false};
};

// Decode thread only. Runs once.
class DecodeJob {
public:
    struct RouteDecode {
        std::unique_ptr<FlacReader> reader;
        std::uint64_t position = 0;   // the reader's next sample
        std::uint64_t run_start = 0;  // [run_start, position) is written or final: the reader can go on from there
        std::uint64_t end = 0;        // the rest is silent: the track's length, or where its stream ended early
        bool seekable = true;
        std::uint32_t channels = 1;
        float scale = 1.0f;
    };

    DecodeJob() = default;
    DecodeJob(DecodeJob&&) noexcept = default;
    DecodeJob& operator=(DecodeJob&&) noexcept = default;

    // Returns when every track is decoded or the audio was cancelled.
    void run() &&;
    // Decodes the next chunk (the wanted one first) and publishes it; false once nothing is left or the audio was
    // cancelled.
    bool step();

private:
    friend class SessionAudio;
    void start(std::shared_ptr<SessionAudio> audio);
    std::optional<std::size_t> next_chunk();
    void decode_route(std::size_t index, std::uint64_t from, std::uint64_t to);
    void store_block(std::size_t index);
    void finish_chunk(std::size_t chunk);

    std::array<RouteDecode, kRouteCount> m_routes;
    std::shared_ptr<SessionAudio> m_audio;
    std::vector<bool> m_final;        // the job's copy of the chunk flags
    std::size_t m_prefix_chunks = 0;  // chunks below it are final
    std::size_t m_wanted_chunk = 0;   // the chunk of the last wanted position seen
    std::size_t m_ahead_chunk = 0;    // chunks from the wanted one up to it are final
};

}  // namespace halvet
