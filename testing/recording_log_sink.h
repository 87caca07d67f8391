// A LogSink that keeps every line, for tests that check what a library logged.
//
//   testing::RecordingLogSink log;
//   run_something(&log);
//   EXPECT_EQ(log.lines(), std::vector<std::string>{"doubao sequence regression: 3 after 5"});
//
// Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log_sink.h"

namespace halvet::testing {

class RecordingLogSink final : public LogSink {
public:
    bool enabled(LogLevel, std::string_view) const override { return true; }
    void write(LogLevel, std::string_view, std::string_view message) override {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(message);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace halvet::testing
