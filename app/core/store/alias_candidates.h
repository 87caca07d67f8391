// Speaker-alias backfill candidates: every proposal is stored as a pending candidate with a per-meeting generation
// and the host state it was staged against, then re-validated against freshly read host state and completed once,
// applied or rejected, by compare-and-swap on the meeting's newest generation. Also the fresh host-state snapshot,
// the decoding of a proposal kept in the reconciliation ledger and the canonical-identity rule.
//
//   auto fresh = db::load_fresh_host_alias_binding_snapshot_on(conn, "42", timeline);
//   auto generation = db::insert_pending_alias_candidate_on(conn, "42", HostValidatedAliasBackfill::stage(p,
//   fresh->token)); auto outcome = db::reconcile_pending_alias_candidate_on(conn, "42", *generation, timeline, source);
//   // at start-up, per pending candidate, on a connection of its own:
//   auto outcome = db::complete_speaker_alias_backfill_candidate_on(conn, "42", 3);
//
// Thread rule: free functions, safe on any thread; "_on" functions use the caller's connection and transaction,
// except complete_speaker_alias_backfill_candidate_on, which begins and commits its own.
#pragma once

#include "app/core/store/sqlite.h"
#include "base/json/json.h"
#include "base/result.h"
#include "diarization/host_validated_alias_backfill.h"
#include "diarization/timeline.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// The store's record of how a candidate ended; every key is written, absent values as null.
struct SpeakerAliasBackfillPersistenceAudit {
    std::uint32_t schema_version = 1;
    std::uint64_t generation = 0;
    std::string disposition;  // "applied" or "rejected"
    std::optional<std::string> reason;
    std::optional<std::string> current_timeline_fingerprint;
    std::optional<std::uint64_t> roster_version;
    std::optional<AliasBackfillAudit> domain_audit;

    friend bool operator==(const SpeakerAliasBackfillPersistenceAudit&,
                           const SpeakerAliasBackfillPersistenceAudit&) = default;
};

// A pending candidate listed at start-up.
struct SpeakerAliasBackfillCandidate {
    std::string session_id;  // the meeting's row id in decimal
    std::uint64_t generation = 0;

    friend bool operator==(const SpeakerAliasBackfillCandidate&, const SpeakerAliasBackfillCandidate&) = default;
};

struct SpeakerAliasBackfillOutcome {
    SpeakerTimelineSnapshot timeline;   // the decision's, or the current one when no decision was made
    std::optional<std::string> reason;  // whenever not applied
    bool applied = false;

    friend bool operator==(const SpeakerAliasBackfillOutcome&, const SpeakerAliasBackfillOutcome&) = default;
};

// A proposal read back from the reconciliation ledger: the proposal, or the inert reason none is staged, or
// neither when none was stored.
struct PersistedAliasProposal {
    std::optional<AcousticAliasBackfillProposal> proposal;
    std::optional<std::string> inert_reason;
};

constexpr auto json_description(json::For<SpeakerAliasBackfillPersistenceAudit>) {
    using A = SpeakerAliasBackfillPersistenceAudit;
    return json::record<A>("SpeakerAliasBackfillPersistenceAudit", json::field("schema_version", &A::schema_version),
                           json::field("generation", &A::generation), json::field("disposition", &A::disposition),
                           json::field("reason", &A::reason),
                           json::field("current_timeline_fingerprint", &A::current_timeline_fingerprint),
                           json::field("roster_version", &A::roster_version),
                           json::field("domain_audit", &A::domain_audit));
}

namespace db {

// Rejects every pending candidate of the meeting as superseded, inserts the new one as pending with the next
// generation and returns that generation.
Result<std::uint64_t> insert_pending_alias_candidate_on(Connection& conn, std::string_view session_id,
                                                        const PendingAliasBackfill& pending);

// Re-validates the candidate against fresh host state and completes it; an applied one also becomes the meeting's
// stored timeline. A candidate that cannot be validated is rejected durably; database and encoding failures leave
// it pending. `source` is the proposal's source timeline when known (inside the final reconciliation commit).
Result<SpeakerAliasBackfillOutcome> reconcile_pending_alias_candidate_on(
    Connection& conn, std::string_view session_id, std::uint64_t generation, const SpeakerTimelineSnapshot& current,
    const std::optional<SpeakerTimelineSnapshot>& source);

// Completes the candidate as rejected without a decision.
Result<Ok> reject_persisted_alias_candidate_on(Connection& conn, std::string_view session_id, std::uint64_t generation,
                                               std::string_view reason,
                                               const std::optional<std::string>& current_timeline_fingerprint,
                                               std::optional<std::uint64_t> roster_version);

// Start-up completion against the meeting's stored timeline, in an immediate transaction of its own.
Result<SpeakerAliasBackfillOutcome> complete_speaker_alias_backfill_candidate_on(Connection& conn,
                                                                                 std::string_view session_id,
                                                                                 std::uint64_t generation);

// By meeting row id, then generation.
Result<std::vector<SpeakerAliasBackfillCandidate>> load_pending_speaker_alias_backfill_candidates_on(Connection& conn);

// The meeting's host state now: token, cannot-links, ids of manually corrected turns and the roster.
Result<HostAliasBindingSnapshot> load_fresh_host_alias_binding_snapshot_on(Connection& conn,
                                                                           std::string_view session_id,
                                                                           const SpeakerTimelineSnapshot& current);

// The ledger's `alias_proposal` and `proposal_fingerprint` columns to a proposal or the inert reason none is used.
Result<PersistedAliasProposal> decode_persisted_alias_proposal(const std::optional<std::string>& proposal_json,
                                                               const std::optional<std::string>& fingerprint);

// Not empty and unchanged by trimming Unicode White_Space; else "{kind} speaker identity must be non-empty
// canonical text".
Result<Ok> validate_canonical_speaker_identity(std::string_view identity, std::string_view kind);

}  // namespace db

}  // namespace halvet
