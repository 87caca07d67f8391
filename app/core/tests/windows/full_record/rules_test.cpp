/*
 * Checks the plain rules behind the full record page: which row is active, where jumps and seeks
 * land, and what the player bar and the filter bar show. Each test builds its own turns or fact
 * structs, calls the rule functions directly and compares the returned values, so no state passes
 * between tests. The row rules take the turns together with a list of indices from
 * visible_turn_ix, which stands for the rows left by a speaker filter. Exact comparison is used
 * where the float result is expected to be exact, and EXPECT_FLOAT_EQ where products may round.
 */
#include "app/core/recording/play_state.h"
#include "app/core/windows/main/full_record/filter_bar.h"
#include "app/core/windows/main/full_record/navigation.h"
#include "app/core/windows/main/full_record/player_bar_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvet::record {
namespace {

Turn turn(std::string speaker, std::uint32_t start, Role role = Role::Peer) {
    Turn t;
    t.speaker = std::move(speaker);
    t.start_sec = start;
    t.role = role;
    return t;
}

// A speaks on both sides of B, so a filter on A leaves a gap in the indices and a position among
// visible rows differs from an index into the turns.
std::vector<Turn> at_0_12_30() {
    return {turn("A", 0), turn("B", 12), turn("A", 30)};
}

TEST(FullRecordNavigation, ActiveRowFollowsTheCursorOverVisibleRows) {
    const auto turns = at_0_12_30();
    const auto all = visible_turn_ix(turns, nullptr);
    struct Case {
        float cursor;
        std::optional<std::size_t> active;
    };
    // The active row is the last one that has started by the cursor. 11.9 stays on row 0, since
    // rounding it up to 12 would select B too early, and -3 still gives the row that starts at 0.
    for (const Case& c : {Case{12.9F, 1}, Case{11.9F, 0}, Case{-3.0F, 0}, Case{100.0F, 2}}) {
        EXPECT_EQ(active_idx(turns, all, c.cursor), c.active) << c.cursor;
    }
    // With the first turn at 5 s, a cursor at 4.9 s has no row to mark, so the result is empty
    // rather than row 0.
    std::vector<Turn> late = {turn("A", 5)};
    EXPECT_EQ(active_idx(late, visible_turn_ix(late, nullptr), 4.9F), std::nullopt);
    // Filtered: indices count visible rows only.
    const std::vector<std::string> a = {"A"};
    const auto rows = visible_turn_ix(turns, &a);
    EXPECT_EQ(rows, (std::vector<std::size_t>{0, 2}));
    // 31 s falls in turn 2 of the record, which is position 1 in the rows {0, 2}.
    EXPECT_EQ(active_idx(turns, rows, 31.0F), 1U);
}

// The last argument of filter_jump_target picks the direction: false looks back, true looks ahead.
// Looking back needs a turn that began more than a second before the cursor's whole second;
// looking ahead needs a start strictly after the cursor.
TEST(FullRecordNavigation, JumpsSeeksAndOpening) {
    const std::vector<Turn> turns = {turn("A", 12), turn("A", 30)};
    const auto rows = visible_turn_ix(turns, nullptr);
    EXPECT_EQ(filter_jump_target(turns, rows, 31.5F, false), 12U);  // 30 + 1 is not below 31
    EXPECT_EQ(filter_jump_target(turns, rows, 12.0F, true), 30U);
    EXPECT_EQ(filter_jump_target(turns, rows, 30.7F, true), std::nullopt);
    EXPECT_EQ(filter_jump_target(turns, rows, 0.0F, false), std::nullopt);
    const std::vector<Turn> last = {turn("A", 0xFFFFFFFFU)};
    // In 32 bits, 0xFFFFFFFF + 1 would become 0, which is below the cursor and would turn this
    // start into a jump target. The cursor of 5e9 also lies beyond the 32-bit range.
    EXPECT_EQ(filter_jump_target(last, visible_turn_ix(last, nullptr), 5e9F, false), std::nullopt);  // no wrap

    EXPECT_EQ(seek_clamp(-5.0F, 120), 0.0F);
    EXPECT_EQ(seek_clamp(9999.0F, 120), 120.0F);
    // A zero length still leaves a range of one second, so the upper bound is 1 and not 0.
    EXPECT_EQ(seek_clamp(9999.0F, 0), 1.0F);

    EXPECT_EQ(opening_mix_mode(SessionMode::RecordOnly), kMixSource);
    EXPECT_EQ(opening_mix_mode(SessionMode::Translate), kMixBoth);
    // Record-only puts the source first even when both priorities name the translation. In
    // Translate mode the second argument outranks the third, and when it is empty the Translation
    // in the third gives false.
    EXPECT_TRUE(
        opening_source_first(SessionMode::RecordOnly, SegmentationMode::Translation, SegmentationMode::Translation));
    EXPECT_TRUE(opening_source_first(SessionMode::Translate, SegmentationMode::Source, SegmentationMode::Translation));
    EXPECT_FALSE(opening_source_first(SessionMode::Translate, std::nullopt, SegmentationMode::Translation));
}

TEST(PlayerBarRules, LengthsLabelsAndSeeks) {
    EXPECT_EQ(back_target(4.2F), 0.0F);
    EXPECT_EQ(back_target(30.0F), 20.0F);
    // A click seeks to the middle of its bar. Over 300 s each of the 150 bars spans 2 s, so bar 0
    // gives 1 s and bar 149 gives 299 s.
    EXPECT_EQ(bar_seek_secs(0, 300.0F), 1.0F);
    EXPECT_EQ(bar_seek_secs(149, 300.0F), 299.0F);
    // A length of 0 falls back to the second argument in minutes, 12 * 60 = 720 s; a known length
    // of 95 s wins over it.
    EXPECT_EQ(bar_total(0, 12), 720.0F);
    EXPECT_EQ(bar_total(95, 12), 95.0F);
    EXPECT_EQ(clock_label(bar_total(0, 12)), "12:00");
    EXPECT_EQ(clock_label(65.9F), "01:05");
    // Minutes run past 59 without an hours field: 3725 s is 62 minutes and 5 seconds.
    EXPECT_EQ(clock_label(3725.0F), "62:05");
    EXPECT_EQ(progress(5.0F, 0.0F), 1.0F);
    // Without a player the answer depends on loading: 0 while it loads, 1 when nothing is loading.
    // With a player, 24000 samples make one second, so 5 s of 10 gives 0.5, and done gives 1
    // whatever the sample count.
    EXPECT_EQ(decoded_fraction({.has_player = false, .loading = true}, 10.0F), 0.0F);
    EXPECT_EQ(decoded_fraction({.has_player = false, .loading = false}, 10.0F), 1.0F);
    EXPECT_EQ(decoded_fraction({.has_player = true, .decoded_samples = 24000 * 5}, 10.0F), 0.5F);
    EXPECT_EQ(decoded_fraction({.has_player = true, .done = true}, 10.0F), 1.0F);
    EXPECT_EQ(bar_alpha(10, 0.9F, 0.5F, 1.0F), 0.9F);
    // Bar 100 lies past the halfway point, so it is neither played nor decoded: 0.3 for unplayed
    // is multiplied by 0.45 for undecoded, and the 0.9 that bar 10 received has no part in it.
    EXPECT_FLOAT_EQ(bar_alpha(100, 0.9F, 0.5F, 0.5F), 0.3F * 0.45F);
    EXPECT_EQ(bar_height({}, 3), placeholder_height(3));
    // Heights are held between 0.05 and 1: a silent peak still leaves a visible stub, and a peak
    // of 2 is cut to 1.
    EXPECT_EQ(bar_height({0.0F, 2.0F}, 0), 0.05F);
    EXPECT_EQ(bar_height({0.0F, 2.0F}, 149), 1.0F);
    EXPECT_EQ(speed_label(2.5F), "2.5×");
    EXPECT_EQ(speed_label(1.0F), "1×");
    EXPECT_TRUE(speed_checked(2.5F, 2.5F));
    EXPECT_FALSE(speed_checked(2.5F, 2.0F));
}

TEST(PlayerBarRules, MixCycleFollowsTheAvailableAudio) {
    struct Case {
        const char* name;
        bool tts, source;
        std::vector<std::uint8_t> cycle;  // from Mix
    };
    const Case cases[] = {
        {"all", true, true, {kMixSource, kMixVoiced, kMixBoth}},
        {"tts only", true, false, {kMixVoiced, kMixBoth, kMixVoiced}},
        {"none", false, false, {kMixBoth, kMixBoth}},
    };
    for (const Case& c : cases) {
        std::uint8_t mode = kMixBoth;
        for (std::uint8_t want : c.cycle) {
            // Each result is fed back as the next starting mode. With only tts the source mode is
            // skipped, and with neither kind of audio the mode stays at kMixBoth.
            mode = next_mix_mode(mode, c.tts, c.source);
            EXPECT_EQ(mode, want) << c.name;
        }
    }
}

TEST(PlayerBarRules, BarColoursTakeTheSpeakerWhoseTurnRuns) {
    using K = BarColour::Kind;
    // 150 s: one bar per second.
    const std::vector<Turn> turns = {turn("B", 10), turn("X", 20), turn("me", 40, Role::Me), turn("B", 41),
                                     turn("me", 60, Role::Me)};
    // The lookup knows only B, so X tests a speaker who has a turn but no colour of their own.
    const auto colours = bar_colours(turns, 150.0F, [](std::string_view key) -> std::optional<std::uint32_t> {
        return key == "B" ? std::optional<std::uint32_t>(0x112233ffU) : std::nullopt;
    });
    ASSERT_EQ(colours.size(), kWaveBars);
    EXPECT_EQ(colours[5].kind, K::Neutral);
    EXPECT_EQ(colours[10], (BarColour{K::Speaker, 0x112233ffU}));
    EXPECT_EQ(colours[25].kind, K::Accent);  // a speaker without a colour
    EXPECT_EQ(colours[40].kind, K::Mine);
    EXPECT_EQ(colours[41].kind, K::Speaker);
    // The last turn has no successor to end it, so it runs on to the final bar.
    EXPECT_EQ(colours[149].kind, K::Mine);
    // The user starting inside a span colours it even though the span began with someone else.
    const auto inside = bar_colours({turn("B", 0), turn("me", 3, Role::Me)}, 75.0F, {});
    EXPECT_EQ(inside[6].kind, K::Mine);  // [3, 3.5)
    // Over 75 s each bar spans half a second, so bar 5 covers [2.5, 3), where B still runs. The
    // empty lookup offers no colour for B, which leaves Accent.
    EXPECT_EQ(inside[5].kind, K::Accent);
}

TEST(PlayerBarRules, ModelWaitsPulsesAndShadesTheBars) {
    PlayerBarFacts loading{.total = 300.0F, .loading = true, .anim_phase = 0.5F, .fade = 0.0F};
    PlayerBarModel model = player_bar_model(loading, 2.0F, {}, {});
    EXPECT_FALSE(model.play_enabled);
    EXPECT_EQ(model.icon, PlayIcon::Hourglass);
    // The pulse takes the sine of three times the phase, 0.5 * 3 = 1.5, and keeps the opacity
    // between 0.35 and 0.6.
    EXPECT_FLOAT_EQ(model.play_opacity, std::abs(std::sin(1.5F)) * 0.25F + 0.35F);
    EXPECT_FALSE(model.bars_clickable) << "the placeholder takes no clicks";
    EXPECT_EQ(model.bars[7].height, placeholder_height(7));
    EXPECT_EQ(model.bars[7].alpha, placeholder_alpha(7, 0.5F));
    EXPECT_EQ(model.wave_opacity, 0.05F);
    EXPECT_EQ(model.speed, "2×");
    EXPECT_EQ(model.total, "05:00");

    // Playing at 150 s of 300, decoded up to 200 s, starved.
    const PlayerBarFacts playing{.position_sec = 150.0F,
                                 .total = 300.0F,
                                 .playing = true,
                                 .starved = true,
                                 .record_only = true,
                                 .fade = 1.0F,
                                 .decode = {.has_player = true, .decoded_samples = 200 * 24000}};
    const std::vector<BarColour> colours(kWaveBars, BarColour{BarColour::Kind::Speaker, 0x11223380U});
    // Each bar spans 2 s, so bar 75 starts exactly at the cursor and counts as played, while bar
    // 76 does not. Decoding reaches 200 of 300 s, which is bar 100; bar 76 therefore keeps the
    // plain 0.3 and bar 149 is dimmed further. Being starved shows the hourglass but leaves play
    // enabled.
    model = player_bar_model(playing, 1.0F, {0.5F}, colours);
    EXPECT_TRUE(model.play_enabled);
    EXPECT_EQ(model.icon, PlayIcon::Hourglass);
    EXPECT_FALSE(model.mode_shown);
    EXPECT_TRUE(model.bars_clickable);
    EXPECT_TRUE(model.bars[75].played);
    EXPECT_EQ(model.bars[75].alpha, 1.0F);
    EXPECT_FALSE(model.bars[76].played);
    EXPECT_EQ(model.bars[76].alpha, 0.3F);
    EXPECT_FLOAT_EQ(model.bars[149].alpha, 0.3F * 0.45F);
    EXPECT_EQ(model.bars[149].colour, colours[149]);
    EXPECT_EQ(model.bars[0].height, 0.5F);

    const PlayerBarFacts paused{.total = 300.0F, .playing = false};
    EXPECT_EQ(player_bar_model(paused, 1.0F, {}, {}).icon, PlayIcon::Play);
    const PlayerBarFacts going{.total = 300.0F, .playing = true};
    EXPECT_EQ(player_bar_model(going, 1.0F, {}, {}).icon, PlayIcon::Pause);
}

TEST(FilterBarRules, ModelShowsTwoGroupsOrMoreAndTheJumpsUnderAFilter) {
    const std::vector<Turn> turns = {turn("A", 10), turn("B", 20), turn("A", 30)};
    const std::vector<Speaker> speakers;
    // The facts hold pointers to the turns and speakers, so both vectors must outlive every model
    // call made with them.
    FilterBarFacts facts{.open = false, .turns = &turns, .speakers = &speakers};
    EXPECT_FALSE(filter_bar_model(facts).shown);
    facts.open = true;
    FilterBarModel model = filter_bar_model(facts);
    ASSERT_TRUE(model.shown);
    EXPECT_EQ(model.all_count, 3U);
    EXPECT_TRUE(model.all_selected);
    ASSERT_EQ(model.chips.size(), 2U);
    EXPECT_EQ(model.chips[0].count, 2U);
    EXPECT_FALSE(model.jumps_shown);

    // With the cursor at 30.7 s (30) and A's turns at 10 and 30: previous on, next off.
    facts.effective_filter = "A";
    // The filter and its visible rows are separate facts, and the caller must keep them in step: 0
    // and 2 are A's turns.
    facts.visible = {0, 2};
    facts.cursor_secs = 30.7F;
    model = filter_bar_model(facts);
    EXPECT_FALSE(model.all_selected);
    EXPECT_TRUE(model.chips[0].selected);
    EXPECT_TRUE(model.jumps_shown);
    EXPECT_TRUE(model.prev_enabled);
    EXPECT_FALSE(model.next_enabled);
    facts.cursor_secs = 0.0F;
    model = filter_bar_model(facts);
    EXPECT_FALSE(model.prev_enabled);
    EXPECT_TRUE(model.next_enabled);

    const std::vector<Turn> one = {turn("A", 0), turn("A", 5)};
    // Assigning a whole new struct also clears the filter, rows and cursor left from the steps
    // above.
    facts = {.open = true, .turns = &one, .speakers = &speakers};
    EXPECT_FALSE(filter_bar_model(facts).shown) << "one group: no bar";
}

TEST(FilterBarRules, ChipsGroupsAndRenameWidth) {
    const std::vector<Turn> turns = {turn("B", 0), turn("A", 1), turn("B", 2), turn("me", 3, Role::Me), turn("A", 4)};
    // The user's own chip comes first although that turn is fourth; the others follow in order of
    // first appearance, so B precedes A.
    EXPECT_EQ(fr_speaker_chip_entries(turns), (std::vector<ChipEntry>{{"me", 1}, {"B", 2}, {"A", 2}}));
    EXPECT_TRUE(fr_speaker_chip_entries({}).empty());

    Speaker a{.label = "A", .name = "Kim"};
    Speaker b{.label = "B", .name = "Kim"};
    Speaker c{.label = "C", .name = "Lee"};
    // A and B carry the same name and merge into one chip, 2 + 3 = 5 turns, while C keeps its own
    // entry.
    const auto chips = filter_chips({{"A", 2}, {"B", 3}, {"C", 1}}, {a, b, c});
    ASSERT_EQ(chips.size(), 2U);
    EXPECT_EQ(chips[0].count, 5U);
    EXPECT_EQ(chips[1], (ChipEntry{"C", 1}));

    // 74 is the floor, which an empty name and six Latin letters also get. Beyond it a Chinese
    // character takes more room than a Latin letter: eight reach 128, ten letters only 94.25.
    EXPECT_EQ(rename_field_width("会议记录"), 74.0F);
    EXPECT_EQ(rename_field_width("会议记录会议记录"), 128.0F);
    EXPECT_FLOAT_EQ(rename_field_width("Alexandria"), 94.25F);
    EXPECT_EQ(rename_field_width("Robert"), 74.0F);
    EXPECT_EQ(rename_field_width(""), 74.0F);
}

}  // namespace
}  // namespace halvet::record
