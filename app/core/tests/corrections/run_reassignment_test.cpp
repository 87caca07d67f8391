// How a moved turn is recorded in the override layer, and which speaker a turn counts as when a run is found.
#include "app/core/corrections/run_reassignment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet {
namespace {

constexpr auto kSource = TranscriptSegmentation::Source;

// The layer keys attributions by stream and seq together, so this fixes the stream and leaves each
// test to name only the seq.
TranscriptTurnRef ref(std::uint32_t seq) {
    return {kSource, seq};
}

// Three records land on one turn: A from the provider, B from the user, C from the system. The
// system's move replaces the automatic attribution only, so the layer holds C underneath while the
// turn still displays B, with the user's operation id intact.
TEST(RecordRunReassignment, SystemMovesNeverDisplaceTheUsersChoice) {
    SpeakerOverrideLayer layer;
    layer.record_automatic(ref(1), "A", 10, "provider-final");
    record_run_reassignment(layer, 1, kSource, "A", "B", /*manual=*/true, 20, "op-1");
    record_run_reassignment(layer, 1, kSource, "B", "C", /*manual=*/false, 30, std::nullopt);

    ASSERT_NE(layer.automatic_for(ref(1)), nullptr);
    EXPECT_EQ(layer.automatic_for(ref(1))->speaker_id, "C");
    EXPECT_EQ(layer.automatic_for(ref(1))->revision_source, kAutomaticRunSource);
    EXPECT_EQ(layer.display_for(ref(1)), (DisplayedSpeaker{"B", true}));
    EXPECT_EQ(layer.manual_for(ref(1))->operation_id, "op-1");
}

// Each case starts from an empty layer, so the move itself must save the previous key as the
// automatic attribution before it overrides it. A missing operation id is stored as "manual", and
// a previous key of only spaces records neither attribution nor override.
TEST(RecordRunReassignment, AManualMoveFirstKeepsWhatTheTurnShowed) {
    struct Case {
        const char* name;
        std::string previous;
        std::optional<std::string> operation;
        std::optional<std::string> automatic;  // none: the turn gets no attribution at all
        std::optional<std::string> manual_op;  // none: no manual override
    };
    const std::vector<Case> cases = {
        {"unattributed turn", "A", "op-7", "A", "op-7"},
        {"no operation id", "A", std::nullopt, "A", "manual"},
        {"blank previous key: nothing to override", "  ", "op-7", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SpeakerOverrideLayer layer;
        record_run_reassignment(layer, 4, kSource, c.previous, "B", /*manual=*/true, 50, c.operation);
        const auto* automatic = layer.automatic_for(ref(4));
        // A null pointer becomes nullopt, so one comparison covers both a missing record and a
        // wrong speaker.
        EXPECT_EQ(automatic ? std::optional(automatic->speaker_id) : std::nullopt, c.automatic) << c.name;
        if (automatic) {
            EXPECT_EQ(automatic->revision_source, kPreOverrideSource) << c.name;
        }
        const auto* manual = layer.manual_for(ref(4));
        EXPECT_EQ(manual ? std::optional(manual->operation_id) : std::nullopt, c.manual_op) << c.name;
        if (manual) {
            EXPECT_EQ(manual->speaker_id, "B") << c.name;
            EXPECT_EQ(manual->revision_source, kUserCorrectionSource) << c.name;
            EXPECT_EQ(manual->created_at_ms, 50U) << c.name;
        }
    }
}

TEST(RunRows, ASystemMoveSeesTheAutomaticSpeakerAndTheUserSeesTheShownOne) {
    SpeakerOverrideLayer layer;
    layer.record_automatic(ref(2), "A", 1, "provider-final");
    Turn shown;
    shown.seq = 2;
    shown.start_sec = 9;
    shown.speaker = "B";  // the user moved it to B
    EXPECT_EQ(run_rows({shown}, layer, SegmentationMode::Source, /*manual=*/true).front().label, "B");
    EXPECT_EQ(run_rows({shown}, layer, SegmentationMode::Source, /*manual=*/false).front().label, "A");
    // The attribution to A is filed under Source seq 2. Looked up as a Translation turn, seq 2 has
    // none, so the row falls back to the shown speaker B.
    EXPECT_EQ(run_rows({shown}, layer, SegmentationMode::Translation, /*manual=*/false).front().label, "B");
    EXPECT_EQ(run_rows({shown}, layer, SegmentationMode::Source, true).front().time, 9);
}

TEST(ManualOperationId, NamesTheNextVersionTheStreamTheAnchorAndTheTime) {
    SpeakerOverrideLayer layer;
    layer.record_automatic(ref(1), "A", 1, "x");
    ASSERT_TRUE(layer.record_manual(ref(1), "B", 2, "user-speaker-correction", "op"));
    // The expected text is built from the layer's current version, because the id names the
    // version that the coming move will create. The rest is 1 for the Source stream, anchor 7 and
    // time 1234.
    EXPECT_EQ(manual_operation_id(layer, SegmentationMode::Source, 7, 1234),
              "manual:" + std::to_string(layer.version() + 1) + ":1:7:1234");
    EXPECT_EQ(manual_operation_id(layer, SegmentationMode::Translation, 7, 1234).substr(0, 7), "manual:");
}

TEST(SpeakerShare, CountsOverAtLeastOneTurn) {
    std::vector<Turn> turns(10);
    for (std::size_t i = 0; i < turns.size(); ++i) {
        turns[i].speaker = i < 4 ? "C" : "B";
    }
    EXPECT_EQ(speaker_share(turns, "C"), (SpeakerShare{4, 0.4f}));
    // With no turns the divisor is still one, which gives a share of 0 where 0/0 would give NaN.
    EXPECT_EQ(speaker_share({}, "C"), (SpeakerShare{0, 0.0f}));
}

}  // namespace
}  // namespace halvet
