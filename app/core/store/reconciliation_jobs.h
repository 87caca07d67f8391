// The ledger of final speaker reconciliations: one row per meeting and run in `final_session_reconciliations`. A
// worker acts on a row only while it holds the row's lease; every guarded update names the lease and must change
// exactly one row.
//
//   auto job_id = db::schedule_final_session_reconciliation_on(conn, "42", input);   // inside the caller's write
//   auto job = db::claim_final_session_reconciliation_on(conn, "42", run_id, lease);  // none: not claimable
//   auto run = db::preserve_claimed_final_session_pipeline_candidate_on(conn, "42", run_id, lease, candidate, {});
//   // ...then db::complete_final_session_pipeline_on (final_pipeline.h) under *run, or on a failed capture:
//   auto kept = db::preserve_current_after_candidate_failure("42", run_id, lease, failure);
//
// Thread rule: free functions, safe on any thread; "_on" functions use the caller's connection (claiming begins and
// commits its own transaction on it, the others run inside the caller's).
#pragma once

#include "app/core/store/sqlite.h"
#include "base/result.h"
#include "diarization/host_validated_alias_backfill.h"
#include "diarization/reconciliation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// A job as loaded: the meeting id as the caller gave it, the run id and the decoded input.
struct FinalSessionReconciliationJob {
    std::string session_id;
    std::string run_id;
    ReconciliationInput input;

    friend bool operator==(const FinalSessionReconciliationJob&, const FinalSessionReconciliationJob&) = default;
};

// The meeting's speaker state recorded when a job ends.
struct FinalPipelineHostState {
    std::uint64_t roster_version = 0;
    std::uint64_t override_version = 0;     // 0 without stored overrides
    std::uint32_t cannot_link_version = 0;  // the empty snapshot's when none is stored
    std::string cannot_link_fingerprint;    // SHA-256 of the snapshot's compact JSON, unframed

    friend bool operator==(const FinalPipelineHostState&, const FinalPipelineHostState&) = default;
};

// A failure recorded while the meeting keeps its current speaker data.
struct PreservedPipelineFailure {
    std::string_view error;         // last_error
    std::string_view stage;         // failure_stage: "timeline_cas", "runtime", ...
    std::string_view alias_reason;  // kept only when an alias proposal was stored
    std::string_view pre_timeline_fingerprint;
    const SpeakerTimelineSnapshot& kept;  // the timeline the meeting is left with
    bool alias_proposal_stored = false;
};

namespace db {

// A job's input (megabytes: two timelines) is kept in a row of its own beside the job row, so that the updates that
// move the job along rewrite only the small row. Rows an older build wrote hold it in the job row's `input`, which
// then wins; this build leaves that column empty. Statements name the job row "j".
inline constexpr std::string_view kJobWithInput =
    "final_session_reconciliations AS j LEFT JOIN final_session_reconciliation_inputs AS i ON i.job_id = j.id";
inline constexpr std::string_view kJobInput = "COALESCE(NULLIF(j.input, ''), i.input, '')";

// Stores the input of the meeting's job `run_id` in its own row (the job row must exist). `input_json` is
// reconciliation::write_input's text: the row records its digest, and a text that still has it needs no encoding
// again. A write that leaves the digest as it was (an older build's) makes the two differ.
Result<Ok> save_job_input_on(Connection& conn, std::int64_t session_id, std::string_view run_id,
                             std::string_view input_json);
// The digest save_job_input_on records (SHA-256, hex).
std::string job_input_digest(std::string_view input_json);

// Inserts the meeting's 'pending' job for the input's run and returns its row id. A row of the same meeting and run
// is left exactly as it is, whatever its status, and its id is returned.
Result<std::int64_t> schedule_final_session_reconciliation_on(Connection& conn, std::string_view session_id,
                                                              const ReconciliationInput& input);

// Moves a pending or failed job to 'running' under `lease_token` (compared later as exact text) in a transaction of
// its own. None when the job is missing, running or completed. A blank token is refused before any statement.
Result<std::optional<FinalSessionReconciliationJob>> claim_final_session_reconciliation_on(
    Connection& conn, std::string_view session_id, std::string_view run_id, std::string_view lease_token);

Result<std::optional<FinalSessionReconciliationJob>> load_final_session_reconciliation_job_on(
    Connection& conn, std::string_view session_id, std::string_view run_id);

// Writes the candidate input (and the alias proposal, if any) into the running job and returns the job's new run
// id, that of the candidate's run key.
Result<std::string> preserve_claimed_final_session_pipeline_candidate_on(
    Connection& conn, std::string_view session_id, std::string_view run_id, std::string_view lease_token,
    const ReconciliationInput& candidate, const std::optional<AcousticAliasBackfillProposal>& proposal);

// Inside the caller's transaction: marks the running job failed (never retried at start-up) and records the kept
// timeline and the host state; nothing but the job row changes.
Result<Ok> fail_final_pipeline_preserving_current_on(Connection& conn, std::string_view session_id,
                                                     std::string_view run_id, std::string_view lease_token,
                                                     const PreservedPipelineFailure& failure);

// The diarizer gave no usable candidate: records the failure against the meeting's stored timeline in one immediate
// transaction on a connection of its own, and returns the host result that keeps that timeline.
Result<ReconciliationHostResult> preserve_current_after_candidate_failure(std::string_view session_id,
                                                                          std::string_view run_id,
                                                                          std::string_view lease_token,
                                                                          const CandidateFailure& failure);

Result<FinalPipelineHostState> final_pipeline_host_state_on(Connection& conn, std::string_view session_id);

// Jobs with a preserved candidate that a restart may complete: pending or failed, retryable, fewer than 3 claims;
// oldest first.
Result<std::vector<FinalSessionReconciliationJob>> load_retryable_final_session_reconciliations_on(Connection& conn);

// At start-up, before the listing: every running job goes back to pending without a lease. Returns how many.
Result<std::int64_t> recover_interrupted_final_session_reconciliations_on(Connection& conn);

}  // namespace db

}  // namespace halvet
