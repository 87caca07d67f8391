/*
 * Checks how a server-sent event stream is cut into blocks and how the data text is taken out of a
 * block. SseBlockSplitter receives bytes through push, hands out finished blocks through next and
 * gives up the unfinished tail through take_rest. The two data functions work on one finished
 * block and differ on purpose: sse_data joins lines directly and repairs bad UTF-8, while
 * sse_joined_data puts newlines between lines and reports bad UTF-8 as an error.
 */
#include "model-sdk/net/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::net {
namespace {

// Feeds `stream` cut into pieces of `piece` bytes and collects the blocks and the tail.
struct Split {
    std::vector<std::string> blocks;
    std::string rest;
};

// Blocks are drained after every push and copied into strings, because next returns a view. A
// piece of 0 would never advance the loop, so callers start at 1.
Split split(SseBlockEnds ends, std::string_view stream, std::size_t piece) {
    SseBlockSplitter splitter(ends);
    Split out;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        EXPECT_TRUE(splitter.push(stream.substr(at, piece)));
        while (auto block = splitter.next()) {
            out.blocks.emplace_back(*block);
        }
    }
    out.rest = splitter.take_rest();
    return out;
}

TEST(SseBlockSplitter, BlockEndsTableAtEveryPieceSize) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        SseBlockEnds ends;
        std::string stream;
        V blocks;
        std::string rest;
    };
    // With both endings allowed, the one that begins earliest wins. In "a\r\n\r\n\nb\n\n" the
    // first ending starts at index 1 and gives "a"; the leftover "\n" then belongs to the next
    // block, giving "\nb".
    const Case cases[] = {
        {"lf lf", SseBlockEnds::LfLf, "data: a\n\ndata: b\n\ntail", V{"data: a", "data: b"}, "tail"},
        {"crlf crlf does not end a block", SseBlockEnds::LfLf, "data: a\r\n\r\ndata: b\r\n\r\n", V{},
         "data: a\r\n\r\ndata: b\r\n\r\n"},
        {"empty blocks", SseBlockEnds::LfLf, "\n\n\n\nx\n\n", V{"", "", "x"}, ""},
        {"crlf crlf ends a cloud block", SseBlockEnds::LfLfOrCrLfCrLf, "data: a\r\n\r\ndata: b\r\n\r\n",
         V{"data: a", "data: b"}, ""},
        {"mixed: whichever begins first", SseBlockEnds::LfLfOrCrLfCrLf, "a\r\n\r\n\nb\n\nc\r\n\r\nd",
         V{"a", "\nb", "c"}, "d"},
        {"lf then crlf crlf", SseBlockEnds::LfLfOrCrLfCrLf, "a\n\r\n\r\nb", V{"a\n"}, "b"},
        {"cr lf lf", SseBlockEnds::LfLfOrCrLfCrLf, "a\r\n\nb", V{"a\r"}, "b"},
    };
    for (const Case& c : cases) {
        // Trying each size from one byte to the whole stream cuts every ending at each possible
        // place, so an ending split across two pushes must still be found.
        for (std::size_t piece = 1; piece <= c.stream.size(); ++piece) {
            SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << piece);
            const Split got = split(c.ends, c.stream, piece);
            EXPECT_EQ(got.blocks, c.blocks);
            EXPECT_EQ(got.rest, c.rest);
        }
    }
}

TEST(SseBlockSplitter, ABlockOverTheCapIsRefusedWhileFinishedBlocksStillComeOut) {
    SseBlockSplitter splitter(SseBlockEnds::LfLf, 16);
    // This push carries 26 bytes against a cap of 16 and is accepted, so finished blocks do not
    // count towards the cap.
    ASSERT_TRUE(splitter.push("data: ok\n\n0123456789abcdef"));  // 16 unfinished bytes: at the cap
    EXPECT_EQ(splitter.next(), std::optional<std::string_view>("data: ok"));
    // The 17th unfinished byte is the first one over the cap.
    auto over = splitter.push("g");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "event block exceeds 16 bytes");
}

TEST(SseBlockSplitter, KeepsOnlyTheUnfinishedBlock) {
    SseBlockSplitter splitter(SseBlockEnds::LfLf);
    const std::string event = "data: {\"type\":\"response.output_text.delta\",\"delta\":\"x\"}\n\n";
    for (int i = 0; i < 10000; ++i) {
        // Cutting each event at byte 20 leaves an unfinished block between the two pushes. If
        // finished events were kept, the buffer would grow with all 10000 rounds.
        ASSERT_TRUE(splitter.push(event.substr(0, 20)));
        ASSERT_TRUE(splitter.push(event.substr(20)));
        while (splitter.next()) {
        }
    }
    EXPECT_LE(splitter.buffered(), event.size());
}

TEST(SseData, ResponsesDataTable) {
    struct Case {
        std::string block;
        std::string data;
    };
    // One space after the colon is dropped and a second one is kept. Two data lines join without a
    // separator, so "a" and "b" give "ab", trailing carriage returns are removed, and a cut-off
    // UTF-8 sequence becomes U+FFFD.
    const Case cases[] = {
        {"event: x\ndata: {\"a\":1}", "{\"a\":1}"},
        {"data:{\"a\":1}\r\r", "{\"a\":1}"},
        {"data:  two spaces", " two spaces"},
        {"data: a\ndata: b", "ab"},
        {": comment\nid: 3\ndata:", ""},
        {"data: caf\xC3", "caf\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sse_data(c.block), c.data) << c.block;
    }
}

TEST(SseData, CloudDataTable) {
    struct Case {
        std::string block;
        Result<std::string> data;
    };
    // Here all leading spaces go, blank lines are skipped and the lines are joined with a newline.
    // The index in an error counts from the start of the block: "data: " takes 6 bytes, so a bad
    // first data byte is at index 6.
    const Case cases[] = {
        {"data: {\"type\":\n\r\ndata:  \"done\"}", "{\"type\":\n\"done\"}"},
        {"event: x\r\ndata:[DONE]\r", "[DONE]"},
        {"data:\ndata \nid: 1", ""},
        {"data: \xE2\x82", err("incomplete utf-8 byte sequence from index 6")},
        {"data: \xC0\xAF x", err("invalid utf-8 sequence of 1 bytes from index 6")},
        {"data: \xE2\x82x", err("invalid utf-8 sequence of 2 bytes from index 6")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sse_joined_data(c.block), c.data) << c.block;
    }
}

}  // namespace
}  // namespace halvet::net
