// Pure rules of one log line: its layout, escapes, credential redaction and the teardown noise rule.
//
//   if (is_teardown_noise(target, message)) return;
//   std::string payload = redact_credentials(join_fields(message, fields));
//   std::string line = format_line(now, LogLevel::Info, target, payload, Colour::Off);
//   // "2026-03-09T08:05:03.042117Z  INFO halvet: Halvet 0.8.5 started\n"
#pragma once

#include "base/log_sink.h"

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace halvet::logging {

// The target under which the UI layer reports work addressed to a window that no longer exists.
inline constexpr std::string_view kWindowTarget = "halvet::ui::window";

struct Field {
    std::string_view name;
    std::string_view value;
};

enum class Colour { Off, On };

// ESC, BEL, BS, FF and DEL as "\x1b" etc., U+0080..U+009F as "\u{80}" etc., ill-formed UTF-8 as U+FFFD; every
// other character (line feeds included) as it is.
void append_escaped(std::string& out, std::string_view text);

// Replaces the values of credential-bearing keys (Authorization, *_key, apikey, *secret, *token, password), bearer
// tokens and "sk-" keys with "[redacted]".
std::string redact_credentials(std::string_view text);

// The message, then each field as name=value, separated by single spaces.
std::string join_fields(std::string_view message, std::span<const Field> fields);

// "2026-03-09T08:05:03.042117Z".
std::string format_timestamp(std::chrono::system_clock::time_point time);
// "2026-03-09".
std::string utc_date(std::chrono::system_clock::time_point time);

// One line ending in a line feed: time, level right-aligned in five, target, ": ", the escaped payload.
std::string format_line(std::chrono::system_clock::time_point time, LogLevel level, std::string_view target,
                        std::string_view payload, Colour colour);

// True when the event comes from the window target and its message contains "window not found".
bool is_teardown_noise(std::string_view target, std::string_view message);

}  // namespace halvet::logging
