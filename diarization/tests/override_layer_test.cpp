/*
 * Exercises a layer that keeps, for each transcript turn, an automatic speaker attribution and
 * optionally a manual override that hides it. State enters either whole through from_snapshot or
 * step by step through record_automatic and record_manual, and leaves through snapshot,
 * display_for and automatic_for. A manual override needs an automatic attribution for the same
 * turn, so the tests record automatics first. Accepted changes step one shared version, refused
 * ones leave it alone, and an undo takes back a whole manual operation at once.
 */
#include "diarization/override_layer.h"

#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace halvet {
namespace {

using test::source_turn;
using test::translation_turn;
using E = SpeakerOverrideError;

// At this version an automatic record is still stored and the number stays put, whereas an undo is
// refused with VersionOverflow.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The defaults make an attribution that loads, so a case spells out just the field it bends.
AutomaticSpeakerAttribution automatic(TranscriptTurnRef turn, std::string speaker, uint64_t at = 1,
                                      std::string source = "provider-final") {
    return {turn, std::move(speaker), at, std::move(source)};
}

// The default operation id is the same for each call, so overrides built with it belong to one
// operation and would be undone together.
ManualSpeakerOverride manual(TranscriptTurnRef turn, std::string speaker, std::string operation = "op-1",
                             std::string source = "user-speaker-correction") {
    return {turn, std::move(speaker), 2, std::move(source), std::move(operation)};
}

// An empty `expected` means that the snapshot must load and come back equal from snapshot();
// otherwise it names the error that loading returns.
struct SnapshotCase {
    const char* name;
    SpeakerOverrideSnapshot snapshot;
    std::optional<E> expected;
};

// The table fixes the order of the checks as well as the errors. Automatic entries are judged
// before manual ones, and the speaker of an entry before its source: with a blank source on
// automatic turn 2 and a blank manual speaker on turn 1, the answer is EmptyRevisionSource. Blank
// means nothing but white space, with U+00A0 and U+2003 counted as such.
TEST(SpeakerOverrideLayer, FromSnapshotRefusals) {
    const std::vector<SnapshotCase> cases = {
        {"manual without any automatic", {1, {}, {manual(source_turn(1), "A")}}, E::NoAutomaticAttribution},
        {"manual for another turn",
         {1, {automatic(source_turn(1), "A")}, {manual(translation_turn(1), "B")}},
         E::NoAutomaticAttribution},
        {"unicode-blank automatic speaker", {1, {automatic(source_turn(1), " \t\u00a0\u2003")}, {}}, E::EmptySpeakerId},
        {"both blank: speaker reported", {1, {automatic(source_turn(1), " ", 1, " ")}, {}}, E::EmptySpeakerId},
        {"blank automatic source", {1, {automatic(source_turn(1), "A", 1, "\n")}, {}}, E::EmptyRevisionSource},
        {"bad automatic before bad manual",
         {1, {automatic(source_turn(1), "A"), automatic(source_turn(2), "B", 1, "")}, {manual(source_turn(1), " ")}},
         E::EmptyRevisionSource},
        {"blank manual speaker",
         {1, {automatic(source_turn(1), "A")}, {manual(source_turn(1), "")}},
         E::EmptySpeakerId},
        {"blank manual source",
         {1, {automatic(source_turn(1), "A")}, {manual(source_turn(1), "B", "op", " ")}},
         E::EmptyRevisionSource},
        {"blank operation id",
         {1, {automatic(source_turn(1), "A")}, {manual(source_turn(1), "B", "  ")}},
         E::EmptyOperationId},
        {"two manual overrides for one turn",
         {1, {automatic(source_turn(1), "A")}, {manual(source_turn(1), "B"), manual(source_turn(1), "C")}},
         E::DuplicateManualOverride},
        {"padded ids are kept", {1, {automatic(source_turn(1), " A ")}, {manual(source_turn(1), "B ")}}, std::nullopt},
        {"empty snapshot", {42, {}, {}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = SpeakerOverrideLayer::from_snapshot(c.snapshot);
        if (c.expected) {
            // error() may be read only on a refused result, so the test has to stop here if the
            // snapshot was accepted.
            ASSERT_FALSE(layer);
            EXPECT_EQ(layer.error(), *c.expected) << to_string(layer.error());
        } else {
            ASSERT_TRUE(layer);
            // Loading keeps padding such as " A " and a version such as 42 exactly as given.
            EXPECT_EQ(layer->snapshot(), c.snapshot);
        }
    }
    EXPECT_EQ(to_string(E::DuplicateManualOverride), "DuplicateManualOverride");
    EXPECT_EQ(to_string(E::VersionOverflow), "VersionOverflow");
}

TEST(SpeakerOverrideLayer, AutomaticDuplicatesKeepFirstPlaceWithLastValues) {
    // Source turn 3 comes twice. The later values, "C" at 3, go into the slot that "A" at 1
    // opened, so the automatic turns come out as source 3, source 5, translation 2. The merge is
    // not a change: the version stays 7.
    SpeakerOverrideSnapshot snapshot{
        7,
        {automatic(source_turn(3), "A", 1), automatic(source_turn(5), "B", 2), automatic(source_turn(3), "C", 3)},
        {manual(translation_turn(2), "X", "op"), manual(source_turn(3), "Y", "op")}};
    // All automatic entries are taken before any manual one, whatever their places in the text.
    snapshot.automatic.push_back(automatic(translation_turn(2), "D", 4));
    auto layer = SpeakerOverrideLayer::from_snapshot(snapshot);
    ASSERT_TRUE(layer);
    const auto out = layer->snapshot();
    ASSERT_EQ(out.automatic.size(), 3u);
    EXPECT_EQ(out.automatic[0], automatic(source_turn(3), "C", 3));
    EXPECT_EQ(out.automatic[1].turn, source_turn(5));
    EXPECT_EQ(out.automatic[2].turn, translation_turn(2));
    EXPECT_EQ(out.version, 7u);
    ASSERT_EQ(out.manual_overrides.size(), 2u);  // in turn order
    // Source turns sort before translation turns whatever their sequence numbers, so source 3
    // precedes translation 2.
    EXPECT_EQ(out.manual_overrides[0].turn, source_turn(3));
    EXPECT_EQ(out.manual_overrides[1].turn, translation_turn(2));
}

TEST(SpeakerOverrideLayer, RecordAutomatic) {
    SpeakerOverrideLayer layer;
    // A blank speaker or a blank source makes the call leave no trace: no version step and nothing
    // to display.
    layer.record_automatic(source_turn(1), "   ", 10, "provider-final");
    layer.record_automatic(source_turn(1), "A", 10, "\t");
    EXPECT_EQ(layer.version(), 0u);
    EXPECT_EQ(layer.display_for(source_turn(1)), std::nullopt);

    layer.record_automatic(source_turn(9), " A", 10, "provider-final");
    layer.record_automatic(source_turn(2), "B", 11, "provider-final");
    layer.record_automatic(source_turn(9), "C", 12, "live-diarizer-relabel");
    // Three accepted calls on two turns: the version counts calls, so the relabel of turn 9 steps
    // it too.
    EXPECT_EQ(layer.version(), 3u);
    const auto snapshot = layer.snapshot();
    ASSERT_EQ(snapshot.automatic.size(), 2u);
    // Turn 9 was changed last but keeps its first slot; the order is that of first arrival, not of
    // turn numbers.
    EXPECT_EQ(snapshot.automatic[0], automatic(source_turn(9), "C", 12, "live-diarizer-relabel"));
    EXPECT_EQ(snapshot.automatic[1].speaker_id, "B");

    // At the top of the range the record is stored although the version cannot rise, so here an
    // equal version does not mean equal contents.
    auto at_max = SpeakerOverrideLayer::from_snapshot({kMax, {}, {}});
    ASSERT_TRUE(at_max);
    at_max->record_automatic(source_turn(1), "A", 1, "provider-final");
    EXPECT_EQ(at_max->version(), kMax);
    EXPECT_NE(at_max->automatic_for(source_turn(1)), nullptr);
}

TEST(SpeakerOverrideLayer, ManualOverridesWinAndReplace) {
    SpeakerOverrideLayer layer;
    EXPECT_EQ(layer.record_manual(source_turn(7), "X", 1, "user-speaker-correction", "op"),
              std::unexpected(E::NoAutomaticAttribution));
    layer.record_automatic(source_turn(7), "A", 1, "provider-final");
    layer.record_automatic(translation_turn(7), "B", 1, "provider-final");
    EXPECT_EQ(layer.record_manual(source_turn(7), "X", 1, "user-speaker-correction", " "),
              std::unexpected(E::EmptyOperationId));
    // Two automatic records make 2; neither of the two refused manual calls has stepped the
    // version.
    EXPECT_EQ(layer.version(), 2u);

    ASSERT_TRUE(layer.record_manual(source_turn(7), "A", 2, "user-speaker-correction", "op"));
    EXPECT_EQ(layer.display_for(source_turn(7)), (DisplayedSpeaker{"A", true}));  // equal to automatic: still manual
    ASSERT_TRUE(layer.record_manual(source_turn(7), "X", 3, "user-speaker-correction", "op2"));
    EXPECT_EQ(layer.display_for(source_turn(7)), (DisplayedSpeaker{"X", true}));
    // The segmentation is part of a turn's key, so overriding source turn 7 leaves translation
    // turn 7 with its automatic speaker.
    EXPECT_EQ(layer.display_for(translation_turn(7)), (DisplayedSpeaker{"B", false}));
    EXPECT_EQ(layer.automatic_for(source_turn(7))->speaker_id, "A");
    EXPECT_EQ(layer.display_for(source_turn(8)), std::nullopt);
    // Both accepted overrides step the version, 2 + 2 = 4, though the second replaces the first
    // and one remains in the snapshot.
    EXPECT_EQ(layer.version(), 4u);
    EXPECT_EQ(layer.snapshot().manual_overrides.size(), 1u);
}

TEST(SpeakerOverrideLayer, UndoRemovesTheWholeOperationAcrossSegmentations) {
    SpeakerOverrideLayer layer;
    for (uint32_t seq : {1u, 2u, 3u}) {
        layer.record_automatic(source_turn(seq), "A", 1, "provider-final");
        layer.record_automatic(translation_turn(seq), "A", 1, "provider-final");
    }
    // The recording order is translation 1, source 3, source 1, so the sorted list that the undo
    // returns cannot be mistaken for it.
    ASSERT_TRUE(layer.record_manual(translation_turn(1), "B", 1, "user-speaker-correction", "run-1"));
    ASSERT_TRUE(layer.record_manual(source_turn(3), "B", 1, "user-speaker-correction", "run-1"));
    ASSERT_TRUE(layer.record_manual(source_turn(1), "B", 1, "user-speaker-correction", "run-1"));
    ASSERT_TRUE(layer.record_manual(source_turn(2), "B", 1, "user-speaker-correction", "run-1 "));
    const uint64_t before = layer.version();

    // The undo looks up the operation id of this turn's override and removes each override with
    // exactly that id, in both segmentations.
    auto undone = layer.undo_manual_operation_for(source_turn(3));
    ASSERT_TRUE(undone);
    EXPECT_EQ(*undone, (std::vector<TranscriptTurnRef>{source_turn(1), source_turn(3), translation_turn(1)}));
    // Three overrides removed together count as one change.
    EXPECT_EQ(layer.version(), before + 1);
    EXPECT_EQ(layer.display_for(source_turn(3)), (DisplayedSpeaker{"A", false}));
    EXPECT_EQ(layer.display_for(source_turn(2)), (DisplayedSpeaker{"B", true}));  // trailing space: other operation

    EXPECT_EQ(layer.undo_manual_operation_for(source_turn(3)), std::unexpected(E::NoManualOverride));
    EXPECT_EQ(layer.version(), before + 1);
}

TEST(SpeakerOverrideLayer, UndoAtMaximumVersionChangesNothing) {
    auto layer = SpeakerOverrideLayer::from_snapshot(
        {kMax, {automatic(source_turn(1), "A")}, {manual(source_turn(1), "B", "op")}});
    ASSERT_TRUE(layer);
    // Comparing whole layers shows that a refused undo removes nothing, not just that the version
    // is unchanged.
    const SpeakerOverrideLayer before = *layer;
    EXPECT_EQ(layer->undo_manual_operation_for(source_turn(1)), std::unexpected(E::VersionOverflow));
    EXPECT_EQ(*layer, before);
}

}  // namespace
}  // namespace halvet
