// Captures the audio modules' log lines for the duration of a test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/core/audio/audio_log.h"

namespace halvet::test {

class AudioLogCapture {
public:
    AudioLogCapture() {
        m_previous = audio_log::set_sink([this](audio_log::Level level, std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::string(level == audio_log::Level::Warn ? "WARN " : "INFO ") + std::string(line));
        });
    }
    ~AudioLogCapture() { audio_log::set_sink(std::move(m_previous)); }
    AudioLogCapture(const AudioLogCapture&) = delete;
    AudioLogCapture& operator=(const AudioLogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    audio_log::Sink m_previous;
};

}  // namespace halvet::test
