// Provider tasks log through the LogSink they were given, or the process-wide one when given none.
//
//   provider_log(log, LogLevel::Warn, "doubao writer send failed: {}", error);
//
// The sink is called from runtime threads; LogSink implementations are thread-safe.
#pragma once

#include "base/log_sink.h"

#include <string_view>
#include <utility>

namespace halvet {

inline constexpr std::string_view kProviderLogTarget = "provider";
// The realtime services' diagnostic trace ("[halvet-translate] session open: ..."): the application log also mirrors
// these lines, bare, to standard error.
inline constexpr std::string_view kProviderTraceTarget = "provider.trace";

template <typename... Args>
void provider_log(LogSink* log, LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    log_to(sink_or_process(log), level, kProviderLogTarget, format, std::forward<Args>(args)...);
}

}  // namespace halvet
