// Log seam of the audio modules: the app binds it to its logger; tests capture lines.
//
//   audio_log::set_sink([](audio_log::Level level, std::string_view line) { ... });
//   audio_log::warn("audio dump: queue full — {} blocks dropped so far", count);
//
// Thread-safe. Never called on a real-time path: real-time code defers its lines to the pushing side.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace halvet::audio_log {

enum class Level { Info, Warn };

using Sink = std::function<void(Level, std::string_view)>;

// Replaces the sink; an empty sink restores the default (the process logger). Returns the previous sink.
Sink set_sink(Sink sink);

void write(Level level, std::string_view line);

template <typename... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Info, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Warn, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace halvet::audio_log
