/*
 * Checks the audio path on plain buffers, with no connection. 24 kHz samples go through the
 * resampler to 16 kHz and on to the packetizer, which hands out whole 80 ms packets and keeps the
 * rest for the next push. Both hold state between calls, so frames must be pushed in order into
 * the same objects. Float-to-PCM conversion, region parsing and status mapping are checked as
 * plain functions.
 */
#include "model-sdk/providers/doubao_ast/audio.h"
#include "model-sdk/providers/doubao_ast/region.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

namespace halvet::doubao_ast {
namespace {

TEST(DoubaoAstAudioTest, FiftyMsFramesBecomeEightyMsPackets) {
    Resampler resampler;
    Packetizer packets;
    const std::vector<std::int16_t> frame(1200, 100);
    auto out = resampler.push(frame);
    EXPECT_EQ(out.size(), 800u);
    // 1200 input samples at 1.5 per output sample give exactly 800, so no fractional position
    // carries over.
    EXPECT_EQ(resampler.position(), 0.0);
    EXPECT_TRUE(packets.push(out).empty());
    out = resampler.push(frame);
    auto made = packets.push(out);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].size(), 2560u);
    // Two pushes give 1600 samples. One packet takes 1280 (2560 bytes) and 320 samples stay
    // behind.
    EXPECT_EQ(packets.pending(), 320u);
    // A constant stays constant, little-endian.
    EXPECT_EQ(made[0][0], 100);
    EXPECT_EQ(made[0][1], 0);
    for (auto sample : out) {
        EXPECT_EQ(sample, 100);
    }
}

TEST(DoubaoAstAudioTest, ResamplerInterpolatesAcrossFramesWithinRange) {
    Resampler resampler;
    // 0, 10, 20, ... : 16 kHz samples fall at 0, 15, 30, ...
    std::vector<std::int16_t> ramp(9);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<std::int16_t>(10 * i);
    }
    auto out = resampler.push(std::span(ramp).first(4));  // 0,10,20,30 -> positions 0, 1.5
    EXPECT_EQ(out, (std::vector<std::int16_t>{0, 15}));
    EXPECT_EQ(resampler.pending(), 1u);  // sample 3 sits under the read position and waits for its neighbour
    // The read position goes on from 3 in steps of 1.5: 3, 4.5, 6 and 7.5 give 30, 45, 60 and 75.
    out = resampler.push(std::span(ramp).subspan(4));
    EXPECT_EQ(out, (std::vector<std::int16_t>{30, 45, 60, 75}));

    Resampler extremes;
    std::vector<std::int16_t> alternating(1200);
    for (std::size_t i = 0; i < alternating.size(); ++i) {
        alternating[i] = i % 2 ? std::int16_t{-32768} : std::int16_t{32767};
    }
    for (auto sample : extremes.push(alternating)) {
        EXPECT_GE(sample, -32768);
        EXPECT_LE(sample, 32767);
    }
    // 0x01 0x80 is 0x8001, or -32767. The odd last byte has no partner and is dropped.
    EXPECT_EQ(samples_from_le16(std::vector<std::uint8_t>{0x01, 0x80, 0xff}), (std::vector<std::int16_t>{-32767}));
}

TEST(DoubaoAstAudioTest, FloatSpeechBecomesSixteenBit) {
    const std::vector<float> samples = {0.0f, 0.5f, -1.0f, 2.0f, -3.0f, 1.0f};
    std::string bytes(samples.size() * 4 + 2, '\0');  // a partial trailing sample is ignored
    // Copies the floats as the host stores them, which matches the little-endian input only on a
    // little-endian host.
    std::memcpy(bytes.data(), samples.data(), samples.size() * 4);
    auto frame = pcm16_from_f32le(bytes, 1234);
    EXPECT_EQ(frame.sample_rate, 24000u);
    EXPECT_EQ(frame.timestamp_ms, 1234u);
    // Values are clamped to -1..1, scaled by 32767 and rounded: 0.5 gives 16383.5 and so 16384,
    // 2.0 gives 32767, and -3.0 ends at -32767, not -32768.
    EXPECT_EQ(samples_from_le16(frame.data.span()),
              (std::vector<std::int16_t>{0, 16384, -32767, 32767, -32767, 32767}));
}

TEST(DoubaoRegionTest, ParseAndStatusMap) {
    // Surrounding whitespace and letter case are ignored, but the rest must match a region name
    // exactly.
    EXPECT_EQ(parse_doubao_region(" OverSeas\t"), DoubaoRegion::Overseas);
    EXPECT_EQ(parse_doubao_region("CN"), DoubaoRegion::Cn);
    EXPECT_EQ(parse_doubao_region(""), std::nullopt);
    EXPECT_EQ(parse_doubao_region("china"), std::nullopt);
    EXPECT_EQ(doubao_region_name(DoubaoRegion::Overseas), "overseas");
    EXPECT_EQ(doubao_resource_id(DoubaoRegion::Cn), "volc.service_type.10053");
    EXPECT_EQ(doubao_resource_id(DoubaoRegion::Overseas), "volc.service_type.1000025");
    EXPECT_EQ(s2s_voice_for_region(DoubaoRegion::Cn), std::nullopt);
    EXPECT_EQ(s2s_voice_for_region(DoubaoRegion::Overseas), (S2sVoice{"zh_female_vv_uranus_bigtts", "seed-tts-2.0"}));

    struct Case {
        std::uint32_t code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {11301, "rate limited"},
        {11302, "rate limited"},
        {11303, "rate limited"},
        {11102, "invalid audio: m"},
        {11103, "invalid audio: m"},
        {11200, "auth failed (11200): m"},
        {45000001, "protocol error: 45000001: m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map_status_error(c.code, "m").to_string(), c.text) << c.code;
    }
}

}  // namespace
}  // namespace halvet::doubao_ast
