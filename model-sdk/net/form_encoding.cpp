/*
 * Turns name/value pairs into form-encoded text and back, byte by byte. Encoding escapes names and
 * values before it adds "=" and "&"; decoding splits on those separators first and unescapes
 * afterwards, so a "&" or "=" inside a value survives the round trip.
 */
#include "model-sdk/net/form_encoding.h"

#include "base/hex.h"

namespace halvet::net {

namespace {

char hex_digit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xF];
}

void append_form_encoded(std::string& out, std::string_view text) {
    for (const char c : text) {
        // The unsigned copy keeps the shift below right for bytes from 0x80 up: UTF-8 "é" (C3 A9)
        // becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '*') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex_digit(byte >> 4U);
            out += hex_digit(byte);
        }
    }
}

std::string form_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            // Skips the two digits, and the loop skips the "%", so decoded text is not decoded
            // again: "%2526" gives "%26".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) {
            out += '&';
        }
        append_form_encoded(out, name);
        out += '=';
        append_form_encoded(out, value);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        // Without the npos test, amp + 1 would wrap to 0 and the loop would never end.
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        // Only the first "=" splits: "a=b=c" gives the value "b=c", and "a" alone gives an empty
        // value.
        const auto eq = pair.find('=');
        pairs.emplace_back(form_decoded(pair.substr(0, eq)),
                           eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1)));
    }
    return pairs;
}

}  // namespace halvet::net
