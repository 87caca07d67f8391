// Byte scanning shared by the parser and the writer: both spend most of their time on plain string bytes, which
// neither needs to look at one by one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halvet::json::detail {

// Each byte of `word` that equals `byte` gets its top bit set. Bytes above the lowest match may be flagged too
// (a borrow), so only the lowest set bit is to be trusted.
constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const std::uint64_t x = word ^ (kOnes * byte);
    return (x - kOnes) & ~x & kHigh;
}

// The first byte at or after `p` that a JSON string cannot hold as it is: `"`, `\`, a control character, or the
// start of a multi-byte UTF-8 sequence (which needs validating). `end` when there is none.
inline const char* plain_run_end(const char* p, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    while (end - p >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        if constexpr (std::endian::native == std::endian::big) {
            word = __builtin_bswap64(word);
        }
        // Bytes below 0x20 and bytes of 0x80 or more; the latter also hide any false flags of the former.
        const std::uint64_t special =
            bytes_equal(word, '"') | bytes_equal(word, '\\') | ((word - kOnes * 0x20) & ~word & kHigh) | (word & kHigh);
        if (special != 0) {
            return p + std::countr_zero(special) / 8;
        }
        p += 8;
    }
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
            break;
        }
        ++p;
    }
    return p;
}

// Length of the well-formed UTF-8 sequence at `p` (whose first byte is 0x80 or more), or 0: no overlong forms,
// surrogates or values above U+10FFFF, nothing cut off by `end`.
inline std::size_t utf8_length(const char* p, const char* end) {
    const auto at = [&](std::ptrdiff_t i) -> unsigned char {
        return i < end - p ? static_cast<unsigned char>(p[i]) : 0;
    };
    const auto continuation = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
    const unsigned char c = at(0);
    if (c >= 0xC2 && c <= 0xDF) {
        return continuation(at(1)) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return at(1) >= lo && at(1) <= hi && continuation(at(2)) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return at(1) >= lo && at(1) <= hi && continuation(at(2)) && continuation(at(3)) ? 4 : 0;
    }
    return 0;
}

}  // namespace halvet::json::detail
