/*
 * Pins down which learning decisions validate() accepts, which error it reports when several rules
 * are broken, and the exact text that the JSON writer and reader produce. Small builders supply
 * decisions that pass validation, and a helper applies each case's change to a copy, so a table
 * row shows only how it departs from a valid start. Decoding and validating are separate steps
 * here: the reader hands back decisions that validate() rejects, so code that needs a valid
 * decision has to call both.
 */
#include "diarization/learning.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace halvet {
namespace {

using E = LearningDecisionError;
using T = LearningTarget;

// A valid blocked decision; each case changes what it needs.
LearningDecision blocked() {
    // Values are given by position, so a field added or moved in LearningDecision has to be
    // matched here and in learned(). Two ids and overlapped evidence are acceptable only because
    // nothing is learned: the weight is 0.
    return LearningDecision{
        {0, 1000}, AcousticEvidence::TwoSpeakerOverlap, {"speaker-1", "speaker-2"},       LearningAction::Blocked,
        0.0f,      {T::SessionRepresentation},          LearningReason::OverlappedSpeech, false,
        false};
}

// The valid learning baseline: clean evidence, a weight above 0 and no more than one speaker id.
// The cases that break one of these three expect UnsafeLearning.
LearningDecision learned() {
    return LearningDecision{{0, 1000},
                            AcousticEvidence::CleanSingle,
                            {},
                            LearningAction::Learned,
                            0.5f,
                            {T::SessionRepresentation},
                            LearningReason::CleanSingleSpeaker,
                            false,
                            false};
}

// Keeps the clean evidence and the session target of learned(), both of which the ephemeral flag
// depends on. The weight has to drop to 0 along with the change to Deferred, since a deferred
// decision with weight 0.1 is rejected.
LearningDecision provisional() {
    LearningDecision d = learned();
    d.action = LearningAction::Deferred;
    d.learning_weight = 0.0f;
    d.reason = LearningReason::ProvisionalWindow;
    d.ephemeral_embedding_extracted = true;
    return d;
}

// Takes the decision by value, so a change never leaks into another case, and accepts a lambda of
// any type, including one that captures, as the NaN case does.
template <typename F>
LearningDecision with(LearningDecision d, F change) {
    change(d);
    return d;
}

// The order shown is weight, missing target, repeated target, blank id, repeated id, and then the
// rules that tie action, evidence, reason and flags together. Rows with two faults fix the order
// among the early rules; swapping two of those checks changes the reported error even though the
// decision is rejected either way.
TEST(LearningDecision, ValidateAppliesTheRulesInOrder) {
    // NaN compares false with everything, so a check written as "below 0 or above 1" would let it
    // through; the NaN row guards against that.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        LearningDecision decision;
        std::optional<E> error;
    };
    // Weights are probed on both sides of the closed range 0 to 1: 0 and 1 pass in valid rows,
    // while -0.0001 and 1.0001 fail.
    const Case cases[] = {
        {"blocked valid", blocked(), std::nullopt},
        {"learned 0.5 clean no ids", learned(), std::nullopt},
        {"learned one id, weight 1",
         with(learned(), [](auto& d) { d.speaker_ids = {"speaker-1"}, d.learning_weight = 1.0f; }), std::nullopt},
        {"weight -0.0001", with(blocked(), [](auto& d) { d.learning_weight = -0.0001f; }), E::InvalidWeight},
        {"weight 1.0001", with(learned(), [](auto& d) { d.learning_weight = 1.0001f; }), E::InvalidWeight},
        {"weight NaN", with(learned(), [&](auto& d) { d.learning_weight = nan; }), E::InvalidWeight},
        {"weight inf and no targets",
         with(learned(),
              [](auto& d) {
                  d.learning_weight = std::numeric_limits<float>::infinity();
                  // The second fault. Without it the row could not show that the weight is checked
                  // before the targets.
                  d.targets.clear();
              }),
         E::InvalidWeight},
        {"no targets", with(blocked(), [](auto& d) { d.targets.clear(); }), E::MissingTarget},
        {"repeated target",
         with(blocked(),
              [](auto& d) {
                  d.targets = {T::GlobalRecluster, T::GlobalRecluster};
              }),
         E::DuplicateTarget},
        {"repeated target before blank id",
         with(blocked(),
              [](auto& d) {
                  // The repeat is not adjacent, so comparing neighbours alone would miss it, and
                  // the blank id shows that targets are checked before ids.
                  d.targets = {T::PermanentVoiceprint, T::SessionRepresentation, T::PermanentVoiceprint};
                  d.speaker_ids = {" "};
              }),
         E::DuplicateTarget},
        {"blank id",
         with(blocked(),
              [](auto& d) {
                  // The last two bytes are U+00A0, the no-break space, in UTF-8. An ASCII-only
                  // whitespace test would take this id for a real one.
                  d.speaker_ids = {"speaker-1", " \t\xC2\xA0"};
              }),
         E::EmptySpeakerId},
        {"empty id before repeat",
         with(blocked(),
              [](auto& d) {
                  // The repeat comes earlier in the list than the empty id, yet the empty id is
                  // reported. A single loop testing both rules id by id would stop at the second
                  // "a" and give the wrong error.
                  d.speaker_ids = {"a", "a", ""};
              }),
         E::EmptySpeakerId},
        {"repeated id",
         with(blocked(),
              [](auto& d) {
                  d.speaker_ids = {"a", "b", "a"};
              }),
         E::DuplicateSpeaker},
        {"ids compared untrimmed",
         with(blocked(),
              [](auto& d) {
                  // Trimming decides only whether an id is blank. For equality the raw strings
                  // count, so these are two speakers.
                  d.speaker_ids = {" A", "A"};
              }),
         std::nullopt},
        {"learned two ids",
         with(learned(),
              [](auto& d) {
                  d.speaker_ids = {"a", "b"};
              }),
         E::UnsafeLearning},
        {"learned weight 0", with(learned(), [](auto& d) { d.learning_weight = 0.0f; }), E::UnsafeLearning},
        {"learned speaker change", with(learned(), [](auto& d) { d.evidence = AcousticEvidence::SpeakerChange; }),
         E::UnsafeLearning},
        {"blocked weight", with(blocked(), [](auto& d) { d.learning_weight = 0.1f; }), E::UnsafeLearning},
        {"deferred weight", with(provisional(), [](auto& d) { d.learning_weight = 0.1f; }), E::UnsafeLearning},
        {"relabeled weight 0",
         with(blocked(),
              [](auto& d) {
                  // Starts from blocked(), so it also shows that a relabel may carry two ids,
                  // overlapped evidence and weight 0, none of which Learned would allow.
                  d.action = LearningAction::Relabeled;
                  d.reason = LearningReason::AutomaticRelabel;
              }),
         std::nullopt},
        {"both flags",
         with(learned(),
              [](auto& d) {
                  d.ephemeral_embedding_extracted = true;
                  d.committed_embedding_extracted = true;
                  d.targets = {T::EmbeddingExtraction};
              }),
         E::ContradictoryInferenceAudit},
        {"provisional ephemeral", provisional(), std::nullopt},
        {"ephemeral with extraction target", with(provisional(), [](auto& d) { d.targets = {T::EmbeddingExtraction}; }),
         E::ContradictoryInferenceAudit},
        {"ephemeral not clean", with(provisional(), [](auto& d) { d.evidence = AcousticEvidence::BoundaryUncertain; }),
         E::ContradictoryInferenceAudit},
        {"ephemeral other reason",
         with(provisional(), [](auto& d) { d.reason = LearningReason::InsufficientCleanMaterial; }),
         E::ContradictoryInferenceAudit},
        {"ephemeral blocked",
         with(provisional(),
              [](auto& d) {
                  d.action = LearningAction::Blocked;
                  // ProvisionalWindow is rejected with Blocked even when no flag is set, so the
                  // reason changes too and the row does not fail on that rule.
                  d.reason = LearningReason::InsufficientCleanMaterial;
              }),
         E::ContradictoryInferenceAudit},
        {"committed with extraction",
         with(learned(),
              [](auto& d) {
                  d.committed_embedding_extracted = true;
                  // The committed flag needs both the Learned action and EmbeddingExtraction among
                  // the targets; the rows below take away one of them at a time.
                  d.targets = {T::SessionRepresentation, T::EmbeddingExtraction};
              }),
         std::nullopt},
        {"committed without extraction", with(learned(), [](auto& d) { d.committed_embedding_extracted = true; }),
         E::ContradictoryInferenceAudit},
        {"committed but deferred",
         with(provisional(),
              [](auto& d) {
                  // Clearing this flag avoids the conflict between the two flags, and the
                  // extraction target satisfies the target rule, which leaves the Deferred action
                  // at odds with a committed embedding.
                  d.ephemeral_embedding_extracted = false;
                  d.committed_embedding_extracted = true;
                  d.targets = {T::EmbeddingExtraction};
              }),
         E::ContradictoryInferenceAudit},
        {"provisional window blocked", with(blocked(), [](auto& d) { d.reason = LearningReason::ProvisionalWindow; }),
         E::ContradictoryInferenceAudit},
        {"provisional window learned", with(learned(), [](auto& d) { d.reason = LearningReason::ProvisionalWindow; }),
         E::ContradictoryInferenceAudit},
        {"provisional window deferred without flags",
         with(provisional(), [](auto& d) { d.ephemeral_embedding_extracted = false; }), std::nullopt},
    };
    for (const Case& c : cases) {
        auto valid = c.decision.validate();
        if (c.error) {
            // Has to be an ASSERT, because the next line reads error(), which exists only when
            // validation failed.
            ASSERT_FALSE(valid) << c.name;
            EXPECT_EQ(learning::to_string(valid.error()), learning::to_string(*c.error)) << c.name;
        } else {
            // GoogleTest evaluates the streamed message only on failure, so error() is not touched
            // when the decision is valid.
            EXPECT_TRUE(valid) << c.name << ": " << learning::to_string(valid.error());
        }
    }
}

TEST(LearningDecisionJson, GoldenBytesAndDefaults) {
    LearningDecision d = provisional();
    d.targets = {T::SessionRepresentation, T::GlobalRecluster};
    d.speaker_ids = {"speaker-1"};
    d.range = {1200, 2400};
    // Key order and number format are part of the contract: a zero weight is written as 0.0, and a
    // flag appears only when true, so the committed flag is absent here.
    EXPECT_EQ(learning::write_decision(d),
              R"({"range":{"start_ms":1200,"end_ms":2400},"evidence":"clean_single","speaker_ids":["speaker-1"],)"
              R"("action":"deferred","learning_weight":0.0,"targets":["session_representation","global_recluster"],)"
              R"("reason":"provisional_window","ephemeral_embedding_extracted":true})");

    // Optional keys default; the envelope's "observed_sample" is skipped; written back without the flags.
    const std::string minimal =
        R"({"observed_sample":48000,"reason":"clean_single_speaker","targets":["permanent_voiceprint"],)"
        R"("learning_weight":0.1,"action":"learned","evidence":"clean_single","range":{"start_ms":0,"end_ms":5}})";
    auto read = learning::read_decision(minimal);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->speaker_ids.empty());
    EXPECT_FALSE(read->ephemeral_embedding_extracted);
    EXPECT_FALSE(read->committed_embedding_extracted);
    EXPECT_EQ(read->learning_weight, 0.1f);
    // An empty id list is still written as [], unlike a false flag, and 0.1f comes out as 0.1
    // rather than with the extra digits it would show after widening to double.
    EXPECT_EQ(learning::write_decision(*read),
              R"({"range":{"start_ms":0,"end_ms":5},"evidence":"clean_single","speaker_ids":[],"action":"learned",)"
              R"("learning_weight":0.1,"targets":["permanent_voiceprint"],"reason":"clean_single_speaker"})");

    LearningDecision both = learned();
    both.ephemeral_embedding_extracted = true;
    both.committed_embedding_extracted = true;
    // The decision sets both flags, which validate() refuses, yet it must survive the round trip
    // unchanged.
    auto round = learning::read_decision(learning::write_decision(both));
    ASSERT_TRUE(round) << round.error();
    EXPECT_EQ(*round, both);

    // Decoding does not validate: empty targets read, then fail the check.
    auto empty_targets = learning::read_decision(
        R"({"range":{"start_ms":0,"end_ms":5},"evidence":"silence","action":"blocked","learning_weight":0,)"
        R"("targets":[],"reason":"no_speech"})");
    ASSERT_TRUE(empty_targets) << empty_targets.error();
    EXPECT_EQ(empty_targets->validate().error(), E::MissingTarget);
}

TEST(LearningDecisionJson, ReaderErrors) {
    // Left without braces and without the required reason so that each case can add its own
    // ending. It is 124 characters long, and the columns below depend on that.
    const std::string body = R"("range":{"start_ms":0,"end_ms":5},"evidence":"silence","action":"blocked",)"
                             R"("learning_weight":0,"targets":["global_recluster"])";
    struct Case {
        std::string text;
        std::string error;
    };
    // Columns count from 1 and mark where reading stopped. Brace plus body make 125, so the
    // closing brace is column 126. A repeated key is reported at its own closing quote, 155,
    // before its value is read; an unknown variant at the closing quote of the value, 146.
    const Case cases[] = {
        {"{" + body + "}", "missing field `reason` at line 1 column 126"},
        {"{" + body + R"(,"reason":"no_speech","reason":"no_speech"})",
         "duplicate field `reason` at line 1 column 155"},
        {"{" + body + R"(,"reason":"No_speech"})",
         "unknown variant `No_speech`, expected one of `clean_single_speaker`, `no_speech`, `overlapped_speech`, "
         "`speaker_change_boundary`, `boundary_uncertain`, `provisional_window`, `insufficient_clean_material`, "
         "`speaker_unresolved`, `automatic_relabel` at line 1 column 146"},
        {"{" + body + R"(,"reason":"no_speech","committed_embedding_extracted":1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 180"},
    };
    for (const Case& c : cases) {
        auto read = learning::read_decision(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace halvet
