// The search grammar, the located range and its excerpt, the turn matcher and the meeting filter.
#include "app/core/search/query.h"

#include "app/core/speakers/speaker_consumers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet {
namespace {

using Strings = std::vector<std::string>;

TEST(SearchParseQuery, SplitsWordsIntoTagsSpeakersAndTerms) {
    struct Case {
        std::string text;
        ParsedQuery parsed;
    };
    // Words split at Unicode white space, so U+3000 and the no-break space separate terms too. One
    // leading sign is taken off and the rest is kept, which leaves "@x" of "@@x"; a lone sign
    // gives nothing and does not attach to the next word. Repeated filters stay repeated.
    const std::vector<Case> cases = {
        {"  #Work   @Ann  budget  Q3 ", {{"work"}, {"ann"}, {"budget", "q3"}}},
        {"", {}},
        {" \t\n\u3000 ", {}},
        {"a\tb\nc\u3000d\u00a0e", {{}, {}, {"a", "b", "c", "d", "e"}}},
        {"# @ alpha", {{}, {}, {"alpha"}}},
        {"# notes", {{}, {}, {"notes"}}},
        {"@@x", {{}, {"@x"}, {}}},
        {"#q3#plan", {{"q3#plan"}, {}, {}}},
        {"e#mail x@y", {{}, {}, {"e#mail", "x@y"}}},
        {"#a #A @b", {{"a", "a"}, {"b"}, {}}},
        // Full lower-casing, not folding: a final capital sigma becomes the final form.
        {"ΟΔΟΣ #ΣΟΦΟΣ", {{"σοφος"}, {}, {"οδος"}}},
        {"STRASSE Straße", {{}, {}, {"strasse", "straße"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(search::parse_query(c.text), c.parsed);
    }
}

TEST(SearchLocate, RangeAndExcerptCountCodePoints) {
    const std::string before20 = "abcdefghijklmnopqrst";  // 20 characters
    const std::string before25 = "01234" + before20;
    const std::string han20 = "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸";
    struct Case {
        std::string text;
        std::string query;
        std::optional<std::pair<std::size_t, std::size_t>> range;
        SnippetSpan span;
    };
    // Ranges are byte offsets into the original text, while excerpts keep up to 20 characters on
    // each side and mark a cut with an ellipsis. In the Chinese row 22 characters of 3 bytes
    // precede the match, so it starts at 66, and its two characters end at 72. In the Kelvin row
    // the range covers two characters, like the query, and so runs from 3 to 9.
    const std::vector<Case> cases = {
        {"Hello World", "world", std::pair<std::size_t, std::size_t>{6, 11}, {"Hello ", "World", ""}},
        {before20 + "KEY" + before20, "key", std::pair<std::size_t, std::size_t>{20, 23}, {before20, "KEY", before20}},
        {before25 + "key" + before25,
         "key",
         std::pair<std::size_t, std::size_t>{25, 28},
         {"\u2026" + before20, "key", "01234abcdefghijklmno\u2026"}},
        {"开头" + han20 + "预算" + han20 + "结尾",
         "预算",
         std::pair<std::size_t, std::size_t>{66, 72},
         {"\u2026" + han20, "预算", han20 + "\u2026"}},
        // "İ" lower-cases one byte longer: the offset is kept, so the range starts one byte late.
        {"İx budget", "budget", std::pair<std::size_t, std::size_t>{5, 10}, {"İx b", "udget", ""}},
        // The Kelvin sign (3 bytes) lower-cases to "k" (1 byte): the offset lands inside one and moves down to it.
        {"\u212a\u212a\u212a ab", "ab", std::pair<std::size_t, std::size_t>{3, 9}, {"\u212a", "\u212a\u212a", " ab"}},
        {"Hello", "", std::nullopt, {}},
        {"Hello", "bye", std::nullopt, {}},
        {"", "a", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.query);
        const auto range = search::locate(c.text, c.query);
        // The range is asserted first because the excerpt is cut from it; rows without a match
        // have no excerpt to compare.
        ASSERT_EQ(range, c.range);
        if (range) {
            EXPECT_EQ(search::make_span(c.text, range->first, range->second), c.span);
        }
    }
}

class SearchMatcherTest : public ::testing::Test {
protected:
    // Knows one saved speaker, key "A" named "Ana", which is the key turn() gives to its turns.
    // The suffix " (old)" in the label expected below is the one from kLabels.
    static speakers::SpeakerConsumerProjection projection() {
        return speakers::persisted_speaker_consumer_projection(true, false, std::nullopt, std::nullopt,
                                                               {{.sid = "", .key = "A", .name = "Ana"}},
                                                               SegmentationMode::Translation, kLabels);
    }

    static Turn turn(std::uint32_t seq, std::string target, std::string source, std::uint32_t start = 0) {
        Turn t;
        t.seq = seq;
        t.speaker = "A";
        t.target_text = std::move(target);
        t.source_text = std::move(source);
        t.start_sec = start;
        return t;
    }

    static inline const speakers::SpeakerConsumerLabels kLabels{"multi",   "overlap", "pending", "unresolved",
                                                                "unknown", " (old)",  ", "};
};

TEST_F(SearchMatcherTest, TranslationIsSearchedBeforeSourceAndIndexIsTheListPosition) {
    // Sequence numbers have gaps; the index counts list positions.
    const std::vector<Turn> turns = {
        turn(3, "nothing here", "nor here", 5),
        turn(10, "the Budget grew", "das Budget wuchs", 12),
        turn(40, "no match", "Budget nur hier", 30),
        turn(41, "", "", 31),
    };
    // The second turn has the term in both texts but yields one hit, cut from the translation. The
    // third has it in the source alone, so the source is the fallback. Their positions 1 and 2
    // differ from their sequence numbers 10 and 40.
    const auto hits = search::find_turn_hits_with_projection(turns, projection(), "budget");
    ASSERT_EQ(hits.size(), 2U);
    const std::string label = hits[0].speaker_label;
    EXPECT_EQ(label, "Ana (old)");
    EXPECT_EQ(hits[0], (TurnHit{label, {"the ", "Budget", " grew"}, 1, 12}));
    EXPECT_EQ(hits[1], (TurnHit{label, {"", "Budget", " nur hier"}, 2, 30}));
    EXPECT_TRUE(search::find_turn_hits_with_projection(turns, projection(), "").empty());
    EXPECT_TRUE(search::find_turn_hits_with_projection({}, projection(), "budget").empty());
}

TEST_F(SearchMatcherTest, StopsAtFiveHundredHits) {
    std::vector<Turn> turns;
    for (std::uint32_t i = 0; i < 800; ++i) {
        // Of the 800 turns 533 match, enough to pass the limit. Sequence numbers are doubled and
        // the start second equals the position, so a hit that carried the sequence number as its
        // index would show.
        turns.push_back(turn(i * 2, i % 3 == 0 ? "x" : "plan " + std::to_string(i), "", i));
    }
    const auto hits = search::find_turn_hits_with_projection(turns, projection(), "plan");
    ASSERT_EQ(hits.size(), search::kMaxTurnHits);
    // The first 500 matching turns in order: positions 1, 2, 4, 5, ... (every third turn does not match).
    for (std::size_t k = 0; k < hits.size(); ++k) {
        // Two of every three positions match, so k / 2, rounded down, counts the turns skipped
        // after the first. For k = 2 this gives 2 + 1 + 1 = 4, and for the last, k = 499, it gives
        // 499 + 249 + 1 = 749.
        ASSERT_EQ(hits[k].turn_index, k + k / 2 + 1) << k;
        ASSERT_EQ(hits[k].start_sec, hits[k].turn_index);
    }
    EXPECT_EQ(hits.back().turn_index, 749U);
}

TEST(ListMatchesParsed, EveryConditionMustHold) {
    struct Case {
        std::string query;
        Strings tags;
        Strings speakers;
        std::string search_text;
        std::string title;
        bool matches;
    };
    // Tags and speakers match on a part of the name in either case, so "#work" accepts "homework"
    // and "@li" accepts "ALI". Terms may be split between search text and title, as "alpha beta"
    // shows, but each must be found in one of them. An empty query matches everything.
    const std::vector<Case> cases = {
        {"", {}, {}, "", "", true},
        {"# @", {}, {}, "", "", true},
        {"#pro", {"Project"}, {}, "", "", true},
        {"#Work", {"##work"}, {}, "", "", true},
        {"#Work", {"homework"}, {}, "", "", true},
        {"##work", {"#work"}, {}, "", "", false},  // the filter keeps its second "#", the tag loses all of them
        {"#work", {"play"}, {}, "", "", false},
        {"@li", {}, {"Lisa"}, "", "", true},
        {"@li", {}, {"ALI"}, "", "", true},
        {"@li", {}, {"Bob"}, "", "", false},
        {"budget", {}, {}, "the budget", "", true},
        {"budget", {}, {}, "", "budget review", true},
        {"alpha beta", {}, {}, "alpha", "", false},
        {"alpha beta", {}, {}, "alpha", "beta", true},
        {"#work @ana budget", {"work"}, {"Ana"}, "budget", "", true},
        {"#work @ana budget", {"work"}, {"Bo"}, "budget", "", false},
        {"#work #home", {"work"}, {}, "", "", false},
        {"#work", {}, {}, "work", "work", false},  // tag filters look at tags only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(list::matches_parsed(search::parse_query(c.query), c.tags, c.speakers, c.search_text, c.title),
                  c.matches);
    }
}

}  // namespace
}  // namespace halvet
