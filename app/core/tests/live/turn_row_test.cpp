// What a transcript row shows: speakers and colours, time, which line leads, chips, labelled lines, badges.
#include "app/core/live/turn_row.h"

#include "app/core/i18n/i18n.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halvet::live {
namespace {

// Checks the TurnRowView that turn_row derives from one Turn, a MainConfig and a speaker
// presentation table. The fixture owns the table and the config, and row() passes both by pointer
// at each call, so a test changes a config field and the next row() reflects it while views made
// earlier keep their values. SetUp sets the locale first because expected texts such as "Me",
// "Speaker A" and "Key" are the en-US ones. Googletest builds a new fixture for each test, so
// config changes made in one test don't reach the next.
class TurnRowTest : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::set_locale("en-US");
        // A and C are two keys of one person: both entries carry primary key A and the same member
        // list, while B stands alone. The grouping and hover tests depend on this.
        const auto group = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"A", "C"});
        table["A"] = {.primary_key = "A", .name = "Ana", .color = 0x11223344, .member_keys = group};
        table["C"] = {.primary_key = "A", .name = "Ana", .color = 0x11223344, .member_keys = group};
        table["B"] = {.primary_key = "B",
                      .name = "Bo",
                      .color = 0x55667788,
                      .member_keys = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"B"})};
        // The two targets differ so that a chip tells which side it was taken from.
        config.self_target_lang = "ja-JP";
        config.peer_target_lang = "en-US";
    }

    TurnRowView row(const Turn& turn, bool last = false, const SpeakerTextDisplay* display = nullptr) {
        return turn_row(
            {.turn = turn, .index = 4, .last = last, .presentations = &table, .config = &config, .display = display});
    }

    // The second 3725 is past one hour, the speaker C resolves through the table to Ana, and seq 9
    // is the number the hover test uses as its turn_id.
    static Turn peer(std::string source, std::string target) {
        return {.seq = 9,
                .speaker = "C",
                .start_sec = 3725,
                .source_text = std::move(source),
                .target_text = std::move(target),
                .shown_speakers = {"C"},
                .display_state = 1};
    }

    speakers::PresentationTable table;
    MainConfig config;
};

TEST_F(TurnRowTest, SpeakerCasesNamesAndColours) {
    Turn own = peer("hi", "");
    own.role = Role::Me;
    own.self = true;
    const TurnRowView mine = row(own);
    EXPECT_EQ(mine.speaker_case, RowSpeakerCase::Own);
    EXPECT_EQ(mine.colour_role, RowColourRole::Self);
    ASSERT_EQ(mine.names.size(), 1u);
    EXPECT_EQ(mine.names[0].text, "Me");
    EXPECT_FALSE(mine.names[0].renamable);
    EXPECT_EQ(mine.avatar, "A");  // C's presentation
    // This key has no entry in the table, so the avatar shows the key itself.
    own.speaker = "我";
    EXPECT_EQ(row(own).avatar, "我");

    Turn unknown = peer("hi", "");
    // With state 0 the presentation of C is not used: the name is a generic one and the avatar an
    // ellipsis.
    unknown.display_state = 0;
    EXPECT_EQ(row(unknown).names[0].text, "Speaker A");
    EXPECT_EQ(row(unknown).avatar, "\u2026");
    EXPECT_EQ(row(unknown).colour_role, RowColourRole::UnnamedPeer);
    config.mode = SessionMode::Presenter;
    EXPECT_EQ(row(unknown).names[0].text, "On-site A");
    config.mode = SessionMode::Translate;
    // Back in Translate, the turn's own flag is enough for the on-site wording that Presenter mode
    // gave without it.
    unknown.onsite = true;
    EXPECT_EQ(row(unknown).names[0].text, "On-site A");

    // Two speakers: the key of the turn's own group is primary, names by presentation, one unknown key.
    Turn two = peer("hi", "");
    two.shown_speakers = {"B", "C", "A", "Q"};
    const TurnRowView both = row(two);
    EXPECT_EQ(both.speaker_case, RowSpeakerCase::Attributed);
    // The colour is that of the primary name, Ana, although Bo is listed first.
    EXPECT_EQ(both.colour, RgbaF::from_packed(0x11223344));
    EXPECT_EQ(both.avatar, "A");
    // Four keys give three names in the order of shown_speakers: C and A fold into one entry at
    // C's place, and Q, absent from the table, gets the generic name.
    ASSERT_EQ(both.names.size(), 3u);  // "A" shares C's group
    EXPECT_EQ(both.names[0].text, "Bo");
    EXPECT_FALSE(both.names[0].primary);
    EXPECT_EQ(both.names[1].text, "Ana");
    EXPECT_TRUE(both.names[1].primary);
    EXPECT_EQ(both.names[2].text, "Speaker Q");
    EXPECT_EQ(both.separator, ", ");
    EXPECT_TRUE(both.names[0].renamable);
}

TEST_F(TurnRowTest, TimesBadgesAndPartialRows) {
    // Minutes are not carried into hours: 3725 = 62 * 60 + 5.
    EXPECT_EQ(row(peer("x", "")).time, "62:05");
    Turn early = peer("x", "");
    early.start_sec = 5;
    early.key = true;
    EXPECT_EQ(row(early).time, "00:05");
    EXPECT_EQ(row(early).key_badge, std::optional<std::string>("Key"));

    Turn speaking = peer("x", "");
    speaking.provisional = true;
    const TurnRowView partial = row(speaking);
    EXPECT_TRUE(partial.partial);
    EXPECT_TRUE(partial.avatar.empty());
    EXPECT_EQ(partial.speaking_badge, std::optional<std::string>("Speaking"));
    EXPECT_FLOAT_EQ(partial.avatar_fill_alpha, 0.28f);
    EXPECT_FALSE(partial.names[0].renamable);
    // The bounds must hold however far the phase has run, hence one value far beyond the others.
    for (float phase : {0.0f, 0.7f, 13.0f}) {
        for (float height : speaking_bar_heights(phase)) {
            EXPECT_GE(height, 3.0f);
            EXPECT_LE(height, 11.0f);
        }
    }
    EXPECT_NE(speaking_bar_heights(0.0f), speaking_bar_heights(0.5f));
}

TEST_F(TurnRowTest, LeadingLineByModeAndPriority) {
    struct Case {
        SessionMode mode;
        SegmentationMode priority;
        bool dual_display;
        std::vector<std::string> record_langs;
        bool source_muted;
        bool translation_muted;
        bool chips;
    };
    // Translate follows the priority. FaceToFace with the same priority follows dual_display
    // instead, and RecordOnly follows whether record_langs has an entry. In each case exactly one
    // of the two lines is muted.
    const std::vector<Case> cases = {
        {SessionMode::Translate, SegmentationMode::Translation, false, {}, true, false, true},
        {SessionMode::Translate, SegmentationMode::Source, false, {}, false, true, true},
        {SessionMode::Presenter, SegmentationMode::Translation, false, {}, true, false, true},
        {SessionMode::FaceToFace, SegmentationMode::Translation, true, {}, true, false, true},
        {SessionMode::FaceToFace, SegmentationMode::Translation, false, {}, false, true, true},
        {SessionMode::RecordOnly, SegmentationMode::Translation, true, {"en-US"}, true, false, true},
        {SessionMode::RecordOnly, SegmentationMode::Translation, true, {}, false, true, false},
    };
    // All four config fields are set in each round, so no case inherits a value from the one
    // before.
    for (const Case& c : cases) {
        config.mode = c.mode;
        config.priority = c.priority;
        config.dual_display = c.dual_display;
        config.record_langs = c.record_langs;
        const TurnRowView shown = row(peer("source", "translation"), true);
        ASSERT_TRUE(shown.source && shown.translation);
        EXPECT_EQ(shown.source->style.muted, c.source_muted) << static_cast<int>(c.mode);
        EXPECT_EQ(shown.translation->style.muted, c.translation_muted) << static_cast<int>(c.mode);
        EXPECT_EQ(shown.chips_shown, c.chips);
        EXPECT_EQ(shown.timeline_rule, c.chips);  // the last row keeps its rule only with chips
    }
    config.mode = SessionMode::Translate;
    // The scale applies to text size and line height alike: 16 * 1.45 = 23.2 and 18 * 1.45 = 26.1.
    config.font_scale = 1.45f;
    const TurnRowView large = row(peer("s", "t"));
    EXPECT_FLOAT_EQ(large.translation->style.size_px, 16.0f * 1.45f);
    EXPECT_FLOAT_EQ(large.source->style.line_px, 18.0f * 1.45f);
}

TEST_F(TurnRowTest, ChipsLabelledLinesAndEmptySource) {
    // Peer speech in Translate: the other side's language on the source, the user's on the translation.
    const TurnRowView translated = row(peer("hello", "こんにちは"));
    EXPECT_EQ(translated.source->chip, "JA");
    EXPECT_EQ(translated.translation->chip, "EN");

    // An empty source: the translation moves up, with its chip, and no translation block follows.
    const TurnRowView moved = row(peer("", "こんにちは"));
    // The checks below dereference the optional, so a missing block must end the test here.
    ASSERT_TRUE(moved.source);
    EXPECT_EQ(moved.source->text, "こんにちは");
    EXPECT_EQ(moved.source->chip, "EN");
    EXPECT_FALSE(moved.translation);

    config.mode = SessionMode::FaceToFace;
    const TurnRowView labelled = row(peer("hello", "EN Hello\nJA こんにちは"));
    // Both lines parse, so they replace the translation block, and each chip comes from the line's
    // own label.
    ASSERT_EQ(labelled.labelled_lines.size(), 2u);
    EXPECT_EQ(labelled.labelled_lines[1].chip, "JA");
    EXPECT_EQ(labelled.labelled_lines[1].text, "こんにちは");
    EXPECT_FALSE(labelled.translation);
    const TurnRowView plain = row(peer("hello", "EN Hello\nnot labelled"));
    EXPECT_TRUE(plain.labelled_lines.empty());
    ASSERT_TRUE(plain.translation);
    EXPECT_FALSE(plain.translation->line_height_applied);  // no translation chip in FaceToFace

    config.mode = SessionMode::RecordOnly;
    // A record language is needed for chips in this mode; the source chip is then a character
    // instead of a language code.
    config.record_langs = {"en-US"};
    EXPECT_EQ(row(peer("hello", "")).source->chip, "\u539f");
    // Labelled lines only where the translation is one: never in Translate.
    config.mode = SessionMode::Translate;
    EXPECT_TRUE(row(peer("hello", "EN Hello")).labelled_lines.empty());
}

TEST_F(TurnRowTest, HoverLabelsAreTheColouredMembers) {
    Turn two = peer("hi", "");
    two.shown_speakers = {"C", "B"};
    // Only labels with an entry here can appear on hover; turn_id equals the turn's seq.
    const SpeakerTextDisplay display{.label_colours = {{"C", RgbaF{}}, {"B", RgbaF{}}}, .turn_id = 9};
    const TurnRowView shown = row(two, false, &display);
    EXPECT_EQ(shown.names[0].hover_labels, (std::vector<std::string>{"C"}));  // "A" has no colour
    EXPECT_EQ(shown.names[1].hover_labels, (std::vector<std::string>{"B"}));
    EXPECT_TRUE(row(two).names[0].hover_labels.empty());  // nothing coloured: plain names
}

TEST(RenameFieldWidth, ByCharacterWidths) {
    // The expected widths fit 12.9 for a wide character, 0.55 of that for a Latin one, plus 10,
    // with a floor of 35.8. "Ana" gives 3 * 0.55 * 12.9 + 10 = 31.3 and is raised to the floor,
    // while three wide characters give 3 * 12.9 + 10 = 48.7.
    EXPECT_FLOAT_EQ(rename_field_width(""), 35.8f);
    EXPECT_FLOAT_EQ(rename_field_width("Ana"), 35.8f);
    EXPECT_FLOAT_EQ(rename_field_width("王小明"), 48.7f);
    EXPECT_FLOAT_EQ(rename_field_width("Anastasia"), 9 * 0.55f * 12.9f + 10.0f);
}

}  // namespace
}  // namespace halvet::live
