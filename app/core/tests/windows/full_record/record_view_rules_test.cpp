// The full-record view's pure rules: the active row, hit stepping, header, subtitle bar, segment summary, jump pill,
// row-height estimate, scrollbar and the division of multi-speaker turns.
#include "app/core/windows/main/full_record/record_view_rules.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/full_record/detail_text_ranges.h"
#include "app/core/windows/main/full_record/fr_scrollbar.h"
#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvet::record {
namespace {

// Builds hits that carry just a turn index. Nothing checks index against the list, which lets a
// test pass one beyond its end.
FullRecordHits hits_at(std::vector<std::size_t> turn_indices, std::size_t index, bool capped = false) {
    FullRecordHits hits;
    for (std::size_t ix : turn_indices) {
        hits.hits.push_back({.turn_index = ix});
    }
    hits.index = index;
    hits.capped = capped;
    return hits;
}

// The result is a position in the visible list, not a turn index. With turns 0, 2, 4 and 6
// visible, a current hit in turn 4 gives row 2. Whenever the hit can't be used, the played row 1
// comes back unchanged.
TEST(RecordViewRules, ActiveRowIsTheHitWhileStoppedElseThePlayedRow) {
    const std::vector<std::size_t> visible = {0, 2, 4, 6};
    const std::optional<std::size_t> played = 1;
    struct Case {
        const char* name;
        bool playing;
        std::optional<FullRecordHits> hits;
        std::optional<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {"stopped with a hit: its row", false, hits_at({2, 4}, 1), 2},
        {"playing: the played row though a hit is current", true, hits_at({2, 4}, 1), 1},
        {"the hit's turn filtered out: the played row", false, hits_at({3}, 0), 1},
        {"hit index past the list: the played row", false, hits_at({2}, 1), 1},
        {"no hits", false, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(view_active_row(c.playing, c.hits, visible, played), c.expected) << c.name;
    }
}

// Takes the current index and the number of hits. Stepping back from 0 of 3 gives 2, stepping on
// from 2 gives 0, and a single hit steps to itself.
TEST(RecordViewRules, HitsWrapBothWays) {
    EXPECT_EQ(step_hit(0, 3, /*forward=*/false), 2u);
    EXPECT_EQ(step_hit(2, 3, /*forward=*/true), 0u);
    EXPECT_EQ(step_hit(1, 3, /*forward=*/true), 2u);
    EXPECT_EQ(step_hit(0, 1, /*forward=*/false), 0u);
}

TEST(RecordViewRules, HeaderCountsEveryTurnAndShowsTheHitCount) {
    i18n::set_locale("en-US");
    Session meeting;
    meeting.date = "2026-03-05";
    meeting.start = "09:07";
    meeting.end = "10:00";
    // No hits object means no search is being shown, so the header has no count at all; an empty
    // hit list, as below, still reads "0 matches".
    RecordHeader header = record_header(meeting, 300, std::nullopt, TitleFont::Sans);
    EXPECT_EQ(header.meta, "Mar 5 \u00b7 09:07 \u2014 10:00 \u00b7 300 segments");
    EXPECT_FALSE(header.hits.has_value());
    EXPECT_EQ(header.title_weight, 600);

    // Without an end time the text after the dash stays empty, but the dash and both separators
    // remain.
    meeting.end.reset();
    header = record_header(meeting, 0, hits_at({}, 0), TitleFont::Serif);
    EXPECT_EQ(header.meta, "Mar 5 \u00b7 09:07 \u2014  \u00b7 0 segments");
    EXPECT_EQ(header.hits, "0 matches");
    EXPECT_EQ(header.title_weight, 500);
    // The capped flag decides the wording, not the length of the list: two hits marked as capped
    // read "500+".
    EXPECT_EQ(record_header(meeting, 1, hits_at({1, 2}, 0, /*capped=*/true), TitleFont::Sans).hits, "500+ matches");
}

// The pill names the side shown first. In translate and presenter mode source_first means
// "Source"; face to face turns this round, so false gives "Source" and true gives "Translation".
// Face to face and record only also need the stored record, and record only needs that record to
// be of the same mode and to have languages.
TEST(RecordViewRules, SubtitleBarPriorityPillByMode) {
    i18n::set_locale("en-US");
    PersistedSession record_only;
    record_only.mode = SessionMode::RecordOnly;
    PersistedSession record_only_langs = record_only;
    record_only_langs.record_langs = {"en", "zh"};
    PersistedSession face;
    face.mode = SessionMode::FaceToFace;
    struct Case {
        const char* name;
        SessionMode mode;
        const PersistedSession* record;
        bool source_first;
        bool dual;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"translate, source first", SessionMode::Translate, nullptr, true, false, "Source"},
        {"presenter, translation first", SessionMode::Presenter, nullptr, false, true, "Translation"},
        {"face to face always", SessionMode::FaceToFace, &face, false, false, "Source"},
        {"face to face, transcription priority", SessionMode::FaceToFace, &face, true, true, "Translation"},
        {"face to face without its record", SessionMode::FaceToFace, nullptr, false, false, std::nullopt},
        {"record only without languages", SessionMode::RecordOnly, &record_only, false, false, std::nullopt},
        {"record only with languages", SessionMode::RecordOnly, &record_only_langs, false, false, "Source"},
        {"record stored in another mode", SessionMode::RecordOnly, &face, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const SubtitleBar bar = subtitle_bar(
            {.viewed_mode = c.mode, .record = c.record, .source_first = c.source_first, .dual_display = c.dual});
        EXPECT_EQ(bar.priority, c.expected) << c.name;
    }
    // Tells which modes read source_first directly and which read it the other way round.
    EXPECT_TRUE(priority_flips_source_first(SessionMode::Translate));
    EXPECT_FALSE(priority_flips_source_first(SessionMode::FaceToFace));
    // One speaker leaves nothing to filter, so the toggle appears from two entries on.
    EXPECT_FALSE(subtitle_bar({.speaker_entries = 1}).filter_toggle);
    EXPECT_TRUE(subtitle_bar({.speaker_entries = 2}).filter_toggle);
    // A scale slightly off 1.2 still gets that step's label, so the match isn't an exact float
    // comparison.
    EXPECT_EQ(subtitle_bar({.font_scale = 1.2049F}).font_scale, "Text \u00b7 Large");
}

// The window's config starts with another mode and language list, so the values expected below
// can't be left over from it.
TEST(RecordViewRules, RowConfigTakesTheViewedMeetingsModePriorityAndLanguages) {
    MainConfig config;
    config.mode = SessionMode::Translate;
    config.record_langs = {"ja"};
    PersistedSession record;
    record.mode = SessionMode::RecordOnly;
    record.lang_peer_code = "en-US";
    record.lang_self_code = "zh-CN";
    record.record_langs = {"en", "zh"};
    // The record's peer and self languages become the target languages of the same sides, and
    // source_first turns into the Source priority.
    const MainConfig rows = row_config(config, SessionMode::RecordOnly, /*source_first=*/true, &record);
    EXPECT_EQ(rows.mode, SessionMode::RecordOnly);
    EXPECT_EQ(rows.priority, SegmentationMode::Source);
    EXPECT_EQ(rows.peer_target_lang, "en-US");
    EXPECT_EQ(rows.self_target_lang, "zh-CN");
    EXPECT_EQ(rows.record_langs, record.effective_record_langs());
    // With no record to take languages from, the window's own list stays in place.
    EXPECT_EQ(row_config(config, SessionMode::Translate, false, nullptr).record_langs, config.record_langs);
}

// The current beat is the last one whose start has been reached; its end time plays no part. That
// is why 59.9 s still belongs to the beat ending at 59, and 500 s to the last one. A position
// before the first start falls back to the first beat, and an empty list gives none.
TEST(RecordViewRules, CurrentBeatAndItsTimes) {
    i18n::set_locale("en-US");
    const std::vector<SummaryBeat> beats = {{"a", 0, 59}, {"b", 60, 119}, {"c", 120, 180}};
    EXPECT_EQ(current_beat(beats, 59.9F), 0u);
    EXPECT_EQ(current_beat(beats, 60.0F), 1u);
    EXPECT_EQ(current_beat(beats, 500.0F), 2u);
    EXPECT_EQ(current_beat({{"late", 5, 9}}, 0.0F), 0u);
    EXPECT_FALSE(current_beat({}, 3.0F).has_value());

    const std::vector<SummaryBeat> long_meeting = {{"x", 3725, 3790}};
    auto bar = record_summary_bar(long_meeting, 0.0F, /*open=*/false);
    ASSERT_TRUE(bar.has_value());
    // Minutes run on past the hour: 3725 s is 62 × 60 + 5, so 62:05.
    EXPECT_EQ(bar->range, "62:05 \u2013 63:10");
    EXPECT_EQ(bar->right, "1 items");
    // The right-hand text is the number of beats while the panel is closed and the closing action
    // while it is open.
    EXPECT_EQ(record_summary_bar(beats, 0.0F, /*open=*/true)->right, "Collapse");
    EXPECT_FALSE(record_summary_bar({}, 0.0F, false).has_value());

    // 61 s lies in the beat that starts at 60, so the middle row is marked.
    const auto rows = record_beat_rows(beats, 61.0F);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].current);
    EXPECT_TRUE(rows[1].current);
    EXPECT_EQ(rows[2].range, "02:00 \u2013 03:00");
}

TEST(RecordViewRules, JumpPillShowsFromTwentyFourPixelsAwayWhileNotFollowing) {
    struct Case {
        const char* name;
        bool follow;
        std::optional<std::size_t> active;
        double offset;
        double target;
        std::optional<PillArrow> expected;
    };
    // The last two numbers are the list's scroll offset and the offset at which the active row
    // would sit. The limit is inclusive: 124 − 100 = 24 shows the pill, 23.9 doesn't. The sign of
    // the difference picks the arrow.
    const std::vector<Case> cases = {
        {"following", true, 10, 0, 900, std::nullopt},
        {"no active row", false, std::nullopt, 0, 900, std::nullopt},
        {"23.9 px away", false, 10, 100, 123.9, std::nullopt},
        {"24 px further down", false, 10, 100, 124, PillArrow::Down},
        {"above", false, 10, 900, 100, PillArrow::Up},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jump_pill_arrow(c.follow, c.active, c.offset, c.target), c.expected) << c.name;
    }
    // A jump leaves three rows of context above the active one: 10 gives 7. Row 2 would give −1
    // and is held at 0; row 50 would give 47 and is held at the second argument, 20.
    EXPECT_EQ(jump_target_row(10, 100), 7u);
    EXPECT_EQ(jump_target_row(2, 100), 0u);
    EXPECT_EQ(jump_target_row(50, 20), 20u);
}

TEST(RecordViewRules, RowHeightEstimateBlendsOneToFour) {
    // Offset divided by top row gives the measured height, 900 / 10 = 90. With no estimate yet it
    // is taken whole.
    EXPECT_FLOAT_EQ(next_row_height(0.0F, 10, 900.0), 90.0F);
    // One part measured to four parts old: 0.2 × 90 + 0.8 × 80 = 82, so the estimate moves slowly
    // as the user scrolls.
    EXPECT_FLOAT_EQ(next_row_height(80.0F, 10, 900.0), 82.0F);
    EXPECT_FLOAT_EQ(next_row_height(80.0F, 0, 900.0), 80.0F);  // at the top row: nothing to divide by
    EXPECT_FLOAT_EQ(next_row_height(80.0F, 10, 0.0), 80.0F);   // at the top of the list
}

TEST(RecordViewRules, ScrollbarMapsOffsetsToRowsThroughTheEstimate) {
    FrScrollbar bar{.count = 100, .row_height_estimate = 50.0F, .viewport_width = 640, .viewport_height = 600};
    // The height is an estimate as well, 100 rows × 50 px, and changes along with the row height.
    EXPECT_DOUBLE_EQ(bar.content_size().height, 5000.0);
    EXPECT_DOUBLE_EQ(bar.content_size().width, 640.0);
    // The offset is divided by the row height and rounded, then held within the list: 2474 / 50 =
    // 49.48 gives 49, and 10000 / 50 = 200 gives the last row, 99.
    EXPECT_EQ(bar.row_at(2475.0), 50u);  // 49.5 rounds away from zero
    EXPECT_EQ(bar.row_at(2474.0), 49u);
    EXPECT_EQ(bar.row_at(10'000.0), 99u);
    EXPECT_EQ(bar.row_at(-40.0), 0u);
    // Content shorter than the viewport is stretched to it, so the height is 6000 here and not
    // 5000.
    bar.viewport_height = 6000;
    EXPECT_DOUBLE_EQ(bar.content_size().height, 6000.0);

    // Until a height has been estimated, 88 px stands in, which also avoids a division by zero:
    // 176 / 88 = row 2.
    const FrScrollbar unknown{.count = 10, .row_height_estimate = 0.0F};
    EXPECT_FLOAT_EQ(unknown.row_height(), 88.0F);
    EXPECT_EQ(unknown.row_at(176.0), 2u);
    // With no rows there is no valid index, so the result is empty and not 0.
    EXPECT_FALSE(FrScrollbar{}.row_at(100.0).has_value());
}

// The comma and space that open the second turn belong to the sentence of the first: the comma
// moves up and the space is dropped. The callback then fills in the shown speakers. All of this
// happens on a copy, so the stored turns must compare equal afterwards.
TEST(RecordViewRules, PreparingCopiesReflowsAndProjects) {
    std::vector<Turn> stored = {Turn{.seq = 1, .speaker = "A", .source_text = "Hello"},
                                Turn{.seq = 2, .speaker = "B", .source_text = ", world."}};
    const std::vector<Turn> before = stored;
    const auto rows = prepare_turns(stored, [](std::vector<Turn>& turns) {
        for (Turn& t : turns) {
            t.shown_speakers = {"P-" + t.speaker};
        }
    });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].source_text, "Hello,");
    EXPECT_EQ(rows[1].source_text, "world.");
    EXPECT_EQ(rows[1].shown_speakers, std::vector<std::string>{"P-B"});
    EXPECT_EQ(stored, before);
}

TEST(DetailTextRanges, OnlyWhereTimelineAssociationAndAnchorsExist) {
    // Two speakers share the time from 0 to 4000, changing at 2000. Each association below covers
    // that whole span, so an associated turn has both of them in it.
    SpeakerTimelineSnapshot snapshot{
        {test::revision(1, 0, 4000, {test::span(0, 2000, {"spk-a"}), test::span(2000, 4000, {"spk-b"})})}, {}};
    for (std::uint32_t seq : {1U, 2U, 3U}) {
        snapshot.transcript_associations.push_back({test::source_turn(seq), {0, 4000}});
    }
    auto timeline = SpeakerTimeline::from_snapshot(snapshot);
    ASSERT_TRUE(timeline.has_value());
    const auto turn = [](std::uint32_t seq, std::vector<std::string> speakers) {
        return Turn{.seq = seq, .speaker = "A", .source_text = "first half second half", .shown_speakers = speakers};
    };
    // 3 has no anchors, 4 no association, 5 one speaker; 6 is the user's own.
    std::vector<Turn> rows = {turn(1, {"A", "B"}), turn(3, {"A", "B"}), turn(4, {"A", "B"}), turn(5, {"A"}),
                              turn(6, {"A", "B"})};
    rows[4].role = Role::Me;
    // Pairs a time with a text offset. "first half " is 11 characters long and the whole text 22,
    // so the change of speaker at 2000 falls between the two halves.
    const TurnTimingAnchors anchors{{{2000, 11}, {4000, 22}}};
    TurnAnchorIndex index;
    for (std::uint32_t seq : {1U, 4U, 5U, 6U}) {
        index[{SegmentationMode::Source, seq}] = anchors;
    }
    // Only spk-a is a speaker of the meeting: spk-b's ranges are dropped.
    const std::vector<Speaker> speakers = {Speaker{.label = "A", .sid = "spk-a"}, Speaker{.label = "C", .sid = ""}};
    // The inputs are passed as pointers, so the timeline, index and speakers have to outlive the
    // call.
    const auto ranges = detail_text_ranges({.timeline = &*timeline, .anchors = &index, .speakers = &speakers}, rows);
    ASSERT_EQ(ranges.size(), 1u);
    // The key is the turn's seq, not its row: seq 1 sits in row 0. Inside, ranges are keyed by the
    // speaker's label "A" and not by the id "spk-a".
    ASSERT_TRUE(ranges.contains(1));
    for (const auto& [key, list] : ranges.at(1).by_label) {
        EXPECT_EQ(key, "A") << "a range of a speaker outside the meeting";
    }

    // Without a timeline, or with no anchors for any turn, the result is an empty map and the rows
    // stay undivided.
    EXPECT_TRUE(detail_text_ranges({.timeline = nullptr, .anchors = &index, .speakers = &speakers}, rows).empty());
    const TurnAnchorIndex none;
    EXPECT_TRUE(detail_text_ranges({.timeline = &*timeline, .anchors = &none, .speakers = &speakers}, rows).empty());
}

}  // namespace
}  // namespace halvet::record
