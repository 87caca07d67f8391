// Final-session reconciliation: whether the diarizer's final pass may replace a saved meeting's live speaker
// timeline, the identities that make each run apply at most once on the timeline it was computed from, and the
// records the session store keeps of it.
//
//   auto key = ReconciliationRunKey::make(audio_fp, engine, config_fp, source);   // EmptyRunKeyField when blank
//   ReconciliationInput input{*key, live, candidate, decisions, cannot_links};
//   auto host = FinalSessionReconciliationHost::finish(current, std::move(input));
//   if (!host) ...current cannot be fingerprinted...
//   else if (host->failure) ...keep host->timeline (the current one), record host->failure...
//   else ...save host->timeline, store reconciliation::write_result(*host->result)...
//
// Thread rule: plain values and pure functions; no shared state.
#pragma once

#include "base/json/json.h"
#include "base/result.h"
#include "diarization/cannot_link.h"
#include "diarization/learning.h"
#include "diarization/reconciliation_source.h"
#include "diarization/speaker_outputs_codec.h"
#include "diarization/timeline.h"
#include "diarization/timeline_codec.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvet {

enum class ReconciliationErrorKind {
    EmptyRunKeyField,
    LiveHistoryChanged,
    TranscriptAssociationsChanged,
    MissingCleanEvidence,
    UnqualifiedAcousticChange,
    CannotLinkCollapsed,
    NoAcousticFacts,
    InvalidCandidateSpan,
    RevisionOverflow,
    Timeline,
    CannotLink,
    Learning,
    Encode,
};

// Why a run key or a candidate is refused. The detail matches the kind: a range for MissingCleanEvidence and
// UnqualifiedAcousticChange, the two ids for CannotLinkCollapsed, the nested error for Timeline, CannotLink and
// Learning, the writer's text for Encode, nothing otherwise.
struct ReconciliationError {
    using Detail = std::variant<std::monostate, AudioRange, SpeakerPair, TimelineError, CannotLinkError,
                                LearningDecisionError, std::string>;

    ReconciliationErrorKind kind = ReconciliationErrorKind::LiveHistoryChanged;
    Detail detail;

    static ReconciliationError of(ReconciliationErrorKind kind) { return {kind, std::monostate{}}; }
    static ReconciliationError missing_clean_evidence(AudioRange range) {
        return {ReconciliationErrorKind::MissingCleanEvidence, range};
    }
    static ReconciliationError unqualified_acoustic_change(AudioRange range) {
        return {ReconciliationErrorKind::UnqualifiedAcousticChange, range};
    }
    // Not a checked pair: the ids are copied as the graph holds them.
    static ReconciliationError cannot_link_collapsed(std::string first, std::string second) {
        return {ReconciliationErrorKind::CannotLinkCollapsed, SpeakerPair{std::move(first), std::move(second)}};
    }
    static ReconciliationError timeline(TimelineError error) { return {ReconciliationErrorKind::Timeline, error}; }
    static ReconciliationError cannot_link(CannotLinkError error) {
        return {ReconciliationErrorKind::CannotLink, error};
    }
    static ReconciliationError learning(LearningDecisionError error) {
        return {ReconciliationErrorKind::Learning, error};
    }
    static ReconciliationError encode(std::string text) { return {ReconciliationErrorKind::Encode, std::move(text)}; }

    // The stored and shown text: "LiveHistoryChanged", "MissingCleanEvidence(AudioRange { start_ms: 1000,
    // end_ms: 2000 })", "CannotLinkCollapsed { first: \"A\", second: \"B\" }", "Timeline(InvalidRange { ... })".
    std::string to_string() const;

    friend bool operator==(const ReconciliationError&, const ReconciliationError&) = default;
};

// What distinguishes one reconciliation run from another. The three texts are opaque: only checked for being
// non-blank (by make, not by the reader) and hashed into the run id.
struct ReconciliationRunKey {
    std::string audio_fingerprint;
    std::string engine_version;
    std::string configuration_fingerprint;
    ReconciliationSource source;

    // EmptyRunKeyField when a text is empty or White_Space only; the texts are kept exactly, padding included.
    static Expected<ReconciliationRunKey, ReconciliationError> make(std::string audio_fingerprint,
                                                                    std::string engine_version,
                                                                    std::string configuration_fingerprint,
                                                                    ReconciliationSource source);

    // SHA-256 over the framed texts, the track ("mic"/"system") and "source_audio"; 64 lower-case hex digits.
    std::string run_id() const;

    friend bool operator==(const ReconciliationRunKey&, const ReconciliationRunKey&) = default;
};

struct ReconciliationInput {
    ReconciliationRunKey run_key;
    SpeakerTimelineSnapshot live_timeline;       // stored at the end of the meeting
    SpeakerTimelineSnapshot candidate_timeline;  // the diarizer's final pass
    std::vector<LearningDecision> learning_decisions;
    CannotLinkSnapshot cannot_links;

    friend bool operator==(const ReconciliationInput&, const ReconciliationInput&) = default;
};

enum class ReconciliationDisposition { Applied, AlreadyApplied };

struct ReconciledTurnAttribution {
    TranscriptTurnRef turn;
    std::optional<std::string> speaker_id;

    friend bool operator==(const ReconciledTurnAttribution&, const ReconciledTurnAttribution&) = default;
};

struct ReconciliationAudit {
    std::string run_id;
    ReconciliationSource source;
    std::string final_revision_source;
    uint64_t retained_live_revisions = 0;
    uint64_t candidate_revisions = 0;
    std::vector<AudioRange> changed_acoustic_ranges;
    std::vector<AudioRange> changed_clean_ranges;
    std::vector<TranscriptTurnRef> changed_associations;
    uint64_t qualified_clean_observations = 0;

    friend bool operator==(const ReconciliationAudit&, const ReconciliationAudit&) = default;
};

struct ReconciliationResult {
    ReconciliationDisposition disposition = ReconciliationDisposition::Applied;
    SpeakerTimelineSnapshot timeline;
    std::vector<ReconciledTurnAttribution> turn_attributions;  // ordered by turn
    ReconciliationAudit audit;

    friend bool operator==(const ReconciliationResult&, const ReconciliationResult&) = default;
};

enum class CandidateFailureStage { Initialization, Runtime, InvalidOutput };

// Why a final candidate was not used.
struct CandidateFailure {
    CandidateFailureStage stage = CandidateFailureStage::InvalidOutput;
    std::string reason;

    // A blank reason becomes "candidate failure without diagnostic"; any other is kept exactly.
    static CandidateFailure make(CandidateFailureStage stage, std::string_view reason);
    static CandidateFailure invalid_output(std::string reason);

    friend bool operator==(const CandidateFailure&, const CandidateFailure&) = default;
};

// What the diarizer's final pass gave: an input to reconcile, or the reason it gave none.
using ReconciliationCandidate = std::variant<ReconciliationInput, CandidateFailure>;

struct ReconciliationHostResult {
    SpeakerTimelineSnapshot timeline;  // to hold afterwards: current when refused, reconciled when accepted
    std::string pre_timeline_fingerprint;
    std::optional<ReconciliationResult> result;  // exactly when accepted
    std::optional<CandidateFailure> failure;     // exactly when refused
    bool current_preserved = true;

    friend bool operator==(const ReconciliationHostResult&, const ReconciliationHostResult&) = default;
};

// Pure: the same input always gives the same result.
struct FinalSessionReconciler {
    static Expected<ReconciliationResult, ReconciliationError> reconcile(ReconciliationInput input);
    // The same for a caller that has built the input's live timeline (SpeakerTimeline::from_snapshot of
    // `input.live_timeline`, which is then not read): it is not checked a second time.
    static Expected<ReconciliationResult, ReconciliationError> reconcile(ReconciliationInput input,
                                                                         SpeakerTimeline built_live);
};

// The store's entry point, called inside its transaction. Fails only when a fingerprint fails; every refusal of
// the candidate is a value carrying a CandidateFailure, with the current timeline kept.
struct FinalSessionReconciliationHost {
    static Expected<ReconciliationHostResult, ReconciliationError> finish(SpeakerTimelineSnapshot current,
                                                                          ReconciliationCandidate candidate);
    // The same for a caller that already holds reconciliation::timeline_fingerprint of `current` and of the
    // input's live timeline, and may have built that timeline too: each timeline is then validated, written and
    // hashed once per commit.
    static Expected<ReconciliationHostResult, ReconciliationError> finish(
        SpeakerTimelineSnapshot current, std::string current_fingerprint, ReconciliationInput input,
        std::string_view live_fingerprint, std::optional<SpeakerTimeline> built_live = std::nullopt);
};

namespace reconciliation {

// SHA-256 of the snapshot's compact JSON as given (no framing); Timeline when it does not form a valid timeline.
// The compare-and-swap token of stored timelines, so the timeline writer's bytes are part of it.
Expected<std::string, ReconciliationError> timeline_fingerprint(const SpeakerTimelineSnapshot& snapshot);
// The same digest from timeline_codec::serialize of a snapshot the caller has already validated.
std::string timeline_text_fingerprint(std::string_view compact_json);

// A fingerprinted timeline with the compact JSON that was hashed, for a caller that stores that text too.
struct TimelineText {
    std::string json;
    std::string fingerprint;
};
Expected<TimelineText, ReconciliationError> fingerprinted_timeline_text(const SpeakerTimelineSnapshot& snapshot);

// "initialization", "runtime", "invalid_output".
std::string_view to_string(CandidateFailureStage stage);
// "Initialization", "Runtime", "InvalidOutput".
std::string_view debug_name(CandidateFailureStage stage);
std::string_view to_string(ReconciliationDisposition disposition);

// Compact JSON; keys in declared order.
std::string write_input(const ReconciliationInput& input);
std::string write_result(const ReconciliationResult& result);
std::string write_failure(const CandidateFailure& failure);
// The same bytes as write_input and write_result, splicing in timeline_codec::serialize of the input's live
// timeline or of the result's timeline, already written by the caller.
std::string write_input(const ReconciliationInput& input, std::string_view live_timeline_json);
std::string write_result(const ReconciliationResult& result, std::string_view timeline_json);
// The result without its "timeline", for a store that already keeps that timeline as text beside it: the same
// bytes as write_result less that member. Reading it back takes the timeline from the caller.
std::string write_result_without_timeline(const ReconciliationResult& result);
Result<ReconciliationResult> read_result_without_timeline(std::string_view text, SpeakerTimelineSnapshot timeline);

// Every key required but a turn's "speaker_id"; unknown keys skipped; checks shape only (reconcile validates).
Result<ReconciliationInput> read_input(std::string_view text);
Result<ReconciliationResult> read_result(std::string_view text);

}  // namespace reconciliation

// ---- JSON descriptions (nested source, timeline, learning and cannot-link forms are their own modules')

constexpr auto json_description(json::For<ReconciliationRunKey>) {
    return json::record<ReconciliationRunKey>(
        "ReconciliationRunKey", json::field("audio_fingerprint", &ReconciliationRunKey::audio_fingerprint),
        json::field("engine_version", &ReconciliationRunKey::engine_version),
        json::field("configuration_fingerprint", &ReconciliationRunKey::configuration_fingerprint),
        json::field("source", &ReconciliationRunKey::source));
}

constexpr auto json_description(json::For<ReconciliationInput>) {
    return json::record<ReconciliationInput>(
        "ReconciliationInput", json::field("run_key", &ReconciliationInput::run_key),
        json::field("live_timeline", &ReconciliationInput::live_timeline),
        json::field("candidate_timeline", &ReconciliationInput::candidate_timeline),
        json::field("learning_decisions", &ReconciliationInput::learning_decisions),
        json::field("cannot_links", &ReconciliationInput::cannot_links));
}

constexpr auto json_description(json::For<ReconciliationDisposition>) {
    return json::enumeration<ReconciliationDisposition>(
        "ReconciliationDisposition", {{ReconciliationDisposition::Applied, "applied"},
                                      {ReconciliationDisposition::AlreadyApplied, "already_applied"}});
}

constexpr auto json_description(json::For<ReconciledTurnAttribution>) {
    return json::record<ReconciledTurnAttribution>(
        "ReconciledTurnAttribution", json::field("turn", &ReconciledTurnAttribution::turn),
        json::field("speaker_id", &ReconciledTurnAttribution::speaker_id, json::optional));
}

constexpr auto json_description(json::For<ReconciliationAudit>) {
    using A = ReconciliationAudit;
    return json::record<A>("ReconciliationAudit", json::field("run_id", &A::run_id), json::field("source", &A::source),
                           json::field("final_revision_source", &A::final_revision_source),
                           json::field("retained_live_revisions", &A::retained_live_revisions),
                           json::field("candidate_revisions", &A::candidate_revisions),
                           json::field("changed_acoustic_ranges", &A::changed_acoustic_ranges),
                           json::field("changed_clean_ranges", &A::changed_clean_ranges),
                           json::field("changed_associations", &A::changed_associations),
                           json::field("qualified_clean_observations", &A::qualified_clean_observations));
}

constexpr auto json_description(json::For<ReconciliationResult>) {
    return json::record<ReconciliationResult>(
        "ReconciliationResult", json::field("disposition", &ReconciliationResult::disposition),
        json::field("timeline", &ReconciliationResult::timeline),
        json::field("turn_attributions", &ReconciliationResult::turn_attributions),
        json::field("audit", &ReconciliationResult::audit));
}

constexpr auto json_description(json::For<CandidateFailureStage>) {
    return json::enumeration<CandidateFailureStage>("CandidateFailureStage",
                                                    {{CandidateFailureStage::Initialization, "initialization"},
                                                     {CandidateFailureStage::Runtime, "runtime"},
                                                     {CandidateFailureStage::InvalidOutput, "invalid_output"}});
}

constexpr auto json_description(json::For<CandidateFailure>) {
    return json::record<CandidateFailure>("CandidateFailure", json::field("stage", &CandidateFailure::stage),
                                          json::field("reason", &CandidateFailure::reason));
}

}  // namespace halvet
