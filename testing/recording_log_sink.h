// The log sink every test uses to see what was logged: inject it where the code takes a LogSink, or put it behind
// the process-wide sink for one scope where the code logs there.
//
//   testing::RecordingLogSink log;
//   run_something(&log);
//   EXPECT_EQ(log.lines(), std::vector<std::string>{"doubao sequence regression: 3 after 5"});
//   EXPECT_EQ(log.formatted(), std::vector<std::string>{"WARN provider: doubao sequence regression: 3 after 5"});
//
//   testing::RecordingLogSink audio;
//   auto capture = audio.capture_process_log();     // until `capture` goes: log::warn(...) lands in `audio`
//
// Thread-safe.
#pragma once

#include "base/log_sink.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::testing {

class RecordingLogSink final : public LogSink {
public:
    struct Entry {
        LogLevel level = LogLevel::Info;
        std::string target;
        std::string message;
    };

    // Restores the previous process-wide sink when it goes.
    class ProcessCapture {
    public:
        explicit ProcessCapture(RecordingLogSink& sink) : m_previous(install_process_log(&sink)) {}
        ~ProcessCapture() { install_process_log(m_previous); }
        ProcessCapture(const ProcessCapture&) = delete;
        ProcessCapture& operator=(const ProcessCapture&) = delete;

    private:
        LogSink* m_previous;
    };

    bool enabled(LogLevel, std::string_view) const override { return true; }
    void write(LogLevel level, std::string_view target, std::string_view message) override {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({level, std::string(target), std::string(message)});
        m_written.notify_all();
    }

    [[nodiscard]] ProcessCapture capture_process_log() { return ProcessCapture(*this); }

    std::vector<Entry> entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    // The messages alone.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (auto& entry : entries()) {
            out.push_back(std::move(entry.message));
        }
        return out;
    }
    // "WARN target: message".
    std::vector<std::string> formatted() const {
        std::vector<std::string> out;
        for (const auto& entry : entries()) {
            out.push_back(std::string(level_name(entry.level)) + " " + entry.target + ": " + entry.message);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }
    // For lines written on another thread: false when fewer than `count` arrived within `limit`.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(m_mutex);
        return m_written.wait_for(lock, limit, [&] { return m_entries.size() >= count; });
    }

    static std::string_view level_name(LogLevel level) {
        switch (level) {
            case LogLevel::Trace:
                return "TRACE";
            case LogLevel::Debug:
                return "DEBUG";
            case LogLevel::Info:
                return "INFO";
            case LogLevel::Warn:
                return "WARN";
            case LogLevel::Error:
                return "ERROR";
        }
        return "?";
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_written;
    std::vector<Entry> m_entries;
};

}  // namespace halvet::testing
