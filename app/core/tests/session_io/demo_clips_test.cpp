// Demo clips: decoding from memory with the faults a clip can carry, and the clips and texts the program ships.
#include "app/core/session_io/demo_clips.h"

#include "app/core/session_io/demo_assembly.h"
#include "app/core/session_io/demo_session.h"
#include "app/core/store/sessions.h"
#include "app/core/tests/session_io/demo_support.h"
#include "app/core/tests/store/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvet::test {
namespace {

using demo_session::decode_clip;

// The type comes without the last-block flag and the body without its four header bytes; join
// rebuilds both.
struct FlacBlock {
    int type = 0;
    std::string body;
};

// A FLAC file taken apart: its header blocks and the frames after them.
struct FlacParts {
    std::vector<FlacBlock> blocks;
    std::string frames;

    // Expects a well-formed stream and checks nothing, so it is only for bytes known to be good.
    // It skips the four marker bytes, then walks the blocks until one has the top bit of its first
    // byte set. A 34-byte stream info block at offset 4 has its body at 8 and the next block at
    // 42.
    static FlacParts split(const std::string& bytes) {
        FlacParts parts;
        std::size_t at = 4;
        bool last = false;
        while (!last) {
            const auto head = static_cast<unsigned char>(bytes[at]);
            last = (head & 0x80) != 0;
            // The length is 24 bits, high byte first. The casts keep bytes from 0x80 up from being
            // sign-extended where char is signed.
            const std::size_t length = (static_cast<unsigned char>(bytes[at + 1]) << 16) |
                                       (static_cast<unsigned char>(bytes[at + 2]) << 8) |
                                       static_cast<unsigned char>(bytes[at + 3]);
            parts.blocks.push_back({head & 0x7f, bytes.substr(at + 4, length)});
            at += 4 + length;
        }
        parts.frames = bytes.substr(at);
        return parts;
    }

    // The last-block flag is worked out from the position, not stored, so blocks can be inserted
    // anywhere and the header chain still ends at the right one.
    std::string join() const {
        std::string out = "fLaC";
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const std::size_t n = blocks[i].body.size();
            out += static_cast<char>(blocks[i].type | (i + 1 == blocks.size() ? 0x80 : 0));
            out += static_cast<char>((n >> 16) & 0xff);
            out += static_cast<char>((n >> 8) & 0xff);
            out += static_cast<char>(n & 0xff);
            out += blocks[i].body;
        }
        return out + frames;
    }

    // Places the copy right behind the first block of that type. For a type that is absent it adds
    // two, since one alone would not be a repetition.
    void repeat_block(int type) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].type == type) {
                blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1, blocks[i]);
                // Has to leave here: going on would meet the fresh copy at the next index and
                // repeat it without end.
                return;
            }
        }
        // None to repeat: two empty comment blocks (no vendor text, no comments).
        blocks.insert(blocks.begin() + 1, 2, FlacBlock{type, std::string(8, '\0')});
    }
};

constexpr int kStreamInfo = 0;
constexpr int kVorbisComment = 4;
// That is 20,580 samples: five full blocks of 4096 and a short one of 100. The odd tail makes a
// complete decode distinguishable from one that stopped at a block boundary.
constexpr std::size_t kClipSamples = 5 * 4096 + 100;

// One table covers all faults: a fault in the header gives one warning and no samples, while
// damage in the frames gives no warning and a shorter clip.
TEST(DemoClipDecode, FaultsOfAClip) {
    const std::string good = demo_flac_bytes(kClipSamples, 7);
    const FlacParts parts = FlacParts::split(good);

    FlacParts two_infos = parts;
    two_infos.repeat_block(kStreamInfo);
    FlacParts two_comments = parts;
    two_comments.repeat_block(kVorbisComment);
    FlacParts damaged = parts;
    // A byte in the middle of the frames: the frames before it decode, the rest is dropped.
    damaged.frames[damaged.frames.size() / 2] ^= 0x5a;

    struct Row {
        std::string name;
        std::optional<std::string> bytes;  // none: the clip is not in the store
        std::string warning;               // "": none
    };
    const std::vector<Row> rows = {
        {"good.flac", good, ""},
        {"id3.flac", std::string("ID3\x04\0\0\0\0\0\0", 10) + good, "demo clip id3.flac: ID3 header instead of FLAC"},
        {"wave.flac", "RIFF....WAVEfmt ", "demo clip wave.flac: not a FLAC stream"},
        {"infos.flac", two_infos.join(), "demo clip infos.flac: second stream info block"},
        {"comments.flac", two_comments.join(), "demo clip comments.flac: second comment block"},
        {"cut.flac", good.substr(0, 20), "demo clip cut.flac: truncated header"},
        {"damaged.flac", damaged.join(), ""},
        {"absent.flac", std::nullopt, "demo clip missing: absent.flac"},
    };
    DemoStore demo;
    for (const Row& row : rows) {
        // Rows without bytes stay out of the store, which is how absent.flac comes to be missing.
        if (row.bytes) {
            demo.store.files["demo/" + row.name] = *row.bytes;
        }
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so a warning can only come from the clip being decoded.
        demo.log.clear();
        const auto samples = decode_clip(demo.data(), row.name);
        EXPECT_EQ(demo.log.lines(),
                  row.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.warning});
        if (row.name == "good.flac") {
            ASSERT_EQ(samples.size(), kClipSamples);
            EXPECT_EQ(samples[0], signal_at(7, 0));
            EXPECT_EQ(samples.back(), signal_at(7, kClipSamples - 1));
        } else if (row.name == "damaged.flac") {
            ASSERT_FALSE(samples.empty());
            EXPECT_LT(samples.size(), kClipSamples);
            // A multiple of 4096 shows that the broken frame was dropped whole, and the loop below
            // that the samples kept are unaltered.
            EXPECT_EQ(samples.size() % 4096, 0u) << "whole frames only";
            for (std::size_t i = 0; i < samples.size(); ++i) {
                // ASSERT stops at the first wrong sample instead of reporting thousands.
                ASSERT_EQ(samples[i], signal_at(7, i)) << i;
            }
        } else {
            EXPECT_TRUE(samples.empty());
        }
    }
    // A backslash in the name counts as a slash.
    demo.store.files["demo/sub/good.flac"] = good;
    EXPECT_EQ(decode_clip(demo.data(), "sub\\good.flac").size(), kClipSamples);
}

// The STREAMINFO fields a clip must have: 24 kHz, one channel, 16 bits.
void expect_clip_format(const std::string& bytes) {
    const FlacParts parts = FlacParts::split(bytes);
    ASSERT_FALSE(parts.blocks.empty());
    ASSERT_EQ(parts.blocks[0].type, kStreamInfo);
    const auto* info = reinterpret_cast<const unsigned char*>(parts.blocks[0].body.data());
    // These fields are packed across byte borders: 20 bits of rate, 3 of channels less one, 5 of
    // bits per sample less one. For 24,000 (0x05DC0) the bytes 0x05 and 0xDC give 20,480 + 3,520,
    // and the top half of info[12] adds 0. Sixteen bits are stored as 15, one bit in info[12] and
    // four in info[13].
    const unsigned rate = (info[10] << 12) | (info[11] << 4) | (info[12] >> 4);
    const unsigned channels = ((info[12] >> 1) & 0x7) + 1;
    const unsigned bits = (((info[12] & 0x1) << 4) | (info[13] >> 4)) + 1;
    EXPECT_EQ(rate, 24000u);
    EXPECT_EQ(channels, 1u);
    EXPECT_EQ(bits, 16u);
}

TEST(DemoShippedSet, EveryClipAndTextIsThere) {
    assets::DemoAssets store;
    testing::RecordingLogSink log;
    const demo_session::DemoData data{.store = store, .log = log};

    auto content_bytes = store.load("demo/content.json");
    // Two layers: the outer value tells that the load worked, the inner one that the file exists.
    ASSERT_TRUE(content_bytes.has_value() && content_bytes->has_value());
    auto content =
        json::read<demo_session::DemoContent>(std::string_view((*content_bytes)->data(), (*content_bytes)->size()));
    ASSERT_TRUE(content.has_value()) << content.error();
    ASSERT_EQ(content->turns.size(), 12u);

    std::set<std::string> expected;
    for (const auto& turn : content->turns) {
        for (std::string_view locale : demo_session::kDemoLocales) {
            // at() throws when a turn lacks the locale altogether, so that fails the test as well
            // as an empty text.
            EXPECT_FALSE(turn.text.at(std::string(locale)).empty()) << turn.seq << " " << locale;
            expected.insert("demo/" + demo_session::clip_name(turn.seq, locale, false));
            expected.insert("demo/" + demo_session::clip_name(turn.seq, locale, true));
        }
    }
    auto listed = store.list("demo/t");
    ASSERT_TRUE(listed.has_value());
    // Comparing sets in both directions finds a missing clip as well as a leftover one that no
    // turn uses.
    EXPECT_EQ(std::set<std::string>(listed->begin(), listed->end()), expected);
    // 12 turns, 4 locales and 2 kinds of clip.
    EXPECT_EQ(expected.size(), 96u);
    for (const std::string& path : expected) {
        SCOPED_TRACE(path);
        auto bytes = store.load(path);
        ASSERT_TRUE(bytes.has_value() && bytes->has_value());
        expect_clip_format(std::string((*bytes)->data(), (*bytes)->size()));
        // decode_clip puts "demo/" in front itself, so those five characters are cut off.
        EXPECT_FALSE(decode_clip(data, path.substr(5)).empty());
    }
    EXPECT_TRUE(log.lines().empty());
}

// Takes the database setup from StoreTest, because the shells are checked by installing them.
class DemoShippedShells : public StoreTest {};

TEST_F(DemoShippedShells, EachInstallsWithItsClips) {
    testing::RecordingLogSink log;
    assets::DemoAssets store;
    const demo_session::DemoData data{.store = store, .log = log};
    struct Row {
        std::string_view mine, their, title;
    };
    for (const Row& row : std::vector<Row>{{"en-US", "zh-CN", "Welcome to Halvet"},
                                           {"zh-CN", "en-US", "欢迎使用 Halvet"},
                                           {"ja-JP", "en-US", "Halvet へようこそ"},
                                           {"zh-TW", "en-US", "歡迎使用 Halvet"}}) {
        SCOPED_TRACE(row.mine);
        // The 0 means no earlier demo is tracked, so each row installs a new meeting beside the
        // previous ones.
        auto demo = demo_session::ensure_demo_session(data, 0, row.mine, row.their);
        ASSERT_TRUE(demo.has_value()) << demo.error();
        auto record = db::load_session(std::to_string(demo->id));
        ASSERT_TRUE(record.has_value() && record->has_value());
        EXPECT_EQ((*record)->title, row.title);
        // Silence could not reach this: a turn without clips takes 1.6 s with its gap, about 19 s
        // for twelve.
        EXPECT_GT((*record)->elapsed_sec, 60u);
        // Minutes are rounded up: 61 s gives 120 / 60 = 2, and 120 s gives 179 / 60, also 2.
        EXPECT_EQ((*record)->duration_min, ((*record)->elapsed_sec + 59) / 60);
        // The shells carry no authority: the demo's speakers are the ones stored with its turns.
        EXPECT_EQ((*record)->speaker_authority, SessionSpeakerAuthorityKind::LegacyCompatible);
    }
    // Checked once for all four installs; a clip missing for any of the pairs would have left a
    // warning.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace halvet::test
