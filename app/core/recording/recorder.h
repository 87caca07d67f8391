// The recorder of a live meeting: four record taps place every frame on one recording clock, and the writer thread
// ("halvet-recorder") streams each route into "<stem>.flac.part" as it arrives, so a killed process loses at most
// about a second per route. finish() pads the routes to one length, closes each stream and renames it over
// "<stem>.flac". Audio that a full disk refuses is held and written when space returns (audio_unsaved() meanwhile).
//
//   auto recorder = Recorder::spawn(dir, stored_secs, /*append=*/true);     // error texts are logged by the caller
//   if (!recorder) log_warn("resume recorder for {}: {}", id, recorder.error());
//   recorder->install_taps();              // microphone, system, own translated speech, peer translated speech
//   recorder->pause(); recorder->resume(); // paused time leaves no silence
//   RecordingMeta meta = std::move(*recorder).finish();   // blocks; call it off the UI thread
//
// The writer opens the folder once and works relative to it (a rename of the folder loses nothing), and holds an
// flock on it until the end of finish(): a resumed meeting's writer waits for the previous finish before it reads
// the tracks, while its taps queue frames and never wait.
//
// Thread rule: make_tap's taps are thread-safe (audio threads); the handle itself belongs to one owner thread.
#pragma once

#include "app/core/audio/record_tap.h"
#include "app/core/recording/flac_track.h"
#include "app/core/recording/route.h"
#include "base/clock.h"
#include "base/result.h"
#include "base/rt/channel.h"
#include "base/thread.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace halvet {

// One delivery from a tap: 24 kHz mono samples placed at the recording-clock time of the call.
struct Frame {
    std::vector<std::int16_t> samples;
    std::uint64_t at_ms = 0;
    Route route = Route::SelfMic;
};

// Thread-safe. Active recording time: the initial offset plus the running intervals; paused time does not count.
class RecClock {
public:
    RecClock(const clock::Clock& clock, std::uint64_t initial_offset_secs);

    std::uint64_t reading_ms() const;
    // Stops the clock; a stopped clock stays as it is.
    void pause();
    // Restarts a stopped clock; a running clock stays as it is.
    void resume();

private:
    const clock::Clock& m_clock;
    mutable std::mutex m_mutex;
    std::uint64_t m_active_ms = 0;
    std::optional<std::uint64_t> m_running_since_ms;
};

struct RouteFile {
    std::filesystem::path path;
    std::uint64_t duration_ms = 0;
    std::uint32_t sample_rate = kTrackSampleRate;
    Route route = Route::SelfMic;
    std::uint8_t written = 1;
};

struct RecordingMeta {
    std::vector<RouteFile> files;
    std::vector<float> peaks;
};

// Audio a route holds while the disk refuses it: five minutes; later audio becomes silence until the disk takes
// the held audio again.
inline constexpr std::uint64_t kMaxHeldSamples = std::uint64_t{300} * kTrackSampleRate;

struct WriterOptions {
    FlacEncoder::WriteFn write;  // empty: write(2)
    std::uint64_t max_held_samples = kMaxHeldSamples;
};

// Writer thread only. The placing and streaming of one recording, kept apart from its thread so that tests and
// benchmarks drive it directly. `dir_fd` is the meeting folder, held locked by the caller.
//
// A full disk loses nothing at first: what it refuses is held (bounded per route) and written, in order, once it
// takes writes again; finish() turns what was written into the track even when the disk is still full.
class RecordingWriter {
public:
    RecordingWriter(int dir_fd, std::filesystem::path dir, bool append, WriterOptions options = {});
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Append mode: recovers tracks left by a killed recording and measures the tracks already there.
    void start();
    void accept(Frame frame);
    RecordingMeta finish();
    // Some route's audio is not reaching its file now.
    bool unsaved() const;

private:
    struct Track;
    bool ensure_open(Route route);
    void fail(Track& track, std::string error);
    void set_problem(Route route, std::string problem);
    void hold(Track& track, std::span<const std::int16_t> samples, std::uint64_t silence);
    static void hold_front_silence(Track& track, std::uint64_t count);
    void drain(Route route);
    std::uint64_t keep_written(Route route);

    int m_dir_fd;
    std::filesystem::path m_dir;
    bool m_append;
    WriterOptions m_options;
    std::vector<Track> m_tracks;
    std::uint64_t m_next_status_ms = 30000;
};

class Recorder {
public:
    // Creates `dir` (0700, with missing parents) and starts the writer. Errors: "create session dir {}: {}",
    // "spawn recorder writer thread: {}", and while the consented capture fixture is requested "consented
    // system-audio fixture forbids the regular meeting recorder".
    static Result<Recorder> spawn(const std::filesystem::path& dir, std::uint64_t initial_offset_secs, bool append,
                                  const clock::Clock& clock = clock::current());

    Recorder(Recorder&&) noexcept = default;
    Recorder& operator=(Recorder&&) noexcept;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    // Without finish() the writer runs on and writes the tracks once the last tap holding a sender is gone.
    ~Recorder();

    // The route's tap; its timestamp argument is ignored: frames are placed by the recording clock alone.
    RecordTap make_tap(Route route) const;
    // Installs the four taps in the audio slots, marked as this recorder's.
    void install_taps() const;
    void pause();
    void resume();
    // Thread-safe. The disk refuses some route's audio now: it is held, or lost once the held audio is full.
    bool audio_unsaved() const;

    // Removes this recorder's taps (a newer recorder's stay), closes the stream and waits for the writer.
    RecordingMeta finish() &&;

private:
    struct Shared;
    Recorder() = default;

    std::optional<rt::Sender<Frame>> m_sender;
    NamedThread m_writer;
    std::shared_ptr<RecClock> m_clock;
    std::shared_ptr<Shared> m_shared;
    RecordTapOwner m_owner = 0;
};

namespace recorder {

// For each "<stem>.flac.part" in `dir`: keeps what decodes, makes it the route's track when it holds at least as
// many samples as the existing one, and removes it. Does nothing while a recorder holds the folder.
void recover_tracks(const std::filesystem::path& dir);
// The same on an open folder whose lock the caller holds.
void recover_tracks_at(int dir_fd);

}  // namespace recorder
}  // namespace halvet
