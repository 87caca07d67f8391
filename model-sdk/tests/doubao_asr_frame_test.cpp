/*
 * Pins the binary frame format of the speech recognition protocol from both sides. Encoding is
 * compared with literal bytes, while decoding is fed frames built by a test helper, some of them
 * damaged by hand. The layout seen throughout is a 4-byte header, an optional 4-byte number, a
 * 4-byte big-endian length and the payload. The last test covers the gzip functions on their own,
 * including their size cap.
 */
#include "model-sdk/gzip.h"
#include "model-sdk/providers/doubao_ast/asr/frame.h"
#include "testing/asr_server_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::doubao_ast::asr {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The whole gzip member is compared, so its header fields are fixed too, including the zero
// timestamp. It has a 10-byte header, 6 bytes of deflate data and an 8-byte trailer, which makes
// the 24 (0x18) of the length field.
TEST(DoubaoAsrFrame, EncodeWritesHeaderSequenceLengthAndOneGzipMember) {
    const Bytes payload{0x01, 0x00, 0x02, 0x00};
    const Bytes expected{0x11, 0x21, 0x11, 0x00,  // version/header size, audio-only + flags 1, JSON/gzip, reserved
                         0x00, 0x00, 0x00, 0x02,  // sequence 2
                         0x00, 0x00, 0x00, 0x18,  // 24 bytes of gzip
                         0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x63, 0x64,
                         0x60, 0x62, 0x00, 0x00, 0xFB, 0xDA, 0xCE, 0xAB, 0x04, 0x00, 0x00, 0x00};
    EXPECT_EQ(encode(kAudioOnlyRequest, kFlagSequence, 2, payload), expected);
}

TEST(DoubaoAsrFrame, LastPacketCarriesNegatedSequence) {
    const Bytes silence(3200, 0);
    // The caller passes the sequence already negated. In two's complement -57 is 0xFFFFFFC7, sent
    // with the high byte first.
    Bytes frame = encode(kAudioOnlyRequest, kFlagLastPacket, -57, silence);
    // An assertion, not an expectation, because the lines below index up to byte 11.
    ASSERT_GE(frame.size(), 12u);
    // High half: message type 2, audio only. Low half: flags 3, marking the last packet.
    EXPECT_EQ(frame[1], 0x23);
    EXPECT_EQ(Bytes(frame.begin() + 4, frame.begin() + 8), (Bytes{0xFF, 0xFF, 0xFF, 0xC7}));
    const std::uint32_t length =
        (std::uint32_t{frame[8]} << 24) | (std::uint32_t{frame[9]} << 16) | (std::uint32_t{frame[10]} << 8) | frame[11];
    EXPECT_EQ(length, frame.size() - 12);
    auto back = gzip::decompress(std::span(frame).subspan(12));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, silence);
}

TEST(DoubaoAsrFrame, ConfigPayloadIsExactCompactJson) {
    // Compared as text, so member order and spacing count as well as the values.
    Bytes payload = config_payload("abc", 800);
    EXPECT_EQ(std::string(payload.begin(), payload.end()),
              R"({"user":{"uid":"abc"},"audio":{"format":"pcm","rate":16000,"bits":16,"channel":1},)"
              R"("request":{"model_name":"bigmodel","enable_punc":true,"enable_itn":true,"enable_ddc":true,)"
              R"("end_window_size":800}})");
}

TEST(DoubaoAsrFrame, DecodeErrorTable) {
    using testing::asr_raw_frame;
    Bytes short_payload = asr_raw_frame({.type = 9, .flags = 1, .number = 1, .gzip = false}, "{}");
    // Byte 11 is the low byte of the length, after four bytes of header, four of number and three
    // higher length bytes.
    short_payload[11] = 12;  // declares 12 bytes, holds 2: ten short
    Bytes bad_gzip = asr_raw_frame({.type = 9, .flags = 1, .number = 1, .gzip = false}, "not gzip");
    // Marks the payload as gzip while it stays plain text, so decoding gets as far as
    // decompression and fails there.
    bad_gzip[2] = 0x11;
    struct Case {
        const char* name;
        Bytes frame;
        std::string error;
    };
    // The byte offset in a message is where the unreadable field starts. A response with the
    // sequence flag has its length at byte 8; without the flag the length moves up to byte 4.
    const Case cases[] = {
        {"three bytes", {0x11, 0x91, 0x11}, "frame too short: 3B"},
        {"error frame without code", {0x11, 0xF0, 0x10, 0x00, 0x00, 0x01}, "frame truncated at byte 4"},
        {"response without length", {0x11, 0x91, 0x10, 0x00, 0, 0, 0, 1, 0, 0}, "frame truncated at byte 8"},
        {"response without sequence flag", {0x11, 0x90, 0x10, 0x00, 0, 0}, "frame truncated at byte 4"},
        {"payload ten bytes short", short_payload, "payload truncated: want 12B at byte 12"},
        {"type B after its payload", asr_raw_frame({.type = 11, .flags = 0, .number = {}, .gzip = false}, "{}"),
         "unexpected message type 0xB"},
    };
    for (const Case& c : cases) {
        auto decoded = decode_server_frame(c.frame);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), c.error) << c.name;
    }
    auto gunzip = decode_server_frame(bad_gzip);
    ASSERT_FALSE(gunzip);
    EXPECT_TRUE(gunzip.error().starts_with("gunzip: ")) << gunzip.error();
    // The number 1 is not accepted as a boolean for "definite". Just the prefix of the message is
    // pinned here, as with gunzip above.
    auto json_error = decode_server_frame(asr_raw_frame({.type = 9}, R"({"result":{"utterances":[{"definite":1}]}})"));
    ASSERT_FALSE(json_error);
    EXPECT_TRUE(json_error.error().starts_with("result payload: ")) << json_error.error();
}

TEST(DoubaoAsrFrame, DecodesResponsesWithDefaults) {
    struct Case {
        const char* json;
        std::vector<AsrUtterance> utterances;
    };
    // Absent members take defaults: empty text, not definite, end time -1. A missing or null
    // result, or one without utterances, gives an empty list, and members such as "words" or
    // "audio_info" are skipped.
    const Case cases[] = {
        {"{}", {}},
        {R"({"result":null})", {}},
        {R"({"result":{"text":"x"}})", {}},
        {R"({"result":{"utterances":[{"text":"hi"}]},"audio_info":{"duration":1}})", {{"hi", false, -1}}},
        {R"({"result":{"utterances":[{"text":"a","definite":true,"end_time":1200,"words":[]},{"definite":false}]}})",
         {{"a", true, 1200}, {"", false, -1}}},
    };
    for (const Case& c : cases) {
        auto decoded = decode_server_frame(testing::asr_raw_frame({.type = 9}, c.json));
        ASSERT_TRUE(decoded) << c.json << ": " << decoded.error();
        const auto* response = std::get_if<AsrResponse>(&*decoded);
        ASSERT_NE(response, nullptr) << c.json;
        EXPECT_EQ(response->utterances, c.utterances) << c.json;
    }
}

TEST(DoubaoAsrFrame, DecodesServerErrors) {
    // In an error frame the number after the header is the error code, not a sequence.
    auto plain =
        decode_server_frame(testing::asr_raw_frame({.type = 15, .flags = 0, .number = 45000001, .gzip = false}, "bad"));
    ASSERT_TRUE(plain) << plain.error();
    const auto* error = std::get_if<AsrServerError>(&*plain);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, 45000001u);
    EXPECT_EQ(error->message, "bad");

    // Flags are not consulted for an error frame; invalid UTF-8 becomes U+FFFD.
    auto lossy = decode_server_frame(testing::asr_raw_frame({.type = 15, .flags = 1, .number = 7}, "x\xFFy"));
    ASSERT_TRUE(lossy) << lossy.error();
    EXPECT_EQ(std::get<AsrServerError>(*lossy).message, "x\xEF\xBF\xBDy");
}

TEST(Gzip, DecompressionIsCappedAndChecksTheTrailer) {
    Bytes zeros(1 << 20, 0);
    Bytes packed = gzip::compress(zeros);
    // One MiB of zeros packs very small, so the cap has to act on the output size, not on the
    // input size.
    auto capped = gzip::decompress(packed, 1000);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error(), "decompressed size exceeds 1000 bytes");
    auto whole = gzip::decompress(packed);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->size(), zeros.size());
    Bytes corrupt = packed;
    // A gzip member ends with four bytes of CRC and four of length, so the fifth byte from the end
    // is the last one of the CRC.
    corrupt[corrupt.size() - 5] ^= 0xFF;  // CRC
    EXPECT_FALSE(gzip::decompress(corrupt));
    // Done on the original, which is still intact because the CRC was damaged in a copy.
    packed.pop_back();  // cut the length
    EXPECT_FALSE(gzip::decompress(packed));
}

}  // namespace
}  // namespace halvet::doubao_ast::asr
