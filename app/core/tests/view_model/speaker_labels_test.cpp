/*
 * Checks that a new speaker gets the first unused label, from A to Z and then AA to ZZ, and that
 * the eight palette colours repeat.
 */
#include "app/core/view_model/speaker_labels.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace halvet::windows::shared {
namespace {

// The transparent std::less<> lets the set be searched with a string_view directly.
std::optional<std::string> first_free(const std::set<std::string, std::less<>>& used) {
    return first_free_speaker_label([&](std::string_view l) { return used.contains(l); });
}

std::set<std::string, std::less<>> first_labels(std::size_t n) {
    std::set<std::string, std::less<>> used;
    for (std::size_t i = 0; i < n; ++i)
        used.insert(speaker_label_at(i));
    return used;
}

// The first 26 + 26 labels end at AZ, so BA follows. With all 26 + 676 = 702 taken there is no
// label left and the result is empty.
TEST(SpeakerLabels, FirstFreeFollowsOneThenTwoLetterOrder) {
    EXPECT_EQ(first_free({}), "A");
    EXPECT_EQ(first_free({"A", "AA"}), "B");
    EXPECT_EQ(first_free({"A", "C"}), "B");
    EXPECT_EQ(first_free(first_labels(26)), "AA");
    EXPECT_EQ(first_free(first_labels(27)), "AB");
    EXPECT_EQ(first_free(first_labels(26 + 26)), "BA");
    EXPECT_EQ(speaker_label_at(kSpeakerLabelCount - 1), "ZZ");
    EXPECT_EQ(first_free(first_labels(kSpeakerLabelCount)), std::nullopt);
    // Labels of another form never block an allocation.
    EXPECT_EQ(first_free({"?", "a", "我"}), "A");
}

TEST(SpeakerLabels, PaletteWrapsAfterEightColours) {
    EXPECT_EQ(speaker_palette_color(0), 0xFF6B5EFFu);
    EXPECT_EQ(speaker_palette_color(7), 0xFDB5B3FFu);
    EXPECT_EQ(speaker_palette_color(8), speaker_palette_color(0));
}

}  // namespace
}  // namespace halvet::windows::shared
