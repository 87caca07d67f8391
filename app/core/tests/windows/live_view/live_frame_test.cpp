// The live view's frame without a meeting: the rows and their order, the toolbar by mode, the cost, the text-size
// cycle, the summary strip and its panel rows.
#include "app/core/windows/main/live_view/live_frame.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/live_view/summary_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::windows::main {
namespace {

using namespace std::chrono_literals;

// Holds the committed turn sets and the pending partials that live_rows merges, so a test can
// build up a live view step by step without a meeting.
class LiveFrameTest : public ::testing::Test {
protected:
    // The expected labels are English, and another test may have left the process in a different
    // locale.
    void SetUp() override { i18n::set_locale("en-US"); }

    // Commits to the Source set only, the one whose turns the row tests expect to see. Partials
    // draw from the same counter, so a sequence number is not reused between the two helpers.
    void commit(std::string text) {
        live_set(sets, SegmentationMode::Source).turns.push_back({.seq = next_seq++, .source_text = std::move(text)});
    }
    // There is one slot per channel and segmentation, so a second call for the same pair replaces
    // the earlier partial instead of adding one.
    void pend(ChannelKind kind, SegmentationMode segmentation, std::uint32_t start, std::string text) {
        pending.slot(kind, segmentation) =
            Turn{.seq = next_seq++, .start_sec = start, .source_text = std::move(text), .provisional = true};
    }
    // Builds the rows afresh on each call, so it reflects the sets and partials as they are at
    // that moment.
    std::vector<std::string> row_texts() {
        std::vector<std::string> texts;
        for (const Turn& row : live_rows(sets, pending)) {
            texts.push_back(row.source_text);
        }
        return texts;
    }

    LiveSets sets;
    PendingTurns pending;
    std::uint32_t next_seq = 1;
};

TEST_F(LiveFrameTest, RowsAreCommittedTurnsThenSourcePartialsByStart) {
    EXPECT_TRUE(row_texts().empty());
    pend(ChannelKind::Mic, SegmentationMode::Source, 9, "mic");
    EXPECT_EQ(row_texts(), (std::vector<std::string>{"mic"}));

    commit("one");
    // A committed translation turn must not show up among the rows, which come from the Source
    // set.
    live_set(sets, SegmentationMode::Translation).turns.push_back({.source_text = "translated"});
    pend(ChannelKind::System, SegmentationMode::Source, 12, "system");
    EXPECT_EQ(row_texts(), (std::vector<std::string>{"one", "mic", "system"}));
    // Replaces the system partial that started at 12. Both partials now start at 9, so the tie
    // rule decides the order.
    pend(ChannelKind::System, SegmentationMode::Source, 9, "system");
    EXPECT_EQ(row_texts(), (std::vector<std::string>{"one", "system", "mic"}));  // equal starts: system first

    // A translation partial adds no row.
    pend(ChannelKind::System, SegmentationMode::Translation, 14, "partial translation");
    EXPECT_EQ(live_rows(sets, pending).size(), 3u);

    // The rows are reflowed: a partial's leading punctuation joins the committed turn.
    pending.clear();
    // The text begins with an ideographic full stop, which moves to the end of "one"; the partial
    // keeps the rest.
    pend(ChannelKind::Mic, SegmentationMode::Source, 20, "\u3002\u7ee7\u7eed");
    EXPECT_EQ(row_texts(), (std::vector<std::string>{"one\u3002", "\u7ee7\u7eed"}));
}

TEST_F(LiveFrameTest, ToolbarByMode) {
    struct Case {
        SessionMode mode;
        std::vector<std::string> record_langs;
        // Written to both priority and dual_display below. Translate and Presenter follow
        // priority, so true gives "Source"; RecordOnly with a language gives "Translation" for
        // true, the reverse of what priority holds.
        bool flag;  // the priority flag the mode reads
        std::optional<std::string> priority;
        std::optional<std::string> peer_voice;
    };
    const std::vector<Case> cases = {
        {SessionMode::Translate, {}, false, "Translation", "Voice on"},
        {SessionMode::Translate, {}, true, "Source", "Voice on"},
        {SessionMode::Presenter, {}, true, "Source", std::nullopt},
        {SessionMode::RecordOnly, {}, false, std::nullopt, std::nullopt},
        {SessionMode::RecordOnly, {"en-US"}, false, "Source", std::nullopt},
        {SessionMode::RecordOnly, {"en-US"}, true, "Translation", std::nullopt},
        {SessionMode::FaceToFace, {}, true, "Translation", std::nullopt},
    };
    for (const Case& c : cases) {
        MainConfig config;
        config.mode = c.mode;
        config.record_langs = c.record_langs;
        config.priority = c.flag ? SegmentationMode::Source : SegmentationMode::Translation;
        config.dual_display = c.flag;
        const LiveToolbar bar = live_toolbar(config, 12, 0);
        EXPECT_EQ(bar.priority, c.priority) << static_cast<int>(c.mode);
        EXPECT_EQ(bar.peer_voice, c.peer_voice) << static_cast<int>(c.mode);
        EXPECT_EQ(bar.count, "12");
        EXPECT_EQ(bar.count_label, "turns");
    }
    MainConfig config;
    config.live_view_toggle = true;
    config.hud_enabled = false;
    config.font_scale = 1.2f;
    const LiveToolbar muted = live_toolbar(config, 0, 0);
    EXPECT_EQ(muted.peer_voice, std::optional<std::string>("Voice off"));
    EXPECT_EQ(muted.hud, "Overlay \u00b7 Off");
    EXPECT_EQ(muted.font_scale, "Text \u00b7 Large");
    EXPECT_EQ(muted.cost, "$0.00");
}

// The price depends on the pair of mode and engine: OpenAIRealtime costs more than DoubaoAst when
// translating, yet less when only recording. A single factor per engine could not give these four
// sums.
TEST_F(LiveFrameTest, CostOfAnHourByModeAndEngine) {
    EXPECT_EQ(live_cost_text(SessionMode::Translate, ProviderKind::OpenAIRealtime, 3600), "$2.04");
    EXPECT_EQ(live_cost_text(SessionMode::Translate, ProviderKind::DoubaoAst, 3600), "$0.43");
    EXPECT_EQ(live_cost_text(SessionMode::RecordOnly, ProviderKind::OpenAIRealtime, 3600), "$0.36");
    EXPECT_EQ(live_cost_text(SessionMode::RecordOnly, ProviderKind::DoubaoAst, 3600), "$0.50");
}

TEST_F(LiveFrameTest, FontScaleCycle) {
    EXPECT_FLOAT_EQ(next_font_scale(1.0f), 1.2f);
    EXPECT_FLOAT_EQ(next_font_scale(1.2f), 1.45f);
    EXPECT_FLOAT_EQ(next_font_scale(1.45f), 1.0f);
    // A scale that is no step of the cycle starts over at 1.0 instead of moving to the next larger
    // step.
    EXPECT_FLOAT_EQ(next_font_scale(1.3f), 1.0f);
    EXPECT_FLOAT_EQ(next_font_scale(1.205f), 1.45f);  // within 0.01
    EXPECT_EQ(font_scale_label(1.0f), "Text \u00b7 Std");
    EXPECT_EQ(font_scale_label(1.2f), "Text \u00b7 Large");
    EXPECT_EQ(font_scale_label(1.45f), "Text \u00b7 XL");
}

TEST_F(LiveFrameTest, SummaryBarBeforeTheFirstBeat) {
    const std::vector<SummaryBeat> none;
    struct Case {
        std::chrono::nanoseconds elapsed;
        std::string status;
    };
    // The countdown runs from 90 s and rounds up: at 89.9 s the remaining 0.1 s still reads 1s, so
    // 0s is not shown. At 90 s the text changes instead of going negative.
    for (const Case& c : {Case{0ns, "First summary in about 90s"}, Case{89900ms, "First summary in about 1s"},
                          Case{90s, "Gathering context \u2014 first summary coming soon\u2026"}}) {
        const SummaryBarView bar = summary_bar({.beats = none, .elapsed = c.elapsed});
        EXPECT_EQ(bar.kind, SummaryBarKind::FirstWaiting);
        EXPECT_EQ(bar.status, c.status);
        EXPECT_FALSE(bar.dots);
        EXPECT_FALSE(bar.clickable);
    }
    // A running extraction takes precedence over the waiting text, even past the 90 s mark.
    const SummaryBarView extracting = summary_bar({.beats = none, .in_flight = true, .elapsed = 95s});
    EXPECT_EQ(extracting.kind, SummaryBarKind::FirstExtracting);
    EXPECT_EQ(extracting.status, "Extracting first summary");
    EXPECT_TRUE(extracting.dots);
}

TEST_F(LiveFrameTest, SummaryBarWithBeats) {
    // Minutes do not roll over into hours: 3725 s is 62 * 60 + 5, hence 62:05.
    std::vector<SummaryBeat> beats = {{.text = "first", .from_sec = 3725, .to_sec = 3790}};
    SummaryBarView one = summary_bar({.beats = beats, .fade = 0.0f});
    EXPECT_EQ(one.range, "62:05 \u2013 63:10");
    EXPECT_EQ(one.gist, "first");
    // A fade of 0 starts the texts dimmed, not invisible; the value 3.0 below shows that the
    // gist's alpha stops at 1.
    EXPECT_FLOAT_EQ(one.range_alpha, 0.5f);
    EXPECT_FLOAT_EQ(one.gist_alpha, 0.4f);
    // A single beat has no earlier ones to unfold, so the strip offers no click.
    EXPECT_EQ(one.right, SummaryBarRight::None);
    EXPECT_FALSE(one.clickable);
    EXPECT_FLOAT_EQ(summary_bar({.beats = beats, .fade = 3.0f}).gist_alpha, 1.0f);

    beats.push_back({.text = "second", .from_sec = 60, .to_sec = 120});
    beats.push_back({.text = "third", .from_sec = 120, .to_sec = 180});
    // The newest beat is the strip's own, so three beats leave two earlier ones.
    const SummaryBarView closed = summary_bar({.beats = beats});
    EXPECT_EQ(closed.right, SummaryBarRight::EarlierCount);
    EXPECT_EQ(closed.right_text, "+2 earlier");
    EXPECT_TRUE(closed.clickable);
    EXPECT_EQ(summary_bar({.beats = beats, .expanded = true}).right, SummaryBarRight::Collapse);
    // While a summary is being extracted, that state replaces the collapse control even though the
    // panel is open.
    EXPECT_EQ(summary_bar({.beats = beats, .in_flight = true, .expanded = true}).right, SummaryBarRight::Extracting);

    // The panel leaves out the newest beat and lists the others oldest first. k counts back from
    // the newest, so of three beats "first" has k = 2 and "second" k = 1.
    const std::vector<BeatRowView> rows = summary_panel_rows(beats);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].k, 2u);
    EXPECT_EQ(rows[0].id, "hv-beat-2");
    EXPECT_EQ(rows[0].text, "first");
    EXPECT_FLOAT_EQ(rows[0].text_alpha, 0.76f);
    EXPECT_EQ(rows[1].k, 1u);
    // Eight beats give seven rows; the front one is the oldest and fainter than the row at k = 2.
    std::vector<SummaryBeat> many(8, SummaryBeat{.text = "x"});
    EXPECT_FLOAT_EQ(summary_panel_rows(many).front().text_alpha, 0.42f);  // k = 7
}

TEST_F(LiveFrameTest, ExtractDotsPulseBetweenThirdAndSixTenths) {
    // Only the bounds are checked, for each dot at several phases including a late one, so the
    // pulse may change shape as long as it stays within them.
    for (float phase : {0.0f, 0.4f, 1.3f, 59.9f}) {
        for (float alpha : extract_dot_alphas(phase)) {
            EXPECT_GE(alpha, 0.3f);
            EXPECT_LE(alpha, 0.6f);
        }
    }
}

}  // namespace
}  // namespace halvet::windows::main
