#include "app/core/channel/text_echo_guard.h"

#include "base/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace halvet {
namespace {

using text_echo_guard::Match;
using text_echo_guard::TextEchoGuard;
using namespace std::chrono_literals;

TEST(TextEchoGuardNormalize, KeepsLettersAndDigitsEachLowerCasedAlone) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Hello, World! 42", "helloworld42"},
        {"你好，世界", "你好世界"},
        // Each letter alone: a final capital sigma becomes σ, never the word-final ς.
        {"ΟΔΟΣ", "οδοσ"},
        // The full mapping can give more than one character.
        {"İx", "i\u0307x"},
        // Above U+00A9 numbers and letters count (ª, ², ½); the symbols and the no-break space do not.
        {"a\u00A0©ª²½®-_", "aª²½"},
        {"ﾃｽﾄ 123", "ﾃｽﾄ123"},
        {"", ""},
        {"... !!! ---", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_echo_guard::normalize(c.input), c.expected) << c.input;
    }
}

TEST(TextEchoGuardSimilarity, ContainmentElseEditDistanceOverCodePoints) {
    struct Case {
        std::string a;
        std::string b;
        double expected;
    };
    const std::vector<Case> cases = {
        {"abc", "xabcx", 1.0},
        {"xabcx", "abc", 1.0},
        {"flaw", "lawn", 0.5},
        {"kitten", "sitting", 1.0 - 3.0 / 7.0},
        {"", "", 0.0},
        // Counted in characters, not bytes: one substitution out of four characters.
        {"你好世界", "你好世人", 0.75},
        {"abcd", "abcd", 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(text_echo_guard::similarity(c.a, c.b), c.expected) << c.a << " / " << c.b;
    }
}

std::size_t reference_distance(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string utf8_of(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Lengths around the 64-character blocks of the fast distance, over a small alphabet (so that many characters
// match) mixing Latin and CJK.
TEST(TextEchoGuardSimilarity, DistanceAgreesWithTheTextbookTableAcrossBlockSizes) {
    std::mt19937 random(7);
    const std::u32string alphabet = U"ab你好c";
    auto random_text = [&](std::size_t length) {
        std::u32string text;
        for (std::size_t i = 0; i < length; ++i) {
            text.push_back(alphabet[random() % alphabet.size()]);
        }
        return text;
    };
    for (std::size_t length_a : {1U, 5U, 63U, 64U, 65U, 127U, 128U, 129U, 300U}) {
        for (std::size_t length_b : {1U, 40U, 64U, 65U, 200U}) {
            const auto a = random_text(length_a);
            const auto b = random_text(length_b);
            const auto& shorter = a.size() <= b.size() ? a : b;
            const auto& longer = a.size() <= b.size() ? b : a;
            const double expected =
                longer.find(shorter) != std::u32string::npos
                    ? 1.0
                    : 1.0 - static_cast<double>(reference_distance(a, b)) / static_cast<double>(longer.size());
            EXPECT_DOUBLE_EQ(text_echo_guard::similarity(utf8_of(a), utf8_of(b)), expected)
                << length_a << " x " << length_b;
        }
    }
}

class TextEchoGuardTest : public ::testing::Test {
protected:
    clock::ManualClock clock;
    TextEchoGuard guard{&clock};
};

TEST_F(TextEchoGuardTest, RecordsOnlyTextsLongEnoughOnceNormalised) {
    struct Case {
        std::string text;
        bool translation;
        bool recorded;
    };
    const std::vector<Case> cases = {
        {"abc defg", false, false},    // 7 Latin characters
        {"abc, defgh", false, true},   // 8
        {"ab 漢c", false, true},       // 4 with an ideograph
        {"aかb", false, false},        // 3 with a kana
        {"Ok!", true, false},          // translation: 2
        {"Okay", true, true},          // 3 or more
        {"好", true, false},           // translation with CJK: 1
        {"你好", true, true},          // 2
        {"!!! ??? ...", false, false}  // nothing left
    };
    for (const auto& c : cases) {
        TextEchoGuard fresh(&clock);
        fresh.record_entry(ChannelKind::Mic, c.text, c.translation);
        EXPECT_EQ(fresh.entries().size(), c.recorded ? 1U : 0U) << c.text;
    }
    guard.record_entry(ChannelKind::System, "Hello, World! 42", true);
    ASSERT_EQ(guard.entries().size(), 1U);
    EXPECT_EQ(guard.entries().front(), (text_echo_guard::Entry{"helloworld42", 0, ChannelKind::System, true}));
}

TEST_F(TextEchoGuardTest, ATranslationIsMatchedExactlyOnItsOwnChannelWhateverItsLength) {
    guard.record_entry(ChannelKind::Mic, "Okay", true);
    clock.advance(300ms);
    EXPECT_EQ(guard.check(ChannelKind::Mic, "okay."), (Match{1.0, 300}));
    // Shorter than the fuzzy minimum on the other channel, so nothing is compared.
    EXPECT_EQ(guard.check(ChannelKind::System, "okay."), std::nullopt);
    // Not exact on its own channel, and too short for a fuzzy comparison.
    EXPECT_EQ(guard.check(ChannelKind::Mic, "okey"), std::nullopt);
}

TEST_F(TextEchoGuardTest, MatchesTheOtherChannelOrATranslationFromAtEightyPercent) {
    guard.record_entry(ChannelKind::System, "the quarterly numbers look good", false);
    clock.advance(1s);
    // One character in ten changed: 0.9 against the other channel's text.
    EXPECT_EQ(guard.check(ChannelKind::Mic, "abcdefghij"), std::nullopt);
    guard.record_entry(ChannelKind::System, "abcdefghij", false);
    clock.advance(1s);
    EXPECT_EQ(guard.check(ChannelKind::Mic, "abcdefghiX"), (Match{1.0 - 1.0 / 10, 1000}));
    // Two in ten: exactly on the line, which counts.
    EXPECT_EQ(guard.check(ChannelKind::Mic, "abcdefghXY"), (Match{1.0 - 2.0 / 10, 1000}));
    // Three in ten: 0.7 is below the line.
    EXPECT_EQ(guard.check(ChannelKind::Mic, "abcdefgXYZ"), std::nullopt);
    // The channel's own source texts are no echo of themselves in this pass.
    EXPECT_EQ(guard.check(ChannelKind::System, "abcdefghiX"), std::nullopt);
    // A translation the same channel is voicing counts fuzzily too.
    guard.record_entry(ChannelKind::Mic, "translated sentence", true);
    EXPECT_EQ(guard.check(ChannelKind::Mic, "translated sentences"), (Match{1.0, 0}));
    // Contained in an earlier text of the other channel.
    EXPECT_EQ(guard.check(ChannelKind::Mic, "quarterly numbers"), (Match{1.0, 2000}));
}

TEST_F(TextEchoGuardTest, TheBestScoreWinsAndTheNewerOneOnEqualScores) {
    guard.record_entry(ChannelKind::System, "abcdefghXY", false);  // 0.8
    clock.advance(1s);
    guard.record_entry(ChannelKind::System, "abcdefghiX", false);  // 0.9
    clock.advance(1s);
    guard.record_entry(ChannelKind::System, "abcdefghiY", false);  // 0.9, newer
    clock.advance(1s);
    guard.record_entry(ChannelKind::System, "abcdefgXYZ", false);  // 0.7, newest
    clock.advance(1s);
    EXPECT_EQ(guard.check(ChannelKind::Mic, "abcdefghij"), (Match{1.0 - 1.0 / 10, 2000}));
}

TEST_F(TextEchoGuardTest, TheSameChannelMatchesOnlyAfterTwoEarlierRecognitions) {
    guard.record_entry(ChannelKind::Mic, "can you hear me now", false);
    clock.advance(2s);
    EXPECT_EQ(guard.check(ChannelKind::Mic, "can you hear me now"), std::nullopt);
    guard.record_entry(ChannelKind::Mic, "can you hear me now?", false);
    clock.advance(500ms);
    EXPECT_EQ(guard.check(ChannelKind::Mic, "Can you hear me, now"), (Match{1.0, 500}));
    // Another channel's repetitions are not this channel's.
    EXPECT_EQ(guard.check(ChannelKind::System, "completely different"), std::nullopt);
    // Three of fifteen characters changed: 0.8 to both, below the repetition line of 0.85.
    EXPECT_EQ(guard.check(ChannelKind::Mic, "can you heax mx nox"), std::nullopt);
}

TEST_F(TextEchoGuardTest, EntriesOlderThanTheWindowAreIgnoredAndDroppedAtTheNextRecording) {
    guard.record_entry(ChannelKind::System, "the meeting starts at ten", false);
    clock.advance(15000ms);
    EXPECT_EQ(guard.check(ChannelKind::Mic, "the meeting starts at ten"), (Match{1.0, 15000}));
    clock.advance(1ms);
    EXPECT_EQ(guard.check(ChannelKind::Mic, "the meeting starts at ten"), std::nullopt);
    ASSERT_EQ(guard.entries().size(), 1U);
    guard.record_entry(ChannelKind::System, "a newer sentence here", false);
    ASSERT_EQ(guard.entries().size(), 1U);
    EXPECT_EQ(guard.entries().front().text, "anewersentencehere");
}

TEST_F(TextEchoGuardTest, SeventyRecordingsKeepTheSixtyFourNewest) {
    for (int i = 0; i < 70; ++i) {
        guard.record_entry(ChannelKind::Mic, "sentence number " + std::to_string(i), false);
        clock.advance(100ms);
    }
    const auto entries = guard.entries();
    ASSERT_EQ(entries.size(), text_echo_guard::kCapacity);
    EXPECT_EQ(entries.front().text, "sentencenumber6");
    EXPECT_EQ(entries.back().text, "sentencenumber69");
}

TEST(TextEchoGuardProcess, OneListSharedByEveryCaller) {
    text_echo_guard::record_entry(ChannelKind::System, "one list for the whole process", false);
    const auto match = text_echo_guard::check(ChannelKind::Mic, "one list for the whole process");
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->similarity, 1.0);
}

}  // namespace
}  // namespace halvet
