// What the assistant panel shows of its messages: the display form of an answer, each message's view, the citation
// chips and where a chip's click goes.
#include "app/core/windows/main/assistant/chat_view.h"

#include "app/core/i18n/i18n.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::windows::main::assistant {
namespace {

// Sets the locale before each test, because the expected texts "Thinking…", "You" and "Peer A"
// depend on it. The tests call the view functions directly with hand-built messages and citations
// and compare the values they return; no window is opened.
class ChatViewTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_locale("en-US"); }
};

TEST_F(ChatViewTest, HardLineBreaksShowAsParagraphBreaks) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // Mind the C++ escapes: the second row holds a backslash followed by a real newline, which is
    // a Markdown hard break, while the fourth holds a backslash and the letter n, which is
    // ordinary text. A newline alone is no hard break and stays single.
    const std::vector<Case> cases = {
        {"one  \ntwo", "one\n\ntwo"},
        {"one\\\ntwo", "one\n\ntwo"},
        {"a   \nb", "a \n\nb"},  // only the last two spaces make the break
        {"code \\n stays", "code \\n stays"},
        {"plain\nline", "plain\nline"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer_display_text(c.text), c.shown) << c.text;
    }
}

TEST_F(ChatViewTest, AnAnswerThinksUntilItsTextComesAndIsCopiedAsStoredOnceFinished) {
    // Thinking needs both a pending answer and an empty text. The first argument is the message's
    // index, which becomes the suffix of its element ids, as in "hv-chat-md3" below.
    const MessageView thinking = message_view(2, ChatMessage{.role = ChatRole::Assistant, .pending = true});
    EXPECT_TRUE(thinking.thinking);
    EXPECT_EQ(thinking.body, "Thinking…");
    EXPECT_FALSE(thinking.copy.has_value());

    const MessageView streaming =
        message_view(2, ChatMessage{.text = "Half", .role = ChatRole::Assistant, .pending = true});
    EXPECT_FALSE(streaming.thinking);
    EXPECT_EQ(streaming.body, "Half");
    EXPECT_FALSE(streaming.copy.has_value());

    // A finished answer without text is no longer thinking, and its copy text is present but
    // empty. That differs from a pending answer, whose copy has no value at all.
    const MessageView empty = message_view(2, ChatMessage{.role = ChatRole::Assistant});
    EXPECT_FALSE(empty.thinking);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.copy, "");

    // Body and copy part ways here: the body gets the paragraph break for display, while copy
    // keeps the two spaces and the single newline as stored.
    const MessageView broken = message_view(3, ChatMessage{.text = "end  \nnext", .role = ChatRole::Assistant});
    EXPECT_EQ(broken.body, "end\n\nnext");
    EXPECT_EQ(broken.copy, "end  \nnext");
    EXPECT_EQ(broken.markdown_id, "hv-chat-md3");
    EXPECT_EQ(broken.copy_id, "hv-chat-copy3");
    EXPECT_EQ(broken.copy_tip_id, "hv-chat-copy-tip3");

    const MessageView question = message_view(1, ChatMessage{.text = "**why**  \nnow", .role = ChatRole::User});
    EXPECT_EQ(question.body, "**why**  \nnow") << "a question is plain text";
    EXPECT_EQ(question.copy, "**why**  \nnow");
}

TEST_F(ChatViewTest, OnlyTheFirstThreeCitationsBecomeChips) {
    ChatMessage answer{.text = "x", .role = ChatRole::Assistant};
    // Distinct turn numbers show which citations survive: the first three, in their order, so the
    // chip at index 2 is "cite--3".
    for (std::uint32_t seq = 1; seq <= 5; ++seq) {
        answer.citations.push_back(Citation{.speaker = "A", .turn_seq = seq});
    }
    const MessageView view = message_view(0, answer);
    ASSERT_EQ(view.chips.size(), 3U);
    EXPECT_EQ(view.chips[0].element_id, "cite--1");
    EXPECT_EQ(view.chips[2].element_id, "cite--3");
    // The same citations on a user's message give no chips; only the role differs.
    EXPECT_TRUE(message_view(0, ChatMessage{.citations = answer.citations, .role = ChatRole::User}).chips.empty());
}

TEST_F(ChatViewTest, AChipShowsItsSideTimeAndMeeting) {
    struct Case {
        Citation citation;
        CiteChipView chip;
    };
    // The id is "cite-", the session id, a dash and the turn number, so a citation without a
    // session id gets two dashes in a row. Minutes are whole sixties: 40,000 s is 666 × 60 + 40,
    // shown as 666:40. With a session title the label names the meeting in place of the speaker.
    // Only the exact speaker "我" is the own side; "我我" is a peer.
    const std::vector<Case> cases = {
        // The time is the turn's place in its meeting, as its transcript row shows it.
        {{.speaker = "我", .snippet = "mine", .turn_seq = 4, .sec = 16},
         {.element_id = "cite--4",
          .own_side = true,
          .colour_role = "base.blue",
          .label = "00:16 · You",
          .snippet = "mine",
          .sec = 16}},
        {{.speaker = "A", .snippet = "late", .turn_seq = 9, .sec = 40'000},
         {.element_id = "cite--9",
          .colour_role = "base.red",
          .label = "666:40 · Peer A",  // minutes are not wrapped into hours
          .snippet = "late",
          .sec = 40'000}},
        {{.speaker = "A", .session_id = "17", .session_title = "Budget", .turn_seq = 2, .sec = 59},
         {.element_id = "cite-17-2",
          .colour_role = "base.red",
          .label = "Budget · 00:59",
          .session_id = "17",
          .sec = 59}},
        {{.speaker = "我我", .turn_seq = 1, .sec = 3600},
         {.element_id = "cite--1", .colour_role = "base.red", .label = "60:00 · Peer 我我", .sec = 3600}},
    };
    for (const Case& c : cases) {
        // Whole chips are compared, so a field left out of a row must come back with its default
        // value.
        EXPECT_EQ(cite_chip(c.citation), c.chip) << c.chip.label;
    }
}

TEST_F(ChatViewTest, AChipJumpsInTheShownMeetingOrSelectsAListedOne) {
    const std::vector<SessionListItem> rows = {SessionListItem{.id = "5"}, SessionListItem{.id = "17"}};
    struct Case {
        std::string chip;
        std::string shown;
        CiteJump jump;
    };
    // An empty chip id means the shown meeting, as does an id equal to the shown one. Another id
    // must be among the rows to be selected first; "99" is not, so nothing happens.
    const std::vector<Case> cases = {
        {"", "5", CiteJump::Play},      {"5", "5", CiteJump::Play},      {"17", "5", CiteJump::SelectThenPlay},
        {"99", "5", CiteJump::Nothing}, {"017", "5", CiteJump::Nothing},  // ids compare as texts
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cite_jump(c.chip, c.shown, rows), c.jump) << c.chip;
    }
}

}  // namespace
}  // namespace halvet::windows::main::assistant
