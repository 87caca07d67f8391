// Developer switch ("HALVET_DUMP_AUDIO") that writes the audio flowing through the pipeline to one WAV file per named
// stream, all aligned on one time origin. Producers copy the block and offer it to a bounded queue without waiting;
// the "halvet-audio-dump" thread owns the files and rewrites each 44-byte header after every append, so a file is
// readable while the application runs or after it was killed.
//
//   audio_dump::dump_pcm16_rate("mic-raw", frame_bytes, 24000);   // any thread; returns at once when off
//   audio_dump::dump_f32("default-out-mix", mix, 48000);
//
// AudioDump and the process-wide functions are thread-safe; WavWriter belongs to the writer thread.
#pragma once

#include "base/fd.h"
#include "base/result.h"
#include "base/thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvet {

// A mono 16-bit PCM WAV file, created 0600 without following a symlink and truncated.
class WavWriter {
public:
    static Result<WavWriter> create(const std::filesystem::path& path, std::uint32_t rate);

    // Appends the bytes, then rewrites the two size fields (offsets 4 and 40).
    Result<Ok> append(std::span<const std::uint8_t> bytes);
    std::uint32_t data_bytes() const { return m_data_bytes; }

private:
    explicit WavWriter(fd::UniqueFd file) : m_file(std::move(file)) {}
    fd::UniqueFd m_file;
    std::uint32_t m_data_bytes = 0;  // saturates at 4294967295
};

// The 44-byte header of a mono 16-bit PCM WAV file holding data_bytes of audio.
std::vector<std::uint8_t> wav_header(std::uint32_t rate, std::uint32_t data_bytes);

namespace audio_dump {

struct Msg {
    std::variant<std::vector<std::uint8_t>, std::vector<float>> samples;  // PCM16 little-endian, or float
    std::string_view name;                                                // static text; the file is "{name}.wav"
    std::uint32_t rate = 0;
    std::uint64_t at_ms = 0;  // since the dump's time origin
};

struct DumpEnvironment {
    std::optional<std::string> dump_audio;   // HALVET_DUMP_AUDIO
    std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR
    std::optional<std::string> state_home;   // XDG_STATE_HOME
    std::optional<std::string> home;         // HOME

    static DumpEnvironment from_process();
};

// Where the dump goes, before the folder is created: none when off; "1" or "true" (any case) a per-user folder
// "halvet-audio-dump" (the runtime folder, else the state folder); any other value is the folder itself.
std::optional<std::filesystem::path> resolve_dump_dir(const DumpEnvironment& env);

// Creates the folder and its missing parents owner-only (0700). Refuses a folder that is not a directory of the
// current user or that others may write to.
Result<Ok> prepare_dump_dir(const std::filesystem::path& dir);

// Whether a drop count earns a warning (1, 2, 4, 8, ...).
inline bool warn_at_drop_count(std::uint64_t count) {
    return count != 0 && (count & (count - 1)) == 0;
}

// One dump folder with its bounded queue and writer thread.
class AudioDump {
public:
    static constexpr std::size_t kQueueCapacity = 256;

    explicit AudioDump(std::filesystem::path dir, std::size_t capacity = kQueueCapacity);
    ~AudioDump();  // closes the queue, lets the writer finish what is queued, joins it
    AudioDump(const AudioDump&) = delete;
    AudioDump& operator=(const AudioDump&) = delete;

    // Spawns the writer thread; fails when it cannot be spawned.
    Result<Ok> start();
    // Offers the block without waiting: a full queue drops it (counted, warned at powers of two); after the writer
    // has gone it is dropped silently.
    void send(Msg msg);
    // Waits until every queued block has been written (tests and shutdown).
    void flush();

    std::uint64_t dropped_blocks() const { return m_dropped.load(std::memory_order_relaxed); }
    const std::filesystem::path& dir() const { return m_dir; }

private:
    void writer_loop();
    void write(Msg& msg);

    std::filesystem::path m_dir;
    std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Msg> m_queue;
    bool m_closed = false;
    bool m_writing = false;
    NamedThread m_thread;
    std::atomic<std::uint64_t> m_dropped{0};

    // Writer thread only.
    std::optional<std::uint64_t> m_origin;
    std::map<std::string, WavWriter, std::less<>> m_writers;
};

// The process-wide dump folder, decided once on first use; none when the dump is off.
const std::optional<std::filesystem::path>& dump_dir();
void dump_pcm16_rate(std::string_view name, std::span<const std::uint8_t> pcm, std::uint32_t rate);
void dump_f32(std::string_view name, std::span<const float> samples, std::uint32_t rate);
void send(Msg msg);
std::uint64_t dropped_blocks();

}  // namespace audio_dump
}  // namespace halvet
