/*
 * Pins the protobuf wire format of the messages exchanged with the translation service. Requests
 * are encoded and compared byte for byte with hand-written hex, and hex responses are decoded and
 * checked for values or for the exact error text. A changed field number or type therefore fails
 * here even when encoder and decoder still agree with each other.
 */
#include "model-sdk/providers/doubao_ast/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::doubao_ast {
namespace {

// Spaces are removed before pairing, so they can group bytes freely. An odd last digit is dropped
// without notice.
std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

const SessionIds kIds{"c1", "s1"};

TEST(DoubaoAstMessagesTest, StartSessionGoldenBytes) {
    const auto bytes = encode(start_session_request(
        kIds, {.resource_id = "r", .mode = "s2s", .source_language = "zh", .target_language = "en"}));
    // The resource goes into the metadata twice, as fields 1 and 4. Numbers are varints, seven
    // bits a byte, lowest first: 80 7d is 0 + 125*128 = 16000, and c0 bb 01 is 64 + 59*128 + 16384
    // = 24000.
    EXPECT_EQ(bytes, hex("0a 10 0a 01 72 22 01 72 2a 02 63 31 32 02 73 31 38 01"  // request_meta
                         "10 64"                                                  // event 100
                         "22 0c 22 03 70 63 6d 38 80 7d 40 10 48 01"              // pcm 16000/16/1
                         "2a 0d 22 03 70 63 6d 38 c0 bb 01 40 10 48 01"           // pcm 24000/16/1
                         "32 0d 0a 03 73 32 73 12 02 7a 68 1a 02 65 6e"));        // s2s zh en
}

TEST(DoubaoAstMessagesTest, AudioAndFinishGoldenBytes) {
    const std::vector<std::uint8_t> pcm = {1, 2, 3, 4};
    // Event 200 needs two varint bytes, c8 01 (72 + 128). Sequence 2 is the last byte of the
    // metadata.
    EXPECT_EQ(encode(audio_request(kIds, 2, pcm)),
              hex("0a 0a 2a 02 63 31 32 02 73 31 38 02  10 c8 01  22 06 72 04 01 02 03 04"));
    EXPECT_EQ(encode(finish_request(kIds, 7)), hex("0a 0a 2a 02 63 31 32 02 73 31 38 07  10 66"));
}

TEST(DoubaoAstMessagesTest, StartSessionModeAndVoice) {
    const S2sVoice voice{"zh_female_vv_uranus_bigtts", "seed-tts-2.0"};
    auto s2t = start_session_request(
        kIds, {.resource_id = "r", .mode = "s2t", .source_language = "en", .target_language = "zh", .voice = voice});
    // In s2t mode the voice is ignored and no target audio is requested, even though the caller
    // supplied one.
    EXPECT_FALSE(s2t.has_target_audio());
    EXPECT_EQ(s2t.request().speaker_id(), "");
    EXPECT_EQ(s2t.request().source_language(), "en");
    auto s2s = start_session_request(
        kIds, {.resource_id = "r", .mode = "s2s", .source_language = "zh", .target_language = "en", .voice = voice});
    EXPECT_EQ(s2s.request().speaker_id(), "zh_female_vv_uranus_bigtts");
    EXPECT_EQ(s2s.request().voice_model(), "seed-tts-2.0");
    EXPECT_EQ(s2s.target_audio().rate(), 24000);
}

TEST(DoubaoAstMessagesTest, DecodeResponses) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;  // empty: decodes
    };
    // Unknown fields are skipped, but a known field with the wrong wire type fails the whole
    // message and the error names the path to it. The truncated case announces five bytes and
    // supplies one.
    const std::vector<Case> cases = {
        {"meta, event and text", "0a 07 10 03 18 80 da c4 09 10 8c 05 22 02 68 69", ""},
        {"unknown varint and bytes fields skipped", "10 96 01 f8 06 05 82 07 02 61 62", ""},
        {"wrong wire type at top level", "10 96 01 2a 01 00", "TranslateResponse.start_time: wrong wire type 2"},
        {"wrong wire type nested", "0a 03 12 01 00 10 96 01",
         "TranslateResponse.response_meta > ResponseMeta.sequence: wrong wire type 2"},
        {"fixed32 for a string", "25 00 00 00 00", "TranslateResponse.text: wrong wire type 5"},
        {"truncated", "0a 05 01", "TranslateResponse: malformed message"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_response(hex(c.bytes));
        if (c.error.empty()) {
            EXPECT_TRUE(decoded) << c.name << ": " << decoded.error();
        } else {
            // Stops here on an unexpected success, because the next line reads the error.
            ASSERT_FALSE(decoded) << c.name;
            EXPECT_EQ(decoded.error(), c.error) << c.name;
        }
    }
    auto decoded = decode_response(hex(cases[0].bytes)).value();
    EXPECT_EQ(decoded.response_meta().sequence(), 3);
    EXPECT_EQ(decoded.response_meta().status_code(), kStatusOk);
    // 8c 05 on the wire is 12 + 5*128 = 652.
    EXPECT_EQ(decoded.event(), kEventSourceDone);
    EXPECT_EQ(decoded.text(), "hi");
    // The two unknown fields must not disturb the event before them: 96 01 is 22 + 128 = 150.
    EXPECT_EQ(decode_response(hex(cases[1].bytes)).value().event(), kEventSessionStarted);
}

}  // namespace
}  // namespace halvet::doubao_ast
