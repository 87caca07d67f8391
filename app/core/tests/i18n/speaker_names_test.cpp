/*
 * Checks which name is shown for a meeting speaker, and when an automatic name may replace the
 * stored one. Stored names may hold the Chinese automatic form or 我, and both are translated to
 * the current locale when shown. resolved_speaker_display_name works from one speaker's fields,
 * while speaker_display_name searches a list by key and has its own fallback for keys it cannot
 * name.
 */
#include "app/core/i18n/speaker_names.h"

#include "app/core/live/tail_flush.h"
#include "app/core/tests/i18n/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::model {
namespace {

// Inherits the TearDown that restores the start-up locale, so a test that ends in ja-JP does not
// affect the next one.
class SpeakerNames : public i18n::testing::LocaleTest {};

Speaker speaker(std::string label, std::string name, bool user_set = false, bool mic = false) {
    Speaker s;
    s.label = std::move(label);
    s.name = std::move(name);
    s.display_name_user_set = user_set;
    s.is_mic = mic;
    return s;
}

TEST_F(SpeakerNames, DurationLabels) {
    EXPECT_EQ(duration_label(0), "<1m");
    EXPECT_EQ(duration_label(1), "1m");
    EXPECT_EQ(duration_label(75), "75m");
}

TEST_F(SpeakerNames, StoredNamesInEachLocale) {
    struct Case {
        const char* what;
        Speaker speaker;
        std::string en;
        std::string ja;
    };
    // Only label, name and microphone flag reach the lookup, so an automatic name is translated
    // even when marked as set by the user. Surrounding white space is trimmed before the
    // comparison, which is why " 我 " still reads as Me.
    const Case cases[] = {
        {"automatic name", speaker("A", "发言人 A"), "Speaker A", "話者 A"},
        {"automatic name set by the user", speaker("A", "发言人 A", true), "Speaker A", "話者 A"},
        {"surrounding spaces", speaker("B", "  Ann Lee \t"), "Ann Lee", "Ann Lee"},
        {"the user's own name", speaker("C", " 我 "), "Me", "自分"},
        {"blank name heard on the microphone", speaker("D", "", false, true), "On-site D", "現場 D"},
    };
    for (const Case& c : cases) {
        const std::vector<Speaker> speakers{c.speaker};
        i18n::set_locale("en-US");
        EXPECT_EQ(resolved_speaker_display_name(c.speaker.label, c.speaker.name, c.speaker.is_mic), c.en) << c.what;
        i18n::set_locale("ja-JP");
        EXPECT_EQ(resolved_speaker_display_name(c.speaker.label, c.speaker.name, c.speaker.is_mic), c.ja) << c.what;
    }
}

TEST_F(SpeakerNames, AutomaticNamesAreAcceptedUnlessTheUserSetOne) {
    EXPECT_TRUE(accepts_automatic_display_name(speaker("A", "发言人 A")));
    EXPECT_TRUE(accepts_automatic_display_name(speaker("A", "")));
    EXPECT_FALSE(accepts_automatic_display_name(speaker("A", "发言人 A", true)));
    // No trimming here: one leading space makes the name differ from the automatic form, so it
    // counts as a name of its own.
    EXPECT_FALSE(accepts_automatic_display_name(speaker("A", " 发言人 A")));
    EXPECT_FALSE(accepts_automatic_display_name(speaker("A", "Ann")));
}

TEST_F(SpeakerNames, DisplayNameByKey) {
    i18n::set_locale("en-US");
    const std::vector<Speaker> speakers{speaker("A", "Ann"), speaker("M", "", false, true)};
    struct Case {
        std::string key;
        std::string expected;
    };
    // A key without a usable name is judged by its length in characters, not bytes: up to two
    // become "Speaker" plus the key, three or more are shown as they are.
    const Case cases[] = {
        {"我", "Me"},
        {"A", "Ann"},
        {"C", "Speaker C"},        // no such speaker
        {"spk-7", "spk-7"},        // five characters: the key itself
        {"张三", "Speaker 张三"},  // two characters in six bytes
        {"Bob", "Bob"},            // three characters
        {"M", "Speaker M"},        // a nameless microphone speaker is never shown on-site by key
    };
    for (const Case& c : cases) {
        EXPECT_EQ(speaker_display_name(speakers, c.key), c.expected) << c.key;
    }
    i18n::set_locale("ja-JP");
    EXPECT_EQ(speaker_display_name(speakers, "C"), "話者 C");
    EXPECT_EQ(speaker_display_name(speakers, "我"), "自分");
}

TEST_F(SpeakerNames, FirstOfTwoEqualKeysDecidesEvenWhenBlank) {
    i18n::set_locale("en-US");
    // The search stops at the first equal key. Its blank name leads to the default form, not on to
    // Ann.
    EXPECT_EQ(speaker_display_name({speaker("A", " "), speaker("A", "Ann")}, "A"), "Speaker A");
    EXPECT_EQ(speaker_display_name({speaker("A", "Ann"), speaker("A", "Bea")}, "A"), "Ann");
}

TEST_F(SpeakerNames, OnSiteFormOnlyThroughTheResolvedName) {
    i18n::set_locale("en-US");
    EXPECT_EQ(default_speaker_display(true, "B"), "On-site B");
    EXPECT_EQ(default_speaker_display(false, "B"), "Speaker B");
    EXPECT_EQ(resolved_speaker_display_name("B", std::nullopt, true), "On-site B");
    // The label 我 wins over both the stored name and the microphone flag.
    EXPECT_EQ(resolved_speaker_display_name("我", "Ann", true), "Me");
}

TEST_F(SpeakerNames, StableSpeakersKeepEverySpeakerInOrder) {
    // The repeated label B checks that nothing is merged, sorted or dropped.
    const std::vector<Speaker> speakers{speaker("B", ""), speaker("A", "Ann", true), speaker("B", "dup")};
    EXPECT_EQ(stable_session_speakers(speakers), speakers);
}

}  // namespace
}  // namespace halvet::model
