#include "app/core/live/final_speakers.h"

#include "app/core/channel/combined_snapshots.h"
#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>

namespace halvet {
namespace {

using test::revision;
using test::span;

Turn peer_turn(std::uint32_t seq, std::string speaker) {
    Turn turn;
    turn.seq = seq;
    turn.speaker = std::move(speaker);
    return turn;
}

// The diarizer heard one voice in both turns while the meeting ran; its final pass, written after the channel
// stopped, gives the second turn to another voice. The save waits for it.
TEST(FinalSpeakers, TheSaveWaitsForTheFinalPassAndItsSpeakersReachTheTurns) {
    SpeakerTimeline heard;
    ASSERT_TRUE(heard.replace_range(revision(
        1, 1000, 5000, {span(1000, 3000, {"speaker-1"}), span(3000, 5000, {"speaker-1"})}, "halvet-diarizer")));
    auto timeline = std::make_shared<LiveTimeline>(std::move(heard));
    auto ranges = std::make_shared<Locked<SegmentAudioRanges>>(
        SegmentAudioRanges{{{TranscriptSegmentation::Source, "seg-a"}, {1000, 3000}},
                           {{TranscriptSegmentation::Source, "seg-b"}, {3000, 5000}}});
    DiarizerCompletion completion;
    auto fingerprint = std::make_shared<DiarizerAudioFingerprint>();

    FinalSpeakers settle{
        .capture = {{SpeakerTimelineCapture{timeline, ranges, nullptr, nullptr, completion}},
                    {},
                    {},
                    fingerprint,
                    ChannelKind::System},
        .other = std::nullopt,
        .key =
            ReconciliationRunKey::make("audio", "halvet-diarizer@0.8.5:wespeaker-256", "config", ReconciliationSource{})
                .value(),
        .labels = {{"speaker-1", "A"}, {"speaker-2", "B"}},
        .sets = {},
    };
    live_set(settle.sets, SegmentationMode::Source) =
        LiveSet{{peer_turn(0, "A"), peer_turn(1, "A")}, {"seg-a", "seg-b"}};
    MeetingSaveJob job;
    job.source_turns = live_set(settle.sets, SegmentationMode::Source).turns;

    // The diarizer's last lines, then its exit.
    std::thread diarizer([&] {
        timeline->with([](SpeakerTimeline& t) {
            ASSERT_TRUE(t.replace_range(revision(2, 1000, 5000,
                                                 {span(1000, 3000, {"speaker-1"}), span(3000, 5000, {"speaker-2"})},
                                                 std::string(channel::kFinalPassSource))));
        });
        completion.store(DiarizerExit{0, true});
    });
    settle_final_speakers(job, settle, kFinalSpeakersWait, 1700000000000);
    diarizer.join();

    ASSERT_EQ(job.source_turns.size(), 2u);
    EXPECT_EQ(job.source_turns[0].speaker, "A");
    EXPECT_EQ(job.source_turns[1].speaker, "B");
    auto layer = SpeakerOverrideLayer::from_snapshot(job.overrides);
    ASSERT_TRUE(layer);
    const auto shown = layer->display_for(test::source_turn(1));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->speaker_id, "B");

    // The stored timeline is the live one; the final pass is left to the reconciliation, whose input it is.
    ASSERT_TRUE(job.timeline);
    ASSERT_EQ(job.timeline->revisions.size(), 1u);
    EXPECT_EQ(job.timeline->revisions[0].source, "halvet-diarizer");
    EXPECT_EQ(job.timeline->transcript_associations.size(), 2u);
    ASSERT_TRUE(job.input);
    EXPECT_EQ(job.input->live_timeline, *job.timeline);
}

}  // namespace
}  // namespace halvet
