/*
 * Fixes the exact text of a log line: its layout, timestamp, escaping and credential redaction,
 * plus the rule that marks teardown noise. join_fields appends the fields to a message, and
 * format_line sets that payload behind time, level and target. The functions are called directly
 * with fixed times, so no pipeline, thread or file is involved.
 */
#include "app/core/support/log_line.h"
#include "app/core/tests/support/shell_test_support.h"

#include <gtest/gtest.h>

namespace halvet::logging {
namespace {

using testing_shell::utc;

TEST(LogLine, GoldenLayout) {
    // The last argument is in microseconds: 42117 is printed as .042117, padded to six digits.
    auto time = utc(2026, 3, 9, 8, 5, 3, 42117);
    // Field values are not quoted, so "a b" appears as peer=a b and its end cannot be told from
    // the text alone.
    const Field fields[] = {{"code", "1006"}, {"peer", "a b"}};
    struct Row {
        LogLevel level;
        std::string_view target;
        // Owns its text, since two rows build it on the spot with join_fields.
        std::string payload;
        Colour colour;
        std::string_view line;
    };
    // Levels are right-aligned to five characters, which puts two spaces before INFO and WARN and
    // one before ERROR. With an empty message, join_fields starts straight at the first field
    // without a leading space.
    const Row rows[] = {
        {LogLevel::Info, "halvet", "Halvet 0.8.5 started", Colour::Off,
         "2026-03-09T08:05:03.042117Z  INFO halvet: Halvet 0.8.5 started\n"},
        {LogLevel::Trace, "t", "m", Colour::Off, "2026-03-09T08:05:03.042117Z TRACE t: m\n"},
        {LogLevel::Debug, "t", "m", Colour::Off, "2026-03-09T08:05:03.042117Z DEBUG t: m\n"},
        {LogLevel::Warn, "provider", join_fields("[provider] closed", fields), Colour::Off,
         "2026-03-09T08:05:03.042117Z  WARN provider: [provider] closed code=1006 peer=a b\n"},
        {LogLevel::Error, "t", join_fields("", fields), Colour::Off,
         "2026-03-09T08:05:03.042117Z ERROR t: code=1006 peer=a b\n"},
        {LogLevel::Error, "t", "m", Colour::On,
         "\x1b[2m2026-03-09T08:05:03.042117Z\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mt:\x1b[0m m\n"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(format_line(time, row.level, row.target, row.payload, row.colour), row.line);
    }
}

TEST(LogLine, TimestampPadsEveryPart) {
    EXPECT_EQ(format_timestamp(utc(2026, 1, 2, 3, 4, 5, 6)), "2026-01-02T03:04:05.000006Z");
    EXPECT_EQ(format_timestamp(utc(2026, 12, 31, 23, 59, 59, 999999)), "2026-12-31T23:59:59.999999Z");
    // Nanoseconds are cut, never rounded up into the next second.
    EXPECT_EQ(format_timestamp(utc(2026, 12, 31, 23, 59, 59, 999999) + std::chrono::nanoseconds(999)),
              "2026-12-31T23:59:59.999999Z");
    EXPECT_EQ(utc_date(utc(2026, 3, 9, 23, 59, 59)), "2026-03-09");
}

TEST(LogLine, EscapeTable) {
    struct Row {
        std::string input;
        std::string output;
    };
    const Row rows[] = {
        {"plain text", "plain text"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"bell\x07 bs\x08 ff\x0c del\x7f", "bell\\x07 bs\\x08 ff\\x0c del\\x7f"},
        {"tab\tcr\rlf\nnext", "tab\tcr\rlf\nnext"},
        {"c1 \xc2\x80 \xc2\x9f", "c1 \\u{80} \\u{9f}"},
        {"nbsp \xc2\xa0 cjk \xe4\xb8\xad emoji \xf0\x9f\x98\x80",
         "nbsp \xc2\xa0 cjk \xe4\xb8\xad emoji \xf0\x9f\x98\x80"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"cut \xe4\xb8", "cut \xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& row : rows) {
        // append_escaped adds to the string it is given, so each row needs a fresh one.
        std::string out;
        append_escaped(out, row.input);
        EXPECT_EQ(out, row.output) << row.input;
    }
    // The target is escaped as well.
    EXPECT_EQ(format_line(utc(2026, 1, 1), LogLevel::Info, "a\x1b", "b", Colour::Off),
              "2026-01-01T00:00:00.000000Z  INFO a\\x1b: b\n");
}

TEST(LogLine, RedactsCredentials) {
    struct Row {
        std::string_view input;
        std::string_view output;
    };
    // After an authorization key the scheme word goes together with the token, yet the status=401
    // that follows survives. A quoted value is replaced up to its closing quote, so "Bearer tok
    // en" goes whole. A lone "bearer" keeps the word and loses the token. Names such as max_tokens
    // and tokens are not credential keys, and an empty value gets no marker.
    const Row rows[] = {
        {"Authorization: Bearer abc.def-123 status=401", "Authorization: [redacted] status=401"},
        {"authorization=Basic dXNlcjpwYXNz", "authorization=[redacted]"},
        {"headers {\"Authorization\": \"Bearer tok en\", \"x\": 1}",
         "headers {\"Authorization\": \"[redacted]\", \"x\": 1}"},
        {"connect bearer 0123456789abcdef", "connect bearer [redacted]"},
        {"X-Api-Key: k-123 X-Api-App-Key: app9", "X-Api-Key: [redacted] X-Api-App-Key: [redacted]"},
        {"url https://h/p?api_secret=s3cr&x=1", "url https://h/p?api_secret=[redacted]&x=1"},
        {"refresh_token='r1', password = hunter2", "refresh_token='[redacted]', password = [redacted]"},
        {"OPENAI error: invalid key sk-proj-AbCdEf0123456789xyz given", "OPENAI error: invalid key [redacted] given"},
        {"max_tokens=512 keyboard: us tokens: 5", "max_tokens=512 keyboard: us tokens: 5"},
        {"token missing", "token missing"},
        {"api_key=", "api_key="},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(redact_credentials(row.input), row.output) << row.input;
    }
}

TEST(LogLine, TeardownNoiseRule) {
    struct Row {
        std::string_view target;
        std::string_view message;
        bool dropped;
    };
    // A row is dropped when the target is equal to kWindowTarget and the message contains the
    // phrase in this letter case; the capital W in the fourth row is enough to keep the line.
    const Row rows[] = {
        {kWindowTarget, "update failed: window not found", true},
        {kWindowTarget, "window not found", true},
        {"halvet::main", "update failed: window not found", false},
        {kWindowTarget, "update failed: Window not found", false},
        {"halvet::ui::window::x", "window not found", false},  // whole-target comparison
        {kWindowTarget, "closed", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_teardown_noise(row.target, row.message), row.dropped) << row.target << ": " << row.message;
    }
}

}  // namespace
}  // namespace halvet::logging
