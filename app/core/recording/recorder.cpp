/*
 * Records the audio routes of a meeting into one FLAC track each, lined up on a shared clock that
 * stops while paused. Taps stamp each run of samples with the clock and send it over a channel to
 * a single writer thread, where RecordingWriter fills gaps with silence and encodes into ".part"
 * files. When the disk refuses, audio waits in memory and is drained before newer audio. Finishing
 * pads the tracks to equal length, renames the parts over the old tracks and reads the peaks back
 * from the result. Recorder::finish() has to remove the taps and drop its sender before it joins,
 * since the writer runs until the channel closes.
 */
#include "app/core/recording/recorder.h"

#include "app/core/audio/audio_log.h"
#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/audio/tts_record_tap.h"
#include "app/core/recording/envelope.h"
#include "base/fd.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <limits>
#include <span>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvet {
namespace {

// More than 120 ms behind the clock counts as a gap; one frame closes at most 600 s of it.
constexpr std::uint64_t kGapToleranceSamples = 2880;
constexpr std::uint64_t kMaxGapPerFrame = 14'400'000;
constexpr std::uint64_t kStatusPeriodMs = 30000;

// Turns clock time into a sample index: at 24000 samples a second, 1500 ms gives 36000. A time too
// large to multiply is pinned to the largest product instead of wrapping round to a small index.
std::uint64_t target_sample(std::uint64_t at_ms) {
    constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / kTrackSampleRate;
    const std::uint64_t product = at_ms > limit ? std::numeric_limits<std::uint64_t>::max() : at_ms * kTrackSampleRate;
    return product / 1000;
}

// Makes each prefix in turn, so "a/b/c" tries "a", "a/b" and "a/b/c". EEXIST also covers a plain
// file of that name; spawn() notices that when it opens the folder with O_DIRECTORY.
Result<Ok> make_folder(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return errf("create session dir {}: {}", dir.string(), fd::errno_text(errno));
        }
    }
    return Ok{};
}

void lock_folder(int dir_fd) {
    // A signal can interrupt the wait, which is no reason to go on without the lock.
    while (::flock(dir_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void sync_folder(int dir_fd) {
    ::fsync(dir_fd);
}

// Feeds every sample of a decoded track, narrowed to 16 bits, to `sink(span)`; stops at the first damaged frame.
template <typename Sink>
std::uint64_t for_each_block(FlacReader& reader, Sink&& sink, std::string* error = nullptr) {
    std::vector<std::int16_t> narrowed;
    std::uint64_t count = 0;
    // The limit is checked between blocks, so the count can pass it by part of the last block.
    while (count < kMaxTrackSamples) {
        const auto status = reader.next();
        if (status == FlacReader::Status::End) {
            break;
        }
        if (status == FlacReader::Status::Error) {
            if (error != nullptr) {
                *error = reader.error();
            }
            break;
        }
        const auto block = reader.block();
        narrowed.assign(block.begin(), block.end());
        sink(std::span<const std::int16_t>(narrowed));
        count += narrowed.size();
    }
    return count;
}

// STREAMINFO sits right after "fLaC" and its 4-byte header; these are offsets into the file.
constexpr off_t kStreaminfoBody = 8;
// The 36-bit sample count starts in the middle of this byte; its upper four bits belong to the
// field before it.
constexpr off_t kTotalSamplesByte = kStreaminfoBody + 13;
constexpr off_t kMd5Byte = kStreaminfoBody + 18;

// A ".part" holds whole frames up to about the kill; it becomes a finished track by cutting the torn tail and
// writing the sample count and MD5 that the killed encoder never wrote.
void recover_route(int dir_fd, Route route) {
    const std::string part = route_part_name(route);
    const std::string track = route_file_name(route);
    // No part file means that the last recording ended in order or never opened this route, and
    // there is nothing to do.
    const int raw = ::openat(dir_fd, part.c_str(), O_RDWR | O_CLOEXEC);
    if (raw < 0) {
        return;
    }
    fd::UniqueFd patch(raw);
    auto reader = FlacReader::open_at(dir_fd, part);
    std::uint64_t count = 0;
    std::uint64_t end_bytes = 0;
    std::array<unsigned char, 16> md5{};
    // The digest below is computed for mono 16-bit samples only, so a part in another format is
    // not recovered.
    bool usable = reader && (*reader)->channels() == 1 && (*reader)->bits_per_sample() == 16;
    if (usable) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        usable = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
        std::vector<unsigned char> bytes;
        count = for_each_block(**reader, [&](std::span<const std::int16_t> samples) {
            bytes.resize(samples.size() * 2);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const auto value = static_cast<std::uint16_t>(samples[i]);
                // FLAC's MD5 covers the samples as signed little-endian bytes, whatever the host's
                // byte order: -2 is hashed as fe ff.
                bytes[2 * i] = static_cast<unsigned char>(value & 0xff);
                bytes[2 * i + 1] = static_cast<unsigned char>(value >> 8);
            }
            if (usable) {
                usable = EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) == 1;
            }
        });
        // Where the last whole frame ended; the file is cut here before it becomes a track.
        end_bytes = (*reader)->decoded_bytes();
        unsigned int length = 0;
        usable = usable && EVP_DigestFinal_ex(ctx, md5.data(), &length) == 1 && length == md5.size();
        EVP_MD_CTX_free(ctx);
    }
    const std::uint64_t existing = track_sample_count(dir_fd, track);
    // A part shorter than the finished track must not replace it. This happens when an appending
    // recording is killed while the old track is still being copied: with 48000 samples in the
    // track and 30000 in the part, the part is deleted and the track stays.
    if (usable && count > 0 && count >= existing && end_bytes > 0) {
        std::array<unsigned char, 5> total{};
        std::uint8_t first = 0;
        const bool read_ok = ::pread(patch.get(), &first, 1, kTotalSamplesByte) == 1;
        // Keeps the upper half of the byte and puts bits 32 to 35 of the count in the lower half.
        // The next four bytes take the rest, highest first: 720000 is 0x000AFC80 and is written as
        // 00 0a fc 80.
        total[0] = static_cast<unsigned char>((first & 0xf0) | ((count >> 32) & 0x0f));
        for (int i = 0; i < 4; ++i) {
            total[1 + i] = static_cast<unsigned char>((count >> (24 - 8 * i)) & 0xff);
        }
        // The rename comes only after the cut, both patches and the fsync have succeeded, so the
        // track's name never points at a half-repaired file. If a step fails, the part is removed
        // below.
        const bool patched = read_ok && ::ftruncate(patch.get(), static_cast<off_t>(end_bytes)) == 0 &&
                             ::pwrite(patch.get(), total.data(), total.size(), kTotalSamplesByte) == 5 &&
                             ::pwrite(patch.get(), md5.data(), md5.size(), kMd5Byte) == 16 && ::fsync(patch.get()) == 0;
        if (patched && ::renameat(dir_fd, part.c_str(), dir_fd, track.c_str()) == 0) {
            audio_log::info("recorder: recovered {} samples of {}", count, track);
            return;
        }
        audio_log::warn("recorder: recovering {} failed: {}", part, fd::errno_text(errno));
    }
    ::unlinkat(dir_fd, part.c_str(), 0);
}

// Starts at 1 because 0 is the owner left in a moved-from Recorder.
std::atomic<RecordTapOwner> g_next_owner{1};

}  // namespace

// ---- RecClock ------------------------------------------------------------------------------------------------------

RecClock::RecClock(const clock::Clock& clock, std::uint64_t initial_offset_secs)
    : m_clock(clock), m_active_ms(initial_offset_secs * 1000), m_running_since_ms(clock.monotonic_ms()) {}

// Active time is the sum of the closed stretches plus the one now running: with 10000 ms stored,
// running since 5000 and now 7500, the reading is 12500. The time is taken before the lock, so
// another thread may have resumed at a later one; the comparison then yields 0 instead of an
// underflow.
std::uint64_t RecClock::reading_ms() const {
    const std::uint64_t now = m_clock.monotonic_ms();
    std::lock_guard lock(m_mutex);
    const std::uint64_t elapsed = m_running_since_ms && now > *m_running_since_ms ? now - *m_running_since_ms : 0;
    return m_active_ms + elapsed;
}

void RecClock::pause() {
    const std::uint64_t now = m_clock.monotonic_ms();
    std::lock_guard lock(m_mutex);
    // Taking the start out marks the clock as paused, so a second pause() adds nothing.
    if (auto since = std::exchange(m_running_since_ms, std::nullopt)) {
        m_active_ms += now > *since ? now - *since : 0;
    }
}

void RecClock::resume() {
    const std::uint64_t now = m_clock.monotonic_ms();
    std::lock_guard lock(m_mutex);
    // Resuming a running clock must leave its start alone, or the time since then would be lost.
    if (!m_running_since_ms) {
        m_running_since_ms = now;
    }
}

// ---- RecordingWriter -----------------------------------------------------------------------------------------------

// Audio that waits for the disk: runs of samples or of silence, in timeline order.
struct HeldRun {
    std::vector<std::int16_t> samples;
    std::uint64_t silence = 0;  // a run of zeros when `samples` is empty
    // Counts samples of silence too, and lets a long run be written over several drains.
    std::size_t offset = 0;     // samples of this run already written
};

struct RecordingWriter::Track {
    std::uint64_t length = 0;    // samples the track holds, old and new
    std::uint64_t existing = 0;  // samples of the track file found at start, copied when the route is opened
    std::unique_ptr<FlacEncoder> encoder;
    std::unique_ptr<FlacReader> copying;  // the old track, until it has been copied into the new stream
    // Compared with `existing` when copying ends, to find how much of the old track could not be
    // read.
    std::uint64_t copied = 0;
    std::deque<HeldRun> held;
    std::uint64_t held_samples = 0;  // audio in `held`, silence not counted
    std::uint64_t lost_samples = 0;  // audio that found the held runs full, written as silence
    std::string problem;             // why the route's audio is not being written now; empty when it is
    // Lasting, unlike `problem`: once set it is not cleared, and ensure_open() opens no new stream
    // for the route.
    std::string error;
    std::uint64_t window_frames = 0;
    std::uint64_t total_frames = 0;

    // True while audio has yet to reach the file; finish() then keeps what was written instead of
    // closing the stream normally.
    bool waiting() const { return !held.empty() || copying != nullptr || (encoder && encoder->blocked()); }
};

RecordingWriter::RecordingWriter(int dir_fd, std::filesystem::path dir, bool append, WriterOptions options)
    : m_dir_fd(dir_fd), m_dir(std::move(dir)), m_append(append), m_options(std::move(options)), m_tracks(kRouteCount) {}

RecordingWriter::~RecordingWriter() = default;

void RecordingWriter::start() {
    if (!m_append) {
        return;
    }
    // Recovery comes before the counts are read, so audio saved from a killed recording counts as
    // part of the old track.
    recorder::recover_tracks_at(m_dir_fd);
    for (Route route : kRoutes) {
        Track& track = m_tracks[route_index(route)];
        const std::uint64_t count = track_sample_count(m_dir_fd, route_file_name(route));
        track.existing = count;
        // New audio is placed after the old samples, so the clock's starting offset should match
        // this length; a clock that is ahead adds silence.
        track.length = count;
    }
}

bool RecordingWriter::unsaved() const {
    return std::ranges::any_of(m_tracks, [](const Track& track) { return !track.problem.empty(); });
}

void RecordingWriter::fail(Track& track, std::string error) {
    // The first error is kept, as later ones tend to follow from it. Without an encoder the route
    // writes nothing more.
    if (track.error.empty()) {
        track.error = std::move(error);
    }
    track.encoder.reset();
    track.copying.reset();
}

// A file that cannot be created now (a full disk refuses new files too) is tried again with the next frame.
bool RecordingWriter::ensure_open(Route route) {
    Track& track = m_tracks[route_index(route)];
    if (track.encoder || !track.error.empty()) {
        return track.encoder != nullptr;
    }
    const std::string part = route_part_name(route);
    // O_TRUNC discards a leftover part. When appending, start() has already recovered what it
    // could from it.
    const int raw = ::openat(m_dir_fd, part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (raw < 0) {
        set_problem(route, fmt::format("write {}: {}", (m_dir / part).string(), fd::errno_text(errno)));
        return false;
    }
    auto encoder = FlacEncoder::start(fd::UniqueFd(raw), (m_dir / part).string(), m_options.write);
    if (!encoder) {
        // Unlike a refused openat, an encoder that does not start ends the route for good.
        fail(track, std::move(encoder.error()));
        return false;
    }
    track.encoder = std::move(*encoder);
    if (track.existing == 0) {
        return true;
    }
    // The old track is copied into the new stream as the disk takes it; it stays untouched until the rename at the
    // end.
    if (auto reader = FlacReader::open_at(m_dir_fd, route_file_name(route))) {
        track.copying = std::move(*reader);
    } else {
        // The old track cannot be read, so silence of the same length stands in for it. It goes to
        // the front because frames may already be waiting from before the file could be opened.
        hold_front_silence(track, track.existing);
    }
    return true;
}

void RecordingWriter::set_problem(Route route, std::string problem) {
    Track& track = m_tracks[route_index(route)];
    // Called on every attempt, but logs only when trouble begins or ends, so a disk that stays
    // full does not flood the log.
    if (track.problem.empty() && !problem.empty()) {
        audio_log::warn("recorder: {}; holding {} audio until it can be written", problem, route_log_name(route));
    } else if (!track.problem.empty() && problem.empty()) {
        audio_log::info("recorder: writing {} again", route_log_name(route));
    }
    track.problem = std::move(problem);
}

// Queues the silence first and the samples after it, as a gap lies before its frame. Silence costs
// no memory worth counting and is held without limit; only audio counts towards max_held_samples.
void RecordingWriter::hold(Track& track, std::span<const std::int16_t> samples, std::uint64_t silence) {
    if (silence > 0) {
        if (!track.held.empty() && track.held.back().samples.empty()) {
            // Growing the last run is right even when part of it is written, since `offset` counts
            // from its start.
            track.held.back().silence += silence;
        } else {
            track.held.push_back(HeldRun{.silence = silence});
        }
    }
    if (samples.empty()) {
        return;
    }
    if (track.held_samples + samples.size() > m_options.max_held_samples) {
        // Full: the timeline goes on in silence, so the audio after it stays in place.
        if (track.lost_samples == 0) {
            audio_log::warn("recorder: {} s of unsaved audio held; later audio is lost until it can be written",
                            m_options.max_held_samples / kTrackSampleRate);
        }
        track.lost_samples += samples.size();
        // The inner call has no samples and returns after queueing the silence, so it cannot
        // recurse again.
        hold(track, {}, samples.size());
        return;
    }
    track.held.push_back(HeldRun{.samples = std::vector<std::int16_t>(samples.begin(), samples.end())});
    track.held_samples += samples.size();
}

// Writes the old track's rest and the held runs while the disk takes them, one block at a time so that at most
// one encoded block waits in the encoder when the disk refuses.
void RecordingWriter::drain(Route route) {
    Track& track = m_tracks[route_index(route)];
    if (!ensure_open(route)) {
        return;
    }
    // Tells drain() whether to stop after a write. A failed write ends the route through fail(); a
    // blocked encoder gets one flush, and if that fails too the problem is noted and the rest
    // stays held for a later drain.
    auto refused = [&](Result<Ok> written) {
        if (!written) {
            fail(track, std::move(written.error()));
            return true;
        }
        if (track.encoder->blocked()) {
            if (auto flushed = track.encoder->flush(); !flushed) {
                set_problem(route, std::move(flushed.error()));
                return true;
            }
        }
        return false;
    };
    // The encoder may still hold a block from the last drain. It has to go out before the encoder
    // is given more.
    if (refused(Ok{})) {
        return;
    }
    std::string decode_error;
    while (track.copying) {
        const auto status = track.copying->next();
        if (status != FlacReader::Status::Block) {
            if (status == FlacReader::Status::Error) {
                audio_log::warn("recorder: FLAC decode failed for {} after {} samples: {}",
                                (m_dir / route_file_name(route)).string(), track.copied, track.copying->error());
            }
            track.copying.reset();
            // A damaged old track ends early: silence keeps the new audio where the clock put it.
            if (track.copied < track.existing) {
                // With 48000 samples expected and 40000 copied, 8000 samples of silence go ahead
                // of the held audio.
                hold_front_silence(track, track.existing - track.copied);
            }
            break;
        }
        const auto block = track.copying->block();
        std::vector<std::int16_t> narrowed(block.begin(), block.end());
        track.copied += narrowed.size();
        if (refused(track.encoder->write(narrowed))) {
            return;
        }
    }
    while (!track.held.empty()) {
        HeldRun& run = track.held.front();
        const std::uint64_t size = run.samples.empty() ? run.silence : run.samples.size();
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - run.offset, kTrackBlockSize));
        Result<Ok> written =
            run.samples.empty()
                ? track.encoder->write_silence(n)
                : track.encoder->write(std::span<const std::int16_t>(run.samples).subspan(run.offset, n));
        // Moved on before the result is looked at: a block the disk refused already waits in the
        // encoder, and offering it again would write it twice.
        run.offset += n;
        if (run.offset == size) {
            // The run is released as a whole, so a partly written one still counts in full towards
            // the limit.
            track.held_samples -= run.samples.size();
            track.held.pop_front();
        }
        if (refused(std::move(written))) {
            return;
        }
    }
    // Reached only when nothing is left to write, which ends any problem noted earlier.
    set_problem(route, {});
}

void RecordingWriter::hold_front_silence(Track& track, std::uint64_t count) {
    track.held.push_front(HeldRun{.silence = count});
}

// Places a frame by its clock time, or right behind the previous one when the clock is not far
// enough ahead. A frame stamped earlier than the track's end is appended too, so samples never
// overlap.
void RecordingWriter::accept(Frame frame) {
    Track& track = m_tracks[route_index(frame.route)];
    ++track.window_frames;
    ++track.total_frames;
    const std::uint64_t target = target_sample(frame.at_ms);
    std::uint64_t gap = 0;
    // With 24000 samples in the track, a frame at 1100 ms aims at 26400, within the tolerance, and
    // follows directly. One at 1500 ms aims at 36000 and gets 12000 samples of silence before it.
    if (target > track.length + kGapToleranceSamples) {
        gap = std::min(target - track.length, kMaxGapPerFrame);
    }
    if (track.error.empty()) {
        if (!track.held.empty()) {
            // Must come before hold(), which would turn this frame into silence if the held runs
            // were still full.
            drain(frame.route);  // what waits goes first, making room when the disk takes writes again
        }
        hold(track, frame.samples, gap);
        drain(frame.route);
    }
    // Counted even after an error, so the route's length still takes part in finding the longest
    // track.
    track.length += gap + frame.samples.size();

    if (frame.at_ms >= m_next_status_ms) {
        audio_log::info("recorder @ {}s — frames/30s: self={} peer={} self_tts={} peer_tts={} (cum peer={})",
                        frame.at_ms / 1000, m_tracks[0].window_frames, m_tracks[1].window_frames,
                        m_tracks[2].window_frames, m_tracks[3].window_frames, m_tracks[1].total_frames);
        for (Track& each : m_tracks) {
            each.window_frames = 0;
        }
        // The next multiple of the period after this frame: one at 65000 ms sets the next status
        // to 90000.
        m_next_status_ms = (frame.at_ms / kStatusPeriodMs) * kStatusPeriodMs + kStatusPeriodMs;
    }
}

// A stream the disk did not let finish keeps the whole frames it wrote: they become the track as a killed
// recording's would.
std::uint64_t RecordingWriter::keep_written(Route route) {
    Track& track = m_tracks[route_index(route)];
    // The encoder goes first, so that nothing writes to the part while recover_route() reads, cuts
    // and patches it.
    track.encoder.reset();
    track.copying.reset();
    recover_route(m_dir_fd, route);
    ::unlinkat(m_dir_fd, route_part_name(route).c_str(), 0);
    // Counts the track file as it now stands. That may be the old track, if the part was shorter
    // than it.
    return track_sample_count(m_dir_fd, route_file_name(route));
}

RecordingMeta RecordingWriter::finish() {
    std::uint64_t longest = 0;
    for (const Track& track : m_tracks) {
        longest = std::max(longest, track.length);
    }
    for (Route route : kRoutes) {
        Track& track = m_tracks[route_index(route)];
        // A route that never had audio gets no padding, and so no file full of silence.
        if (track.length == 0) {
            continue;
        }
        if (track.error.empty() && track.length < longest) {
            // Shorter tracks are filled up at the end: with 48000 samples in the longest, a track
            // of 36000 gets 12000 of silence.
            hold(track, {}, longest - track.length);
        }
        track.length = longest;
        if (track.error.empty() && (track.encoder || !track.held.empty())) {
            drain(route);
        }
    }

    RecordingMeta meta;
    for (Route route : kRoutes) {
        Track& track = m_tracks[route_index(route)];
        const std::filesystem::path path = m_dir / route_file_name(route);
        if (track.encoder) {
            // Finishing normally while audio still waits would pass off a short track as complete,
            // so it is turned into an error and handled by keep_written().
            Result<Ok> finished = track.waiting()
                                      ? err(track.problem.empty() ? "disk refused the audio" : track.problem)
                                      : track.encoder->finish();
            if (finished &&
                ::renameat(m_dir_fd, route_part_name(route).c_str(), m_dir_fd, route_file_name(route).c_str()) != 0) {
                finished = errf("rename {} -> {}: {}", (m_dir / route_part_name(route)).string(), path.string(),
                                fd::errno_text(errno));
            }
            track.encoder.reset();
            if (!finished) {
                const std::uint64_t kept = keep_written(route);
                audio_log::warn("recorder: {} not finished ({}): kept {} of {} samples", route_log_name(route),
                                finished.error(), kept, track.length);
                // The real length, so that the envelope below is not sized for samples that were
                // lost.
                track.length = kept;
                if (kept > 0) {
                    meta.files.push_back(RouteFile{path, kept * 1000 / kTrackSampleRate, kTrackSampleRate, route, 1});
                }
                continue;
            }
        } else if (track.error.empty() && track.problem.empty() && track.existing == 0) {
            continue;  // the route carried no audio
        } else if (track.error.empty()) {
            // The problem may be empty here: an old track that is already as long as the longest
            // was never opened and is listed below unchanged.
            track.error = track.problem;  // never opened: the old track, if any, stays as it was
        }
        if (!track.error.empty()) {
            audio_log::warn("recorder: FLAC encode failed for {} ({}): {}", route_log_name(route), path.string(),
                            track.error);
            continue;
        }
        if (track.lost_samples > 0) {
            audio_log::warn("recorder: {} s of {} were not saved: the disk was full",
                            track.lost_samples / kTrackSampleRate, route_log_name(route));
        }
        // Duration in milliseconds: 36000 samples at 24000 a second give 1500.
        meta.files.push_back(RouteFile{path, track.length * 1000 / kTrackSampleRate, kTrackSampleRate, route, 1});
    }
    // Makes the renames themselves last; syncing a file does not cover its name in the folder.
    sync_folder(m_dir_fd);

    // The envelope is read back from the finished files, so its memory stays flat whatever the length.
    const std::uint64_t self_len = m_tracks[route_index(Route::SelfMic)].length;
    const std::uint64_t peer_len = m_tracks[route_index(Route::Peer)].length;
    // Sized by the longer of the microphone and peer tracks, the only two that feed the peaks.
    // Both are added from position 0, so they share one timeline.
    PeakEnvelope envelope(std::max(self_len, peer_len));
    for (Route route : {Route::SelfMic, Route::Peer}) {
        if (m_tracks[route_index(route)].length == 0) {
            continue;
        }
        if (auto reader = FlacReader::open_at(m_dir_fd, route_file_name(route))) {
            std::uint64_t position = 0;
            for_each_block(**reader, [&](std::span<const std::int16_t> samples) {
                envelope.add(position, samples);
                position += samples.size();
            });
        }
    }
    meta.peaks = envelope.take();
    return meta;
}

// ---- Recorder ------------------------------------------------------------------------------------------------------

struct Recorder::Shared {
    // Written by the writer thread and read only after it is joined, so it needs no lock.
    // `unsaved` is read while the thread runs and is atomic for that reason.
    std::optional<RecordingMeta> result;
    std::atomic<bool> unsaved{false};
};

Result<Recorder> Recorder::spawn(const std::filesystem::path& dir, std::uint64_t initial_offset_secs, bool append,
                                 const clock::Clock& clock) {
    if (consented_system_audio_fixture::requested()) {
        return err("consented system-audio fixture forbids the regular meeting recorder");
    }
    if (auto made = make_folder(dir); !made) {
        return err(std::move(made.error()));
    }
    auto folder = fd::open_cloexec(dir, O_RDONLY | O_DIRECTORY);
    if (!folder) {
        return errf("create session dir {}: {}", dir.string(), fd::errno_text(errno));
    }
    // Taken here when free, so that a later spawn on the same folder queues behind this one.
    const bool locked = ::flock(folder->get(), LOCK_EX | LOCK_NB) == 0;

    auto [sender, receiver] = rt::channel<Frame>();
    auto shared = std::make_shared<Shared>();
    auto writer = NamedThread::spawn("halvet-recorder", [receiver = std::move(receiver), folder = std::move(*folder),
                                                         dir, append, locked, shared]() mutable {
        // Waiting for an earlier recording to let go of the folder happens on this thread, so
        // spawn() returns at once. Frames sent meanwhile queue in the channel.
        if (!locked) {
            lock_folder(folder.get());
        }
        try {
            RecordingWriter writer(folder.get(), dir, append);
            writer.start();
            // Ends when the channel has no senders left, counting the copies inside the taps as
            // well as the Recorder's own.
            while (auto frame = receiver.blocking_recv()) {
                writer.accept(std::move(*frame));
                shared->unsaved.store(writer.unsaved(), std::memory_order_relaxed);
            }
            shared->result = writer.finish();
        } catch (const std::exception&) {
            // A failed allocation ends the writer; finish() reports it and returns empty metadata.
        }
        ::flock(folder.get(), LOCK_UN);
    });
    if (!writer) {
        return errf("spawn recorder writer thread: {}", writer.error());
    }
    Recorder recorder;
    recorder.m_sender.emplace(std::move(sender));
    recorder.m_writer = std::move(*writer);
    recorder.m_clock = std::make_shared<RecClock>(clock, initial_offset_secs);
    recorder.m_shared = std::move(shared);
    recorder.m_owner = g_next_owner.fetch_add(1);
    return recorder;
}

Recorder& Recorder::operator=(Recorder&& other) noexcept {
    if (this != &other) {
        // The replaced recording's writer is let go without waiting. It owns its folder descriptor
        // and a share of Shared, so it can finish alone.
        m_writer.detach();
        m_sender = std::move(other.m_sender);
        m_writer = std::move(other.m_writer);
        m_clock = std::move(other.m_clock);
        m_shared = std::move(other.m_shared);
        m_owner = std::exchange(other.m_owner, 0);
    }
    return *this;
}

Recorder::~Recorder() {
    // Destroying a Recorder without finish() does not wait for the disk; the metadata is then
    // lost, as nobody reads the result.
    m_writer.detach();
}

RecordTap Recorder::make_tap(Route route) const {
    if (!m_sender) {
        // A finished or moved-from Recorder has no sender, and its taps do nothing.
        return [](std::span<const std::int16_t>, std::uint64_t) {};
    }
    // The tap has its own sender and a share of the clock, so it does not depend on the Recorder's
    // address and survives a move. The time passed in is ignored: frames are stamped with the
    // recording clock, which leaves out pauses. The samples are copied because the frame outlives
    // the call.
    return [sender = *m_sender, clock = m_clock, route](std::span<const std::int16_t> samples, std::uint64_t) {
        // A gone writer drops the frame without a word.
        (void)sender.send(Frame{std::vector<std::int16_t>(samples.begin(), samples.end()), clock->reading_ms(), route});
    };
}

void Recorder::install_taps() const {
    audio_capture::set_mic_record_tap(make_tap(Route::SelfMic), m_owner);
    scstream_capture::set_system_record_tap(make_tap(Route::Peer), m_owner);
    audio_output::set_tts_self_record_tap(make_tap(Route::SelfTts), m_owner);
    audio_output::set_tts_peer_record_tap(make_tap(Route::PeerTts), m_owner);
}

bool Recorder::audio_unsaved() const {
    return m_shared && m_shared->unsaved.load(std::memory_order_relaxed);
}

void Recorder::pause() {
    if (m_clock) {
        m_clock->pause();
    }
}

void Recorder::resume() {
    if (m_clock) {
        m_clock->resume();
    }
}

RecordingMeta Recorder::finish() && {
    // The order matters: each tap holds a sender, so the taps go first, then this object's sender,
    // and only then the join. With a sender left over, the writer would keep waiting for frames
    // and the join would not return.
    audio_capture::clear_mic_record_tap(m_owner);
    scstream_capture::clear_system_record_tap(m_owner);
    audio_output::clear_tts_self_record_tap(m_owner);
    audio_output::clear_tts_peer_record_tap(m_owner);
    m_sender.reset();
    if (m_writer.joinable()) {
        m_writer.join();
    }
    // No result means that the writer ended in an exception, or that this Recorder was moved from.
    if (!m_shared || !m_shared->result) {
        audio_log::warn("recorder: writer thread panicked; returning empty metadata");
        return {};
    }
    return std::move(*m_shared->result);
}

namespace recorder {

// The caller must hold the folder's lock, as recovery cuts, renames and deletes part files that a
// running recording would be writing.
void recover_tracks_at(int dir_fd) {
    for (Route route : kRoutes) {
        recover_route(dir_fd, route);
    }
    sync_folder(dir_fd);
}

void recover_tracks(const std::filesystem::path& dir) {
    auto folder = fd::open_cloexec(dir, O_RDONLY | O_DIRECTORY);
    // Does not wait: a locked folder is in use by a recording, which recovers leftovers itself
    // when it appends.
    if (!folder || ::flock(folder->get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    recover_tracks_at(folder->get());
    ::flock(folder->get(), LOCK_UN);
}

}  // namespace recorder
}  // namespace halvet
