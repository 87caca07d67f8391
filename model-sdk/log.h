// The warning lines of provider tasks go to an injected callback; the application binds it to its logger.
//
//   WarnLog warn = [&](std::string_view line) { log_to(sink, LogLevel::Warn, "provider", "{}", line); };
//   warn_line(warn, "doubao writer send failed: {}", error);
//
// A WarnLog is called from runtime threads; the binding must be thread-safe.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace halvet {

using WarnLog = std::function<void(std::string_view)>;

template <typename... Args>
void warn_line(const WarnLog& log, fmt::format_string<Args...> format, Args&&... args) {
    if (log) {
        log(fmt::format(format, std::forward<Args>(args)...));
    }
}

}  // namespace halvet
