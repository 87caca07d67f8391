// The one log seam. Code logs into a LogSink: the process-wide one (the application's log pipeline once start-up
// installs it, silent before) or one a caller injects, as tests do to see the lines.
//
//   log::warn("startup", "later launches cannot reach this copy: {}", error);      // the process-wide sink
//   void Reader::run(LogSink& sink) {
//       log_to(sink, LogLevel::Warn, "provider", "[provider] frame dropped: {}", reason);   // an injected sink
//   }
//   LogSink& sink = sink_or_process(options.log);                                  // injected, else process-wide
//
// Formatting happens only when the sink lets the level and target through.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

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

// The process-wide sink: forwards to what install_process_log put in place, drops every line before that.
LogSink& process_log();
// Puts `sink` behind process_log() (nullptr: drop again) and returns the previous one. The sink must outlive its
// installation. The application installs its pipeline once at start-up; tests swap in a recording sink.
LogSink* install_process_log(LogSink* sink);

inline LogSink& sink_or_process(LogSink* sink) {
    return sink != nullptr ? *sink : process_log();
}

template <typename... Args>
void log_to(LogSink& sink, LogLevel level, std::string_view target, fmt::format_string<Args...> format,
            Args&&... args) {
    if (sink.enabled(level, target)) {
        sink.write(level, target, fmt::format(format, std::forward<Args>(args)...));
    }
}

// Shorthands for the process-wide sink.
namespace log {

inline bool enabled(LogLevel level, std::string_view target) {
    return process_log().enabled(level, target);
}

template <typename... Args>
void at(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_to(process_log(), level, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    at(LogLevel::Trace, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    at(LogLevel::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    at(LogLevel::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    at(LogLevel::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    at(LogLevel::Error, target, format, std::forward<Args>(args)...);
}

}  // namespace log

}  // namespace halvet
