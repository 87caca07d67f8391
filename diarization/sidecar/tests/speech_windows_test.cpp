#include "diarization/sidecar/speech_windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace halvet::sidecar {
namespace {

struct Shape {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool continues = false;
    std::uint64_t stretch = 0;

    friend bool operator==(const Shape&, const Shape&) = default;
};

void PrintTo(const Shape& s, std::ostream* os) {
    *os << "[" << s.start << "," << s.end << (s.continues ? " cont" : "") << " #" << s.stretch << ")";
}

// Loud frames given as [first, last] runs, over `total` frames; one feature, equal to the frame's index. Every fourth
// frame, loud or not, has a second voice.
std::vector<SpeechChunk> run(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& loud_runs,
                             std::uint64_t total) {
    SpeechWindows windows(1);
    std::vector<SpeechChunk> out;
    for (std::uint64_t i = 0; i < total; ++i) {
        bool loud = false;
        for (const auto& [first, last] : loud_runs) {
            loud = loud || (i >= first && i <= last);
        }
        const float feature = static_cast<float>(i);
        windows.push(std::span<const float>(&feature, 1), loud, i % 4 == 0, out);
    }
    windows.finish(out);
    return out;
}

std::vector<Shape> shapes(const std::vector<SpeechChunk>& chunks) {
    std::vector<Shape> out;
    for (const auto& c : chunks) {
        out.push_back({c.start_frame, c.end_frame, c.continues_previous, c.stretch});
    }
    return out;
}

TEST(SpeechWindowsTest, StretchesAreCutIntoChunksWithPaddedEdges) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> loud;
        std::uint64_t total;
        std::vector<Shape> expected;
    };
    const std::vector<Case> cases = {
        // 3 s of speech from frame 100: padded 10 frames each side, four whole chunks, then a 20-frame tail too
        // short to judge on its own.
        {"long",
         {{100, 399}},
         600,
         {{90, 165, false, 0}, {165, 240, false, 0}, {240, 315, false, 0}, {315, 390, false, 0}, {390, 410, true, 0}}},
        // A short burst is one chunk, judged on the whole stretch.
        {"short", {{100, 129}}, 300, {{90, 140, false, 0}}},
        // A click is not speech.
        {"click", {{100, 105}}, 300, {}},
        // A 200 ms pause keeps one stretch; a 400 ms pause makes two.
        {"short pause", {{100, 139}, {160, 199}}, 400, {{90, 165, false, 0}, {165, 210, false, 0}}},
        {"long pause", {{100, 139}, {180, 219}}, 400, {{90, 150, false, 0}, {170, 230, false, 1}}},
        // Speech still running at the end of the input closes at the last loud frame and its pad.
        {"open at the end", {{100, 299}}, 300, {{90, 165, false, 0}, {165, 240, false, 0}, {240, 300, false, 0}}},
        // Speech from the first frame: no pad before the input.
        {"from the start", {{0, 59}}, 200, {{0, 70, false, 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shapes(run(c.loud, c.total)), c.expected) << c.name;
    }
}

TEST(SpeechWindowsTest, AChunkIsJudgedOnTheLoudFramesOfItsWindow) {
    const auto chunks = run({{100, 399}}, 600);
    ASSERT_EQ(chunks.size(), 5u);
    // The second chunk [165, 240) looks at [128, 277): all loud, the feature running 128..276.
    EXPECT_EQ(chunks[1].loud_frames, 149u);
    EXPECT_NEAR(chunks[1].stats[0], (128 + 276) / 2.0, 1e-3);
    EXPECT_NEAR(chunks[1].stats[1], std::sqrt((149.0 * 149.0 - 1.0) / 12.0), 1e-2);
    EXPECT_EQ(chunks[1].second_voice_frames, 38u);  // 128, 132, ..., 276
    // The first looks at [90, 202): only its loud frames 100..201 count.
    EXPECT_EQ(chunks[0].loud_frames, 102u);
    EXPECT_EQ(chunks[0].second_voice_frames, 26u);  // 100, 104, ..., 200; not the quiet 92 and 96
    EXPECT_NEAR(chunks[0].stats[0], (100 + 201) / 2.0, 1e-3);
    EXPECT_TRUE(chunks[4].stats.empty());
}

TEST(SpeechWindowsTest, AMissingFeatureIsLeftOutOfItsOwnStatisticsOnly) {
    // Two features: the index, and a pitch-like one that only even frames have.
    SpeechWindows windows(2);
    std::vector<SpeechChunk> out;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::uint64_t i = 0; i < 200; ++i) {
        const float features[2] = {1.0f, i % 2 == 0 ? 5.0f : nan};
        windows.push(features, i >= 50 && i < 90, false, out);
    }
    SpeechWindows unvoiced(2);
    for (std::uint64_t i = 0; i < 200; ++i) {
        const float features[2] = {1.0f, nan};
        unvoiced.push(features, i >= 50 && i < 90, false, out);
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].loud_frames, 40u);
    EXPECT_FLOAT_EQ(out[0].stats[0], 1.0f);
    EXPECT_FLOAT_EQ(out[0].stats[1], 5.0f);
    EXPECT_FLOAT_EQ(out[0].stats[3], 0.0f);
    EXPECT_TRUE(std::isnan(out[1].stats[1]));
    EXPECT_TRUE(std::isnan(out[1].stats[3]));
    EXPECT_FLOAT_EQ(out[1].stats[0], 1.0f);
}

}  // namespace
}  // namespace halvet::sidecar
