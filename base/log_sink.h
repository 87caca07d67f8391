// The log sink that libraries below app/ are given; the application binds it to its log pipeline, so library
// events pass the same filter and reach the same output.
//
//   void Reader::run(LogSink& log) {
//       log_to(log, LogLevel::Warn, "provider", "[provider] frame dropped: {}", reason);   // formats only if enabled
//   }
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace halvet {

// From the most to the least verbose.
enum class LogLevel { Trace, Debug, Info, Warn, Error };

// Thread-safe: called from any thread.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual bool enabled(LogLevel level, std::string_view target) const = 0;
    virtual void write(LogLevel level, std::string_view target, std::string_view message) = 0;
};

template <typename... Args>
void log_to(LogSink& sink, LogLevel level, std::string_view target, fmt::format_string<Args...> format,
            Args&&... args) {
    if (sink.enabled(level, target)) {
        sink.write(level, target, fmt::format(format, std::forward<Args>(args)...));
    }
}

}  // namespace halvet
