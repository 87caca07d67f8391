// The diarizer's account, for one range of source audio, of what speaker-identity learning it did or withheld
// there, and why. Decoding checks types only; validate() decides whether the account is consistent.
//
//   auto decision = learning::read_decision(payload);             // "[speaker_learning]" line payload
//   if (!decision) { ...malformed line... }
//   if (auto valid = decision->validate(); !valid) reject(learning::to_string(valid.error()));
//   std::string text = learning::write_decision(*decision);        // flags written only when true
#pragma once

#include "base/json/json.h"
#include "base/result.h"
#include "diarization/timeline.h"
#include "diarization/timeline_codec.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// What the audio in a range holds; also the evidence of voiceprint observations.
enum class AcousticEvidence {
    Silence,
    CleanSingle,
    SpeakerChange,
    TwoSpeakerOverlap,
    MultiSpeakerOverlap,
    BoundaryUncertain,
};

enum class LearningAction { Learned, Blocked, Deferred, Relabeled };

enum class LearningTarget { EmbeddingExtraction, SessionRepresentation, GlobalRecluster, PermanentVoiceprint };

enum class LearningReason {
    CleanSingleSpeaker,
    NoSpeech,
    OverlappedSpeech,
    SpeakerChangeBoundary,
    BoundaryUncertain,
    ProvisionalWindow,
    InsufficientCleanMaterial,
    SpeakerUnresolved,
    AutomaticRelabel,
};

enum class LearningDecisionError {
    InvalidWeight,
    MissingTarget,
    DuplicateTarget,
    EmptySpeakerId,
    DuplicateSpeaker,
    UnsafeLearning,
    ContradictoryInferenceAudit,
};

// Plain value; no shared state.
struct LearningDecision {
    AudioRange range;
    AcousticEvidence evidence = AcousticEvidence::Silence;
    std::vector<std::string> speaker_ids;
    LearningAction action = LearningAction::Blocked;
    float learning_weight = 0.0f;
    std::vector<LearningTarget> targets;
    LearningReason reason = LearningReason::NoSpeech;
    bool ephemeral_embedding_extracted = false;
    bool committed_embedding_extracted = false;

    // The rules in their fixed order; the first one broken is returned. No side effects.
    Expected<void, LearningDecisionError> validate() const;

    friend bool operator==(const LearningDecision&, const LearningDecision&) = default;
};

namespace learning {

std::string_view to_string(LearningDecisionError error);

// Decoding only: keys in any order, unknown keys (such as the line envelope's "observed_sample") skipped.
Result<LearningDecision> read_decision(std::string_view text);
std::string write_decision(const LearningDecision& decision);

}  // namespace learning

constexpr auto json_description(json::For<AcousticEvidence>) {
    return json::enumeration<AcousticEvidence>("AcousticEvidence",
                                               {{AcousticEvidence::Silence, "silence"},
                                                {AcousticEvidence::CleanSingle, "clean_single"},
                                                {AcousticEvidence::SpeakerChange, "speaker_change"},
                                                {AcousticEvidence::TwoSpeakerOverlap, "two_speaker_overlap"},
                                                {AcousticEvidence::MultiSpeakerOverlap, "multi_speaker_overlap"},
                                                {AcousticEvidence::BoundaryUncertain, "boundary_uncertain"}});
}

constexpr auto json_description(json::For<LearningAction>) {
    return json::enumeration<LearningAction>("LearningAction", {{LearningAction::Learned, "learned"},
                                                                {LearningAction::Blocked, "blocked"},
                                                                {LearningAction::Deferred, "deferred"},
                                                                {LearningAction::Relabeled, "relabeled"}});
}

constexpr auto json_description(json::For<LearningTarget>) {
    return json::enumeration<LearningTarget>("LearningTarget",
                                             {{LearningTarget::EmbeddingExtraction, "embedding_extraction"},
                                              {LearningTarget::SessionRepresentation, "session_representation"},
                                              {LearningTarget::GlobalRecluster, "global_recluster"},
                                              {LearningTarget::PermanentVoiceprint, "permanent_voiceprint"}});
}

constexpr auto json_description(json::For<LearningReason>) {
    return json::enumeration<LearningReason>(
        "LearningReason", {{LearningReason::CleanSingleSpeaker, "clean_single_speaker"},
                           {LearningReason::NoSpeech, "no_speech"},
                           {LearningReason::OverlappedSpeech, "overlapped_speech"},
                           {LearningReason::SpeakerChangeBoundary, "speaker_change_boundary"},
                           {LearningReason::BoundaryUncertain, "boundary_uncertain"},
                           {LearningReason::ProvisionalWindow, "provisional_window"},
                           {LearningReason::InsufficientCleanMaterial, "insufficient_clean_material"},
                           {LearningReason::SpeakerUnresolved, "speaker_unresolved"},
                           {LearningReason::AutomaticRelabel, "automatic_relabel"}});
}

namespace learning::detail {

bool read_decision(json::ValueRef value, LearningDecision& out);
void write_decision(json::Writer& writer, const LearningDecision& decision);

}  // namespace learning::detail

// Hand-written because the two flags are left out when false, which no generic field rule expresses.
constexpr auto json_description(json::For<LearningDecision>) {
    return json::custom<LearningDecision>(&learning::detail::read_decision, &learning::detail::write_decision);
}

}  // namespace halvet
