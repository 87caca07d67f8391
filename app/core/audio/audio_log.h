// Log seam of the audio modules: the application installs its LogSink (target "audio"); until then lines go to the
// process logger. Tests install a capturing sink.
//
//   audio_log::install(&app_sink);
//   audio_log::warn("audio dump: queue full — {} blocks dropped so far", count);   // formats only when enabled
//
// Thread-safe. Never called on a real-time path: real-time code defers its lines to the pushing side.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/log_sink.h"

namespace halvet::audio_log {

inline constexpr std::string_view kTarget = "audio";

// Installs the sink (nullptr: the process logger) and returns the previous one; the sink must outlive it.
LogSink* install(LogSink* sink);

bool enabled(LogLevel level);
void write(LogLevel level, std::string_view line);

template <typename... Args>
void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level)) {
        write(level, fmt::format(format, std::forward<Args>(args)...));
    }
}

template <typename... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
    log(LogLevel::Info, format, std::forward<Args>(args)...);
}

template <typename... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
    log(LogLevel::Warn, format, std::forward<Args>(args)...);
}

}  // namespace halvet::audio_log
