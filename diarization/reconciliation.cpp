/*
 * Turns a candidate speaker timeline into a session's final one, provided its changes of speaker
 * or evidence quality against the live timeline are backed by evidence. The candidate must first
 * repeat the live history; then both current span lists are compared interval by interval, and
 * speakers known to be distinct must stay so. Only after these checks does one more revision go
 * in, whose source text carries the run id, so that a repeated run on its own output is
 * recognised. The host layer on top compares fingerprints and keeps the current timeline when the
 * candidate is refused.
 */
#include "diarization/reconciliation.h"

#include "base/result.h"
#include "base/sha256.h"
#include "base/text.h"
#include "diarization/debug_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <utility>

namespace halvet {

namespace {

// This text starts the final revision's source, by which an earlier run is recognised; with a
// different prefix a timeline that is already final would look unreconciled.
constexpr std::string_view kFinalRevisionSourcePrefix = "final-session-reconciliation/v1/";
constexpr std::string_view kMissingDiagnostic = "candidate failure without diagnostic";
constexpr std::string_view kDifferentCurrentTimeline = "candidate was produced from a different current timeline";

std::string_view kind_name(ReconciliationErrorKind kind) {
    using K = ReconciliationErrorKind;
    switch (kind) {
        case K::EmptyRunKeyField:
            return "EmptyRunKeyField";
        case K::LiveHistoryChanged:
            return "LiveHistoryChanged";
        case K::TranscriptAssociationsChanged:
            return "TranscriptAssociationsChanged";
        case K::MissingCleanEvidence:
            return "MissingCleanEvidence";
        case K::UnqualifiedAcousticChange:
            return "UnqualifiedAcousticChange";
        case K::CannotLinkCollapsed:
            return "CannotLinkCollapsed";
        case K::NoAcousticFacts:
            return "NoAcousticFacts";
        case K::InvalidCandidateSpan:
            return "InvalidCandidateSpan";
        case K::RevisionOverflow:
            return "RevisionOverflow";
        case K::Timeline:
            return "Timeline";
        case K::CannotLink:
            return "CannotLink";
        case K::Learning:
            return "Learning";
        case K::Encode:
            return "Encode";
    }
    return "Encode";
}

// A speaker pair and an absent detail have no branch here because to_string deals with both before
// it calls this.
std::string payload_text(const ReconciliationError::Detail& detail) {
    if (const auto* range = std::get_if<AudioRange>(&detail)) {
        return fmt::format("AudioRange {{ start_ms: {}, end_ms: {} }}", range->start_ms, range->end_ms);
    }
    if (const auto* error = std::get_if<TimelineError>(&detail)) {
        return error->to_string();
    }
    if (const auto* error = std::get_if<CannotLinkError>(&detail)) {
        return error->to_string();
    }
    if (const auto* error = std::get_if<LearningDecisionError>(&detail)) {
        return std::string(learning::to_string(*error));
    }
    if (const auto* text = std::get_if<std::string>(&detail)) {
        return *text;
    }
    return {};
}

}  // namespace

// Gives a bare name, a name with a braced pair, or a name with its detail in parentheses, such as
// MissingCleanEvidence(AudioRange { start_ms: 0, end_ms: 400 }). The host stores this text as the
// reason of a failure.
std::string ReconciliationError::to_string() const {
    const std::string_view name = kind_name(kind);
    if (const auto* pair = std::get_if<SpeakerPair>(&detail)) {
        return fmt::format("{} {{ first: {}, second: {} }}", name, debug_quoted(pair->first),
                           debug_quoted(pair->second));
    }
    if (std::holds_alternative<std::monostate>(detail)) {
        return std::string(name);
    }
    return fmt::format("{}({})", name, payload_text(detail));
}

// ---- Run identity, failures and fingerprints

Expected<ReconciliationRunKey, ReconciliationError> ReconciliationRunKey::make(std::string audio_fingerprint,
                                                                               std::string engine_version,
                                                                               std::string configuration_fingerprint,
                                                                               ReconciliationSource source) {
    // One blank field is enough to refuse, since runs that differ only in the unknown part would
    // otherwise share a run id.
    if (text::is_blank(audio_fingerprint) || text::is_blank(engine_version) ||
        text::is_blank(configuration_fingerprint)) {
        return std::unexpected(ReconciliationError::of(ReconciliationErrorKind::EmptyRunKeyField));
    }
    return ReconciliationRunKey{std::move(audio_fingerprint), std::move(engine_version),
                                std::move(configuration_fingerprint), source};
}

// The order of the fields and the text of track and clock basis are part of the id. Changing
// either gives old runs new ids, and reconcile then no longer finds its earlier final revision in
// a candidate. The hex digest holds no slash, which build_result relies on when it cuts the id out
// of the source text.
std::string ReconciliationRunKey::run_id() const {
    Sha256 hasher;
    hasher.update_framed(audio_fingerprint);
    hasher.update_framed(engine_version);
    hasher.update_framed(configuration_fingerprint);
    hasher.update_framed(to_string(source.track));
    hasher.update_framed(to_string(source.clock_basis));
    return hasher.hex_digest();
}

CandidateFailure CandidateFailure::make(CandidateFailureStage stage, std::string_view reason) {
    return CandidateFailure{stage, text::is_blank(reason) ? std::string(kMissingDiagnostic) : std::string(reason)};
}

CandidateFailure CandidateFailure::invalid_output(std::string reason) {
    if (text::is_blank(reason)) {
        reason = kMissingDiagnostic;
    }
    return CandidateFailure{CandidateFailureStage::InvalidOutput, std::move(reason)};
}

namespace reconciliation {

Expected<std::string, ReconciliationError> timeline_fingerprint(const SpeakerTimelineSnapshot& snapshot) {
    auto fingerprinted = fingerprinted_timeline_text(snapshot);
    if (!fingerprinted) {
        return std::unexpected(std::move(fingerprinted.error()));
    }
    return std::move(fingerprinted->fingerprint);
}

Expected<TimelineText, ReconciliationError> fingerprinted_timeline_text(const SpeakerTimelineSnapshot& snapshot) {
    // The timeline is built only to prove the snapshot valid and is then thrown away; text and
    // fingerprint come from the snapshot as given.
    if (auto built = SpeakerTimeline::from_snapshot(snapshot); !built) {
        return std::unexpected(ReconciliationError::timeline(built.error()));
    }
    std::string json = timeline_codec::serialize(snapshot);
    // Hashed before the text is moved into the result; in the other order the fingerprint would
    // cover a moved-from string.
    std::string fingerprint = timeline_text_fingerprint(json);
    return TimelineText{std::move(json), std::move(fingerprint)};
}

// Covers the exact bytes, so the same timeline written with other spacing or key order gets
// another fingerprint. Compare only fingerprints of text in the form timeline_codec::serialize
// gives.
std::string timeline_text_fingerprint(std::string_view compact_json) {
    return sha256_hex(compact_json);
}

std::string_view to_string(CandidateFailureStage stage) {
    switch (stage) {
        case CandidateFailureStage::Initialization:
            return "initialization";
        case CandidateFailureStage::Runtime:
            return "runtime";
        case CandidateFailureStage::InvalidOutput:
            return "invalid_output";
    }
    return "invalid_output";
}

std::string_view debug_name(CandidateFailureStage stage) {
    switch (stage) {
        case CandidateFailureStage::Initialization:
            return "Initialization";
        case CandidateFailureStage::Runtime:
            return "Runtime";
        case CandidateFailureStage::InvalidOutput:
            return "InvalidOutput";
    }
    return "InvalidOutput";
}

std::string_view to_string(ReconciliationDisposition disposition) {
    return disposition == ReconciliationDisposition::Applied ? "applied" : "already_applied";
}

std::string write_input(const ReconciliationInput& input) {
    return json::write_compact(input);
}

std::string write_result(const ReconciliationResult& result) {
    return json::write_compact(result);
}

std::string write_failure(const CandidateFailure& failure) {
    return json::write_compact(failure);
}

namespace {

// Appends the members of a compact object in order; a member's value is compact JSON, given or written here.
class CompactObject {
public:
    explicit CompactObject(std::size_t reserve) { m_out.reserve(reserve); }
    void raw(std::string_view key, std::string_view json) {
        // An empty buffer marks the first member, which opens the object; each later one starts
        // with a comma. At least one member must therefore be added before take, or the result is
        // a lone closing brace.
        m_out += m_out.empty() ? '{' : ',';
        json::append_string(m_out, key);
        m_out += ':';
        m_out += json;
    }
    template <typename T>
    void value(std::string_view key, const T& value) {
        raw(key, json::write_compact(value));
    }
    std::string take() {
        m_out += '}';
        return std::move(m_out);
    }

private:
    std::string m_out;
};

}  // namespace

// The live timeline's text goes in unparsed and unescaped, so it must be one complete compact JSON
// value for input.live_timeline, which is itself not read here. This spares writing a long
// timeline again when its text is already at hand.
std::string write_input(const ReconciliationInput& input, std::string_view live_timeline_json) {
    // The candidate is about as long as the live timeline.
    CompactObject out(2 * live_timeline_json.size() + 4096);
    out.value("run_key", input.run_key);
    out.raw("live_timeline", live_timeline_json);
    out.value("candidate_timeline", input.candidate_timeline);
    out.value("learning_decisions", input.learning_decisions);
    out.value("cannot_links", input.cannot_links);
    return out.take();
}

std::string write_result(const ReconciliationResult& result, std::string_view timeline_json) {
    CompactObject out(timeline_json.size() + 4096);
    out.value("disposition", result.disposition);
    out.raw("timeline", timeline_json);
    out.value("turn_attributions", result.turn_attributions);
    out.value("audit", result.audit);
    return out.take();
}

// Counterpart of read_result_without_timeline: the keys written here and those of
// ResultBesideTimeline must stay the same.
std::string write_result_without_timeline(const ReconciliationResult& result) {
    CompactObject out(4096);
    out.value("disposition", result.disposition);
    out.value("turn_attributions", result.turn_attributions);
    out.value("audit", result.audit);
    return out.take();
}

namespace {

// The members of a result that write_result_without_timeline keeps.
struct ResultBesideTimeline {
    ReconciliationDisposition disposition = ReconciliationDisposition::Applied;
    std::vector<ReconciledTurnAttribution> turn_attributions;
    ReconciliationAudit audit;
};

constexpr auto json_description(json::For<ResultBesideTimeline>) {
    using R = ResultBesideTimeline;
    return json::record<R>("ReconciliationResult", json::field("disposition", &R::disposition),
                           json::field("turn_attributions", &R::turn_attributions), json::field("audit", &R::audit));
}

}  // namespace

// The caller must pass the timeline that belongs to this text, since the two are joined without a
// comparison.
Result<ReconciliationResult> read_result_without_timeline(std::string_view text, SpeakerTimelineSnapshot timeline) {
    auto read = json::read<ResultBesideTimeline>(text);
    if (!read) {
        return err(std::move(read.error()));
    }
    return ReconciliationResult{read->disposition, std::move(timeline), std::move(read->turn_attributions),
                                std::move(read->audit)};
}

Result<ReconciliationInput> read_input(std::string_view text) {
    return json::read<ReconciliationInput>(text);
}

Result<ReconciliationResult> read_result(std::string_view text) {
    return json::read<ReconciliationResult>(text);
}

// ---- The reconciler's steps

namespace {

using Error = ReconciliationError;
using ErrorKind = ReconciliationErrorKind;

template <typename T>
using Step = Expected<T, Error>;

// What one current span says about an interval.
struct AcousticState {
    std::vector<std::string> speaker_ids;  // sorted by byte order
    std::optional<std::string> dominant_speaker_id;
    EvidenceQuality evidence_quality = EvidenceQuality::Clean;

    // Confidence is not part of the state, so a candidate that differs from the live span in
    // confidence alone counts as unchanged.
    friend bool operator==(const AcousticState&, const AcousticState&) = default;
};

// One clean, learned, single-speaker stretch from a learning decision.
struct QualifiedCleanObservation {
    std::string speaker_id;
    AudioRange range;

    friend bool operator==(const QualifiedCleanObservation&, const QualifiedCleanObservation&) = default;
};

// Start comes first because ObservationIndex needs ascending starts; with all three fields
// compared, equal observations end up side by side for the removal of duplicates.
bool observation_less(const QualifiedCleanObservation& a, const QualifiedCleanObservation& b) {
    return std::tie(a.range.start_ms, a.range.end_ms, a.speaker_id) <
           std::tie(b.range.start_ms, b.range.end_ms, b.speaker_id);
}

// Live clean speaker -> the candidate clean speakers of the same audio.
using CleanCorrespondence = std::map<std::string, std::set<std::string>, std::less<>>;

// The sweep's findings in time order. Each clean range is also an acoustic one, as a different
// clean speaker is a different state.
struct ValidatedAcousticChanges {
    std::vector<AudioRange> acoustic;
    std::vector<AudioRange> clean;
    CleanCorrespondence correspondence;
};

// Filled step by step in reconcile. On the already-applied path the two range lists stay empty
// because the comparison has not run.
struct AuditParts {
    ReconciliationDisposition disposition = ReconciliationDisposition::Applied;
    ReconciliationSource source;
    std::string final_revision_source;
    std::vector<AudioRange> changed_acoustic_ranges;
    std::vector<AudioRange> changed_clean_ranges;
    std::vector<TranscriptTurnRef> changed_associations;
    uint64_t qualified_clean_observations = 0;
};

std::vector<const TranscriptAssociation*> by_turn(const std::vector<TranscriptAssociation>& associations) {
    std::vector<const TranscriptAssociation*> out;
    out.reserve(associations.size());
    for (const auto& association : associations) {
        out.push_back(&association);
    }
    // A timeline holds each turn once, so no order between equal turns is needed.
    std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->turn < b->turn; });
    return out;
}

// The candidate must repeat the live history revision for revision and keep the same turns; yields the turns
// whose audio range moved, in turn order.
Step<std::vector<TranscriptTurnRef>> validate_candidate_extends_live(const SpeakerTimeline& live,
                                                                     const SpeakerTimeline& candidate) {
    const auto& live_revisions = live.revisions();
    const auto& candidate_revisions = candidate.revisions();
    // This length check must come first: the std::equal call below reads as many candidate
    // revisions as there are live ones.
    if (candidate_revisions.size() < live_revisions.size()) {
        return std::unexpected(Error::of(ErrorKind::LiveHistoryChanged));
    }
    // Revision equality compares confidences exactly, as stored.
    if (!std::equal(live_revisions.begin(), live_revisions.end(), candidate_revisions.begin())) {
        return std::unexpected(Error::of(ErrorKind::LiveHistoryChanged));
    }
    const auto live_turns = by_turn(live.transcript_associations());
    const auto candidate_turns = by_turn(candidate.transcript_associations());
    if (live_turns.size() != candidate_turns.size()) {
        return std::unexpected(Error::of(ErrorKind::TranscriptAssociationsChanged));
    }
    std::vector<TranscriptTurnRef> changed;
    for (size_t i = 0; i < live_turns.size(); ++i) {
        // Both lists are sorted by turn and equally long, so an unequal pair shows that a turn was
        // added, removed or replaced. With live turns 1, 2, 3 against 1, 3, 4, the second pair
        // fails.
        if (live_turns[i]->turn != candidate_turns[i]->turn) {
            return std::unexpected(Error::of(ErrorKind::TranscriptAssociationsChanged));
        }
        // A moved audio range is allowed and only reported; a changed set of turns is not.
        if (live_turns[i]->audio_range != candidate_turns[i]->audio_range) {
            changed.push_back(live_turns[i]->turn);
        }
    }
    return changed;
}

// Each condition must hold before a decision may justify a changed interval. The size check leaves
// exactly one id, which is why the caller can take front().
bool qualifies(const LearningDecision& decision) {
    return decision.evidence == AcousticEvidence::CleanSingle && decision.action == LearningAction::Learned &&
           decision.learning_weight > 0.0f &&
           std::find(decision.targets.begin(), decision.targets.end(), LearningTarget::GlobalRecluster) !=
               decision.targets.end() &&
           decision.speaker_ids.size() == 1;
}

std::vector<QualifiedCleanObservation> qualified_clean_observations(const std::vector<LearningDecision>& decisions) {
    std::vector<QualifiedCleanObservation> out;
    for (const auto& decision : decisions) {
        if (qualifies(decision)) {
            out.push_back({decision.speaker_ids.front(), decision.range});
        }
    }
    std::stable_sort(out.begin(), out.end(), observation_less);
    // Repeats are dropped so that the audit counts distinct observations; unique removes only
    // neighbours, hence the sort before it.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Answers "does an observation of this speaker cover [start, end)?" in logarithmic time: per speaker, the
// observations by start with the greatest end reached so far.
class ObservationIndex {
public:
    // The input must be sorted by observation_less, or starts within a speaker would not ascend
    // and the binary search in covers would go wrong. Reach is a running maximum: [0, 1000)
    // followed by [200, 400) gives 1000 for both entries.
    explicit ObservationIndex(const std::vector<QualifiedCleanObservation>& sorted) {
        for (const auto& observation : sorted) {
            auto& entries = m_by_speaker[observation.speaker_id];
            const uint64_t reach =
                entries.empty() ? observation.range.end_ms : std::max(entries.back().reach, observation.range.end_ms);
            entries.push_back({observation.range.start_ms, reach});
        }
    }

    bool covers(std::string_view speaker_id, uint64_t start, uint64_t end) const {
        const auto found = m_by_speaker.find(speaker_id);
        if (found == m_by_speaker.end()) {
            return false;
        }
        const auto& entries = found->second;
        // Finds the last entry starting at or before start. Its reach is the end of one
        // observation that also starts early enough, so a hit means a single observation covers
        // everything. [0, 500) and [500, 1000) together do not cover [400, 600), since at 400 the
        // reach is only 500.
        const auto after =
            std::partition_point(entries.begin(), entries.end(), [start](const Entry& e) { return e.start <= start; });
        return after != entries.begin() && std::prev(after)->reach >= end;
    }

private:
    struct Entry {
        uint64_t start = 0;
        uint64_t reach = 0;
    };
    std::map<std::string, std::vector<Entry>, std::less<>> m_by_speaker;
};

// The state of the first span holding all of [start, end). Spans are ascending, so the walk stops at the first
// span that starts later; given a window that begins at the first span ending after `start`, it looks at one span.
std::optional<AcousticState> acoustic_state_covering(std::span<const SpeakerSpan> spans, uint64_t start, uint64_t end) {
    for (const auto& span : spans) {
        if (span.range.start_ms > start) {
            break;
        }
        // The span must hold the whole interval. The sweep's boundaries include every span edge,
        // so there no span covers just part of an interval.
        if (span.range.end_ms >= end) {
            AcousticState state{span.speaker_ids, span.dominant_speaker_id, span.evidence_quality};
            // Sorted because the comparison of states must not depend on the order in which a span
            // lists its speakers.
            std::sort(state.speaker_ids.begin(), state.speaker_ids.end());
            return state;
        }
    }
    return std::nullopt;
}

// Null when the interval has no span, is not clean or has no dominant speaker. The pointer refers
// into the given state, which must stay alive while it is used; passing a temporary would leave it
// dangling.
const std::string* clean_speaker(const std::optional<AcousticState>& state) {
    if (!state || state->evidence_quality != EvidenceQuality::Clean || !state->dominant_speaker_id) {
        return nullptr;
    }
    return &*state->dominant_speaker_id;
}

bool qualified_change(const std::optional<AcousticState>& live, const std::optional<AcousticState>& candidate,
                      const ObservationIndex& observations, uint64_t start, uint64_t end) {
    // The candidate must name exactly one clean speaker, who is also dominant, and an observation
    // must back that speaker over the whole interval. A live stretch marked Mixed is not overruled
    // this way, while one with no live span may be filled. A candidate without a span does not
    // qualify, so a live span cannot simply vanish. The size test stands before front(), which
    // needs a non-empty list.
    return candidate && candidate->evidence_quality == EvidenceQuality::Clean && candidate->speaker_ids.size() == 1 &&
           candidate->dominant_speaker_id == candidate->speaker_ids.front() &&
           (!live || live->evidence_quality != EvidenceQuality::Mixed) &&
           observations.covers(candidate->speaker_ids.front(), start, end);
}

// Pools the edges of both lists so that no span begins or ends inside an interval between two
// neighbours. Live [0, 1000) against candidate [0, 400) and [400, 1000) gives 0, 400, 1000, hence
// two intervals.
std::vector<uint64_t> boundaries(const std::vector<SpeakerSpan>& live, const std::vector<SpeakerSpan>& candidate) {
    std::vector<uint64_t> out;
    out.reserve(2 * (live.size() + candidate.size()));
    for (const auto* spans : {&live, &candidate}) {
        for (const auto& span : *spans) {
            out.push_back(span.range.start_ms);
            out.push_back(span.range.end_ms);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Compares the two current span lists over every elementary interval in one sweep: each list keeps a cursor at
// its first span ending after the interval's start.
Step<ValidatedAcousticChanges> compare_acoustic_states(const SpeakerTimeline& live, const SpeakerTimeline& candidate,
                                                       const ObservationIndex& observations) {
    // Worked case: live has speaker s1 over [0, 1000), the candidate has s1 over [0, 400) and s2
    // over [400, 1000), all clean. The first interval matches and records s1 to s1. The second
    // needs an observation of s2 covering [400, 1000); with it, the interval becomes both an
    // acoustic and a clean change and records s1 to s2.
    const std::span<const SpeakerSpan> live_spans = live.current_spans();
    const std::span<const SpeakerSpan> candidate_spans = candidate.current_spans();
    const auto bounds = boundaries(live.current_spans(), candidate.current_spans());
    ValidatedAcousticChanges changes;
    size_t live_at = 0;
    size_t candidate_at = 0;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const uint64_t start = bounds[i];
        const uint64_t end = bounds[i + 1];
        // Interval starts only grow, so a cursor never has to go back; a span ending exactly at
        // start is already past, as ranges exclude their end.
        while (live_at < live_spans.size() && live_spans[live_at].range.end_ms <= start) {
            ++live_at;
        }
        while (candidate_at < candidate_spans.size() && candidate_spans[candidate_at].range.end_ms <= start) {
            ++candidate_at;
        }
        const auto live_state = acoustic_state_covering(live_spans.subspan(live_at), start, end);
        const auto candidate_state = acoustic_state_covering(candidate_spans.subspan(candidate_at), start, end);
        const std::string* live_clean = clean_speaker(live_state);
        const std::string* candidate_clean = clean_speaker(candidate_state);
        if (live_state != candidate_state) {
            if (!qualified_change(live_state, candidate_state, observations, start, end)) {
                // Both refusals stop the whole comparison. The kind tells whether one clean
                // speaker was swapped for another without backing or the state changed in some
                // other way.
                if (live_clean && candidate_clean && *live_clean != *candidate_clean) {
                    return std::unexpected(Error::missing_clean_evidence({start, end}));
                }
                return std::unexpected(Error::unqualified_acoustic_change({start, end}));
            }
            changes.acoustic.push_back({start, end});
        }
        // Recorded for unchanged intervals too. If s1 keeps its name while s2 is renamed to s1,
        // both map to s1, and that shows only when the unchanged part is in the map as well.
        if (live_clean && candidate_clean) {
            changes.correspondence[*live_clean].insert(*candidate_clean);
            if (*live_clean != *candidate_clean) {
                changes.clean.push_back({start, end});
            }
        }
    }
    return changes;
}

// Joins ranges that touch end to start; a gap of any size keeps them apart. Ranges must be non-empty and in
// order, as the sweep yields them.
Step<std::vector<AudioRange>> coalesce_ranges(const std::vector<AudioRange>& ranges) {
    std::vector<AudioRange> out;
    for (const auto& range : ranges) {
        if (!range.valid() || (!out.empty() && range.start_ms < out.back().end_ms)) {
            return std::unexpected(Error::timeline(TimelineError::invalid_range(range)));
        }
        // [0, 400) and [400, 1000) become [0, 1000); [0, 400) and [500, 1000) stay two.
        if (!out.empty() && range.start_ms == out.back().end_ms) {
            out.back().end_ms = range.end_ms;
        } else {
            out.push_back(range);
        }
    }
    return out;
}

bool share_any(const std::set<std::string>& a, const std::set<std::string>& b) {
    // Both sets are ordered, so one parallel walk finds a common element in linear time: the side
    // with the smaller element advances.
    auto x = a.begin();
    auto y = b.begin();
    while (x != a.end() && y != b.end()) {
        if (*x == *y) {
            return true;
        }
        *x < *y ? ++x : ++y;
    }
    return false;
}

// Two live speakers proven distinct must not become one candidate speaker.
Step<void> validate_cannot_link_mappings(const std::vector<CannotLinkEvidence>& evidence,
                                         const CleanCorrespondence& correspondence) {
    for (const auto& entry : evidence) {
        const auto first = correspondence.find(entry.pair.first);
        const auto second = correspondence.find(entry.pair.second);
        // A speaker missing from the map had no stretch that is clean on both sides, so there is
        // nothing to compare. With s1 mapped to s1 and s3, and s2 mapped to s3, the pair s1 and s2
        // fails on s3.
        if (first != correspondence.end() && second != correspondence.end() &&
            share_any(first->second, second->second)) {
            return std::unexpected(Error::cannot_link_collapsed(entry.pair.first, entry.pair.second));
        }
    }
    return {};
}

Step<AudioRange> complete_candidate_range(const std::vector<SpeakerTimelineRevision>& revisions) {
    if (revisions.empty()) {
        return std::unexpected(Error::of(ErrorKind::NoAcousticFacts));
    }
    // Takes the hull over all revisions, the live ones included, and ignores gaps: [0, 500) and
    // [700, 900) give [0, 900). The final revision replaces this whole stretch.
    AudioRange range = revisions.front().replace_range;
    for (const auto& revision : revisions) {
        range.start_ms = std::min(range.start_ms, revision.replace_range.start_ms);
        range.end_ms = std::max(range.end_ms, revision.replace_range.end_ms);
    }
    if (!range.valid()) {
        return std::unexpected(Error::timeline(TimelineError::invalid_range(range)));
    }
    return range;
}

Step<SpeakerSpanSpec> span_spec(const SpeakerSpan& span) {
    if (!span.speaker_ids.empty()) {
        if (!span.dominant_speaker_id) {
            return std::unexpected(Error::of(ErrorKind::InvalidCandidateSpan));
        }
        return SpeakerSpanSpec{span.range, span.speaker_ids, span.dominant_speaker_id, span.confidence,
                               span.evidence_quality};
    }
    // A span without speakers cannot stay Clean in the final revision: Clean turns into Uncertain,
    // Mixed is kept, and a leftover dominant speaker is dropped.
    const auto quality =
        span.evidence_quality == EvidenceQuality::Mixed ? EvidenceQuality::Mixed : EvidenceQuality::Uncertain;
    return SpeakerSpanSpec{span.range, {}, std::nullopt, span.confidence, quality};
}

// On the applied path this must run after the final revision has gone in, as speakers, revision
// count and snapshot are all read from the candidate as it then stands.
ReconciliationResult build_result(uint64_t live_revisions, const SpeakerTimeline& candidate, AuditParts parts) {
    ReconciliationResult result;
    result.disposition = parts.disposition;
    for (const auto& association : candidate.transcript_associations()) {
        result.turn_attributions.push_back(
            {association.turn,
             candidate.compatibility_speaker(association.audio_range.start_ms, association.audio_range.end_ms)});
    }
    std::stable_sort(result.turn_attributions.begin(), result.turn_attributions.end(),
                     [](const auto& a, const auto& b) { return a.turn < b.turn; });
    // The source ends in a slash and the run id, so the id is cut out here instead of being hashed
    // again.
    const size_t slash = parts.final_revision_source.rfind('/');
    auto& audit = result.audit;
    audit.run_id =
        slash == std::string::npos ? parts.final_revision_source : parts.final_revision_source.substr(slash + 1);
    audit.source = parts.source;
    audit.final_revision_source = std::move(parts.final_revision_source);
    audit.retained_live_revisions = live_revisions;
    audit.candidate_revisions = candidate.revisions().size();
    audit.changed_acoustic_ranges = std::move(parts.changed_acoustic_ranges);
    audit.changed_clean_ranges = std::move(parts.changed_clean_ranges);
    audit.changed_associations = std::move(parts.changed_associations);
    audit.qualified_clean_observations = parts.qualified_clean_observations;
    result.timeline = candidate.snapshot();
    return result;
}

}  // namespace

}  // namespace reconciliation

Expected<ReconciliationResult, ReconciliationError> FinalSessionReconciler::reconcile(ReconciliationInput input) {
    // Moves input.live_timeline away; the overload called below works on the built timeline and
    // does not read that member.
    auto live = SpeakerTimeline::from_snapshot(std::move(input.live_timeline));
    if (!live) {
        return std::unexpected(reconciliation::Error::timeline(live.error()));
    }
    return reconcile(std::move(input), std::move(*live));
}

Expected<ReconciliationResult, ReconciliationError> FinalSessionReconciler::reconcile(ReconciliationInput input,
                                                                                      SpeakerTimeline live) {
    using namespace reconciliation;
    auto candidate = SpeakerTimeline::from_snapshot(std::move(input.candidate_timeline));
    if (!candidate) {
        return std::unexpected(Error::timeline(candidate.error()));
    }
    auto graph = CannotLinkGraph::from_snapshot(std::move(input.cannot_links));
    if (!graph) {
        return std::unexpected(Error::cannot_link(graph.error()));
    }
    // Comes before the search for an earlier final revision, so even an already-applied candidate
    // must carry the live history.
    auto changed_associations = validate_candidate_extends_live(live, *candidate);
    if (!changed_associations) {
        return std::unexpected(std::move(changed_associations.error()));
    }
    for (const auto& decision : input.learning_decisions) {
        if (auto valid = decision.validate(); !valid) {
            return std::unexpected(Error::learning(valid.error()));
        }
    }
    const auto observations = qualified_clean_observations(input.learning_decisions);

    const ReconciliationSource source = input.run_key.source;
    AuditParts parts;
    parts.source = source;
    parts.final_revision_source = fmt::format(
        "{}{}/{}", kFinalRevisionSourcePrefix,
        source.track == ReconciliationTrack::Mic ? "mic/source_audio" : "system/source_audio", input.run_key.run_id());
    parts.changed_associations = std::move(*changed_associations);
    parts.qualified_clean_observations = observations.size();
    const uint64_t live_revisions = live.revisions().size();

    const auto& revisions = candidate->revisions();
    // A candidate that already holds this run's final revision comes back without another one. The
    // search covers all revisions and not just the last, so later ones do not hide it.
    if (std::any_of(revisions.begin(), revisions.end(),
                    [&](const auto& revision) { return revision.source == parts.final_revision_source; })) {
        parts.disposition = ReconciliationDisposition::AlreadyApplied;
        return build_result(live_revisions, *candidate, std::move(parts));
    }

    auto changes = compare_acoustic_states(live, *candidate, ObservationIndex(observations));
    if (!changes) {
        return std::unexpected(std::move(changes.error()));
    }
    auto acoustic = coalesce_ranges(changes->acoustic);
    if (!acoustic) {
        return std::unexpected(std::move(acoustic.error()));
    }
    auto clean = coalesce_ranges(changes->clean);
    if (!clean) {
        return std::unexpected(std::move(clean.error()));
    }
    if (auto mapped = validate_cannot_link_mappings(graph->evidence(), changes->correspondence); !mapped) {
        return std::unexpected(std::move(mapped.error()));
    }
    // Also proves that revisions is not empty, which revisions.back() below needs.
    const auto range = complete_candidate_range(revisions);
    if (!range) {
        return std::unexpected(range.error());
    }
    std::vector<SpeakerSpanSpec> specs;
    specs.reserve(candidate->current_spans().size());
    for (const auto& span : candidate->current_spans()) {
        auto spec = span_spec(span);
        if (!spec) {
            return std::unexpected(std::move(spec.error()));
        }
        specs.push_back(std::move(*spec));
    }
    const uint64_t last = revisions.back().revision;
    // At the largest number, last + 1 would wrap to 0.
    if (last == std::numeric_limits<uint64_t>::max()) {
        return std::unexpected(Error::of(ErrorKind::RevisionOverflow));
    }
    SpeakerTimelineRevision final_revision{last + 1, *range, parts.final_revision_source, std::move(specs)};
    // The first change to the candidate's timeline, made after all evidence checks have passed.
    // revisions refers to the candidate's own list and is not used past this point.
    if (auto applied = candidate->replace_range(std::move(final_revision)); !applied) {
        return std::unexpected(Error::timeline(applied.error()));
    }
    parts.changed_acoustic_ranges = std::move(*acoustic);
    parts.changed_clean_ranges = std::move(*clean);
    return build_result(live_revisions, *candidate, std::move(parts));
}

Expected<ReconciliationHostResult, ReconciliationError> FinalSessionReconciliationHost::finish(
    SpeakerTimelineSnapshot current, ReconciliationCandidate candidate) {
    // A current timeline that cannot be fingerprinted is an error of the call itself, as there
    // would be no valid timeline to fall back on.
    auto current_fingerprint = reconciliation::timeline_fingerprint(current);
    if (!current_fingerprint) {
        return std::unexpected(std::move(current_fingerprint.error()));
    }
    if (auto* failure = std::get_if<CandidateFailure>(&candidate)) {
        return ReconciliationHostResult{std::move(current), std::move(*current_fingerprint), std::nullopt,
                                        std::move(*failure), true};
    }
    auto& input = std::get<ReconciliationInput>(candidate);
    auto live_fingerprint = reconciliation::timeline_fingerprint(input.live_timeline);
    // An invalid live timeline ends in an error here, whereas a candidate refused by reconcile
    // leads to the current timeline being kept, with a failure beside it.
    if (!live_fingerprint) {
        return std::unexpected(std::move(live_fingerprint.error()));
    }
    return finish(std::move(current), std::move(*current_fingerprint), std::move(input), *live_fingerprint);
}

// For callers that already hold the fingerprints: current_fingerprint must belong to current,
// live_fingerprint to input.live_timeline, and built_live, if given, must be built from that same
// timeline, as none of this is worked out again. live_fingerprint is a view, so its text must last
// through the call.
Expected<ReconciliationHostResult, ReconciliationError> FinalSessionReconciliationHost::finish(
    SpeakerTimelineSnapshot current, std::string current_fingerprint, ReconciliationInput input,
    std::string_view live_fingerprint, std::optional<SpeakerTimeline> built_live) {
    // Moves current and its fingerprint out, so it may run only once; each use returns straight
    // away.
    const auto keep_current = [&](CandidateFailure failure) {
        return ReconciliationHostResult{std::move(current), std::move(current_fingerprint), std::nullopt,
                                        std::move(failure), true};
    };
    // A candidate worked out from a different timeline could undo what the current one holds, so
    // it is put aside before reconcile runs.
    if (live_fingerprint != current_fingerprint) {
        return keep_current(CandidateFailure::make(CandidateFailureStage::InvalidOutput, kDifferentCurrentTimeline));
    }
    auto result = built_live ? FinalSessionReconciler::reconcile(std::move(input), std::move(*built_live))
                             : FinalSessionReconciler::reconcile(std::move(input));
    if (!result) {
        return keep_current(CandidateFailure::invalid_output(result.error().to_string()));
    }
    // Copied because the full result, moved in below, keeps its own timeline. The fingerprint
    // returned with it is still that of the timeline current before the run, not of the new one.
    SpeakerTimelineSnapshot timeline = result->timeline;
    return ReconciliationHostResult{std::move(timeline), std::move(current_fingerprint), std::move(*result),
                                    std::nullopt, false};
}

}  // namespace halvet
