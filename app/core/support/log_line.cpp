/*
 * Builds the text of a log line from a message, its fields, a level and a time. join_fields()
 * flattens the fields into name=value text, redact_credentials() scans that text word by word, and
 * format_line() adds time, level and target while escaping control characters. format_line() does
 * not redact, so a caller must run the redaction on the payload first. The functions share no
 * mutable state.
 */
#include "app/core/support/log_line.h"

#include "base/text.h"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace halvet::logging {

namespace {

// The hyphen belongs to a word so that "X-Api-Key" and "sk-" keys are seen whole.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// Where an unquoted credential value ends.
bool ends_value(char c) {
    return is_space(c) || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == ',' || c == ';' || c == '&' ||
           c == '}' || c == ']' || c == ')' || c == '>';
}

// Lowers ASCII letters and turns "-" into "_", so header and variable spellings compare alike:
// "X-Api-Key" becomes "x_api_key".
std::string normalized(std::string_view word) {
    std::string out(word);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (c == '-') {
            c = '_';
        }
    }
    return out;
}

enum class KeyKind { None, Authorization, Plain };

// Only the end of the name counts, so "OPENAI_API_KEY" and "access_token" match while "max_tokens"
// does not. Authorization is kept apart because its value may consist of two words.
KeyKind key_kind(std::string_view word) {
    std::string name = normalized(word);
    if (name.ends_with("authorization")) {
        return KeyKind::Authorization;
    }
    constexpr std::array<std::string_view, 6> kSuffixes = {"_key", "apikey", "secret", "token", "password", "passwd"};
    for (auto suffix : kSuffixes) {
        if (name.ends_with(suffix)) {
            return KeyKind::Plain;
        }
    }
    return KeyKind::None;
}

std::size_t skip_spaces(std::string_view text, std::size_t i) {
    while (i < text.size() && is_space(text[i])) {
        ++i;
    }
    return i;
}

std::size_t value_end(std::string_view text, std::size_t i) {
    while (i < text.size() && !ends_value(text[i])) {
        ++i;
    }
    return i;
}

// After a credential key: the range of its value, when a separator and a value follow.
std::optional<std::pair<std::size_t, std::size_t>> key_value(std::string_view text, std::size_t i, KeyKind kind) {
    // Steps over the quote that closes a quoted key. In "token":"abc" the scan arrives here at
    // that quote, then finds the colon and the range of abc inside its own quotes.
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        ++i;
    }
    i = skip_spaces(text, i);
    if (i >= text.size() || (text[i] != '=' && text[i] != ':')) {
        return std::nullopt;
    }
    i = skip_spaces(text, i + 1);
    std::size_t start = i;
    std::size_t end = i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        char quote = text[i];
        start = end = i + 1;
        // An unclosed quote ends at the line feed or the end of the text, so the range does not
        // run into the next line.
        while (end < text.size() && text[end] != quote && text[end] != '\n') {
            ++end;
        }
    } else {
        end = value_end(text, i);
        // "Authorization: Bearer abc": the scheme and its credential.
        std::size_t after = skip_spaces(text, end);
        // A scheme is a word of letters only, followed by spaces and a further value. For
        // "Authorization: Bearer abc" the range grows from "Bearer" to "Bearer abc"; stopping at
        // the first word would leave the credential in the log. For other keys the range stays at
        // one word, so "token: abc next" keeps " next".
        bool scheme = end > start && after > end && after < text.size() && !ends_value(text[after]);
        for (std::size_t k = start; scheme && k < end; ++k) {
            scheme = (text[k] >= 'a' && text[k] <= 'z') || (text[k] >= 'A' && text[k] <= 'Z');
        }
        if (kind == KeyKind::Authorization && scheme) {
            end = value_end(text, after);
        }
    }
    if (end == start) {
        return std::nullopt;
    }
    return std::pair{start, end};
}

constexpr std::string_view kRedacted = "[redacted]";

// Both tables are indexed by the numeric value of LogLevel and must keep its order. The texts are
// padded to five characters so that targets line up.
constexpr std::array<std::string_view, 5> kLevelTexts = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
constexpr std::array<std::string_view, 5> kLevelColours = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    while (!text.empty()) {
        auto decoded = text::decode_at(text, 0);
        if (!decoded.valid) {
            // Each undecodable byte gives one U+FFFD, and moving on by a single byte lets decoding
            // resume at the next valid character.
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        char32_t code = decoded.code_point;
        std::size_t length = decoded.length;
        if (code == 0x1B || code == 0x07 || code == 0x08 || code == 0x0C || code == 0x7F) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(code));
        } else if (code >= 0x80 && code <= 0x9F) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(code));
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
}

// Copies the text while replacing secrets. A word is tested as an "sk-" key, then as "bearer",
// then as a credential key; if no test applies it is copied unchanged. Every branch moves i
// forward, which ends the loop.
std::string redact_credentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_word_char(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_word_char(text[end])) {
            ++end;
        }
        std::string_view word = text.substr(i, end - i);
        // The minimum of 20 characters leaves short words such as "sk-test" readable.
        if (word.starts_with("sk-") && word.size() >= 20) {
            out += kRedacted;
            i = end;
            continue;
        }
        if (normalized(word) == "bearer") {
            std::size_t start = skip_spaces(text, end);
            std::size_t stop = value_end(text, start);
            // Needs at least one space and a value after the word. "Bearer abc" becomes "Bearer
            // [redacted]", while a sentence ending in "bearer" falls through and is copied.
            if (start > end && stop > start) {
                out.append(text.substr(i, start - i));
                out += kRedacted;
                i = stop;
                continue;
            }
        }
        if (auto kind = key_kind(word); kind != KeyKind::None) {
            if (auto value = key_value(text, end, kind)) {
                // Copies the key, separator and any opening quote, then resumes at the end of the
                // value, so a closing quote survives: "token":"abc" becomes "token":"[redacted]".
                out.append(text.substr(i, value->first - i));
                out += kRedacted;
                i = value->second;
                continue;
            }
        }
        out.append(word);
        i = end;
    }
    return out;
}

std::string join_fields(std::string_view message, std::span<const Field> fields) {
    std::string out(message);
    for (const auto& field : fields) {
        // An empty message gets no leading space, so the line then starts with the first field.
        if (!out.empty()) {
            out += ' ';
        }
        out.append(field.name);
        out += '=';
        out.append(field.value);
    }
    return out;
}

std::string format_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds towards the past, also before 1970, so the time of day is never negative.
    auto day = floor<days>(time);
    year_month_day date{day};
    hh_mm_ss clock{floor<microseconds>(time - day)};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

std::string utc_date(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    year_month_day date{floor<days>(time)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

std::string format_line(std::chrono::system_clock::time_point time, LogLevel level, std::string_view target,
                        std::string_view payload, Colour colour) {
    auto index = static_cast<std::size_t>(level);
    bool on = colour == Colour::On;
    std::string line;
    // The fixed parts take 37 characters without colour and 62 with it. The reservation is only a
    // starting size; colour codes and escapes may make the string grow.
    line.reserve(48 + target.size() + payload.size());
    if (on) {
        line += kDim;
    }
    line += format_timestamp(time);
    if (on) {
        line += kReset;
    }
    line += ' ';
    if (on) {
        line += kLevelColours[index];
    }
    line += kLevelTexts[index];
    if (on) {
        line += kReset;
    }
    line += ' ';
    if (on) {
        line += kDim;
    }
    // The target is escaped like the payload, so control codes in either cannot reach a terminal;
    // the colour codes are added outside the escaping.
    append_escaped(line, target);
    line += ':';
    if (on) {
        line += kReset;
    }
    line += ' ';
    append_escaped(line, payload);
    line += '\n';
    return line;
}

bool is_teardown_noise(std::string_view target, std::string_view message) {
    // Both conditions are required, so the same words from another target are still logged.
    return target == kWindowTarget && message.find("window not found") != std::string_view::npos;
}

}  // namespace halvet::logging
