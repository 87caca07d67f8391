/*
 * Compares the hasher with fixed digests and with itself. The same bytes must give the same digest
 * whether they arrive in one call, in pieces or through a copied hasher. Framed updates are the
 * exception by design, because there the field boundaries are part of what is hashed.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet {
namespace {

// Expected digests were computed with sha256sum over the same bytes built by printf.
struct OneShotCase {
    std::string input;
    std::string hex;
};

TEST(Sha256Test, OneShotMatchesKnownVectors) {
    const std::vector<OneShotCase> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: padding spills into a second block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Keeps the million-byte input out of failure messages.
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(sha256_hex(c.input), c.hex);
        Sha256 hasher;
        hasher.update(c.input);
        EXPECT_EQ(hasher.hex_digest(), c.hex);
    }
}

TEST(Sha256Test, ChunkedUpdatesEqualOneShot) {
    const std::string input(1000000, 'a');
    // The sizes lie around the 64-byte block of SHA-256, so a partly filled buffer is carried over
    // in different ways. With 63 the last piece is a single byte, as 15873 * 63 = 999999; with 64
    // nothing is left over.
    for (std::size_t chunk : {1u, 63u, 64u, 65u, 4096u}) {
        SCOPED_TRACE(chunk);
        Sha256 hasher;
        for (std::size_t at = 0; at < input.size(); at += chunk) {
            hasher.update(std::string_view(input).substr(at, chunk));
        }
        EXPECT_EQ(hasher.hex_digest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    }
}

// Each field is hashed as an eight-byte little-endian length followed by its bytes. That is why
// "ab", "c" and "a", "bc" give different digests although both join to "abc", and why an empty
// field still counts.
struct FramedCase {
    std::string name;
    std::vector<std::string> fields;
    std::string hex;
};

TEST(Sha256Test, FramedFieldsMatchKnownVectors) {
    const std::vector<FramedCase> cases = {
        // 03 00 00 00 00 00 00 00 6d 69 63
        {"single field", {"mic"}, "48d937444f498d4ab8d24e724613b511fca6b535ab731a7979732732c11655c7"},
        {"ab then c", {"ab", "c"}, "43ee655579de01ca739b3f95c1c2d3f46d353b2c0df818064ea594506cdb2617"},
        {"a then bc", {"a", "bc"}, "9a8acca1b6c6c0befd3fbc756aed625da998c998f7252e738c4ef061906b9b21"},
        {"empty field is eight zero bytes", {""}, "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc"},
        // The length needs two bytes (2c 01): catches a one-byte or big-endian length.
        {"300-byte field", {std::string(300, 'z')}, "9b6cc68cf90fd526d3e44875c8e33d4fe914719766be82ee579415bda91f2ffc"},
        {"run identity shape",
         {"fp-audio", "engine-1", "", "mic", "source_audio"},
         "80466158449f3fdf055ed3f5a69e795798552ea21caa93a91fd59023909c6187"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sha256 hasher;
        for (const auto& field : c.fields) {
            hasher.update_framed(field);
        }
        EXPECT_EQ(hasher.hex_digest(), c.hex);
    }
}

TEST(Sha256Test, DigestFinishesACopyAndTheHasherKeepsRunning) {
    Sha256 hasher;
    EXPECT_EQ(hasher.hex_digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    hasher.update("ab");
    // The earlier digest call must not have padded the running state, or "ab" would be hashed
    // after that padding.
    EXPECT_EQ(hasher.hex_digest(), sha256_hex("ab"));
    EXPECT_EQ(hasher.hex_digest(), sha256_hex("ab"));  // asking twice changes nothing
    hasher.update("c");
    EXPECT_EQ(hasher.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, CopiesAreIndependent) {
    Sha256 original;
    original.update("ab");
    Sha256 copy = original;
    // The original must still give the digest of "ab" afterwards, so the two may not share buffer
    // or state.
    copy.update("c");
    EXPECT_EQ(copy.hex_digest(), sha256_hex("abc"));
    EXPECT_EQ(original.hex_digest(), sha256_hex("ab"));

    Sha256 moved = std::move(copy);
    EXPECT_EQ(moved.hex_digest(), sha256_hex("abc"));
    copy.update("x");  // a moved-from hasher is fresh and usable
    EXPECT_EQ(copy.hex_digest(), sha256_hex("x"));
}

TEST(Sha256Test, HexIsLowerCaseTwoDigitsPerByteFirstByteFirst) {
    // 0x00 and 0x0f show that leading zeros are kept; 0xa0 shows that the high half of a byte
    // comes first.
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(to_hex(bytes), "000fa0ff");
}

}  // namespace
}  // namespace halvet
