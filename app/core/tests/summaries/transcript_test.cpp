// The transcript as model input: prompt lines, truncation, compaction with its markers and samples, and the
// chunks of the map step.
#include "app/core/summaries/transcript_input.h"
#include "app/core/tests/summaries/text_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::summaries {
namespace {

using testing_text::FakeSpeakers;
using testing_text::repeat;
using testing_text::turn;

// No newline follows the last line, so n lines add n - 1 bytes; the size limits tested below
// depend on that.
std::string join(const std::vector<std::string>& lines) {
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// `last` is excluded: numbered(0, 11) ends with "line-010". Up to 999 each line has 8 bytes, or 9
// with its newline.
std::vector<std::string> numbered(std::size_t first, std::size_t last) {
    std::vector<std::string> lines;
    for (std::size_t i = first; i < last; ++i) {
        lines.push_back(fmt::format("line-{:03}", i));
    }
    return lines;
}

// Minutes do not roll over into hours: 3725 s is 62:05 and 6005 s is 100:05. Turns keep the given
// order, so the one at 59 s stays last. A translation of one space still counts as a translation
// and keeps its arrow.
TEST(TranscriptText, OneLinePerTurnWithMinutesAndTheProjectionLabel) {
    FakeSpeakers speakers;
    speakers.labels[2] = {"B〔本段仅一人发言〕", false};
    const std::vector<Turn> turns = {
        turn(1, 0, "A", "你好", "Hello"),
        turn(2, 3725, "B", "只有原文"),
        turn(3, 6005, "C", "空白译文", " "),
        turn(4, 59, "我", "a → b", "c"),
    };
    EXPECT_EQ(transcript_from_turns(turns, speakers),
              "[00:00] A: 你好 → Hello\n"
              "[62:05] B〔本段仅一人发言〕: 只有原文\n"
              "[100:05] C: 空白译文 →  \n"
              "[00:59] 我: a → b → c");
    EXPECT_EQ(transcript_from_turns({}, speakers), "");
}

// The limit includes the "…": "abcdef" with 4 keeps three characters. Characters are counted, not
// bytes, so an emoji is one. The ideographic space is trimmed as well, but a space left just
// before the cut stays, as in "ab …".
TEST(TranscriptText, TruncateCountsCharactersAfterTrimming) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string want;
    };
    const Case cases[] = {
        {"  abcdef  ", 4, "abc…"},
        {"  abcdef  ", 6, "abcdef"},
        {"  abcdef  ", 60, "abcdef"},
        {"ab cdef", 4, "ab …"},
        {"\u3000会议纪要助手\n", 3, "会议…"},
        {"😀😀😀", 2, "😀…"},
        {"😀😀", 2, "😀😀"},
        {"x", 1, "x"},
        {"xy", 1, "…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncate_text(c.text, c.max), c.want) << c.text << " / " << c.max;
    }
}

// Head and tail each get about a third of the budget in whole lines. With 900 bytes that is 33
// lines of 9 bytes, 297 in all; a 34th would make 306. If not even one line fits, the text is cut
// as a whole: a budget of 60 gives 19 characters and "…".
TEST(TranscriptText, CompactKeepsHeadTailAndSamplesUnderTwoMarkers) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t budget;
        std::string want;
    };
    // Both markers carry the same number, the middle lines less the samples shown. For 600 lines,
    // 66 at each end leave 468; two samples, 234 lines apart, make it 466.
    auto markers = [](std::size_t omitted, const std::vector<std::string>& samples) {
        std::vector<std::string> lines = {fmt::format("…（中间省略约 {} 行；保留首尾和抽样片段）…", omitted)};
        lines.insert(lines.end(), samples.begin(), samples.end());
        lines.push_back(fmt::format("…（之后接近结尾，省略约 {} 行）…", omitted));
        return lines;
    };
    // Parts are flattened before joining, so an empty sample list leaves no blank line between the
    // markers.
    auto concat = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return join(all);
    };
    // Duplicate and blank middle lines where the four samples fall (every tenth middle line).
    std::vector<std::string> mixed = {repeat("A", 995)};
    // Samples fall on 0, 10, 20 and 30. The blank one and the second "same-thing" are dropped, so
    // two remain and 40 - 2 = 38 lines count as omitted.
    for (std::size_t i = 0; i < 40; ++i) {
        mixed.push_back(i == 0 || i == 20 ? "same-thing" : i == 10 ? "   " : i == 30 ? "other-one" : repeat("f", 30));
    }
    // The 995-byte lines at both ends each fill their third of 3000 alone; the shortest neighbour,
    // 10 bytes and a newline, would already pass 1000.
    mixed.push_back(repeat("Z", 995));

    const Case cases[] = {
        {"fits after trimming", "  a\r\nb  \n", 8, "a\r\nb"},
        {"two long lines", repeat("x", 100) + "\n" + repeat("y", 100), 60, repeat("x", 19) + "…"},
        {"no room for samples", join(numbered(0, 100)), 300,
         concat({numbered(0, 11), markers(78, {}), numbered(89, 100)})},
        {"one sample", join(numbered(0, 300)), 900,
         concat({numbered(0, 33), markers(233, {"line-033"}), numbered(267, 300)})},
        {"two samples", join(numbered(0, 600)), 1800,
         concat({numbered(0, 66), markers(466, {"line-066", "line-300"}), numbered(534, 600)})},
        {"repeated and blank samples", join(mixed), 3000,
         concat({{mixed.front()}, markers(38, {"same-thing", "other-one"}), {mixed.back()}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compact_lines(c.text, c.budget), c.want) << c.what;
    }
}

TEST(TranscriptText, CompactExtractInputHeadsBothParts) {
    EXPECT_EQ(compact_extract_input(" 要点 ", "[00:01] A: hi"),
              "（录制中的滚动要点，作为全量上下文压缩）\n要点\n\n"
              "（完整对话过长，以下是按时间保留的原文摘录，用于核对标题、章节、引语和时间）\n[00:01] A: hi");
    // These 6000 lines come to 58,999 bytes, enough to force the gist itself to be compacted.
    const std::string long_gist = join(numbered(0, 6000));
    const std::string input = compact_extract_input(long_gist, "t");
    EXPECT_NE(input.find("…（中间省略约 "), std::string::npos);
    // The extra 200 bytes leave room for the two headings, their newlines and the "t".
    EXPECT_LT(input.size(), 40'000u + 200u);
}

TEST(TranscriptText, ChunksOfWholeLinesWithSixLinesOfOverlap) {
    EXPECT_TRUE(transcript_chunks("").empty());
    EXPECT_EQ(transcript_chunks("a\r\nb\n"), std::vector<std::string>{"a\nb"});

    // 70 lines of 999 bytes are 69,999 bytes joined: exactly one chunk's worth.
    std::vector<std::string> lines;
    // Three digits and 996 letters make 999 bytes, and the number shows which lines a chunk holds.
    for (int i = 0; i < 100; ++i) {
        lines.push_back(fmt::format("{:03}", i) + repeat("x", 996));
    }
    EXPECT_EQ(transcript_chunks(join({lines.begin(), lines.begin() + 70})).size(), 1u);
    const auto chunks = transcript_chunks(join(lines));
    ASSERT_EQ(chunks.size(), 2u);
    // Compared inside EXPECT_TRUE so that a failure does not print strings of some 70,000 bytes.
    EXPECT_TRUE(chunks[0] == join({lines.begin(), lines.begin() + 70}));
    // The second chunk starts six lines before the end of the first: 70 - 6 = 64.
    EXPECT_TRUE(chunks[1] == join({lines.begin() + 64, lines.end()}));

    // One line of 250,000 bytes becomes its first 23,332 characters and "…".
    const auto single = transcript_chunks(repeat("y", 250'000));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_TRUE(single[0] == repeat("y", 23'332) + "…");

    // A cut line of four-byte characters is the one chunk over 70,000 bytes; its neighbours do not share it.
    const std::string wide = repeat("😀", 30'000);
    const auto around = transcript_chunks("short\n" + wide + "\ntail");
    ASSERT_EQ(around.size(), 3u);
    EXPECT_EQ(around[0], "short");
    EXPECT_TRUE(around[1] == repeat("😀", 23'332) + "…");
    // 23,332 characters of four bytes are 93,328 bytes, and "…" adds three. The cut limits
    // characters, which is why this chunk can pass the byte limit.
    EXPECT_EQ(around[1].size(), 93'331u);
    EXPECT_EQ(around[2], "tail");
}

TEST(TranscriptText, OverlapDropsItsFirstLinesUntilTheNextLineFits) {
    // Seven lines of 9,990 bytes, then one of 45,000: of the six overlap lines only the last two can stay.
    std::vector<std::string> lines;
    for (int i = 0; i < 7; ++i) {
        lines.push_back(fmt::format("{}", i) + repeat("e", 9'989));
    }
    // With two overlap lines the chunk has 2 * 9,990 + 45,000 + 2 = 64,982 bytes; a third would
    // make 74,973, over 70,000. The long line itself stays uncut because it fits into a chunk.
    lines.push_back("n" + repeat("n", 44'999));
    const auto chunks = transcript_chunks(join(lines));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_TRUE(chunks[0] == join({lines.begin(), lines.begin() + 7}));
    EXPECT_TRUE(chunks[1] == join({lines.begin() + 5, lines.end()}));
}

}  // namespace
}  // namespace halvet::summaries
