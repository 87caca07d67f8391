// Helpers for the device tests: the private sound server of scripts/with-test-services.sh, child players, WAV files.
#pragma once

#include "app/core/audio/audio_globals.h"
#include "app/core/audio/pcm.h"
#include "base/child_process.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvet::test {

// Sets MIC_LIVE for a scope and restores the previous value.
class MicLive {
public:
    explicit MicLive(bool live) : m_previous(audio::MIC_LIVE.exchange(live)) {}
    ~MicLive() { audio::MIC_LIVE.store(m_previous); }

private:
    bool m_previous;
};

// Real-server tests run under scripts/with-test-services.sh, which exports HALVET_TEST_PULSE=1. They share one
// server and CTest runs test cases in parallel, so each holds an exclusive lock on the server for its duration.
class PulseLock {
public:
    PulseLock() {
        const char* dir = std::getenv("PULSE_RUNTIME_PATH");
        const std::string path = std::string(dir == nullptr ? "/tmp" : dir) + "/halvet-tests.lock";
        m_fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_EX);
        }
    }
    ~PulseLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    int m_fd = -1;
};

inline bool test_pulse_available() {
    return std::getenv("HALVET_TEST_PULSE") != nullptr;
}

#define HALVET_REQUIRE_TEST_PULSE()                                                    \
    if (!::halvet::test::test_pulse_available()) {                                     \
        GTEST_SKIP() << "needs the test sound server (scripts/with-test-services.sh)"; \
    }                                                                                  \
    const ::halvet::test::PulseLock halvet_pulse_lock

inline void write_wav_mono16(const std::filesystem::path& path, const std::vector<float>& samples, std::uint32_t rate) {
    std::vector<std::uint8_t> data;
    pcm::append_pcm16_from_f32(samples, data);
    auto u32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    auto u16 = [](std::vector<std::uint8_t>& out, std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v & 0xff));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    std::vector<std::uint8_t> header{'R', 'I', 'F', 'F'};
    u32(header, static_cast<std::uint32_t>(36 + data.size()));
    for (char c : std::string("WAVEfmt ")) {
        header.push_back(static_cast<std::uint8_t>(c));
    }
    u32(header, 16);
    u16(header, 1);
    u16(header, 1);
    u32(header, rate);
    u32(header, rate * 2);
    u16(header, 2);
    u16(header, 16);
    for (char c : std::string("data")) {
        header.push_back(static_cast<std::uint8_t>(c));
    }
    u32(header, static_cast<std::uint32_t>(data.size()));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A child process started from an argument vector; killed and reaped when dropped.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        if (auto pid = process::spawn_process(argv)) {
            m_pid = *pid;
        }
    }
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
};

// Polls until `done` holds or the deadline passes (waiting on another process, not on time itself).
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

inline double rms_dbfs_i16(const std::vector<std::int16_t>& samples) {
    double sum = 0.0;
    for (auto s : samples) {
        double x = s / 32768.0;
        sum += x * x;
    }
    return 20.0 * std::log10(std::max(std::sqrt(sum / std::max<std::size_t>(samples.size(), 1)), 1e-9));
}

}  // namespace halvet::test
