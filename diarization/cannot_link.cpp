/*
 * Judges co-activity candidates and keeps the pairs they prove distinct, so that callers can ask
 * whether two speaker ids are blocked. A decision passes the value checks, is classified afresh
 * and must match that result before it is recorded; an established one also yields an evidence
 * entry. The evidence, the blocked pairs, the decision list and its hash index change together.
 * Live decisions go in one at a time, while a snapshot is first checked in a graph of its own and
 * its evidence is merged in bulk; both routes give the same evidence order.
 */
#include "diarization/cannot_link.h"

#include "base/result.h"
#include "base/text.h"
#include "diarization/speaker_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace halvet {

namespace {

// Both ends are allowed. NaN must be refused here: it compares false against the minimum in
// classify, so it would pass as sufficient confidence.
bool is_unit_interval(float value) {
    return std::isfinite(value) && value >= 0.0f && value <= 1.0f;
}

// Correlation is signed, so the range runs from -1 to 1 with both ends included.
bool is_valid_correlation(float value) {
    return std::isfinite(value) && std::fabs(value) <= 1.0f;
}

// The correlation an integrity verdict carries, if any.
std::optional<float> correlation_of(const CoactivityIntegrity& integrity) {
    if (const auto* echo = std::get_if<EchoCoactivity>(&integrity)) {
        return echo->correlation;
    }
    if (const auto* duplicate = std::get_if<DuplicateCaptureCoactivity>(&integrity)) {
        return duplicate->correlation;
    }
    if (const auto* repeated = std::get_if<RepeatedSignalCoactivity>(&integrity)) {
        return repeated->correlation;
    }
    // Independent and unknown verdicts carry no number, so there is nothing to range-check.
    return std::nullopt;
}

// The value checks of a candidate, shared by observe and apply_decision.
Expected<void, CannotLinkError> check_candidate(const CannotLinkCandidate& candidate) {
    // The order of the tests decides which error a candidate with several faults reports: source,
    // confidence, then correlation.
    if (text::is_blank(candidate.source)) {
        return std::unexpected(CannotLinkError::of(CannotLinkErrorKind::EmptySource));
    }
    if (!is_unit_interval(candidate.confidence)) {
        return std::unexpected(CannotLinkError::of(CannotLinkErrorKind::InvalidConfidence));
    }
    if (auto correlation = correlation_of(candidate.integrity); correlation && !is_valid_correlation(*correlation)) {
        return std::unexpected(CannotLinkError::of(CannotLinkErrorKind::InvalidCorrelation));
    }
    return {};
}

// The checks of a stored evidence entry; the normalised entry on success.
Expected<CannotLinkEvidence, CannotLinkError> check_evidence(CannotLinkEvidence evidence) {
    auto pair = SpeakerPair::make(evidence.pair.first, evidence.pair.second);
    if (!pair) {
        return std::unexpected(pair.error());
    }
    if (text::is_blank(evidence.source)) {
        return std::unexpected(CannotLinkError::of(CannotLinkErrorKind::EmptySource));
    }
    // An evidence entry does not carry the minimum it was judged against, so only the range can be
    // tested.
    if (!is_unit_interval(evidence.confidence)) {
        return std::unexpected(CannotLinkError::of(CannotLinkErrorKind::InvalidConfidence));
    }
    // A pair stored in reverse order would never match the canonical pair that blocks() builds, so it would
    // silently block nothing: keep it in canonical order.
    evidence.pair = std::move(*pair);
    return evidence;
}

// Over fields compared exactly as texts and integers, so equal decisions always hash alike (floats stay out:
// 0.0 and -0.0 are equal).
std::size_t decision_hash(const CannotLinkDecision& decision) {
    const CannotLinkCandidate& c = decision.candidate;
    std::size_t h = std::hash<std::uint64_t>{}(c.source_range.start_ms);
    // Each step depends on the hash so far, so the order of the speaker ids counts, as it does in
    // the equality of two decisions.
    auto mix = [&h](std::size_t value) { h ^= value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::uint64_t>{}(c.source_range.end_ms));
    mix(std::hash<std::string_view>{}(c.source));
    for (const std::string& id : c.speaker_ids) {
        mix(std::hash<std::string_view>{}(id));
    }
    // Only the kind of verdict goes in; its correlation and lag are left to the full comparison in
    // add_decision.
    mix(c.integrity.index());
    mix(static_cast<std::size_t>(decision.reason));
    return h;
}

// The value and consistency checks of a decision, shared by apply_decision and from_snapshot.
Expected<void, CannotLinkError> check_decision(const CannotLinkDecision& decision) {
    if (auto checked = check_candidate(decision.candidate); !checked) {
        return checked;
    }
    if (decision.pair) {
        // Only the pair rules here; the order of the two ids is part of the consistency check below.
        if (auto pair = SpeakerPair::make(decision.pair->first, decision.pair->second); !pair) {
            return std::unexpected(pair.error());
        }
    }
    if (!is_unit_interval(decision.minimum_confidence)) {
        return std::unexpected(CannotLinkError::of(CannotLinkErrorKind::InvalidConfidence));
    }
    // The stored verdict is not relied on. A decision marked established with confidence 0.6 and
    // minimum 0.7 is judged here as InsufficientConfidence, so it is refused as InvalidDecision.
    cannot_link::Classification judged = cannot_link::classify(decision.candidate, decision.minimum_confidence);
    // The pair comparison depends on order: speaker-2 before speaker-1 passes the pair rules above
    // but fails here, because classify puts the smaller id first.
    if (decision.pair != judged.pair || decision.outcome != judged.outcome || decision.reason != judged.reason) {
        return std::unexpected(CannotLinkError::of(CannotLinkErrorKind::InvalidDecision));
    }
    if (decision.outcome == CannotLinkOutcome::Established && !decision.pair) {
        return std::unexpected(CannotLinkError::of(CannotLinkErrorKind::InvalidEstablishedDecision));
    }
    return {};
}

// The fact an established decision proves.
std::optional<CannotLinkEvidence> evidence_of(const CannotLinkDecision& decision) {
    if (decision.outcome != CannotLinkOutcome::Established || !decision.pair) {
        return std::nullopt;
    }
    // Copies out of the decision, because the callers still store the decision itself afterwards.
    return CannotLinkEvidence{*decision.pair, decision.candidate.source_range, decision.candidate.source,
                              decision.candidate.confidence};
}

}  // namespace

std::string CannotLinkError::to_string() const {
    switch (kind) {
        case CannotLinkErrorKind::EmptySource:
            return "EmptySource";
        case CannotLinkErrorKind::InvalidConfidence:
            return "InvalidConfidence";
        case CannotLinkErrorKind::InvalidCorrelation:
            return "InvalidCorrelation";
        case CannotLinkErrorKind::UnstableSpeakerId:
            return "UnstableSpeakerId";
        case CannotLinkErrorKind::SameSpeaker:
            return "SameSpeaker";
        case CannotLinkErrorKind::InvalidDecision:
            return "InvalidDecision";
        case CannotLinkErrorKind::InvalidEstablishedDecision:
            return "InvalidEstablishedDecision";
        case CannotLinkErrorKind::UnsupportedSnapshotVersion:
            return fmt::format("UnsupportedSnapshotVersion({})", version);
    }
    // The switch covers every declared kind, so this is reached only by a value outside the
    // enumeration.
    return "InvalidDecision";
}

Expected<SpeakerPair, CannotLinkError> SpeakerPair::make(std::string_view a, std::string_view b) {
    if (!speaker_text::is_resolved_speaker_id(a) || !speaker_text::is_resolved_speaker_id(b)) {
        return std::unexpected(CannotLinkError::of(CannotLinkErrorKind::UnstableSpeakerId));
    }
    // Stability is tested first, so two equal unresolved ids report UnstableSpeakerId, not
    // SameSpeaker.
    if (a == b) {
        return std::unexpected(CannotLinkError::of(CannotLinkErrorKind::SameSpeaker));
    }
    // string_view compares bytes as unsigned values, a prefix first.
    if (b < a) {
        // Swaps the views only, not the caller's strings. In byte order speaker-10 comes before
        // speaker-2.
        std::swap(a, b);
    }
    return SpeakerPair{std::string(a), std::string(b)};
}

namespace cannot_link {

std::optional<SpeakerPair> candidate_pair(const CannotLinkCandidate& candidate) {
    // Counts entries, not distinct ids: a list that names one id twice and another once has three
    // entries and gives no pair.
    if (candidate.speaker_ids.size() != 2) {
        return std::nullopt;
    }
    auto pair = SpeakerPair::make(candidate.speaker_ids[0], candidate.speaker_ids[1]);
    // The error kind is dropped, since for classify a missing pair is a reason to exclude, not a
    // failure.
    if (!pair) {
        return std::nullopt;
    }
    return std::move(*pair);
}

// The first test that fails supplies the reason, so a candidate that is not mixed and also names
// three ids reports NotMixedEvidence. The pair is filled in even when the candidate is excluded,
// and check_decision compares it in that case too.
Classification classify(const CannotLinkCandidate& candidate, float minimum_confidence) {
    Classification result;
    result.pair = candidate_pair(candidate);
    result.outcome = CannotLinkOutcome::Excluded;
    if (candidate.evidence_quality != EvidenceQuality::Mixed) {
        result.reason = CannotLinkReason::NotMixedEvidence;
    } else if (!result.pair) {
        result.reason = CannotLinkReason::NotExactlyTwoStableSpeakers;
    } else if (candidate.confidence < minimum_confidence) {
        // Equality is enough: a confidence of 0.7 against a minimum of 0.7 does not come here.
        result.reason = CannotLinkReason::InsufficientConfidence;
    } else {
        // The variant's index is read as the kind, so the enumerators and the variant's
        // alternatives must stay in the same order. Reordering only one of them would report wrong
        // reasons or even establish an echo.
        switch (static_cast<CoactivityIntegrityKind>(candidate.integrity.index())) {
            case CoactivityIntegrityKind::Independent:
                // The one branch that changes the outcome from the Excluded set above.
                result.outcome = CannotLinkOutcome::Established;
                result.reason = CannotLinkReason::TrustedIndependentCoactivity;
                break;
            case CoactivityIntegrityKind::Echo:
                result.reason = CannotLinkReason::Echo;
                break;
            case CoactivityIntegrityKind::DuplicateCapture:
                result.reason = CannotLinkReason::DuplicateCapture;
                break;
            case CoactivityIntegrityKind::RepeatedSignal:
                result.reason = CannotLinkReason::RepeatedSignal;
                break;
            case CoactivityIntegrityKind::Unknown:
                result.reason = CannotLinkReason::IndependenceUnverified;
                break;
        }
    }
    return result;
}

// Entries that tie here can still differ as values, so the code that drops repeats compares whole
// entries within a run of ties.
bool evidence_order_less(const CannotLinkEvidence& a, const CannotLinkEvidence& b) {
    if (a.source_range.start_ms != b.source_range.start_ms) {
        return a.source_range.start_ms < b.source_range.start_ms;
    }
    if (a.source_range.end_ms != b.source_range.end_ms) {
        return a.source_range.end_ms < b.source_range.end_ms;
    }
    if (int c = std::string_view(a.pair.first).compare(b.pair.first); c != 0) {
        return c < 0;
    }
    return std::string_view(a.pair.second) < std::string_view(b.pair.second);
}

std::string_view to_string(CannotLinkOutcome outcome) {
    return json::enum_name(outcome);
}

std::string_view to_string(CannotLinkReason reason) {
    return json::enum_name(reason);
}

std::string write_snapshot(const CannotLinkSnapshot& snapshot) {
    return json::write_compact(snapshot);
}

std::string write_decision(const CannotLinkDecision& decision) {
    return json::write_compact(decision);
}

// The version is only decoded here; from_snapshot is what refuses an unsupported one.
Result<CannotLinkSnapshot> read_snapshot(std::string_view text) {
    return json::read<CannotLinkSnapshot>(text);
}

Result<CannotLinkDecision> read_decision(std::string_view text) {
    return json::read<CannotLinkDecision>(text);
}

}  // namespace cannot_link

Expected<CannotLinkGraph, CannotLinkError> CannotLinkGraph::from_snapshot(CannotLinkSnapshot snapshot) {
    // Tested before the contents, so a snapshot of another version reports that version and not a
    // fault in some entry.
    if (snapshot.version != kCannotLinkSnapshotVersion) {
        return std::unexpected(CannotLinkError::unsupported_version(snapshot.version));
    }
    CannotLinkGraph graph;
    // Room for every decision up front, so that the list and its index do not grow step by step.
    graph.m_decisions.reserve(snapshot.decisions.size());
    graph.m_decision_index.reserve(snapshot.decisions.size());
    // Evidence regenerated from decisions is collected ahead of the stored evidence, and among
    // equal keys that order is kept. A snapshot with one established decision and its matching
    // evidence entry collects two arrivals and ends with one.
    std::vector<CannotLinkEvidence> arrivals;
    arrivals.reserve(snapshot.decisions.size() + snapshot.evidence.size());
    for (CannotLinkDecision& decision : snapshot.decisions) {
        if (auto checked = check_decision(decision); !checked) {
            return std::unexpected(checked.error());
        }
        // Has to come before the move into add_decision, which takes the decision's contents.
        if (auto evidence = evidence_of(decision)) {
            arrivals.push_back(std::move(*evidence));
        }
        graph.add_decision(std::move(decision));
    }
    for (CannotLinkEvidence& stored : snapshot.evidence) {
        auto evidence = check_evidence(std::move(stored));
        if (!evidence) {
            return std::unexpected(evidence.error());
        }
        arrivals.push_back(std::move(*evidence));
    }
    graph.add_evidence_bulk(std::move(arrivals));
    return graph;
}

Expected<CannotLinkDecision, CannotLinkError> CannotLinkGraph::observe(CannotLinkCandidate candidate,
                                                                       float minimum_confidence) {
    if (auto checked = check_candidate(candidate); !checked) {
        return std::unexpected(checked.error());
    }
    cannot_link::Classification judged = cannot_link::classify(candidate, minimum_confidence);
    // The judged pair owns its own strings, so moving the candidate away does not disturb it.
    CannotLinkDecision decision{std::move(candidate), std::move(judged.pair), judged.outcome, judged.reason,
                                minimum_confidence};
    // Takes the same path as a stored decision, which also range-checks the minimum: a minimum of
    // 1.5 is refused here with nothing recorded. A copy is passed, so the decision can still be
    // returned.
    if (auto applied = apply_decision(decision); !applied) {
        return std::unexpected(applied.error());
    }
    return decision;
}

Expected<void, CannotLinkError> CannotLinkGraph::apply_decision(CannotLinkDecision decision) {
    if (auto checked = check_decision(decision); !checked) {
        return checked;
    }
    record_decision(std::move(decision));
    return {};
}

Expected<void, CannotLinkError> CannotLinkGraph::append_snapshot(CannotLinkSnapshot snapshot) {
    // Built as a separate graph, so a bad entry ends the call before this graph is touched.
    auto other = from_snapshot(std::move(snapshot));
    if (!other) {
        return std::unexpected(other.error());
    }
    // Every entry of `other` passed the same checks already, so nothing below can fail half-way. Its evidence
    // already holds what its decisions establish, in canonical order.
    for (CannotLinkDecision& decision : other->m_decisions) {
        // Not record_decision: the evidence follows in one bulk merge below.
        add_decision(std::move(decision));
    }
    add_evidence_bulk(other->evidence());
    return {};
}

void CannotLinkGraph::record_decision(CannotLinkDecision decision) {
    // Read before the decision is moved on. Recording an equal decision again changes nothing,
    // because both steps drop exact repeats.
    if (auto evidence = evidence_of(decision)) {
        insert_evidence(std::move(*evidence));
    }
    add_decision(std::move(decision));
}

void CannotLinkGraph::add_decision(CannotLinkDecision decision) {
    const std::size_t key = decision_hash(decision);
    auto [begin, end] = m_decision_index.equal_range(key);
    for (auto it = begin; it != end; ++it) {
        // A shared hash only proposes a match. Two decisions that differ only in confidence hash
        // alike and are both kept.
        if (m_decisions[it->second] == decision) {
            return;
        }
    }
    // The size before the push is the position the new entry gets. Positions stay valid because
    // the list only grows until clear empties it together with the index.
    m_decision_index.emplace(key, m_decisions.size());
    m_decisions.push_back(std::move(decision));
}

void CannotLinkGraph::insert_evidence(CannotLinkEvidence evidence) {
    // Equal entries have equal sort keys, so the duplicate test only needs the run of equal keys.
    auto [begin, end] = m_evidence.equal_range(evidence);
    if (std::find(begin, end, evidence) != end) {
        // The pair of an exact repeat is already in the blocked set, so nothing is left to do.
        return;
    }
    // Copies the pair while the entry is still whole; the next step moves it.
    m_blocked_pairs.insert(evidence.pair);
    m_evidence.insert(end, std::move(evidence));  // just before the hint: after every equal key
}

void CannotLinkGraph::add_evidence_bulk(std::vector<CannotLinkEvidence> arrivals) {
    if (arrivals.empty()) {
        return;
    }
    // Must be stable: arrivals with equal keys keep their order, as they would if inserted one by
    // one.
    std::stable_sort(arrivals.begin(), arrivals.end(), cannot_link::evidence_order_less);
    // What is already here arrived first, so it goes first among equal keys.
    std::vector<CannotLinkEvidence> all;
    all.reserve(m_evidence.size() + arrivals.size());
    while (!m_evidence.empty()) {
        // Elements of a multiset are const in place, so the node is extracted to let its value be
        // moved instead of copied. Taking the first each time leaves the held entries sorted for
        // the merge.
        all.push_back(std::move(m_evidence.extract(m_evidence.begin()).value()));
    }
    const auto held = static_cast<std::ptrdiff_t>(all.size());
    std::move(arrivals.begin(), arrivals.end(), std::back_inserter(all));
    // Needs both halves sorted, which they are by now, and keeps the first half ahead among equal
    // keys.
    std::inplace_merge(all.begin(), all.begin() + held, all.end(), cannot_link::evidence_order_less);
    // Keep the first of exact repeats; they share a run of equal keys.
    std::size_t kept = 0;
    // Compacts the list in place, with kept as the next free slot. For entries x, y, x with equal
    // keys and then z, the first run keeps x and y, z moves from index 3 to index 2, and kept ends
    // at 3.
    for (std::size_t i = 0; i < all.size();) {
        std::size_t run_end = i + 1;
        // The list is sorted, so an entry that all[i] is not less than has an equal key. The run's
        // end is found before anything in the run is moved, because all[i] is read throughout.
        while (run_end < all.size() && !cannot_link::evidence_order_less(all[i], all[run_end])) {
            ++run_end;
        }
        const std::size_t run_start = kept;
        for (std::size_t k = i; k < run_end; ++k) {
            // Only the survivors of this run are searched, since entries of earlier runs have
            // different keys.
            const auto kept_begin = all.begin() + static_cast<std::ptrdiff_t>(run_start);
            const auto kept_end = all.begin() + static_cast<std::ptrdiff_t>(kept);
            if (std::find(kept_begin, kept_end, all[k]) != kept_end) {
                continue;
            }
            // Until something has been dropped the two positions are the same, and moving a string
            // onto itself may lose its contents.
            if (kept != k) {
                all[kept] = std::move(all[k]);
            }
            ++kept;
        }
        i = run_end;
    }
    // Past kept lie only dropped repeats and moved-from entries.
    all.resize(kept);
    for (CannotLinkEvidence& evidence : all) {
        m_blocked_pairs.insert(evidence.pair);
        // The set was emptied above and the entries come in sorted, so the end is the right hint
        // each time and equal keys keep their order.
        m_evidence.insert(m_evidence.end(), std::move(evidence));
    }
}

// Depends on the order of the two ids, which works because SpeakerPair::make puts them in one
// fixed order before they are stored or looked up.
std::size_t CannotLinkGraph::PairHash::operator()(const SpeakerPair& pair) const {
    const std::size_t h = std::hash<std::string_view>{}(pair.first);
    return h ^ (std::hash<std::string_view>{}(pair.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

bool CannotLinkGraph::blocks(std::string_view a, std::string_view b) const {
    // Brings the ids into stored order, so asking for speaker-2 and speaker-1 finds the pair held
    // as speaker-1, speaker-2.
    auto pair = SpeakerPair::make(a, b);
    return pair && m_blocked_pairs.contains(*pair);
}

// All the containers must be emptied together: leftover index positions would point past the end
// of the list, and leftover pairs would block without evidence.
void CannotLinkGraph::clear() {
    m_evidence.clear();
    m_blocked_pairs.clear();
    m_decisions.clear();
    m_decision_index.clear();
}

CannotLinkSnapshot CannotLinkGraph::snapshot() const {
    // The blocked pairs and the decision index are not part of a snapshot; from_snapshot derives
    // them again.
    return CannotLinkSnapshot{kCannotLinkSnapshotVersion, evidence(), m_decisions};
}

CannotLinkGraph CannotLinkGraph::filter_pairs(const std::function<bool(const SpeakerPair&)>& accept) const {
    CannotLinkGraph filtered;
    for (const CannotLinkEvidence& evidence : m_evidence) {
        // Called once per evidence entry, so a pair with three entries is put to the predicate
        // three times.
        if (accept(evidence.pair)) {
            // A subsequence of a canonical list stays canonical: every entry goes at the end.
            filtered.m_blocked_pairs.insert(evidence.pair);
            filtered.m_evidence.insert(filtered.m_evidence.end(), evidence);
        }
    }
    return filtered;
}

std::optional<CannotLinkSnapshot> nonempty_cannot_link_snapshot(CannotLinkGraph graph) {
    CannotLinkSnapshot snapshot = graph.snapshot();  // evidence() copies, so take the copy once
    // Either list is enough: a graph holding only excluded decisions, or only evidence from
    // filter_pairs, still gives a snapshot.
    if (snapshot.evidence.empty() && snapshot.decisions.empty()) {
        return std::nullopt;
    }
    return snapshot;
}

}  // namespace halvet
