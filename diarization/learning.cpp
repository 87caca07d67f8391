#include "diarization/learning.h"

#include "base/result.h"
#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>

namespace halvet {

namespace learning::detail {
namespace {

// The reading side of a decision: every key described once, on a view of the decision itself; the two flags may
// be missing.
struct Fields : LearningDecision {};

// The member pointer belongs to the base type but the result describes Fields; the language
// converts a base member pointer to a derived one implicitly.
template <typename M>
constexpr json::Field<Fields, M> field(std::string_view name, M LearningDecision::*member,
                                       json::FieldFlags flags = json::required) {
    return {name, member, flags};
}

// Describes Fields rather than LearningDecision because the latter's description calls
// read_decision below; decoding it there directly would recurse without end. speaker_ids may be
// missing too, although write_decision always writes it.
constexpr auto json_description(json::For<Fields>) {
    using D = LearningDecision;
    return json::record<Fields>(
        "LearningDecision", field("range", &D::range), field("evidence", &D::evidence),
        field("speaker_ids", &D::speaker_ids, json::optional), field("action", &D::action),
        field("learning_weight", &D::learning_weight), field("targets", &D::targets), field("reason", &D::reason),
        field("ephemeral_embedding_extracted", &D::ephemeral_embedding_extracted, json::optional),
        field("committed_embedding_extracted", &D::committed_embedding_extracted, json::optional));
}

}  // namespace

bool read_decision(json::ValueRef value, LearningDecision& out) {
    Fields fields;
    if (!json::Codec<Fields>::read(value, fields)) {
        return false;
    }
    // Reached only after a successful read, so a failed decode leaves the caller's object
    // untouched. The cast picks the base part, which holds all the data.
    out = std::move(static_cast<LearningDecision&>(fields));
    return true;
}

void write_decision(json::Writer& w, const LearningDecision& decision) {
    w.begin_object();
    w.key("range");
    w.value(decision.range);
    w.key("evidence");
    w.value(decision.evidence);
    w.key("speaker_ids");
    w.value(decision.speaker_ids);
    w.key("action");
    w.value(decision.action);
    w.key("learning_weight");
    w.f32(decision.learning_weight);
    w.key("targets");
    w.value(decision.targets);
    w.key("reason");
    w.value(decision.reason);
    // Left out when false: the reader treats the key as optional and the member starts as false,
    // so the value survives a round trip.
    if (decision.ephemeral_embedding_extracted) {
        w.key("ephemeral_embedding_extracted");
        w.boolean(true);
    }
    if (decision.committed_embedding_extracted) {
        w.key("committed_embedding_extracted");
        w.boolean(true);
    }
    w.end_object();
}

}  // namespace learning::detail

namespace {

template <typename T>
bool contains(const std::vector<T>& values, const T& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

template <typename T>
bool has_repeat(const std::vector<T>& values) {
    std::set<T> seen;
    for (const T& value : values) {
        // insert reports false in second when an equal value is already present, so {a, b, a}
        // stops at the third element.
        if (!seen.insert(value).second) {
            return true;
        }
    }
    return false;
}

// The inference audit: whether the two extraction flags agree with what the decision says was done.
bool audit_consistent(const LearningDecision& d) {
    const bool clean = d.evidence == AcousticEvidence::CleanSingle;
    const bool extracts = contains(d.targets, LearningTarget::EmbeddingExtraction);
    // A provisional extraction excludes a committed one, so both flags set together fails here and
    // the else branch need only look at the committed flag alone.
    if (d.ephemeral_embedding_extracted) {
        if (d.action != LearningAction::Deferred || d.committed_embedding_extracted || !clean ||
            d.reason != LearningReason::ProvisionalWindow || extracts) {
            return false;
        }
    } else if (d.committed_embedding_extracted) {
        if (d.action != LearningAction::Learned || !clean || !extracts) {
            return false;
        }
    }
    // Applies with or without flags: ProvisionalWindow with Blocked fails, while ProvisionalWindow
    // with Deferred and no flag passes.
    return d.reason != LearningReason::ProvisionalWindow || d.action == LearningAction::Deferred;
}

}  // namespace

Expected<void, LearningDecisionError> LearningDecision::validate() const {
    // NaN compares false against both bounds, so only the isfinite test catches it.
    if (!std::isfinite(learning_weight) || learning_weight < 0.0f || learning_weight > 1.0f) {
        return std::unexpected(LearningDecisionError::InvalidWeight);
    }
    if (targets.empty()) {
        return std::unexpected(LearningDecisionError::MissingTarget);
    }
    if (has_repeat(targets)) {
        return std::unexpected(LearningDecisionError::DuplicateTarget);
    }
    // Runs before the repeat check, so a list holding the same blank id twice is reported as
    // EmptySpeakerId, not DuplicateSpeaker.
    if (std::any_of(speaker_ids.begin(), speaker_ids.end(), [](const std::string& id) { return text::is_blank(id); })) {
        return std::unexpected(LearningDecisionError::EmptySpeakerId);
    }
    if (has_repeat(speaker_ids)) {
        return std::unexpected(LearningDecisionError::DuplicateSpeaker);
    }
    // Learned needs a weight above 0, clean single-speaker evidence and at most one id; an empty
    // id list passes. The other actions need a weight of exactly 0, so Blocked with 0.5 fails.
    const bool safe = action == LearningAction::Learned ? learning_weight > 0.0f && speaker_ids.size() <= 1 &&
                                                              evidence == AcousticEvidence::CleanSingle
                                                        : learning_weight == 0.0f;
    if (!safe) {
        return std::unexpected(LearningDecisionError::UnsafeLearning);
    }
    if (!audit_consistent(*this)) {
        return std::unexpected(LearningDecisionError::ContradictoryInferenceAudit);
    }
    return {};
}

namespace learning {

std::string_view to_string(LearningDecisionError error) {
    // There is no default case, which lets a compiler warn when a new enumerator lacks one. The
    // return after the switch serves values outside the enumeration.
    switch (error) {
        case LearningDecisionError::InvalidWeight:
            return "InvalidWeight";
        case LearningDecisionError::MissingTarget:
            return "MissingTarget";
        case LearningDecisionError::DuplicateTarget:
            return "DuplicateTarget";
        case LearningDecisionError::EmptySpeakerId:
            return "EmptySpeakerId";
        case LearningDecisionError::DuplicateSpeaker:
            return "DuplicateSpeaker";
        case LearningDecisionError::UnsafeLearning:
            return "UnsafeLearning";
        case LearningDecisionError::ContradictoryInferenceAudit:
            return "ContradictoryInferenceAudit";
    }
    return "UnsafeLearning";
}

Result<LearningDecision> read_decision(std::string_view text) {
    return json::read<LearningDecision>(text);
}

std::string write_decision(const LearningDecision& decision) {
    return json::write_compact(decision);
}

}  // namespace learning

}  // namespace halvet
