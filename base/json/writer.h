// Writes JSON text byte for byte the same way every time: fingerprints hash these bytes and stored files must
// round-trip, so the layout, escaping and number forms below are part of every format.
//
//   json::Writer w(json::Style::compact);
//   w.begin_object();
//   w.key("version"); w.integer(1u);
//   w.key("evidence"); w.begin_array(); w.end_array();
//   w.end_object();
//   std::string text = w.take();                      // {"version":1,"evidence":[]}
//
// Compact: no white space. Pretty: two-space indent, `"key": value`, one member or element per line, empty
// containers as [] and {}, no final newline. Strings escape only `"`, `\` and bytes below 0x20 (\b \t \n \f \r,
// else \u00xx); everything else, non-ASCII included, is written raw. Floats: see format_f32.
//
// Thread rule: a Writer is used by one thread at a time.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::json {

enum class Style : std::uint8_t { compact, pretty };

// The shortest decimal that reads back as the same value (of several, the nearest): whole values keep ".0"
// (1.0, -0.0, 372.0); magnitudes from 1e-6 up to below 1e13 in plain notation (0.000001, 0.45); smaller and larger
// ones as d[.ddd]e-N / d[.ddd]e+N (1e-7, 1.5e-8, 3.4028235e+38). Not finite: "null".
std::string format_f32(float value);
std::string format_f64(double value);
void append_f32(std::string& out, float value);
void append_f64(std::string& out, double value);

// Appends `text` as a JSON string. Invalid UTF-8 sequences are written as U+FFFD so that the output is always
// readable back.
void append_string(std::string& out, std::string_view text);

class Writer {
public:
    explicit Writer(Style style = Style::compact) : m_style(style) {}

    void null();
    void boolean(bool value);
    template <std::integral I>
    requires(!std::same_as<I, bool>) void integer(I value) {
        before_value();
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        m_out.append(buffer, result.ptr);
    }
    void f32(float value);
    void f64(double value);
    void string(std::string_view value);

    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();

    // Any value with a json::Codec (records, enums, containers, ...); defined in base/json/codec.h.
    template <typename T>
    void value(const T& v);

    Style style() const { return m_style; }
    const std::string& text() const { return m_out; }
    std::string take() { return std::move(m_out); }
    void reserve(std::size_t bytes) { m_out.reserve(bytes); }

private:
    struct Frame {
        std::uint32_t count = 0;
    };

    void before_value();
    void next_entry();
    void close(char bracket);
    void newline_indent();

    Style m_style;
    std::string m_out;
    std::vector<Frame> m_frames;
    bool m_after_key = false;
};

}  // namespace halvet::json
