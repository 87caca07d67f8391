#include "diarization/sidecar/voice_overlaps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvet::sidecar {
namespace {

// Chunks written as text, one letter per chunk: the letter is its voice, '|' starts a new stretch of speech and a
// digit before a letter is its longest pause in tens of milliseconds.
struct Chunks {
    std::vector<ChunkPlace> places;
    std::vector<std::uint32_t> voices;
};

Chunks chunks(const std::string& text) {
    Chunks out;
    std::uint64_t stretch = 0;
    std::uint32_t pause = 0;
    for (const char c : text) {
        if (c == '|') {
            ++stretch;
        } else if (c >= '0' && c <= '9') {
            pause = static_cast<std::uint32_t>(c - '0') * 10;
        } else {
            out.places.push_back({stretch, pause});
            out.voices.push_back(static_cast<std::uint32_t>(c - 'a' + 1));
            pause = 0;
        }
    }
    return out;
}

TEST(VoiceOverlapsTest, AChangeOfVoiceWithoutAPauseIsTwoVoicesAtOnce) {
    struct Case {
        const char* chunks;
        bool settled_only;
        std::vector<std::size_t> changes;
    };
    const std::vector<Case> cases = {
        {"aaabbb", false, {2}},
        {"aaabbb", true, {2}},
        {"aaa|bbb", false, {}},      // a new stretch: the first voice ended before
        {"aaa2bbb", false, {}},      // a 200 ms pause in the chunk after the change: a turn ended
        {"aa2abbb", false, {}},      // ... or in the one before it
        {"aaa1bbb", false, {2}},     // 100 ms is a breath, not the end of a turn
        {"2aaabbb", false, {2}},     // a pause away from the change does not count
        {"aaabaaa", false, {2, 3}},  // a voice for one chunk counts without settling
        {"aaabaaa", true, {}},       // ... but not when both voices must hold
        {"aabbaabb", true, {1, 3, 5}},
        {"abab", true, {}},
        {"aaabbbccc", false, {2, 5}},
        {"", false, {}},
        {"a", true, {}},
    };
    for (const Case& c : cases) {
        const Chunks input = chunks(c.chunks);
        EXPECT_EQ(overlapping_changes(input.places, input.voices, c.settled_only), c.changes)
            << c.chunks << (c.settled_only ? " settled" : "");
    }
}

TEST(VoiceOverlapsTest, AChangeWhereNeitherWindowHoldsMoreSecondVoiceThanUsualIsOneVoiceMoving) {
    struct Case {
        const char* what;
        std::vector<double> shares;
        std::vector<std::optional<double>> usual;
        std::vector<std::size_t> kept;
    };
    // One change, between chunks 1 and 2.
    const std::vector<Case> cases = {
        {"both windows below usual: one voice", {0.06, 0.05, 0.05, 0.07}, {0.07, 0.07, 0.08, 0.08}, {}},
        {"the window before it holds a second voice", {0.06, 0.2, 0.05, 0.07}, {0.07, 0.07, 0.08, 0.08}, {1}},
        {"the window after it does", {0.06, 0.05, 0.25, 0.07}, {0.07, 0.07, 0.08, 0.08}, {1}},
        {"exactly the usual share counts as heard over", {0.06, 0.07, 0.05, 0.07}, {0.07, 0.07, 0.08, 0.08}, {1}},
        {"a voice with no usual share yet keeps it", {0.06, 0.05, 0.05, 0.07}, {0.07, 0.07, std::nullopt, 0.08}, {1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(changes_heard_over({1}, c.shares, c.usual), c.kept) << c.what;
    }
}

TEST(VoiceOverlapsTest, AVoicesUsualShareOfSecondVoiceFramesRestsOnItsSettledWindows) {
    struct Case {
        const char* what;
        std::vector<double> settled;
        std::vector<double> all;
        std::optional<double> usual;
    };
    const std::vector<Case> cases = {
        {"settled windows decide, mixtures among the first ones do not",
         {0.05, 0.1, 0.08, 0.07},
         {0.27, 0.27, 0.26, 0.2, 0.05, 0.1, 0.08, 0.07},
         0.075},
        {"too few settled: all its windows", {0.05, 0.1, 0.4}, {0.05, 0.1, 0.4, 0.06, 0.09}, 0.14},
        {"too few windows: none", {0.05}, {0.05, 0.1, 0.2}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto usual = usual_second_voice_share(c.settled, c.all);
        ASSERT_EQ(usual.has_value(), c.usual.has_value()) << c.what;
        if (usual) {
            EXPECT_NEAR(*usual, *c.usual, 1e-9) << c.what;
        }
    }
}

}  // namespace
}  // namespace halvet::sidecar
