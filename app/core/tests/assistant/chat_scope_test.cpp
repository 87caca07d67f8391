// The assistant's scope ids, series membership and instruction texts.
#include "app/core/assistant/chat_scope.h"

#include "app/core/assistant/chat_instructions.h"
#include "app/core/tests/i18n/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::assistant {
namespace {

// Fields not set here keep their defaults. Series tests need just an id and a title, so date and
// length have stand-by values that the instruction tests override.
PersistedSession record(std::string id, std::string title, std::string date = "2025-03-04 10:00",
                        std::uint32_t minutes = 45) {
    PersistedSession r;
    r.id = std::move(id);
    r.title = std::move(title);
    r.date = std::move(date);
    r.duration_min = minutes;
    return r;
}

// Keeps the order of the pointers, so comparing with a literal list checks order as well as
// membership. The records pointed to must outlive the call.
std::vector<std::string> ids(const std::vector<const PersistedSession*>& members) {
    std::vector<std::string> out;
    for (const PersistedSession* m : members) {
        out.push_back(m->id);
    }
    return out;
}

TEST(ChatScopeIds, SeriesIdsFollowTheTrimmedTitle) {
    // A literal rather than a second call: a changed derivation would fail here even if it still
    // agreed with itself.
    EXPECT_EQ(series_sid("abc"), "-2819150120103270221");
    EXPECT_EQ(series_sid(" \tabc \n"), "-2819150120103270221");
    EXPECT_NE(series_sid("Abc"), "-2819150120103270221");
    // An empty title still gets an id, and a title of spaces trims down to the same one.
    EXPECT_EQ(series_sid(""), "-860922984064492327");
    EXPECT_EQ(series_sid("   "), "-860922984064492327");
    // U+3000 is the ideographic space, so trimming has to cover more than ASCII whitespace.
    EXPECT_EQ(series_sid("周会\u3000"), series_sid("周会"));
    // The scope decides which argument counts: Series uses the title and ignores "42", Global is
    // fixed at -1, and Meeting returns the meeting id unchanged.
    EXPECT_EQ(scope_sid(ChatScope::Series, "42", "abc"), "-2819150120103270221");
    EXPECT_EQ(scope_sid(ChatScope::Global, "42", "abc"), "-1");
    EXPECT_EQ(scope_sid(ChatScope::Meeting, "42", "abc"), "42");
    // Staying at or below -2 keeps series ids apart from Global's -1 and from positive meeting
    // ids. The lower bound is -2 - (2^62 - 1), which leaves 2^62 possible values. std::stoll
    // throws if an id isn't a decimal number that fits.
    for (const char* title : {"", "x", "周会", "a very long title that goes on"}) {
        const std::int64_t id = std::stoll(series_sid(title));
        EXPECT_LE(id, -2) << title;
        EXPECT_GE(id, -4611686018427387905LL) << title;
    }
}

TEST(ChatScopeIds, SeriesMembersShareTheExactTrimmedTitle) {
    const std::vector<PersistedSession> records = {record("5", "周会 "), record("4", "周会\u3000"),
                                                   record("3", "周会2"), record("2", "Weekly"),
                                                   record("1", "周会"),  record("9", "weekly")};
    EXPECT_EQ(ids(series_members(records, " 周会")), (std::vector<std::string>{"5", "4", "1"}));
    // Case matters: record 9, "weekly", isn't a member.
    EXPECT_EQ(ids(series_members(records, "Weekly")), (std::vector<std::string>{"2"}));

    const std::vector<PersistedSession> blanks = {record("1", ""), record("2", "  "), record("3", "x")};
    // Blank titles do form a series with each other, unlike the default titles below.
    EXPECT_EQ(ids(series_members(blanks, " ")), (std::vector<std::string>{"1", "2"}));

    // Record 1 carries the very title being asked for, so an empty result shows that default
    // titles are excluded, not that nothing matched. They still get a series id.
    for (const char* title : {"New meeting", "新しい会議", "新会议", " 新會議 "}) {
        const std::vector<PersistedSession> defaults = {record("1", title), record("2", "New meeting")};
        EXPECT_TRUE(series_members(defaults, title).empty()) << title;
        EXPECT_FALSE(series_sid(title).empty());
    }
}

TEST(ChatInstructions, TranscriptLinesNumberEveryTurnWithItsSpeaker) {
    const speakers::SpeakerConsumerLabels labels{"multi", "overlap", "pending", "?", "unknown", "", ", "};
    // Only 我 is listed as a speaker; B below is not, and its line shows the key itself.
    const auto projection = speakers::persisted_speaker_consumer_projection(
        true, false, std::nullopt, std::nullopt, {PersistedSpeaker{.key = "我", .name = "我"}},
        SegmentationMode::Translation, labels);
    // Without target_text the line ends after the source; with it, " → " and the translation
    // follow.
    Turn own{.seq = 12, .speaker = "我", .source_text = "你好"};
    Turn peer{.seq = 13, .speaker = "B", .source_text = "hello", .target_text = "你好"};
    EXPECT_EQ(transcript_lines({own, peer}, projection), "[12] 我: 你好\n[13] B: hello → 你好");
    EXPECT_EQ(transcript_lines({}, projection), "");
}

TEST(ChatInstructions, MeetingHeaderTranscriptAndLanguage) {
    const auto text = meeting_instructions("周会", "2025-03-04", "[12] 我: 你好", "日文");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("本场会议：《周会》（2025-03-04）\n\n你是会议记录助手。")) << *text;
    EXPECT_TRUE(text->ends_with("\n\n（完整双语记录）\n[12] 我: 你好"));
    EXPECT_NE(text->find("所有回答一律用日文书写。"), std::string::npos);
    EXPECT_NE(text->find("（Halvet 使用速览）\n# Halvet 使用速览"), std::string::npos);

    // A title of nothing but spaces, U+3000 included, drops the whole header line, so the text
    // opens with the role sentence.
    const auto untitled = meeting_instructions(" \u3000", "2025-03-04", "[1] A: x", "英文");
    ASSERT_TRUE(untitled);
    EXPECT_TRUE(untitled->starts_with("你是会议记录助手。"));

    // A blank transcript gives no instructions at all, hence the ASSERT_TRUE before each
    // dereference above.
    EXPECT_FALSE(meeting_instructions("周会", "2025-03-04", "  \n", "英文"));
}

TEST(ChatInstructions, TheUsageOverviewHasNineSectionsWithTheLinuxFacts) {
    const std::string overview(kUsageOverview);
    std::size_t sections = 0;
    // The space after the hashes keeps deeper "###" headings out of the count, and restarting at
    // at + 1 moves past the match just found.
    for (std::size_t at = overview.find("\n## "); at != std::string::npos; at = overview.find("\n## ", at + 1)) {
        ++sections;
    }
    EXPECT_EQ(sections, 9u);
    EXPECT_NE(overview.find("Ctrl+N"), std::string::npos);
    EXPECT_NE(overview.find("BlackHole 2ch"), std::string::npos);
    EXPECT_NE(overview.find("无需管理员密码"), std::string::npos);
    EXPECT_EQ(overview.find("Aggregate"), std::string::npos);
    EXPECT_EQ(overview.find("⌘"), std::string::npos);
}

TEST(ChatInstructions, SeriesAndAllMeetingsTemplates) {
    // One date has a time and one hasn't, and one length is zero: the roster prints dates as
    // stored and still writes "0 分钟".
    const std::vector<PersistedSession> records = {record("7", "周会", "2025-03-04 10:00", 45),
                                                   record("3", "周会", "2025-02-25", 0)};
    // These point into records, which must stay alive and unresized while members is used.
    const std::vector<const PersistedSession*> members = {&records[0], &records[1]};
    const std::string series = series_instructions("周会", members, "2025-03-05", "繁體中文");
    EXPECT_TRUE(
        series.starts_with("你是 Halvet 的会议知识库助手，当前范围是周期性会议系列《周会》（共 2 "
                           "场，同名会议）。今天是 2025-03-05。\n\n系列名册（按日期从新到旧）：\n"
                           "- session_id=7：2025-03-04 10:00（45 分钟）\n"
                           "- session_id=3：2025-02-25（0 分钟）\n\n规则："))
        << series;
    EXPECT_NE(series.find(R"(cite_turns，形如 {"citations":[{"session_id":"…","seqs":[…]}]})"), std::string::npos);
    EXPECT_TRUE(series.ends_with("5. 所有回答一律用繁體中文书写。"));

    const std::string global = global_instructions(12, "2025-03-05", "英文");
    EXPECT_TRUE(
        global.starts_with("你是 Halvet 的会议知识库助手，可以检索用户的全部 12 场会议记录来回答问题。今天是 "
                           "2025-03-05。\n\n规则：\n1. "));
    EXPECT_TRUE(global.ends_with("5. 所有回答一律用英文书写。"));
}

}  // namespace
}  // namespace halvet::assistant
