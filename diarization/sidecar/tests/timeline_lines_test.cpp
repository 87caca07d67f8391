/*
 * Feeds hand-written diarizer lines to a TimelineLines object, first as live revisions and then as
 * one final checkpoint, and checks the resulting speaker spans. The lines it returns are replayed
 * through the protocol reader into a fresh SpeakerTimeline, so the expected spans are the sum of
 * all lines so far, not the content of one. The final pass works against what the live pass left,
 * so the live calls come first. The second test reads the object's own memory of both passes
 * instead, asking which live speakers the final pass put together.
 */
#include "diarization/sidecar/timeline_lines.h"

#include "diarization/protocol.h"
#include "diarization/timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::sidecar {
namespace {

// The order of `ids` matters in the comparison: {"speaker-1", "speaker-2"} and {"speaker-2",
// "speaker-1"} are different shapes.
struct SpanShape {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::vector<std::string> ids;
    bool mixed = false;

    friend bool operator==(const SpanShape&, const SpanShape&) = default;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of SpanShape; without
// it a failed comparison would print raw bytes.
void PrintTo(const SpanShape& s, std::ostream* os) {
    *os << "[" << s.start << "," << s.end << ")";
    for (const auto& id : s.ids) {
        *os << " " << id;
    }
    *os << (s.mixed ? " mixed" : " clean");
}

// The revision lines applied in order, as the application's timeline holds them.
std::vector<SpanShape> applied(const std::vector<std::string>& lines) {
    SpeakerTimeline timeline;
    for (const auto& line : lines) {
        // The payload starts after the first space, past the tag. A line without a space is parsed
        // whole, since npos + 1 wraps to 0.
        auto revision = protocol::parse_speaker_timeline_observation_line(line.substr(line.find(' ') + 1));
        EXPECT_TRUE(revision) << revision.error();
        // ASSERT cannot be used in a function that returns a value, so a bad line is reported
        // above and an empty result returned before the missing revision is read.
        if (!revision) {
            return {};
        }
        auto done = timeline.replace_range(std::move(revision->first));
        EXPECT_TRUE(done) << done.error().to_string();
    }
    std::vector<SpanShape> shapes;
    for (const auto& span : timeline.current_spans()) {
        // Every quality other than Mixed ends up as false here, so the shapes don't tell those
        // apart.
        shapes.push_back({span.range.start_ms, span.range.end_ms, span.speaker_ids,
                          span.evidence_quality == EvidenceQuality::Mixed});
    }
    return shapes;
}

TEST(TimelineLinesTest, SpeechFoundToHoldTwoVoicesIsMixedNamingBothAndTheFinalPassLeavesIt) {
    TimelineLines timeline;
    std::vector<std::string> lines;
    // A failed ASSERT leaves only this lambda, not the test; the line is then missing from `lines`
    // and the span comparison runs without it.
    auto revise = [&](const std::vector<DiarizerLine>& batch) {
        auto line = timeline.live_revision(batch, 0);
        ASSERT_TRUE(line);
        lines.push_back(std::move(*line));
    };
    revise({SpeakerLine{0, 1500, "speaker-1"}, SpeakerLine{1500, 2250, "speaker-2"},
            SpeakerLine{3000, 3750, "speaker-1"}});
    // The second voice began before the first ended: the overlap cuts the first speaker's span in two.
    revise({OverlapLine{750, 1500, "speaker-1", "speaker-2"}, OverlapLine{1500, 2250, "speaker-2", "speaker-1"}});
    // The first speaker had [0,1500); the overlap from 750 leaves [0,750) clean. In each mixed
    // span the speaker who held the range comes first. Nobody speaks in 2250 to 3000, and that gap
    // stays.
    EXPECT_EQ(applied(lines), (std::vector<SpanShape>{{0, 750, {"speaker-1"}, false},
                                                      {750, 1500, {"speaker-1", "speaker-2"}, true},
                                                      {1500, 2250, {"speaker-2", "speaker-1"}, true},
                                                      {3000, 3750, {"speaker-1"}, false}}));

    // The final grouping names everyone else, but only clean speech of one voice takes its final speaker.
    const CheckpointLine checkpoint{3750,
                                    90000,
                                    {{0, 750, "speaker-3", Evidence::clean_single},
                                     {750, 2250, "speaker-3", Evidence::two_speaker_overlap, "speaker-4"},
                                     {3000, 3750, "speaker-4", Evidence::clean_single}}};
    auto final_line = timeline.final_revision(checkpoint, 0);
    ASSERT_TRUE(final_line);
    lines.push_back(std::move(*final_line));
    // The checkpoint's single overlap 750 to 2250 names speaker-3 and speaker-4, yet the two live
    // spans there keep their split, their names and their order.
    EXPECT_EQ(applied(lines), (std::vector<SpanShape>{{0, 750, {"speaker-3"}, false},
                                                      {750, 1500, {"speaker-1", "speaker-2"}, true},
                                                      {1500, 2250, {"speaker-2", "speaker-1"}, true},
                                                      {3000, 3750, {"speaker-4"}, false}}));
}

// The final reconciliation refuses a pass that gives the clean speech of two speakers proven different to one.
TEST(TimelineLinesTest, TheFinalRevisionTellsWhichLiveSpeakersItJoins) {
    TimelineLines timeline;
    ASSERT_TRUE(timeline.live_revision(
        {SpeakerLine{0, 750, "speaker-1"}, SpeakerLine{750, 1500, "speaker-1"}, SpeakerLine{1500, 2250, "speaker-2"},
         SpeakerLine{2250, 3000, "speaker-3"}, SpeakerLine{3000, 3750, "speaker-5", true}},
        0));
    // The live speaker-1 was speaker-2 for its second half; the mixed span keeps its speaker whatever the final one.
    const CheckpointLine checkpoint{3750,
                                    90000,
                                    {{0, 750, "speaker-1", Evidence::clean_single},
                                     {750, 2250, "speaker-2", Evidence::clean_single},
                                     {2250, 3000, "speaker-3", Evidence::clean_single},
                                     {3000, 3750, "speaker-3", Evidence::two_speaker_overlap}}};
    // The returned line isn't looked at; the call is made for what `joins` answers afterwards.
    ASSERT_TRUE(timeline.final_revision(checkpoint, 0));
    struct Case {
        const char* a;
        const char* b;
        bool joined;
    };
    // Final speaker-2 covers 750 to 2250, where the live pass said speaker-1 up to 1500 and
    // speaker-2 after it: those two are joined, asked in either order. Final speaker-3 also covers
    // live speaker-5, but only in an overlap, which joins nobody. A speaker never seen, speaker-9,
    // is joined to no one.
    const Case cases[] = {
        {"speaker-1", "speaker-2", true},  {"speaker-2", "speaker-1", true},  {"speaker-2", "speaker-3", false},
        {"speaker-1", "speaker-3", false}, {"speaker-3", "speaker-5", false}, {"speaker-1", "speaker-9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timeline.joins(c.a, c.b), c.joined) << c.a << " " << c.b;
    }
}

}  // namespace
}  // namespace halvet::sidecar
