// Whether an exported voice may permanently update a person's voiceprints, and the diarizer's suggestions that
// channel speakers are known persons. Pure functions: no clock, no storage, no shared state.
//
//   VoiceprintLearningPolicy policy;                                    // 1200 ms clean, 2 independent
//   VoiceprintLearningDecision verdict = policy.assess(std::move(input), channel_graph);
//   if (verdict.update) enroll(*verdict.update); else log(verdict.reasons);
//
//   auto revision = voiceprint_learning::read_revision(payload);        // "[identity_suggestions]" payload
//   if (auto ok = revision->validate(); !ok) reject(voiceprint_learning::to_string(ok.error()));
//   auto mic = revision->map_speaker_ids(namespace_fn);                 // then validated again by the caller
#pragma once

#include "base/json/json.h"
#include "base/result.h"
#include "diarization/cannot_link.h"
#include "diarization/learning.h"
#include "diarization/timeline.h"
#include "diarization/timeline_codec.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

enum class VoiceprintLearningError {
    EmptyModelSpace,
    EmptyObservationId,
    EmptySpeakerId,
    InvalidObservationRange,
    InvalidSimilarity,
    InvalidRevision,
    SuggestionModelMismatch,
    InvalidSuggestionEvidence,
    DuplicateSuggestion,
};

// One stretch of a speaker's speech used as evidence.
struct VoiceprintObservation {
    std::string observation_id;
    std::string speaker_id;
    AudioRange source_range;
    AcousticEvidence evidence = AcousticEvidence::CleanSingle;
    std::string model_space;

    friend bool operator==(const VoiceprintObservation&, const VoiceprintObservation&) = default;
};

struct IdentitySuggestion {
    std::int64_t person_id = 0;
    std::string speaker_id;
    std::string model_space;
    float similarity = 0.0f;
    std::vector<VoiceprintObservation> evidence;

    friend bool operator==(const IdentitySuggestion&, const IdentitySuggestion&) = default;
};

// The whole current set of suggestions of one channel. Plain value.
struct IdentitySuggestionRevision {
    std::uint64_t revision = 0;
    std::string model_space;
    std::vector<IdentitySuggestion> suggestions;

    Expected<void, VoiceprintLearningError> validate() const;

    // The same revision with every suggestion's speaker id (and its observations' ids) passed through `map`;
    // the first observation that breaks the observation rules ends the mapping with its error.
    Expected<IdentitySuggestionRevision, VoiceprintLearningError> map_speaker_ids(
        const std::function<std::string(std::string_view)>& map) const;

    friend bool operator==(const IdentitySuggestionRevision&, const IdentitySuggestionRevision&) = default;
};

enum class VoiceprintBlockReason {
    AutomaticIdentityOnly,
    InsufficientIndependentObservations,
    UnsafeAcousticEvidence,
    ModelSpaceMismatch,
    CannotLinkContradiction,
};

struct VoiceprintLearningInput {
    std::string speaker_id;
    std::string candidate_model_space;  // what the exported speaker declares
    std::string expected_model_space;   // the session's
    std::vector<VoiceprintObservation> observations;
    std::vector<std::string> same_person_speaker_ids;
    std::int64_t person_id = 0;
    bool identity_confirmed = false;  // false while the person link is only an automatic identity
};

struct VoiceprintUpdate {
    std::string speaker_id;
    std::string model_space;
    std::vector<VoiceprintObservation> observations;  // the independent ones, in selection order
    std::int64_t person_id = 0;

    friend bool operator==(const VoiceprintUpdate&, const VoiceprintUpdate&) = default;
};

// Allowed: an update and no reasons. Blocked: no update, the reasons once each in ascending order.
struct VoiceprintLearningDecision {
    std::optional<VoiceprintUpdate> update;
    std::vector<VoiceprintBlockReason> reasons;

    bool allowed() const { return update.has_value(); }
    friend bool operator==(const VoiceprintLearningDecision&, const VoiceprintLearningDecision&) = default;
};

// Plain value; assess is pure and may run on any thread.
struct VoiceprintLearningPolicy {
    std::uint64_t minimum_clean_ms = 1200;
    std::size_t minimum_independent_observations = 2;

    // Never fails; the graph is only read.
    VoiceprintLearningDecision assess(VoiceprintLearningInput input, const CannotLinkGraph& graph) const;
};

namespace voiceprint_learning {

std::string_view to_string(VoiceprintLearningError error);
std::string_view to_string(VoiceprintBlockReason reason);

// The observation rules, in order: id, speaker id and model space non-blank, range start below end.
Expected<void, VoiceprintLearningError> check_observation(const VoiceprintObservation& observation);

// Clean observations of the speaker in the model space lasting at least minimum_clean_ms, stably sorted by
// start, end, then observation id (byte-wise).
std::vector<VoiceprintObservation> eligible_observations(const std::vector<VoiceprintObservation>& observations,
                                                         std::string_view speaker_id,
                                                         std::string_view expected_model_space,
                                                         std::uint64_t minimum_clean_ms);

// Walks the list in order, taking each observation whose id was not met before and whose range overlaps no
// taken one (touching ranges do not overlap).
std::vector<VoiceprintObservation> independent_observations(std::vector<VoiceprintObservation> eligible);

Expected<void, VoiceprintLearningError> validate_identity_suggestion(const IdentitySuggestion& suggestion,
                                                                     std::string_view model_space);

Result<IdentitySuggestionRevision> read_revision(std::string_view text);
std::string write_revision(const IdentitySuggestionRevision& revision);

}  // namespace voiceprint_learning

constexpr auto json_description(json::For<VoiceprintObservation>) {
    return json::record<VoiceprintObservation>("VoiceprintObservation",
                                               json::field("observation_id", &VoiceprintObservation::observation_id),
                                               json::field("speaker_id", &VoiceprintObservation::speaker_id),
                                               json::field("source_range", &VoiceprintObservation::source_range),
                                               json::field("evidence", &VoiceprintObservation::evidence),
                                               json::field("model_space", &VoiceprintObservation::model_space));
}

constexpr auto json_description(json::For<IdentitySuggestion>) {
    return json::record<IdentitySuggestion>("IdentitySuggestion",
                                            json::field("person_id", &IdentitySuggestion::person_id),
                                            json::field("speaker_id", &IdentitySuggestion::speaker_id),
                                            json::field("model_space", &IdentitySuggestion::model_space),
                                            json::field("similarity", &IdentitySuggestion::similarity),
                                            json::field("evidence", &IdentitySuggestion::evidence));
}

constexpr auto json_description(json::For<IdentitySuggestionRevision>) {
    return json::record<IdentitySuggestionRevision>(
        "IdentitySuggestionRevision", json::field("revision", &IdentitySuggestionRevision::revision),
        json::field("model_space", &IdentitySuggestionRevision::model_space),
        json::field("suggestions", &IdentitySuggestionRevision::suggestions));
}

}  // namespace halvet
