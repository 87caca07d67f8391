/*
 * Turns values into JSON text appended to a single string. Each value call first settles its
 * separator: directly after a key it needs none, inside an array it takes a comma and, in pretty
 * style, a new line. A stack of frames, one per open container, counts entries for the commas and
 * gives the indentation depth. Numbers and strings pass through append_float and append_string,
 * which the free functions share, so both routes yield the same bytes. Callers must write a key
 * before each object member and close containers in reverse order of opening.
 */
#include "base/json/writer.h"

#include "base/json/scan.h"

#include <cmath>
#include <cstring>

namespace halvet::json {

namespace {

// Below this decimal exponent, and from the upper one on, numbers are written in exponent form.
constexpr int kPlainMinExponent = -6;
// Both bounds still belong to plain notation: an exponent of 12 is written out in full, while 1e13
// becomes 1e+13.
constexpr int kPlainMaxExponent = 12;

// Lets to_chars find the digits, splits its output into sign, digits and decimal exponent, then
// lays these out again in one of three forms: exponent, whole or mixed number, or pure fraction.
template <typename F>
void append_float(std::string& out, F value) {
    // JSON has no infinity or NaN, and the digit loop below could not take apart the words
    // to_chars gives for them.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const char* p = buffer;
    const char* end = result.ptr;
    bool negative = *p == '-';
    if (negative) {
        ++p;
    }
    char digits[40];
    int count = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') {
            digits[count++] = *p;
        }
        ++p;
    }
    int exponent = 0;
    if (p < end) {
        ++p;  // 'e'
        // from_chars accepts a leading minus but not a plus, so the plus has to be skipped by
        // hand.
        if (*p == '+') {
            ++p;
        }
        std::from_chars(p, end, exponent);
    }
    // Written ahead of the zero case so that negative zero keeps its sign and comes out as -0.0.
    if (negative) {
        out += '-';
    }
    if (count == 1 && digits[0] == '0') {
        out += "0.0";
        return;
    }
    if (exponent < kPlainMinExponent || exponent > kPlainMaxExponent) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(count - 1));
        }
        // The sign is written here and the magnitude reformatted, which drops the zero padding of
        // to_chars: 1.5e-08 becomes 1.5e-8.
        out += exponent < 0 ? "e-" : "e+";
        char exp_buffer[8];
        auto exp_result =
            std::to_chars(exp_buffer, exp_buffer + sizeof exp_buffer, exponent < 0 ? -exponent : exponent);
        out.append(exp_buffer, exp_result.ptr);
        return;
    }
    if (exponent >= 0) {
        // Number of digits before the decimal point. 1500 has digits 15 and exponent 3, so whole
        // is 4 and two zeros are added: 1500.0. 12.5 has digits 125 and whole 2, so the point
        // falls inside the digits.
        int whole = exponent + 1;
        if (count <= whole) {
            out.append(digits, static_cast<std::size_t>(count));
            out.append(static_cast<std::size_t>(whole - count), '0');
            out += ".0";
        } else {
            out.append(digits, static_cast<std::size_t>(whole));
            out += '.';
            out.append(digits + whole, static_cast<std::size_t>(count - whole));
        }
        return;
    }
    // A negative exponent of -n needs n - 1 zeros after the point: 0.00045 has digits 45 and
    // exponent -4, hence three zeros.
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, static_cast<std::size_t>(count));
}

}  // namespace

std::string format_f32(float value) {
    std::string out;
    append_float(out, value);
    return out;
}

std::string format_f64(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

void append_f32(std::string& out, float value) {
    append_float(out, value);
}

void append_f64(std::string& out, double value) {
    append_float(out, value);
}

// Copies in stretches: `run` marks the first byte not yet written, and the stretch is flushed only
// when a byte must be replaced or the text ends. Empty text gives just the two quotes.
void append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    const char* const end = text.data() + text.size();
    const char* run = text.data();  // start of the pending stretch of bytes copied as they are
    const char* p = run;
    for (;;) {
        p = detail::plain_run_end(p, end);
        if (p == end) {
            break;
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            if (const std::size_t length = detail::utf8_length(p, end); length != 0) {
                // A valid sequence stays part of the pending stretch; `run` does not move, so its
                // bytes are copied raw later.
                p += length;
                continue;
            }
        }
        out.append(run, p);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                    out.append(escape, sizeof escape);
                } else {
                    // Only the one byte is replaced and scanning resumes at the next, so a
                    // sequence cut short after two bytes yields two replacement characters.
                    out += "\xEF\xBF\xBD";  // a byte that starts no valid UTF-8 sequence
                }
                break;
        }
        ++p;
        run = p;
    }
    out.append(run, end);
    out += '"';
}

// Depth is the number of open frames, so callers must push or pop before calling this.
void Writer::newline_indent() {
    m_out += '\n';
    m_out.append(m_frames.size() * 2, ' ');
}

// A value after a key was already counted and separated by key(), so it only clears the flag. With
// no open container the value is the root and gets no separator.
void Writer::before_value() {
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (!m_frames.empty()) {
        next_entry();
    }
}

// Needs an open container, since it reads the innermost frame.
void Writer::next_entry() {
    Frame& frame = m_frames.back();
    if (frame.count > 0) {
        m_out += ',';
    }
    ++frame.count;
    if (m_style == Style::pretty) {
        newline_indent();
    }
}

void Writer::close(char bracket) {
    // Read before the pop, which discards the count. The new line comes after it, so the bracket
    // lines up with the parent's depth; an empty container stays on one line.
    bool had_entries = m_frames.back().count > 0;
    m_frames.pop_back();
    if (had_entries && m_style == Style::pretty) {
        newline_indent();
    }
    m_out += bracket;
}

void Writer::null() {
    before_value();
    m_out += "null";
}

void Writer::boolean(bool value) {
    before_value();
    m_out += value ? "true" : "false";
}

// Kept apart from f64 because the shortest digits depend on the width: 0.1 as f32 is written 0.1,
// but widened first it would gain extra digits.
void Writer::f32(float value) {
    before_value();
    append_float(m_out, value);
}

void Writer::f64(double value) {
    before_value();
    append_float(m_out, value);
}

void Writer::string(std::string_view value) {
    before_value();
    append_string(m_out, value);
}

void Writer::begin_object() {
    before_value();
    // The separator comes before the push, so the new object counts as an entry of its parent and
    // not of itself.
    m_out += '{';
    m_frames.push_back(Frame{});
}

void Writer::key(std::string_view name) {
    next_entry();
    append_string(m_out, name);
    m_out += m_style == Style::pretty ? ": " : ":";
    // Tells the next before_value to add no comma or line break; a container opened as the
    // member's value clears it too.
    m_after_key = true;
}

void Writer::end_object() {
    close('}');
}

void Writer::begin_array() {
    before_value();
    m_out += '[';
    m_frames.push_back(Frame{});
}

void Writer::end_array() {
    close(']');
}

}  // namespace halvet::json
