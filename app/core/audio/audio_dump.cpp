/*
 * Carries copied audio blocks from producer threads to WAV files. The dump functions stamp a block
 * and pass it through send() to one lazily created AudioDump, whose loop takes blocks in arrival
 * order and hands them to write(), which opens a WavWriter when a name first appears. Folder and
 * thread are settled once in function statics, so a failure there leaves the dump off for the rest
 * of the process. The mutex guards the queue and the closed and writing flags; the file map and
 * time origin belong to the writer thread and need no lock.
 */
#include "app/core/audio/audio_dump.h"

#include "app/core/audio/audio_log.h"
#include "app/core/audio/pcm.h"
#include "base/clock.h"
#include "base/file_io.h"
#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvet {
namespace {

// Low byte first whatever the host's byte order, as WAV fields require: 48000 (0xBB80) becomes 80
// BB 00 00.
void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Repeats until all bytes are out, since one call may take only part of them. With an offset it
// uses pwrite, which leaves the file position alone, so patching the header does not move the
// point where the next append continues.
Result<Ok> write_all_at(int file, const std::uint8_t* data, std::size_t size, std::optional<off_t> offset) {
    while (size > 0) {
        const ssize_t n = offset ? ::pwrite(file, data, size, *offset) : ::write(file, data, size);
        if (n < 0) {
            // A signal arrived before any byte was transferred, so the same range is tried again.
            if (errno == EINTR) {
                continue;
            }
            return err(fd::errno_text(errno));
        }
        // Neither the pointer nor the size would move on a zero result, so without this exit the
        // loop would never end.
        if (n == 0) {
            return err("failed to write whole buffer");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        if (offset) {
            *offset += n;
        }
    }
    return Ok{};
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: tolower is undefined for negative char values, which non-ASCII
               // bytes can be.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::vector<std::uint8_t> wav_header(std::uint32_t rate, std::uint32_t data_bytes) {
    std::vector<std::uint8_t> h(44);
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size counts everything after its own field: 36 header bytes plus the audio, so 2400
    // bytes of audio give 2436. Near the 32-bit limit it saturates instead of wrapping to a small
    // number.
    put_u32(h.data() + 4, data_bytes > UINT32_MAX - 36 ? UINT32_MAX : data_bytes + 36);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);
    put_u16(h.data() + 22, 1);
    put_u32(h.data() + 24, rate);
    // Bytes per second: two per mono sample, so 24000 Hz gives 48000. It must agree with the block
    // size of 2 and the 16 bits written below.
    put_u32(h.data() + 28, rate * 2);
    put_u16(h.data() + 32, 2);
    put_u16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, data_bytes);
    return h;
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint32_t rate) {
    auto file = fd::open_cloexec(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, file_io::kOwnerOnlyFile);
    if (!file) {
        return err(fd::errno_text(errno));
    }
    WavWriter writer(std::move(*file));
    // A zero-length header makes the file valid before any audio arrives and leaves the file
    // position at 44, where append() continues.
    const auto header = wav_header(rate, 0);
    if (auto written = write_all_at(writer.m_file.get(), header.data(), header.size(), std::nullopt); !written) {
        return err(written.error());
    }
    return writer;
}

Result<Ok> WavWriter::append(std::span<const std::uint8_t> bytes) {
    // Audio goes out before the sizes, so a process killed in between leaves a header that counts
    // too little rather than bytes that are not there.
    if (auto written = write_all_at(m_file.get(), bytes.data(), bytes.size(), std::nullopt); !written) {
        return written;
    }
    // Added in 64 bits so that passing 4294967295 is noticed and clamped instead of wrapping.
    const std::uint64_t total = std::uint64_t{m_data_bytes} + bytes.size();
    m_data_bytes = total > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(total);
    std::uint8_t riff[4];
    std::uint8_t data[4];
    put_u32(riff, m_data_bytes > UINT32_MAX - 36 ? UINT32_MAX : m_data_bytes + 36);
    put_u32(data, m_data_bytes);
    if (auto written = write_all_at(m_file.get(), riff, 4, off_t{4}); !written) {
        return written;
    }
    return write_all_at(m_file.get(), data, 4, off_t{40});
}

namespace audio_dump {

DumpEnvironment DumpEnvironment::from_process() {
    auto read = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // An unset variable gives none, while one set to nothing gives an empty string; the
        // callers treat the two differently.
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    return DumpEnvironment{.dump_audio = read("HALVET_DUMP_AUDIO"),
                           .runtime_dir = read("XDG_RUNTIME_DIR"),
                           .state_home = read("XDG_STATE_HOME"),
                           .home = read("HOME")};
}

std::optional<std::filesystem::path> resolve_dump_dir(const DumpEnvironment& env) {
    if (!env.dump_audio || !text::is_valid_utf8(*env.dump_audio)) {
        return std::nullopt;
    }
    const std::string& value = *env.dump_audio;
    // Only these two spellings pick the per-user folder; "0", for example, names a relative folder
    // and does not switch the dump off.
    if (value != "1" && !equals_ignoring_case(value, "true")) {
        return std::filesystem::path(value);
    }
    // Never a shared temporary folder: the per-user runtime folder, else the per-user state folder.
    auto absolute = [](const std::optional<std::string>& dir) { return dir && !dir->empty() && (*dir)[0] == '/'; };
    // An unset, empty or relative value is passed over and the next candidate is tried; if none is
    // absolute, the dump stays off.
    if (absolute(env.runtime_dir)) {
        return std::filesystem::path(*env.runtime_dir) / "halvet-audio-dump";
    }
    if (absolute(env.state_home)) {
        return std::filesystem::path(*env.state_home) / "Halvet" / "halvet-audio-dump";
    }
    if (absolute(env.home)) {
        return std::filesystem::path(*env.home) / ".local" / "state" / "Halvet" / "halvet-audio-dump";
    }
    return std::nullopt;
}

Result<Ok> prepare_dump_dir(const std::filesystem::path& dir) {
    if (dir.empty()) {
        return err("empty path");
    }
    // The checks below come after creation because the folder may have existed already, with
    // another owner or looser permissions.
    if (auto made = file_io::create_folders(dir, file_io::kOwnerOnlyFolder); !made) {
        return made;
    }
    struct stat st {};
    // lstat does not follow a link in the last component, so a symbolic link fails the directory
    // test even when it points to a directory.
    if (::lstat(dir.c_str(), &st) != 0) {
        return err(fd::errno_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return err("not a directory (or a symbolic link)");
    }
    if (st.st_uid != ::geteuid()) {
        return err("owned by another user");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return err("writable by other users");
    }
    return Ok{};
}

AudioDump::AudioDump(std::filesystem::path dir, std::size_t capacity) : m_dir(std::move(dir)), m_capacity(capacity) {}

AudioDump::~AudioDump() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so the writer cannot miss it between testing its condition and going
        // to sleep. The join comes after the lock is released, because the writer needs the mutex
        // to drain the queue.
        m_closed = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

Result<Ok> AudioDump::start() {
    auto spawned = NamedThread::spawn("halvet-audio-dump", [this] { writer_loop(); });
    if (!spawned) {
        return err(spawned.error());
    }
    m_thread = std::move(*spawned);
    return Ok{};
}

void AudioDump::send(Msg msg) {
    std::uint64_t dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return;
        }
        if (m_queue.size() < m_capacity) {
            m_queue.push_back(std::move(msg));
        } else {
            dropped = m_dropped.fetch_add(1, std::memory_order_relaxed) + 1;
        }
    }
    // Waking and logging happen outside the lock, so the writer does not wake into a held mutex
    // and a slow log line does not hold up other producers.
    if (dropped == 0) {
        m_wake.notify_one();
    } else if (warn_at_drop_count(dropped)) {
        audio_log::warn("audio dump: queue full — {} blocks dropped so far", dropped);
    }
}

void AudioDump::flush() {
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough, as the last block may have been popped but not yet written;
    // m_writing covers that gap. Without a running thread it returns at once instead of waiting
    // forever.
    m_idle.wait(lock, [&] { return (m_queue.empty() && !m_writing) || !m_thread.joinable(); });
}

void AudioDump::writer_loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_closed || !m_queue.empty(); });
        // Closing alone does not end the loop: it goes on until the queue is empty, so blocks
        // accepted earlier still reach their files.
        if (m_queue.empty()) {
            break;  // closed and drained
        }
        Msg msg = std::move(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        // The disk work runs unlocked so producers never wait for it; m_writing was set first, so
        // flush() still sees the block as pending.
        lock.unlock();
        write(msg);
        lock.lock();
        m_writing = false;
        if (m_queue.empty()) {
            m_idle.notify_all();
        }
    }
    m_idle.notify_all();
}

void AudioDump::write(Msg& msg) {
    // The first block handled, whatever its name, becomes time zero for all files.
    if (!m_origin) {
        m_origin = msg.at_ms;
    }
    auto found = m_writers.find(msg.name);
    if (found == m_writers.end()) {
        const auto path = m_dir / (std::string(msg.name) + ".wav");
        auto created = WavWriter::create(path, msg.rate);
        // No writer is stored on failure, so the next block of this name tries to create the file
        // again.
        if (!created) {
            audio_log::warn("audio dump: create {} failed: {}", path.string(), created.error());
            return;
        }
        const std::uint64_t lead = msg.at_ms > *m_origin ? msg.at_ms - *m_origin : 0;
        // Pads a stream that starts late: 1000 ms after the origin at 48000 Hz gives 48000
        // samples, or 96000 zero bytes. A lead shorter than one sample is skipped. Only the first
        // block is aligned this way; later ones follow back to back whatever their stamps.
        if (lead * msg.rate >= 1000) {
            const std::vector<std::uint8_t> silence(static_cast<std::size_t>(lead * msg.rate / 1000) * 2, 0);
            if (auto written = created->append(silence); !written) {
                audio_log::warn("audio dump: append {} failed: {}", msg.name, written.error());
            }
        }
        audio_log::info("audio dump: writing {} ({} Hz, +{}ms lead-in)", path.string(), msg.rate, lead);
        found = m_writers.emplace(std::string(msg.name), std::move(*created)).first;
    }
    Result<Ok> written = Ok{};
    if (auto* pcm = std::get_if<std::vector<std::uint8_t>>(&msg.samples)) {
        written = found->second.append(*pcm);
    } else {
        std::vector<std::uint8_t> converted;
        // Float blocks are converted here so that the cost falls on the writer thread, not on the
        // audio producer.
        pcm::append_pcm16_from_f32(std::get<std::vector<float>>(msg.samples), converted);
        written = found->second.append(converted);
    }
    if (!written) {
        audio_log::warn("audio dump: append {} failed: {}", msg.name, written.error());
    }
}

namespace {

std::uint64_t since_origin_ms() {
    // Fixed by the first call, which therefore returns about 0; the comparison below keeps the
    // unsigned subtraction from wrapping.
    static const std::uint64_t origin = clock::monotonic_ms();
    const std::uint64_t now = clock::monotonic_ms();
    return now > origin ? now - origin : 0;
}

AudioDump* process_dump() {
    static AudioDump* const dump = []() -> AudioDump* {
        const auto& dir = dump_dir();
        if (!dir) {
            return nullptr;
        }
        // Lives until exit so that producers on any thread never see it destroyed.
        auto* created = new AudioDump(*dir);
        if (auto started = created->start(); !started) {
            audio_log::warn("audio dump: spawn writer thread failed: {}", started.error());
            delete created;
            return nullptr;
        }
        return created;
    }();
    return dump;
}

}  // namespace

const std::optional<std::filesystem::path>& dump_dir() {
    static const std::optional<std::filesystem::path> dir = []() -> std::optional<std::filesystem::path> {
        auto resolved = resolve_dump_dir(DumpEnvironment::from_process());
        if (!resolved) {
            return std::nullopt;
        }
        if (auto prepared = prepare_dump_dir(*resolved); !prepared) {
            audio_log::warn("audio dump dir {} create failed: {}", resolved->string(), prepared.error());
            return std::nullopt;
        }
        audio_log::info("audio dump enabled → {}", resolved->string());
        return resolved;
    }();
    return dir;
}

void send(Msg msg) {
    if (AudioDump* dump = process_dump()) {
        dump->send(std::move(msg));
    }
}

void dump_pcm16_rate(std::string_view name, std::span<const std::uint8_t> pcm, std::uint32_t rate) {
    // Tested before the copy below, so a disabled dump costs the audio threads no allocation.
    if (pcm.empty() || !dump_dir()) {
        return;
    }
    send(Msg{.samples = std::vector<std::uint8_t>(pcm.begin(), pcm.end()),
             .name = name,
             .rate = rate,
             .at_ms = since_origin_ms()});
}

void dump_f32(std::string_view name, std::span<const float> samples, std::uint32_t rate) {
    if (samples.empty() || !dump_dir()) {
        return;
    }
    send(Msg{.samples = std::vector<float>(samples.begin(), samples.end()),
             .name = name,
             .rate = rate,
             .at_ms = since_origin_ms()});
}

std::uint64_t dropped_blocks() {
    // Asking for the count also starts the writer thread if the dump is on and nothing has been
    // sent yet.
    AudioDump* dump = process_dump();
    return dump ? dump->dropped_blocks() : 0;
}

}  // namespace audio_dump
}  // namespace halvet
