// Speaker ids of one meeting proven to be different people, with the judgment of every co-activity observation
// that led there, and the one JSON form in which these records are stored and exchanged.
//
//   auto graph = CannotLinkGraph::from_snapshot(std::move(stored));          // or CannotLinkGraph{}
//   auto decision = graph->observe(candidate, minimum_confidence);          // judged and recorded
//   graph->apply_decision(std::move(decoded));                              // re-judged, refused unless identical
//   if (graph->blocks("speaker-1", "speaker-2")) { ...never merge them... }
//   std::string text = cannot_link::write_snapshot(graph->snapshot());      // {"version":1,"evidence":[],...}
//   auto back = cannot_link::read_snapshot(text);                           // decodes only; the graph validates
#pragma once

#include "base/json/json.h"
#include "base/result.h"
#include "diarization/timeline.h"
#include "diarization/timeline_codec.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace halvet {

inline constexpr std::uint32_t kCannotLinkSnapshotVersion = 1;

enum class CannotLinkErrorKind {
    EmptySource,
    InvalidConfidence,
    InvalidCorrelation,
    UnstableSpeakerId,
    SameSpeaker,
    InvalidDecision,
    InvalidEstablishedDecision,
    UnsupportedSnapshotVersion,
};

// Why cannot-link data is refused. Only UnsupportedSnapshotVersion carries a value.
struct CannotLinkError {
    CannotLinkErrorKind kind = CannotLinkErrorKind::InvalidDecision;
    std::uint32_t version = 0;

    static CannotLinkError of(CannotLinkErrorKind kind) { return {kind, 0}; }
    static CannotLinkError unsupported_version(std::uint32_t version) {
        return {CannotLinkErrorKind::UnsupportedSnapshotVersion, version};
    }

    // The variant's name; "UnsupportedSnapshotVersion(2)" for the version error.
    std::string to_string() const;
    friend bool operator==(const CannotLinkError&, const CannotLinkError&) = default;
};

// Two different stable speaker ids, the byte-wise smaller first, both exactly as given.
struct SpeakerPair {
    std::string first;
    std::string second;

    // Each id, trimmed, must be non-empty and not "unresolved-..." (first argument tested first); the untrimmed
    // ids must differ. Order of the arguments does not matter.
    static Expected<SpeakerPair, CannotLinkError> make(std::string_view a, std::string_view b);

    friend bool operator==(const SpeakerPair&, const SpeakerPair&) = default;
};

// The diarizer's verdict on whether two co-active voices are independent sources.
struct IndependentCoactivity {
    friend bool operator==(const IndependentCoactivity&, const IndependentCoactivity&) = default;
};
struct EchoCoactivity {
    float correlation = 0.0f;
    std::uint64_t lag_ms = 0;
    friend bool operator==(const EchoCoactivity&, const EchoCoactivity&) = default;
};
struct DuplicateCaptureCoactivity {
    float correlation = 0.0f;
    friend bool operator==(const DuplicateCaptureCoactivity&, const DuplicateCaptureCoactivity&) = default;
};
struct RepeatedSignalCoactivity {
    float correlation = 0.0f;
    friend bool operator==(const RepeatedSignalCoactivity&, const RepeatedSignalCoactivity&) = default;
};
struct UnknownCoactivity {
    friend bool operator==(const UnknownCoactivity&, const UnknownCoactivity&) = default;
};

enum class CoactivityIntegrityKind { Independent, Echo, DuplicateCapture, RepeatedSignal, Unknown };

using CoactivityIntegrity = std::variant<IndependentCoactivity, EchoCoactivity, DuplicateCaptureCoactivity,
                                         RepeatedSignalCoactivity, UnknownCoactivity>;

// One co-activity observation: two or more speaker ids heard together.
struct CannotLinkCandidate {
    AudioRange source_range;
    std::string source;
    std::vector<std::string> speaker_ids;
    float confidence = 0.0f;
    EvidenceQuality evidence_quality = EvidenceQuality::Mixed;
    CoactivityIntegrity integrity;

    friend bool operator==(const CannotLinkCandidate&, const CannotLinkCandidate&) = default;
};

enum class CannotLinkOutcome { Established, Excluded };

enum class CannotLinkReason {
    TrustedIndependentCoactivity,
    Echo,
    DuplicateCapture,
    RepeatedSignal,
    IndependenceUnverified,
    NotMixedEvidence,
    NotExactlyTwoStableSpeakers,
    InsufficientConfidence,
};

struct CannotLinkDecision {
    CannotLinkCandidate candidate;
    std::optional<SpeakerPair> pair;
    CannotLinkOutcome outcome = CannotLinkOutcome::Excluded;
    CannotLinkReason reason = CannotLinkReason::NotMixedEvidence;
    float minimum_confidence = 0.0f;

    friend bool operator==(const CannotLinkDecision&, const CannotLinkDecision&) = default;
};

// One established distinct-speaker fact.
struct CannotLinkEvidence {
    SpeakerPair pair;
    AudioRange source_range;
    std::string source;
    float confidence = 0.0f;  // the candidate's, not the minimum

    friend bool operator==(const CannotLinkEvidence&, const CannotLinkEvidence&) = default;
};

struct CannotLinkSnapshot {
    std::uint32_t version = kCannotLinkSnapshotVersion;
    std::vector<CannotLinkEvidence> evidence;   // canonical evidence order
    std::vector<CannotLinkDecision> decisions;  // order of acceptance

    friend bool operator==(const CannotLinkSnapshot&, const CannotLinkSnapshot&) = default;
};

namespace cannot_link {

struct Classification {
    CannotLinkOutcome outcome = CannotLinkOutcome::Excluded;
    CannotLinkReason reason = CannotLinkReason::NotMixedEvidence;
    std::optional<SpeakerPair> pair;

    friend bool operator==(const Classification&, const Classification&) = default;
};

// The pair of the candidate's ids when there are exactly two and they form a SpeakerPair; otherwise none.
std::optional<SpeakerPair> candidate_pair(const CannotLinkCandidate& candidate);

// Judges a candidate; only independent co-activity in mixed audio of exactly two stable ids at or above the
// minimum confidence is established. Makes no value checks (observe and apply_decision do).
Classification classify(const CannotLinkCandidate& candidate, float minimum_confidence);

// Canonical evidence order: source range start, end, then pair first, second (byte-wise). Source and confidence
// take no part.
bool evidence_order_less(const CannotLinkEvidence& a, const CannotLinkEvidence& b);

std::string_view to_string(CannotLinkOutcome outcome);
std::string_view to_string(CannotLinkReason reason);

}  // namespace cannot_link

// Plain value, used by one thread at a time; the live graph of a diarizer sits behind its own mutex.
class CannotLinkGraph {
public:
    // Rebuilds a graph: the decisions are re-judged in stored order (established ones regenerate their evidence),
    // then the stored evidence is checked and added. Builds nothing on the first error.
    static Expected<CannotLinkGraph, CannotLinkError> from_snapshot(CannotLinkSnapshot snapshot);

    // Judges the candidate, records the decision and returns it (also when an equal one was already recorded).
    Expected<CannotLinkDecision, CannotLinkError> observe(CannotLinkCandidate candidate, float minimum_confidence);

    // Accepts a decision only when it is exactly what classification yields for its candidate and minimum
    // confidence. Unchanged on error.
    Expected<void, CannotLinkError> apply_decision(CannotLinkDecision decision);

    // Merges a stored graph into this one; unchanged on error.
    Expected<void, CannotLinkError> append_snapshot(CannotLinkSnapshot snapshot);

    // True when a and b form a valid pair that some evidence entry proves distinct. Invalid ids give false.
    bool blocks(std::string_view a, std::string_view b) const;

    // The evidence is always kept in canonical order, so there is nothing left to sort.
    void canonicalize_evidence() {}
    void clear();

    CannotLinkSnapshot snapshot() const;

    // A graph with copies of the evidence entries whose pair the predicate accepts, and no decisions: which
    // decisions travel with them is the caller's rule.
    CannotLinkGraph filter_pairs(const std::function<bool(const SpeakerPair&)>& accept) const;

    // A copy of the evidence, in canonical order.
    std::vector<CannotLinkEvidence> evidence() const { return {m_evidence.begin(), m_evidence.end()}; }
    const std::vector<CannotLinkDecision>& decisions() const { return m_decisions; }

    friend bool operator==(const CannotLinkGraph& a, const CannotLinkGraph& b) {
        return a.m_evidence == b.m_evidence && a.m_decisions == b.m_decisions;
    }

private:
    struct EvidenceLess {
        bool operator()(const CannotLinkEvidence& a, const CannotLinkEvidence& b) const {
            return cannot_link::evidence_order_less(a, b);
        }
    };
    struct PairHash {
        std::size_t operator()(const SpeakerPair& pair) const;
    };

    // Validated facts only. The evidence order is the one a stable sort of every arrival gives, with exact repeats
    // of an earlier entry left out: a live entry goes after the entries with equal keys in the ordered index, and a
    // bulk load appends, sorts once and merges.
    void record_decision(CannotLinkDecision decision);
    void add_decision(CannotLinkDecision decision);
    void insert_evidence(CannotLinkEvidence evidence);
    void add_evidence_bulk(std::vector<CannotLinkEvidence> arrivals);

    std::multiset<CannotLinkEvidence, EvidenceLess> m_evidence;
    // The pairs of m_evidence, for blocks().
    std::unordered_set<SpeakerPair, PairHash> m_blocked_pairs;
    std::vector<CannotLinkDecision> m_decisions;
    // Positions in m_decisions by a hash of fields that equal decisions share, so that a diarizer's long stream
    // of decisions is checked for repeats without scanning the whole list each time.
    std::unordered_multimap<std::size_t, std::size_t> m_decision_index;
};

// None for a graph with no evidence and no decisions, otherwise its snapshot.
std::optional<CannotLinkSnapshot> nonempty_cannot_link_snapshot(CannotLinkGraph graph);

// ---- JSON form: compact, keys in declared order, every key always written (an absent pair as null).

constexpr auto json_description(json::For<SpeakerPair>) {
    return json::record<SpeakerPair>("SpeakerPair", json::field("first", &SpeakerPair::first),
                                     json::field("second", &SpeakerPair::second));
}

constexpr auto json_description(json::For<CoactivityIntegrityKind>) {
    return json::enumeration<CoactivityIntegrityKind>("CoactivityIntegrity",
                                                      {{CoactivityIntegrityKind::Independent, "independent"},
                                                       {CoactivityIntegrityKind::Echo, "echo"},
                                                       {CoactivityIntegrityKind::DuplicateCapture, "duplicate_capture"},
                                                       {CoactivityIntegrityKind::RepeatedSignal, "repeated_signal"},
                                                       {CoactivityIntegrityKind::Unknown, "unknown"}});
}

constexpr auto json_description(json::For<IndependentCoactivity>) {
    return json::record<IndependentCoactivity>("Independent");
}
constexpr auto json_description(json::For<EchoCoactivity>) {
    return json::record<EchoCoactivity>("Echo", json::field("correlation", &EchoCoactivity::correlation),
                                        json::field("lag_ms", &EchoCoactivity::lag_ms));
}
constexpr auto json_description(json::For<DuplicateCaptureCoactivity>) {
    return json::record<DuplicateCaptureCoactivity>(
        "DuplicateCapture", json::field("correlation", &DuplicateCaptureCoactivity::correlation));
}
constexpr auto json_description(json::For<RepeatedSignalCoactivity>) {
    return json::record<RepeatedSignalCoactivity>("RepeatedSignal",
                                                  json::field("correlation", &RepeatedSignalCoactivity::correlation));
}
constexpr auto json_description(json::For<UnknownCoactivity>) {
    return json::record<UnknownCoactivity>("Unknown");
}

constexpr auto json_description(json::For<CoactivityIntegrity>) {
    return json::tagged<CoactivityIntegrity, CoactivityIntegrityKind>("CoactivityIntegrity", "kind");
}

constexpr auto json_description(json::For<CannotLinkCandidate>) {
    return json::record<CannotLinkCandidate>("CannotLinkCandidate",
                                             json::field("source_range", &CannotLinkCandidate::source_range),
                                             json::field("source", &CannotLinkCandidate::source),
                                             json::field("speaker_ids", &CannotLinkCandidate::speaker_ids),
                                             json::field("confidence", &CannotLinkCandidate::confidence),
                                             json::field("evidence_quality", &CannotLinkCandidate::evidence_quality),
                                             json::field("integrity", &CannotLinkCandidate::integrity));
}

constexpr auto json_description(json::For<CannotLinkOutcome>) {
    return json::enumeration<CannotLinkOutcome>("CannotLinkOutcome", {{CannotLinkOutcome::Established, "established"},
                                                                      {CannotLinkOutcome::Excluded, "excluded"}});
}

constexpr auto json_description(json::For<CannotLinkReason>) {
    return json::enumeration<CannotLinkReason>(
        "CannotLinkReason", {{CannotLinkReason::TrustedIndependentCoactivity, "trusted_independent_coactivity"},
                             {CannotLinkReason::Echo, "echo"},
                             {CannotLinkReason::DuplicateCapture, "duplicate_capture"},
                             {CannotLinkReason::RepeatedSignal, "repeated_signal"},
                             {CannotLinkReason::IndependenceUnverified, "independence_unverified"},
                             {CannotLinkReason::NotMixedEvidence, "not_mixed_evidence"},
                             {CannotLinkReason::NotExactlyTwoStableSpeakers, "not_exactly_two_stable_speakers"},
                             {CannotLinkReason::InsufficientConfidence, "insufficient_confidence"}});
}

constexpr auto json_description(json::For<CannotLinkDecision>) {
    return json::record<CannotLinkDecision>(
        "CannotLinkDecision", json::field("candidate", &CannotLinkDecision::candidate),
        json::field("pair", &CannotLinkDecision::pair, json::optional),
        json::field("outcome", &CannotLinkDecision::outcome), json::field("reason", &CannotLinkDecision::reason),
        json::field("minimum_confidence", &CannotLinkDecision::minimum_confidence));
}

constexpr auto json_description(json::For<CannotLinkEvidence>) {
    return json::record<CannotLinkEvidence>("CannotLinkEvidence", json::field("pair", &CannotLinkEvidence::pair),
                                            json::field("source_range", &CannotLinkEvidence::source_range),
                                            json::field("source", &CannotLinkEvidence::source),
                                            json::field("confidence", &CannotLinkEvidence::confidence));
}

constexpr auto json_description(json::For<CannotLinkSnapshot>) {
    return json::record<CannotLinkSnapshot>("CannotLinkSnapshot", json::field("version", &CannotLinkSnapshot::version),
                                            json::field("evidence", &CannotLinkSnapshot::evidence, json::optional),
                                            json::field("decisions", &CannotLinkSnapshot::decisions, json::optional));
}

namespace cannot_link {

// Same records, same bytes: stored snapshots and seed files are hashed.
std::string write_snapshot(const CannotLinkSnapshot& snapshot);
std::string write_decision(const CannotLinkDecision& decision);

// Decoding only: shape, types and enumeration strings ("missing field `version` at line 1 column 2").
Result<CannotLinkSnapshot> read_snapshot(std::string_view text);
Result<CannotLinkDecision> read_decision(std::string_view text);

}  // namespace cannot_link

}  // namespace halvet
