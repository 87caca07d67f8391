/*
 * Walks the text one decoded code point at a time and escapes by code point instead of by byte,
 * after ill-formed input has been replaced with valid UTF-8.
 */
#include "diarization/debug_text.h"

#include "base/text.h"

#include <fmt/format.h>

namespace halvet {

std::string debug_quoted(std::string_view text) {
    const std::string valid = text::is_valid_utf8(text) ? std::string(text) : text::decode_utf8_lossy(text);
    std::string out;
    // Room for the text and its two quotes; escapes can still grow the buffer.
    out.reserve(valid.size() + 2);
    out.push_back('"');
    for (size_t at = 0; at < valid.size();) {
        const auto decoded = text::decode_at(valid, at);
        const char32_t c = decoded.code_point;
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
                } else {
                    out.append(valid, at, decoded.length);
                }
        }
        at += decoded.length;
    }
    out.push_back('"');
    return out;
}

}  // namespace halvet
