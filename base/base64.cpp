/*
 * Converts between bytes and base64 text. Both directions rest on kAlphabet: encoding indexes it,
 * and decoding uses a reverse table built from it at compile time. Encoding cannot fail on its
 * input, while decode() rejects a text that encode() would not have produced.
 */
#include "base/base64.h"

#include <array>

namespace halvet::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    table.fill(kInvalid);
    // Stops at 64 to leave out the string's terminating zero, which therefore stays invalid.
    for (int i = 0; i < 64; ++i) {
        table[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto kDecode = make_decode_table();

// Shows the offending byte readably in the error text, also when it is a control or non-ASCII byte.
std::string describe_byte(char c) {
    auto byte = static_cast<unsigned char>(c);
    // The range starts above the space, so a space is reported as byte 0x20 and not as an
    // invisible character in quotes.
    if (byte >= 0x21 && byte < 0x7f) {
        return fmt::format("'{}'", c);
    }
    return fmt::format("byte 0x{:02x}", byte);
}

}  // namespace

// The output grows once, by four characters per started group of three: 4 bytes give (4 + 2) / 3 *
// 4 = 8. The input must not lie inside the output string, because resize() may move its storage.
void encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + (bytes.size() + 2) / 3 * 4);
    char* p = out.data() + at;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        p[0] = kAlphabet[(group >> 18) & 63];
        p[1] = kAlphabet[(group >> 12) & 63];
        p[2] = kAlphabet[(group >> 6) & 63];
        p[3] = kAlphabet[group & 63];
        p += 4;
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The absent bytes count as zero: the single byte 0x4D gives the indices 19 and 16, so
        // "TQ==".
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{bytes[i + 1]} << 8;
        }
        p[0] = kAlphabet[(group >> 18) & 63];
        p[1] = kAlphabet[(group >> 12) & 63];
        p[2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        p[3] = '=';
    }
}

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    encode_append(bytes, out);
    return out;
}

std::string encode(std::string_view bytes) {
    return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return errf("invalid base64: length {} is not a multiple of 4", text.size());
    }
    // At most two signs count as padding, so in "A===" the one at offset 1 is still read as data
    // and refused.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::size_t data_end = text.size() - padding;

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < data_end; ++i) {
        char c = text[i];
        std::int8_t value = kDecode[static_cast<std::uint8_t>(c)];
        if (value == kInvalid) {
            if (c == '=') {
                return errf("invalid base64: padding '=' at offset {} before the end", i);
            }
            return errf("invalid base64: invalid character {} at offset {}", describe_byte(c), i);
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            // Only the bits not yet written stay in the accumulator, at most 12 at a time. For
            // "TQ==", 19 * 64 + 16 = 1232 holds 12 bits: 1232 >> 4 is 77, and the 4 bits left are
            // zero. "TR==" leaves 1 and is refused below.
            bit_count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
            bits &= (1u << bit_count) - 1;
        }
    }
    // Canonical encoders leave the bits below the last whole byte zero; anything else is a different text
    // for the same bytes.
    if (bits != 0) {
        // Leftover bits mean at least one symbol was read, so data_end - 1 cannot wrap.
        return errf("invalid base64: non-zero bits after the last byte at offset {}", data_end - 1);
    }
    return out;
}

}  // namespace halvet::base64
