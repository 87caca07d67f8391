// The audio modules' lines, under the target "audio", through the process-wide log sink (base/log_sink.h); tests
// that check them install a recording sink there.
//
//   audio_log::warn("audio dump: queue full — {} blocks dropped so far", count);   // formats only when enabled
//
// Thread-safe. Never called on a real-time path: real-time code defers its lines to the pushing side.
#pragma once

#include "base/log_sink.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace halvet::audio_log {

inline constexpr std::string_view kTarget = "audio";

inline bool enabled(LogLevel level) {
    return log::enabled(level, kTarget);
}

template <typename... Args>
void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    log::at(level, kTarget, format, std::forward<Args>(args)...);
}

template <typename... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
    log::at(LogLevel::Info, kTarget, format, std::forward<Args>(args)...);
}

template <typename... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
    log::at(LogLevel::Warn, kTarget, format, std::forward<Args>(args)...);
}

}  // namespace halvet::audio_log
