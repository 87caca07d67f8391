// The meeting hints' rules on their own: names, the age window, intervals, verdicts, labels and runs.
#include "app/core/live/meet_hint_rules.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace halvet {
namespace {

// Builds the name list in the order given, so a test can choose which name comes first. The
// argument is taken by value because its names and spans are moved out.
std::vector<NameIntervals> intervals_of(std::vector<std::pair<std::string, std::vector<HintSpan>>> names) {
    std::vector<NameIntervals> out;
    for (auto& [name, spans] : names) {
        out.emplace_back(std::move(name), std::move(spans));
    }
    return out;
}

// The switch compares the whole text and neither trims nor parses it, so "00", "0 " and "false"
// leave the passes on, as does an unset value.
TEST(MeetHintRules, OnlyExactlyZeroSwitchesThePassesOff) {
    EXPECT_FALSE(meet_hints_switch("0"));
    for (const char* value : {"00", "0 ", " 0", "", "1", "false"}) {
        EXPECT_TRUE(meet_hints_switch(value)) << '"' << value << '"';
    }
    EXPECT_TRUE(meet_hints_switch(std::nullopt));
}

TEST(MeetHintRules, NamesLoseControlsAndBidiOverridesThenAreTrimmedAndCut) {
    // The character takes three bytes in UTF-8, so cutting 70 of them to 64 shows that the limit
    // counts characters and not bytes, and that the cut never splits one.
    std::string cjk70;
    for (int i = 0; i < 70; ++i) {
        cjk70 += "张";
    }
    std::string cjk64;
    for (int i = 0; i < 64; ++i) {
        cjk64 += "张";
    }
    // Only the control characters themselves go: the escape byte is dropped but its "[1m" stays as
    // ordinary text. The wide space U+3000 is trimmed like a plain one. The right-to-left mark and
    // the zero-width non-joiner survive, since names in Arabic script may need them.
    const struct {
        std::string reported;
        std::string kept;
    } cases[] = {
        {"  Ann Lee \t", "Ann Lee"},
        {" \u3000 ", ""},
        {cjk70, cjk64},
        {"A\nB\x1b[1mC\u0085D\u202Ex\u2066y\x7f", "AB[1mCDxy"},
        {"\u200Fعلي\u200C", "\u200Fعلي\u200C"},
        // Removed controls no longer count against the 64 or hide white space from the trim.
        {"\n " + cjk64 + "\u202E", cjk64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_hint_name(c.reported), c.kept) << c.reported;
    }
}

// A hint's wall-clock distance from now is carried over to the recording's clock. At recording
// second 100, an event 10,000 ms old lands at 90 and one 2,000 ms ahead at 102. Both limits are
// inclusive; one millisecond further is refused. The times 0, 2^63 and the largest value would
// pass by mistake if the unsigned difference wrapped or were read as signed.
TEST(MeetHintRules, TheAgeWindowHoldsFromTwoSecondsAheadToTenSecondsOldWithoutOverflow) {
    const std::uint64_t wall = 1'700'000'000'000;
    const struct {
        std::uint64_t t_wall_ms;
        std::optional<float> time;  // at recording second 100
    } cases[] = {
        {wall - 10'000, 90.0f},
        {wall - 10'001, std::nullopt},
        {wall + 2'000, 102.0f},
        {wall + 2'001, std::nullopt},
        {wall, 100.0f},
        {0, std::nullopt},
        {UINT64_MAX, std::nullopt},
        {(std::uint64_t{1} << 63), std::nullopt},
    };
    for (const auto& c : cases) {
        auto hint = buffered_hint({"Ann", c.t_wall_ms, true}, wall, 100.0f);
        // Presence is asserted first, so a wrongly kept hint stops the test before its missing
        // expected time is dereferenced.
        ASSERT_EQ(hint.has_value(), c.time.has_value()) << c.t_wall_ms;
        if (hint) {
            EXPECT_EQ(hint->time, *c.time);
            EXPECT_TRUE(hint->on);
        }
    }
    // An event older than the recording is put at its start.
    EXPECT_EQ(buffered_hint({"Ann", wall - 8'000, false}, wall, 3.0f)->time, 0.0f);
    // Near 2^64 on both sides the difference still reads right.
    EXPECT_EQ(buffered_hint({"Ann", UINT64_MAX - 1'000, true}, UINT64_MAX, 5.0f)->time, 4.0f);
}

TEST(MeetHintRules, IntervalsFollowArrivalOrder) {
    // The entries are in order of arrival, and their times are deliberately not sorted: Bo's 3
    // follows Ann's 12, and Ann's last off, at 45, comes after her on at 50.
    const std::deque<MeetHint> buffer = {
        {"Ann", 10, true},  {"Ann", 12, true}, {"Bo", 3, false},  {"Ann", 20, false}, {"Cy", 30, true},
        {"Ann", 25, false}, {"Bo", 40, true},  {"Ann", 50, true}, {"Ann", 45, false},
    };
    const auto intervals = hint_intervals(buffer, 60);
    ASSERT_EQ(intervals.size(), 3u);
    // Two on hints then an off give one interval from the first; an off without an open name adds nothing; an off
    // stamped before its on closes at the on.
    EXPECT_EQ(intervals[0].name(), "Ann");
    // The on at 12 does not restart the interval begun at 10, and the off at 25 finds nothing
    // open. The last pair becomes the empty interval 50 to 50, never one of negative length.
    EXPECT_EQ(intervals[0].intervals(), (std::vector<HintSpan>{{10, 20}, {50, 50}}));
    // Never closed: open until now.
    EXPECT_EQ(intervals[1].name(), "Cy");
    EXPECT_EQ(intervals[1].intervals(), (std::vector<HintSpan>{{30, 60}}));
    // Bo stands behind Cy although its off at 3 arrived earlier, because an off that closes
    // nothing does not add the name.
    EXPECT_EQ(intervals[2].name(), "Bo");
    EXPECT_EQ(intervals[2].intervals(), (std::vector<HintSpan>{{40, 60}}));
}

TEST(MeetHintRules, IndexedOverlapSumsEqualTheLoopOverEveryInterval) {
    // Out of order, nested and overlapping intervals, as late hints make them.
    std::vector<HintSpan> spans;
    // The remainders scatter the starts and vary the lengths from 0.3 to 28.3 s. For i = 5 the
    // interval starts at 185.5 and for i = 6 at 11.6, so the list is far from sorted.
    for (int i = 0; i < 300; ++i) {
        const float start = static_cast<float>((i * 37) % 211) + 0.1f * static_cast<float>(i % 7);
        spans.push_back({start, start + static_cast<float>((i * 13) % 29) + 0.3f});
    }
    const NameIntervals indexed("Ann", spans);
    // The turns are 7.5 s long and 3 s apart. The last ones start after every interval has ended,
    // so a sum of zero is covered too.
    for (int t = 0; t < 250; t += 3) {
        const HintSpan turn{static_cast<float>(t), static_cast<float>(t) + 7.5f};
        float looped = 0;
        // Float addition depends on its order, so the index has to add the overlaps in the order
        // the intervals were given to match this sum exactly. It may skip intervals that do not
        // overlap, since adding zero changes nothing.
        for (HintSpan s : spans) {
            looped += std::max(0.0f, std::min(turn.end, s.end) - std::max(turn.start, s.start));
        }
        // add_overlap adds to the caller's sum instead of setting it, so the sum must start at
        // zero for each turn.
        float sum = 0;
        indexed.add_overlap(sum, turn);
        EXPECT_EQ(sum, looped) << t;  // bit for bit
    }
}

TEST(MeetHintRules, TurnSpansEndAtTheNextTurnAtMostThirtySecondsAndNotPastNow) {
    // Turns 3 and 4 both start at 50; after sorting, the lower seq must come first, as it decides
    // which of them gets the empty span.
    std::vector<HintTurn> turns = {{3, 50, "B"}, {1, 0, "A"}, {2, 10, "A"}, {4, 50, "A"}};
    sort_hint_turns(turns);
    EXPECT_EQ(turns[2].seq, 3);
    EXPECT_EQ(turns[3].seq, 4);
    // The second turn could run from 10 to 50 but is capped at 40. Turn 3 ends where it starts,
    // because turn 4 starts at the same moment, and the newest turn runs until now, 70.
    EXPECT_EQ(turn_spans(turns, 70), (std::vector<HintSpan>{{0, 10}, {10, 40}, {50, 50}, {50, 70}}));
    // With now at 40, before the turn's start, the span is empty instead of running backwards.
    EXPECT_EQ(turn_spans(turns, 40).back(), (HintSpan{50, 50}));
}

// The limits are inclusive: 16 of 20 s is exactly 80 percent and passes with a second name at 4 s,
// while 4.1 s for that name blocks it. The 4.9 of 6 s is over 80 percent but under five seconds,
// so it gives no name.
TEST(MeetHintRules, VerdictNeedsEightyPercentFiveSecondsAndNoStrongSecondName) {
    const std::vector<HintSpan> twenty = {{0, 10}, {20, 30}};
    const struct {
        const char* what;
        std::vector<HintSpan> spans;
        float total;
        std::vector<HintSpan> ann;
        std::vector<HintSpan> bo;
        std::optional<std::string> verdict;
    } cases[] = {
        {"16 of 20", twenty, 20, {{0, 10}, {20, 26}}, {{26, 30}}, "Ann"},
        {"15.9 of 20", twenty, 20, {{0, 10}, {20, 25.9f}}, {}, std::nullopt},
        {"second name 4.1", twenty, 20, {{0, 10}, {20, 26}}, {{25.9f, 30}}, std::nullopt},
        {"4.9 of 6", {{0, 6}}, 6, {{1.1f, 6}}, {}, std::nullopt},
        {"5 of 6", {{0, 6}}, 6, {{1, 6}}, {}, "Ann"},
        {"zero overlaps still rank", twenty, 20, {{0, 10}, {20, 30}}, {{40, 50}}, "Ann"},
    };
    for (const auto& c : cases) {
        // Bo is listed first, so Ann can win only by her overlap and not by her place in the list.
        auto intervals = intervals_of({{"Bo", c.bo}, {"Ann", c.ann}});
        EXPECT_EQ(cluster_name_verdict(c.spans, c.total, intervals), c.verdict) << c.what;
    }
}

// The share is taken of the time the names cover, not of the turn: 1.5 s from a single name labels
// a ten-second turn. Two names with 2 s each reach only half, while 7 against 3 just meets the
// limit.
TEST(MeetHintRules, TurnLabelsNeedOneAndAHalfSecondsAndSeventyPercent) {
    const struct {
        const char* what;
        std::vector<HintSpan> ann;
        std::vector<HintSpan> bo;
        std::optional<std::string> label;
    } cases[] = {
        {"1.4 s", {{0, 1.4f}}, {}, std::nullopt},    {"1.5 s", {{0, 1.5f}}, {}, "Ann"},
        {"2 + 2", {{0, 2}}, {{5, 7}}, std::nullopt}, {"7 + 3", {{0, 7}}, {{7, 10}}, "Ann"},
        {"3 + 7", {{0, 3}}, {{3, 10}}, "Bo"},        {"outside the turn", {{20, 30}}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(turn_label({0, 10}, intervals_of({{"Ann", c.ann}, {"Bo", c.bo}})), c.label) << c.what;
    }
}

// A run is a stretch of neighbouring turns with the same label, other than the owner's. Two turns
// qualify however short they are; a single one needs 4 s and a following turn, so the newest turn
// alone gives no run even at 30 s.
TEST(MeetHintRules, RunsQualifyByLengthOrByAFollowedLongSingleTurn) {
    using Labels = std::vector<std::optional<std::string>>;
    const std::string cy = "Cy";
    const struct {
        const char* what;
        Labels labels;
        std::vector<HintSpan> spans;
        std::vector<bool> followed;
        // A run holds the name, the index of its first turn, its number of turns, and its start
        // and end. In the last case Cy's turns 2 and 3 give a run from 2 to 9.
        std::vector<SplitRun> runs;
    } cases[] = {
        {"single 3.9 s", {cy, "Ann"}, {{0, 3.9f}, {10, 20}}, {true, true}, {}},
        {"single 4.0 s followed", {cy, "Ann"}, {{0, 4}, {10, 20}}, {true, true}, {{"Cy", 0, 1, 0, 4}}},
        {"newest alone", {"Ann", cy}, {{0, 4}, {10, 40}}, {true, false}, {}},
        {"two short turns", {"Ann", cy, cy}, {{0, 4}, {10, 11}, {12, 13}}, {true, true, false}, {{"Cy", 1, 2, 10, 13}}},
        {"owner and blanks pass",
         {std::nullopt, "Ann", cy, cy, "Bo", std::nullopt},
         {{0, 1}, {1, 2}, {2, 3}, {3, 9}, {9, 15}, {15, 16}},
         {true, true, true, true, true, false},
         {{"Cy", 2, 2, 2, 9}, {"Bo", 4, 1, 9, 15}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_runs(c.labels, c.spans, c.followed, "Ann"), c.runs) << c.what;
    }
}

TEST(MeetHintRules, DivergenceBlockTailAndEvidence) {
    using Labels = std::vector<std::optional<std::string>>;
    // Four of five turns under another name are enough to diverge, with the blank one tolerated;
    // three of five are not.
    const Labels five_cy_four = {"Cy", "Cy", "Cy", "Cy", std::nullopt};
    const Labels five_cy_three = {"Cy", "Cy", "Cy", std::nullopt, std::nullopt};
    EXPECT_TRUE(naming_diverges(five_cy_four, {{"Cy", 0, 4, 0, 40}}, "Ann"));
    EXPECT_FALSE(naming_diverges(five_cy_three, {{"Cy", 0, 3, 0, 30}}, "Ann"));
    // One turn carrying the owner's name keeps the runs.
    EXPECT_FALSE(naming_diverges({"Cy", "Cy", "Cy", "Cy", "Ann"}, {{"Cy", 0, 4, 0, 40}}, "Ann"));

    // The turns are listed oldest first with their speakers. A turn is at the tail when it belongs
    // to the given speaker and the next turn does not, or there is none. Turn 3 belongs to B and 9
    // is not listed, so both give false for A.
    const std::vector<std::pair<std::int64_t, std::string>> snapshot = {{1, "A"}, {2, "A"}, {3, "B"}, {4, "A"}};
    EXPECT_FALSE(run_at_block_tail(snapshot, 1, "A"));  // followed by its own speaker
    EXPECT_TRUE(run_at_block_tail(snapshot, 2, "A"));
    EXPECT_TRUE(run_at_block_tail(snapshot, 4, "A"));  // the newest turn
    EXPECT_FALSE(run_at_block_tail(snapshot, 3, "A"));
    EXPECT_FALSE(run_at_block_tail(snapshot, 9, "A"));

    // The text shows the name and the times in whole seconds, but not the index or the number of
    // turns. Its full-width punctuation and the dash are part of the exact match.
    EXPECT_EQ(split_evidence({"Cy", 0, 2, 10, 27}), "Meet 发言指示：Cy（10s–27s）");
}

}  // namespace
}  // namespace halvet
