/*
 * Pins down the base64 codec from both sides: fixed pairs check encoding, appending and decoding,
 * a round trip covers all byte values, and a table of malformed inputs fixes the exact error text.
 * The decoder is expected to be strict: padding is required, whitespace and the URL-safe
 * characters are refused, and leftover bits must be zero.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet {
namespace {

// Each char converts to its unsigned value, so "\xfb" becomes 0xfb even where char is signed.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64Test, EncodesAndDecodesKnownPairs) {
    struct Case {
        std::string raw;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // Both characters beyond the letters and digits, and every high bit.
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\x00\x00\x00\xff", 4), "AAAA/w=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(base64::encode(c.raw), c.encoded);
        // A non-empty start shows that encode_append() adds to the string instead of replacing it.
        std::string appended = "head:";
        base64::encode_append(bytes_of(c.raw), appended);
        EXPECT_EQ(appended, "head:" + c.encoded);
        auto decoded = base64::decode(c.encoded);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, bytes_of(c.raw));
    }
}

TEST(Base64Test, RoundTripsEveryByteValueAtEveryLengthRemainder) {
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    // These lengths leave remainders 1, 2, 0 and 1 modulo 3, so both padding lengths and the
    // unpadded case occur; only 256 includes the byte 0xff.
    for (std::size_t length : {253u, 254u, 255u, 256u}) {
        std::vector<std::uint8_t> raw(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
        auto decoded = base64::decode(base64::encode(raw));
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, raw);
    }
}

TEST(Base64Test, RejectsInvalidInputWithAReason) {
    struct Case {
        std::string input;
        std::string error;
    };
    // The length is judged first: "Zm9v\n" fails for its 5 characters, not for the newline. In
    // "Zh==" the 'h' is 33, binary 100001: its top two bits finish the byte 'f', and the low four,
    // 0001, would have to be zero.
    const std::vector<Case> cases = {
        {"Zm9", "invalid base64: length 3 is not a multiple of 4"},
        {"Zg", "invalid base64: length 2 is not a multiple of 4"},
        {"Zm9v\n", "invalid base64: length 5 is not a multiple of 4"},
        {"Zm 9", "invalid base64: invalid character byte 0x20 at offset 2"},
        {"Zm-v", "invalid base64: invalid character '-' at offset 2"},  // URL-safe alphabet
        {"Zm_v", "invalid base64: invalid character '_' at offset 2"},
        {std::string("Zm\xc3\xa9", 4), "invalid base64: invalid character byte 0xc3 at offset 2"},
        {"Z===", "invalid base64: padding '=' at offset 1 before the end"},
        {"====", "invalid base64: padding '=' at offset 0 before the end"},
        {"Zg=v", "invalid base64: padding '=' at offset 2 before the end"},
        {"Zg==Zm9v", "invalid base64: padding '=' at offset 2 before the end"},
        // The same bytes as "Zg==" and "Zm8=" but with stray bits below the last byte.
        {"Zh==", "invalid base64: non-zero bits after the last byte at offset 1"},
        {"Zm9=", "invalid base64: non-zero bits after the last byte at offset 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto decoded = base64::decode(c.input);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), c.error);
    }
}

}  // namespace
}  // namespace halvet
