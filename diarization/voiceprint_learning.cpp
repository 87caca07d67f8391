/*
 * Decides whether speech observations are strong enough to update a person's voiceprints, and
 * checks or relabels suggestions that link speakers to persons. For an update, observations are
 * filtered, sorted and thinned to non-overlapping ones, and the block reasons are collected
 * together instead of stopping at the first. Suggestions are held to a stricter standard: a
 * repeated observation id or an overlap is an error there, not something to skip. Reading a
 * revision does not validate it, so validation is a separate step for the caller.
 */
#include "diarization/voiceprint_learning.h"

#include "base/result.h"
#include "base/text.h"
#include "diarization/audio_range_math.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>

namespace halvet {

namespace voiceprint_learning {

std::string_view to_string(VoiceprintLearningError error) {
    switch (error) {
        case VoiceprintLearningError::EmptyModelSpace:
            return "EmptyModelSpace";
        case VoiceprintLearningError::EmptyObservationId:
            return "EmptyObservationId";
        case VoiceprintLearningError::EmptySpeakerId:
            return "EmptySpeakerId";
        case VoiceprintLearningError::InvalidObservationRange:
            return "InvalidObservationRange";
        case VoiceprintLearningError::InvalidSimilarity:
            return "InvalidSimilarity";
        case VoiceprintLearningError::InvalidRevision:
            return "InvalidRevision";
        case VoiceprintLearningError::SuggestionModelMismatch:
            return "SuggestionModelMismatch";
        case VoiceprintLearningError::InvalidSuggestionEvidence:
            return "InvalidSuggestionEvidence";
        case VoiceprintLearningError::DuplicateSuggestion:
            return "DuplicateSuggestion";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers that warn
    // about unhandled enumerators can point out a newly added one.
    return "InvalidSuggestionEvidence";
}

std::string_view to_string(VoiceprintBlockReason reason) {
    switch (reason) {
        case VoiceprintBlockReason::AutomaticIdentityOnly:
            return "AutomaticIdentityOnly";
        case VoiceprintBlockReason::InsufficientIndependentObservations:
            return "InsufficientIndependentObservations";
        case VoiceprintBlockReason::UnsafeAcousticEvidence:
            return "UnsafeAcousticEvidence";
        case VoiceprintBlockReason::ModelSpaceMismatch:
            return "ModelSpaceMismatch";
        case VoiceprintBlockReason::CannotLinkContradiction:
            return "CannotLinkContradiction";
    }
    return "UnsafeAcousticEvidence";
}

// Reports only the first broken rule, and the range is tested before the model space: an
// observation with a reversed range and a blank model space gives InvalidObservationRange.
Expected<void, VoiceprintLearningError> check_observation(const VoiceprintObservation& observation) {
    if (text::is_blank(observation.observation_id)) {
        return std::unexpected(VoiceprintLearningError::EmptyObservationId);
    }
    if (text::is_blank(observation.speaker_id)) {
        return std::unexpected(VoiceprintLearningError::EmptySpeakerId);
    }
    if (!observation.source_range.valid()) {
        return std::unexpected(VoiceprintLearningError::InvalidObservationRange);
    }
    if (text::is_blank(observation.model_space)) {
        return std::unexpected(VoiceprintLearningError::EmptyModelSpace);
    }
    return {};
}

std::vector<VoiceprintObservation> eligible_observations(const std::vector<VoiceprintObservation>& observations,
                                                         std::string_view speaker_id,
                                                         std::string_view expected_model_space,
                                                         std::uint64_t minimum_clean_ms) {
    std::vector<VoiceprintObservation> eligible;
    for (const VoiceprintObservation& observation : observations) {
        // The minimum is inclusive: at 1200, a range from 1000 to 2200 ms counts and one from 1000
        // to 2199 does not.
        if (observation.evidence == AcousticEvidence::CleanSingle && observation.speaker_id == speaker_id &&
            observation.model_space == expected_model_space &&
            range_length(observation.source_range) >= minimum_clean_ms) {
            eligible.push_back(observation);
        }
    }
    // The order decides which observations survive independent_observations, which favours earlier
    // entries. Sorting by time and then id keeps that choice from depending on the order in which
    // the input listed them.
    std::stable_sort(eligible.begin(), eligible.end(), [](const auto& a, const auto& b) {
        if (a.source_range.start_ms != b.source_range.start_ms) {
            return a.source_range.start_ms < b.source_range.start_ms;
        }
        if (a.source_range.end_ms != b.source_range.end_ms) {
            return a.source_range.end_ms < b.source_range.end_ms;
        }
        return std::string_view(a.observation_id) < std::string_view(b.observation_id);
    });
    return eligible;
}

// A greedy walk, not a search for the largest set, so the order of the list matters. Given 0-5000,
// 1000-2500 and 3000-4500 ms, the first is taken and rules out the other two, leaving one
// observation.
std::vector<VoiceprintObservation> independent_observations(std::vector<VoiceprintObservation> eligible) {
    std::vector<VoiceprintObservation> taken;
    std::set<std::string, std::less<>> met;
    for (VoiceprintObservation& observation : eligible) {
        // An id met before counts once, even when its first occurrence was skipped for overlapping.
        if (!met.insert(observation.observation_id).second) {
            continue;
        }
        const bool overlapping = std::any_of(taken.begin(), taken.end(), [&](const VoiceprintObservation& other) {
            return range_overlaps(other.source_range, observation.source_range);
        });
        if (!overlapping) {
            // Moving is possible because the list was passed by value and the set of met ids holds
            // its own copies of the strings.
            taken.push_back(std::move(observation));
        }
    }
    return taken;
}

// The suggestion must share the model space passed in, and its evidence must share the
// suggestion's speaker and model space. Range overlap is tested last, once each observation is
// known to have a valid range.
Expected<void, VoiceprintLearningError> validate_identity_suggestion(const IdentitySuggestion& suggestion,
                                                                     std::string_view model_space) {
    if (text::is_blank(suggestion.speaker_id)) {
        return std::unexpected(VoiceprintLearningError::EmptySpeakerId);
    }
    // The finite test is needed for NaN, which compares false with everything and would pass the
    // magnitude test. Both -1 and 1 are accepted.
    if (!std::isfinite(suggestion.similarity) || std::fabs(suggestion.similarity) > 1.0f) {
        return std::unexpected(VoiceprintLearningError::InvalidSimilarity);
    }
    if (suggestion.model_space != model_space) {
        return std::unexpected(VoiceprintLearningError::SuggestionModelMismatch);
    }
    if (suggestion.evidence.size() < 2) {
        return std::unexpected(VoiceprintLearningError::InvalidSuggestionEvidence);
    }
    // The views point into the suggestion's own evidence, which outlives this local set.
    std::set<std::string_view> ids;
    for (const VoiceprintObservation& observation : suggestion.evidence) {
        if (auto checked = check_observation(observation); !checked) {
            return checked;
        }
        // A repeated id fails the whole suggestion, since counting one observation twice would let
        // it meet the minimum of two by itself.
        if (observation.speaker_id != suggestion.speaker_id || observation.model_space != suggestion.model_space ||
            observation.evidence != AcousticEvidence::CleanSingle || !ids.insert(observation.observation_id).second) {
            return std::unexpected(VoiceprintLearningError::InvalidSuggestionEvidence);
        }
    }
    std::vector<AudioRange> ranges;
    ranges.reserve(suggestion.evidence.size());
    for (const VoiceprintObservation& observation : suggestion.evidence) {
        ranges.push_back(observation.source_range);
    }
    std::sort(ranges.begin(), ranges.end(), [](const AudioRange& a, const AudioRange& b) {
        return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
    });
    // Neighbours are enough once sorted by start: if a range overlaps any later one, it also
    // overlaps the next, which starts no later. For 0-5000, 1000-2000 and 3000-4000 the first pair
    // already fails.
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (range_overlaps(ranges[i - 1], ranges[i])) {
            return std::unexpected(VoiceprintLearningError::InvalidSuggestionEvidence);
        }
    }
    return {};
}

// Success means only that the text had the right shape. Revision 0, blank ids or too little
// evidence still come through until validate() is called.
Result<IdentitySuggestionRevision> read_revision(std::string_view text) {
    return json::read<IdentitySuggestionRevision>(text);
}

std::string write_revision(const IdentitySuggestionRevision& revision) {
    return json::write_compact(revision);
}

}  // namespace voiceprint_learning

// Revision 0 is also the field's default, so a revision whose number was never set is rejected. An
// empty list of suggestions passes.
Expected<void, VoiceprintLearningError> IdentitySuggestionRevision::validate() const {
    if (revision == 0) {
        return std::unexpected(VoiceprintLearningError::InvalidRevision);
    }
    if (text::is_blank(model_space)) {
        return std::unexpected(VoiceprintLearningError::EmptyModelSpace);
    }
    for (const IdentitySuggestion& suggestion : suggestions) {
        if (auto valid = voiceprint_learning::validate_identity_suggestion(suggestion, model_space); !valid) {
            return valid;
        }
    }
    // Only the pair of speaker and person must be unique: one speaker may be suggested for two
    // persons, and one person for two speakers. This matters after mapping too, when two speaker
    // ids may have become the same.
    std::set<std::pair<std::string_view, std::int64_t>> seen;
    for (const IdentitySuggestion& suggestion : suggestions) {
        if (!seen.emplace(suggestion.speaker_id, suggestion.person_id).second) {
            return std::unexpected(VoiceprintLearningError::DuplicateSuggestion);
        }
    }
    return {};
}

// Calls the map once per suggestion and leaves the original untouched. A suggestion without
// evidence has no observation to check, so a blank mapped id passes here and is caught only by
// validate().
Expected<IdentitySuggestionRevision, VoiceprintLearningError> IdentitySuggestionRevision::map_speaker_ids(
    const std::function<std::string(std::string_view)>& map) const {
    IdentitySuggestionRevision mapped{revision, model_space, {}};
    mapped.suggestions.reserve(suggestions.size());
    for (const IdentitySuggestion& suggestion : suggestions) {
        IdentitySuggestion next{
            suggestion.person_id, map(suggestion.speaker_id), suggestion.model_space, suggestion.similarity, {}};
        next.evidence.reserve(suggestion.evidence.size());
        for (const VoiceprintObservation& observation : suggestion.evidence) {
            // The observation takes the suggestion's mapped id whatever its own speaker id was.
            // Evidence of a different speaker would therefore look consistent afterwards, so
            // validate() has to run before mapping to notice it. The values are matched to fields
            // by position, so the struct's field order matters here.
            VoiceprintObservation rebuilt{observation.observation_id, next.speaker_id, observation.source_range,
                                          observation.evidence, observation.model_space};
            if (auto checked = voiceprint_learning::check_observation(rebuilt); !checked) {
                return std::unexpected(checked.error());
            }
            next.evidence.push_back(std::move(rebuilt));
        }
        mapped.suggestions.push_back(std::move(next));
    }
    return mapped;
}

// Takes the input by value so an allowed update can move its strings out. The set yields the
// reasons in the order the enumerators are declared, so reordering VoiceprintBlockReason changes
// the result.
VoiceprintLearningDecision VoiceprintLearningPolicy::assess(VoiceprintLearningInput input,
                                                            const CannotLinkGraph& graph) const {
    std::set<VoiceprintBlockReason> reasons;
    if (!input.identity_confirmed) {
        reasons.insert(VoiceprintBlockReason::AutomaticIdentityOnly);
    }
    // One observation from another model space blocks the update, even if enough matching ones
    // remain.
    const bool model_mismatch =
        input.candidate_model_space != input.expected_model_space ||
        std::any_of(input.observations.begin(), input.observations.end(),
                    [&](const VoiceprintObservation& o) { return o.model_space != input.expected_model_space; });
    if (model_mismatch) {
        reasons.insert(VoiceprintBlockReason::ModelSpaceMismatch);
    }
    // Mixed evidence or another speaker's observation also blocks outright, while a clean one that
    // is merely too short is just not counted.
    const bool unsafe = std::any_of(input.observations.begin(), input.observations.end(), [&](const auto& o) {
        return o.evidence != AcousticEvidence::CleanSingle || o.speaker_id != input.speaker_id;
    });
    if (unsafe) {
        reasons.insert(VoiceprintBlockReason::UnsafeAcousticEvidence);
    }
    // With the default limits, 0-1500, 1600-2000 and 3000-4200 ms leave two observations, enough
    // for an update. 0-1500 and 1400-2700 overlap, leave one and are blocked.
    std::vector<VoiceprintObservation> taken =
        voiceprint_learning::independent_observations(voiceprint_learning::eligible_observations(
            input.observations, input.speaker_id, input.expected_model_space, minimum_clean_ms));
    if (taken.size() < minimum_independent_observations) {
        reasons.insert(VoiceprintBlockReason::InsufficientIndependentObservations);
    }
    // The speaker's own id may appear in the list and is passed over. One contradiction is enough,
    // as a reason is reported once.
    for (const std::string& other : input.same_person_speaker_ids) {
        if (other != input.speaker_id && graph.blocks(input.speaker_id, other)) {
            reasons.insert(VoiceprintBlockReason::CannotLinkContradiction);
            break;
        }
    }
    if (!reasons.empty()) {
        return VoiceprintLearningDecision{std::nullopt, {reasons.begin(), reasons.end()}};
    }
    // The moves come last because the checks above still read these strings. Without a mismatch
    // reason, the expected model space equals the candidate's.
    return VoiceprintLearningDecision{
        VoiceprintUpdate{std::move(input.speaker_id), std::move(input.expected_model_space), std::move(taken),
                         input.person_id},
        {}};
}

}  // namespace halvet
