// Speech played into the sound server of the environment for a meeting to hear: a voice-like WAV file, paplay run
// on it, and the virtual microphone a Translate meeting voices the user's side into.
//
//   VirtualMicForMeeting mic;  if (!mic.ready()) fail(mic.error());
//   write_speech_wav(dir / "speech.wav", 3);  play(dir / "speech.wav");
#pragma once

#include "app/core/audio/virtual_mic.h"
#include "app/core/platform/audio_system.h"
#include "app/core/platform/virtual_mic_driver.h"
#include "testing/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halvet::test {

// The virtual microphone on the sound server of the environment: the user's own speech is translated into it, and
// without it only the other side records. Installed when missing and removed again at the end.
class VirtualMicForMeeting {
public:
    VirtualMicForMeeting()
        : m_sound(platform::make_audio_system()), m_driver(platform::make_virtual_mic_driver(m_sound)) {
        if (m_driver->installed()) {
            return;
        }
        auto installed = virtual_mic::install_blackhole(*m_sound, *m_driver);
        if (!installed) {
            m_error = installed.error();
            return;
        }
        m_installed = true;
    }
    ~VirtualMicForMeeting() {
        if (m_installed) {
            (void)virtual_mic::uninstall_blackhole(*m_sound, *m_driver);
        }
    }
    VirtualMicForMeeting(const VirtualMicForMeeting&) = delete;
    VirtualMicForMeeting& operator=(const VirtualMicForMeeting&) = delete;

    bool ready() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

private:
    std::shared_ptr<platform::AudioSystem> m_sound;
    std::unique_ptr<platform::VirtualMicDriver> m_driver;
    bool m_installed = false;
    std::string m_error;
};

using testing::write_wav;

// `seconds` of a voice-like signal at 24 kHz: a gliding fundamental with its harmonics, spoken in syllables.
inline void write_speech_wav(const std::filesystem::path& path, int seconds) {
    constexpr int kRate = 24000;
    const int count = kRate * seconds;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
    double phase = 0;
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f0 = 130.0 + 30.0 * std::sin(2.0 * M_PI * 0.7 * t);
        phase += 2.0 * M_PI * f0 / kRate;
        double voice = 0;
        for (int h = 1; h <= 8; ++h) {
            voice += std::sin(h * phase) / h;
        }
        const double syllables = std::max(0.0, std::sin(2.0 * M_PI * 2.5 * t));
        samples[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(std::clamp(0.45 * syllables * voice, -1.0, 1.0) * 32767.0);
    }
    write_wav(path, samples);
}

// Starts paplay on the file against the sound server of the environment; its pid, or 0 when it did not start.
inline pid_t start_play(const std::filesystem::path& wav) {
    std::string program = "/usr/bin/paplay";
    std::string file = wav.string();
    char* argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return 0;
    }
    return pid;
}

// paplay run to its end; true when it played the file.
inline bool play(const std::filesystem::path& wav) {
    const pid_t pid = start_play(wav);
    if (pid == 0) {
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace halvet::test
