// Later changes to committed live turns: automatic attribution of finals, speech start seconds and relabels.
#include "app/core/live/live_turn_updates.h"

#include <gtest/gtest.h>

namespace halvet {
namespace {

// Applies the update functions to small hand-built LiveSets and a SpeakerOverrideLayer, then reads
// both back. Live turns are found by segmentation and segment key, but the layer files
// attributions by segmentation and seq, so a relabel has to map one to the other. The turn
// afterwards shows the speaker the layer resolves, which is how a manual choice outranks a later
// automatic one.
Turn turn_of(std::uint32_t seq, std::string speaker) {
    Turn turn;
    turn.seq = seq;
    turn.speaker = std::move(speaker);
    return turn;
}

LiveSets two_turns(SegmentationMode g = SegmentationMode::Translation) {
    LiveSets sets;
    // Turns and keys are parallel lists: k1 names seq 1 and k2 names seq 2. The other segmentation
    // stays empty.
    live_set(sets, g) = {{turn_of(1, "A"), turn_of(2, "A")}, {"k1", "k2"}};
    return sets;
}

TEST(LiveTurnUpdates, AttributeFinalOnce) {
    SpeakerOverrideLayer layer;
    attribute_final(layer, turn_of(3, "B"), SegmentationMode::Source, 100);
    // The repeated call brings another speaker and time, and neither may replace the first record.
    attribute_final(layer, turn_of(3, "C"), SegmentationMode::Source, 200);
    const auto* automatic = layer.automatic_for({TranscriptSegmentation::Source, 3});
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->speaker_id, "B");
    EXPECT_EQ(automatic->revision_source, "provider-final");
    EXPECT_EQ(automatic->revised_at_ms, 100u);
    EXPECT_EQ(layer.automatic_for({TranscriptSegmentation::Translation, 3}), nullptr);
}

TEST(LiveTurnUpdates, FirstSpeechStartCounts) {
    LiveSets sets = two_turns();
    TtsStarts starts;
    note_tts_start(starts, sets, "k2", 40);
    // The later second, 55, is ignored both in the map and on the turn.
    note_tts_start(starts, sets, "k2", 55);
    EXPECT_EQ(starts.at("k2"), 40u);
    EXPECT_EQ(live_set(sets, SegmentationMode::Translation).turns[1].tts_sec, 40u);
    // A segment not committed yet is still remembered.
    note_tts_start(starts, sets, "pending", 60);
    EXPECT_EQ(starts.at("pending"), 60u);
    // Only the Translation set takes the second.
    LiveSets source = two_turns(SegmentationMode::Source);
    note_tts_start(starts, source, "k1", 70);
    EXPECT_EQ(live_set(source, SegmentationMode::Source).turns[0].tts_sec, 0u);
}

TEST(LiveTurnUpdates, Relabel) {
    constexpr std::int64_t kNow = 5'000;
    LiveSets sets = two_turns();
    SpeakerOverrideLayer layer;
    // The reference stays valid because relabelling edits turns in place; the pointer comparison
    // below relies on that too.
    auto& turns = live_set(sets, SegmentationMode::Translation).turns;
    turns[0].unattributed = true;

    // An unknown key changes nothing.
    EXPECT_FALSE(apply_relabel(sets, layer, SegmentationMode::Translation, "k9", "B", 1, kNow).has_value());
    // The key k1 exists, but only in the Translation set.
    EXPECT_FALSE(apply_relabel(sets, layer, SegmentationMode::Source, "k1", "B", 1, kNow).has_value());
    EXPECT_EQ(layer.version(), 0u);

    auto outcome = apply_relabel(sets, layer, SegmentationMode::Translation, "k1", "B", 111, kNow);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->turn, &turns[0]);
    EXPECT_FALSE(outcome->newest);
    EXPECT_EQ(outcome->old_speaker, "A");
    EXPECT_TRUE(outcome->speaker_changed);
    EXPECT_EQ(turns[0].speaker, "B");
    EXPECT_FALSE(turns[0].unattributed);
    // Settling lasts 20 seconds from the first decision: 5'000 + 20'000 = 25'000.
    EXPECT_EQ(turns[0].provisional_until_ms, kNow + 20'000);
    const auto* automatic = layer.automatic_for({TranscriptSegmentation::Translation, 1});
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->revision_source, "live-diarizer-relabel");

    // A second decision keeps the settling deadline; the user's choice still wins the display.
    ASSERT_TRUE(layer.record_manual({TranscriptSegmentation::Translation, 1}, "M", 1, "manual", "op").has_value());
    // Made at 8'000, this decision would end at 28'000 if it restarted the period; the deadline
    // stays 25'000.
    outcome = apply_relabel(sets, layer, SegmentationMode::Translation, "k1", "C", 222, kNow + 3'000);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(turns[0].speaker, "M");
    EXPECT_EQ(turns[0].provisional_until_ms, kNow + 20'000);

    // Without a speaker: pending again, not settling, nothing recorded.
    const auto version = layer.version();
    // k2 is the last turn, hence newest, and it keeps its old speaker while it waits for a new
    // one.
    outcome = apply_relabel(sets, layer, SegmentationMode::Translation, "k2", std::nullopt, 333, kNow);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->newest);
    EXPECT_FALSE(outcome->speaker_changed);
    EXPECT_TRUE(turns[1].unattributed);
    EXPECT_EQ(turns[1].provisional_until_ms, std::nullopt);
    EXPECT_EQ(layer.version(), version);
}

TEST(LiveTurnUpdates, SpeakerInUse) {
    LiveSets sets = two_turns();
    PendingTurns pending;
    // P appears in no committed turn, so only the pending slot can report it as in use.
    pending.slot(ChannelKind::Mic, SegmentationMode::Source) = turn_of(9, "P");
    EXPECT_TRUE(speaker_in_use(sets, pending, "A"));
    EXPECT_TRUE(speaker_in_use(sets, pending, "P"));
    EXPECT_FALSE(speaker_in_use(sets, pending, "B"));
}

}  // namespace
}  // namespace halvet
