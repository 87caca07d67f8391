#include "app/core/live/final_speakers.h"

#include "app/core/channel/combined_snapshots.h"
#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// Which speakers the final pass's moves leave merged into another: each case moves turns with the ledger the pass
// keeps, over the settled translation turns.
TEST(FinalSpeakers, ASpeakerIsMergedOnlyWhenAllItsTurnsWentToOneSpeakerWhoSpeaksBesides) {
    struct Move {
        std::string from;
        std::uint32_t seq;
        std::string to;
    };
    struct Case {
        std::string name;
        std::vector<std::string> settled;  // the speaker of turn 0, 1, ...
        std::vector<Move> moves;
        std::vector<EmptiedSpeaker> emptied;
    };
    const std::vector<Case> cases = {
        {"B's only turn went to A", {"A", "A", "A"}, {{"B", 1, "A"}}, {{"B", "A", {{1}, {}}}}},
        {"both of B's turns went to A", {"A", "A", "A"}, {{"B", 0, "A"}, {"B", 2, "A"}}, {{"B", "A", {{0, 2}, {}}}}},
        {"B still speaks", {"A", "A", "B"}, {{"B", 1, "A"}}, {}},
        {"B's turns went to two speakers", {"A", "A", "C"}, {{"B", 1, "A"}, {"B", 2, "C"}}, {}},
        {"A says only what was B's: the same voice under a new id", {"A", "A"}, {{"B", 0, "A"}, {"B", 1, "A"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSets sets;
        LiveSet& set = live_set(sets, SegmentationMode::Translation);
        for (std::uint32_t seq = 0; seq < c.settled.size(); ++seq) {
            set.turns.push_back(peer_turn(seq, c.settled[seq]));
        }
        RelabelLedger ledger;
        for (const Move& move : c.moves) {
            note_relabel(ledger, move.from, move.to, SegmentationMode::Translation, move.seq);
        }
        EXPECT_EQ(emptied_speakers(ledger, sets), c.emptied);
    }
}

TEST(FinalSpeakers, OnlyAnUnnamedSpeakerWithAnIdIsMergedIntoASpeakerWithARowAndOfferedWhenTheRowsShowedIt) {
    const std::vector<PersistedSpeaker> rows = {
        {.sid = "speaker-1", .key = "A", .name = "Ana", .role = "peer"},
        {.sid = "speaker-2", .key = "B", .name = "Speaker B", .role = "peer", .turns = 1},
        {.sid = "speaker-3", .key = "C", .name = "Chen", .display_name_user_set = true, .role = "peer"},
        {.sid = "speaker-4", .key = "D", .name = "Dana", .role = "peer", .person_id = 7},
        {.sid = "", .key = "E", .name = "Speaker E", .role = "peer"},
        {.sid = "split-1", .key = "F", .name = "Carol", .role = "peer"},
        {.sid = "split-2", .key = "G", .name = "Chen", .display_name_user_set = true, .role = "peer"},
    };
    const MovedTurnSeqs moved{{3}, {4}};
    const std::vector<EmptiedSpeaker> emptied = {
        {"B", "A", moved},  // merged
        {"C", "A", moved},  // named by the user
        {"D", "A", moved},  // a person
        {"E", "A", moved},  // no id to undo it by
        {"B", "Z", moved},  // no row to merge into
        {"F", "B", moved},  // merged, never on a row
        {"G", "B", moved},  // named by the user, never on a row
    };
    // The live rows never showed F or G: the diarizer heard their turns as B's all along.
    const FinalPassMerges merges = final_pass_merges("42", emptied, rows, {"A", "B", "C", "D", "E"});
    ASSERT_EQ(merges.records.size(), 1U);
    EXPECT_EQ(merges.records[0].session_id, "42");
    EXPECT_EQ(merges.records[0].merged, rows[1]);
    EXPECT_EQ(merges.records[0].target_key, "A");
    EXPECT_EQ(merges.records[0].target_name, "Ana");
    EXPECT_EQ(merges.records[0].moved, moved);
    EXPECT_EQ(merges.unseen_keys, std::vector<std::string>{"F"});
    EXPECT_EQ(merges.keys(), (std::vector<std::string>{"F", "B"}));

    // Shown or not, the merged speakers leave the saved view; the others take their stored counts.
    std::vector<Speaker> shown;
    for (const char* key : {"A", "B", "F", "G"}) {
        shown.push_back(Speaker{.label = key, .name = key});
    }
    std::vector<PersistedSpeaker> stored = {rows[0], rows[6]};
    stored[0].turns = 3;
    stored[0].talk_pct = 0.75F;
    const std::vector<Speaker> settled = settled_speakers(shown, stored, merges);
    ASSERT_EQ(settled.size(), 2U);
    EXPECT_EQ(settled[0].label, "A");
    EXPECT_EQ(settled[0].turns, 3U);
    EXPECT_FLOAT_EQ(settled[0].talk_pct, 0.75F);
    EXPECT_EQ(settled[1].label, "G");
}

}  // namespace
}  // namespace halvet
