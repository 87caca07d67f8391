// Captures the audio modules' log lines for the duration of a test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/core/audio/audio_log.h"

namespace halvet::test {

// Becomes the audio log sink when built and puts the former sink back when destroyed, so nested
// captures must end in reverse order. The sink is installed by address, hence no copying.
class AudioLogCapture final : public LogSink {
public:
    AudioLogCapture() { m_previous = audio_log::install(this); }
    ~AudioLogCapture() override { audio_log::install(m_previous); }
    AudioLogCapture(const AudioLogCapture&) = delete;
    AudioLogCapture& operator=(const AudioLogCapture&) = delete;

    bool enabled(LogLevel, std::string_view) const override { return true; }
    void write(LogLevel level, std::string_view, std::string_view message) override {
        // Lines may arrive from another thread while a test reads them.
        std::lock_guard lock(m_mutex);
        // Every level other than Warn is labelled INFO, errors included.
        m_lines.push_back(std::string(level == LogLevel::Warn ? "WARN " : "INFO ") + std::string(message));
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    LogSink* m_previous = nullptr;
};

}  // namespace halvet::test
