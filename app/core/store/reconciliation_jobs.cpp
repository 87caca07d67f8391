/*
 * Keeps final session reconciliations as jobs in SQLite: one row per session and run, with the
 * input JSON in a second table keyed by the job id. A job is scheduled as pending and claimed as
 * running under a lease token; its holder can then swap in a pipeline candidate as the new input,
 * or record a failure that keeps the current timeline. Both of those updates match on status and
 * token, so a holder whose lease is gone gets an error. Recovery returns running jobs to pending,
 * and the retry list picks those with a ready candidate and attempts left.
 */
#include "app/core/store/reconciliation_jobs.h"

#include "app/core/store/db.h"
#include "app/core/store/speaker_state.h"
#include "base/sha256.h"
#include "base/text.h"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <utility>

namespace halvet::db {

// The SELECT looks up the job id by session and run, so the job row must exist first; with no
// match nothing is inserted. A job has at most one input row: saving again replaces the input, its
// digest and updated_at, and created_at keeps its first value.
Result<Ok> save_job_input_on(Connection& conn, std::int64_t session_id, std::string_view run_id,
                             std::string_view input_json) {
    return execute(conn,
                   "INSERT INTO final_session_reconciliation_inputs (job_id, session_id, input, input_digest, "
                   "created_at, updated_at) SELECT id, session_id, ?1, ?5, ?2, ?2 FROM final_session_reconciliations "
                   "WHERE session_id = ?3 AND run_id = ?4 ON CONFLICT(job_id) DO UPDATE SET input = excluded.input, "
                   "input_digest = excluded.input_digest, updated_at = excluded.updated_at;",
                   input_json, now_secs(), session_id, run_id, job_input_digest(input_json));
}

// Hashes the exact bytes of the text, so the same value written with other spacing or key order
// has another digest.
std::string job_input_digest(std::string_view input_json) {
    return sha256_hex(input_json);
}

// Scheduling the same session and run again returns the id of the existing job and leaves its
// status, attempts and input as they are.
Result<std::int64_t> schedule_final_session_reconciliation_on(Connection& conn, std::string_view session_id,
                                                              const ReconciliationInput& input) {
    const std::string run_id = input.run_key.run_id();
    auto row_id = insertable_sid(session_id);
    if (!row_id) {
        return errf("schedule final reconciliation {}: {}", run_id, row_id.error());
    }
    const std::string json = reconciliation::write_input(input);
    const std::int64_t now = now_secs();
    // The job row and its input together, also for a caller without a transaction.
    auto both = Savepoint::begin(conn, "schedule_final_reconciliation");
    if (!both) {
        return errf("schedule final reconciliation {}: {}", run_id, both.error());
    }
    // The row's own input column gets an empty string because the text goes to the inputs table.
    // With candidate_ready at 0 the new job does not appear in the retry list until a candidate
    // has been preserved for it.
    auto inserted = execute(conn,
                            "INSERT INTO final_session_reconciliations (session_id, run_id, status, attempts, input, "
                            "candidate_ready, result, lease_token, last_error, created_at, updated_at) VALUES (?1, "
                            "?2, 'pending', 0, '', 0, NULL, NULL, NULL, ?3, ?3) ON CONFLICT(session_id, run_id) DO "
                            "NOTHING;",
                            *row_id, run_id, now);
    if (!inserted) {
        return errf("schedule final reconciliation {}: {}", run_id, inserted.error());
    }
    // One changed row means the job is new, and zero means DO NOTHING met an existing job, whose
    // input must not be overwritten. The count belongs to the latest write on the connection, so
    // it has to be read before any other statement runs.
    if (conn.changes() == 1) {
        if (auto stored = save_job_input_on(conn, *row_id, run_id, json); !stored) {
            return errf("schedule final reconciliation {}: {}", run_id, stored.error());
        }
    }
    if (auto released = both->release(); !released) {
        return errf("schedule final reconciliation {}: {}", run_id, released.error());
    }
    // The id is looked up by its key because after DO NOTHING the connection's last inserted row
    // id would belong to some earlier insert.
    auto stmt = conn.prepare("SELECT id FROM final_session_reconciliations WHERE session_id = ?1 AND run_id = ?2;");
    if (!stmt) {
        return errf("load scheduled final reconciliation id: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(*row_id, run_id); !bound) {
        return errf("load scheduled final reconciliation id: {}", bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load scheduled final reconciliation id: {}", row.error());
    }
    if (!*row) {
        return err("load scheduled final reconciliation id: no row");
    }
    return stmt->column_int64(0);
}

// Returns the job when this call took it, and an empty optional when there is no such job or its
// status is neither pending nor failed, for example because another holder is running it. If the
// input cannot be decoded, the function returns before the commit.
Result<std::optional<FinalSessionReconciliationJob>> claim_final_session_reconciliation_on(
    Connection& conn, std::string_view session_id, std::string_view run_id, std::string_view lease_token) {
    // Trimming serves this check alone. The token is stored as given, and later updates compare it
    // in full, so the holder must pass exactly the same text again.
    if (text::trim(lease_token).empty()) {
        return err("final reconciliation lease token is empty");
    }
    // Deferred is enough here: the first statement is already a write, so there is no earlier read
    // snapshot to upgrade.
    auto txn = Transaction::begin(conn, TransactionMode::Deferred);
    if (!txn) {
        return errf("claim final reconciliation txn: {}", txn.error());
    }
    // The status test and the change to running are one statement, so of two callers claiming the
    // same job just one sees a changed row. Each claim counts as an attempt: a job that failed
    // with attempts at 2 goes to 3 here, and the retry list, which wants fewer than 3, no longer
    // returns it.
    auto claimed = execute(conn,
                           "UPDATE final_session_reconciliations SET status = 'running', attempts = attempts + 1, "
                           "lease_token = ?1, last_error = NULL, updated_at = ?2 WHERE session_id = ?3 AND run_id = "
                           "?4 AND status IN ('pending', 'failed');",
                           lease_token, now_secs(), sid_i64(session_id), run_id);
    if (!claimed) {
        return errf("claim final reconciliation: {}", claimed.error());
    }
    std::optional<FinalSessionReconciliationJob> job;
    if (conn.changes() == 1) {
        auto loaded = load_final_session_reconciliation_job_on(conn, session_id, run_id);
        if (!loaded) {
            return err(std::move(loaded.error()));
        }
        job = std::move(*loaded);
    }
    if (auto committed = txn->commit(); !committed) {
        return errf("commit final reconciliation claim: {}", committed.error());
    }
    return job;
}

// An absent job is an empty optional, while a stored input that cannot be decoded is an error, so
// callers can tell the two apart. The status is not checked; callers that need a certain status
// filter for it themselves.
Result<std::optional<FinalSessionReconciliationJob>> load_final_session_reconciliation_job_on(
    Connection& conn, std::string_view session_id, std::string_view run_id) {
    auto stmt = conn.prepare(fmt::format(
        "SELECT j.status, {}, j.result FROM {} WHERE j.session_id = ?1 AND j.run_id = ?2;", kJobInput, kJobWithInput));
    if (!stmt) {
        return errf("load final reconciliation job: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id), run_id); !bound) {
        return errf("load final reconciliation job: {}", bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load final reconciliation job: {}", row.error());
    }
    if (!*row) {
        return std::optional<FinalSessionReconciliationJob>();
    }
    auto input = reconciliation::read_input(stmt->column_text(1));
    if (!input) {
        return errf("decode final reconciliation input: {}", input.error());
    }
    return std::optional<FinalSessionReconciliationJob>(
        FinalSessionReconciliationJob{std::string(session_id), std::string(run_id), std::move(*input)});
}

// Replaces the input of a running job with the pipeline's candidate. The job also takes the
// candidate's run id, so the caller must use the returned id from then on: the old one no longer
// finds the row. Status and lease token stay as they are, and the holder goes on under the same
// lease.
Result<std::string> preserve_claimed_final_session_pipeline_candidate_on(
    Connection& conn, std::string_view session_id, std::string_view run_id, std::string_view lease_token,
    const ReconciliationInput& candidate, const std::optional<AcousticAliasBackfillProposal>& proposal) {
    const std::string input_json = reconciliation::write_input(candidate);
    std::optional<std::string> proposal_json;
    std::optional<std::string> fingerprint;
    // The proposal and its fingerprint are set together or not at all, and a fingerprint that
    // cannot be computed ends the call before anything is written.
    if (proposal) {
        proposal_json = host_validated_alias_backfill::write_proposal(*proposal);
        auto computed = host_validated_alias_backfill::proposal_fingerprint(*proposal);
        if (!computed) {
            return errf("fingerprint final pipeline alias proposal: {}", computed.error().to_string());
        }
        fingerprint = std::move(*computed);
    }
    std::string new_run_id = candidate.run_key.run_id();
    auto both = Savepoint::begin(conn, "preserve_final_pipeline_candidate");
    if (!both) {
        return errf("preserve claimed final pipeline candidate: {}", both.error());
    }
    // The pair of session and run id is unique, so taking a run id that another job of the session
    // already has fails here. Setting candidate_ready and retryable to 1 lets the retry list find
    // the job after an interruption, once recovery has made it pending again.
    auto updated =
        execute(conn,
                "UPDATE final_session_reconciliations SET run_id = ?1, input = '', candidate_ready = 1, "
                "retryable = 1, alias_proposal = ?2, proposal_fingerprint = ?3, updated_at = ?4 WHERE "
                "session_id = ?5 AND run_id = ?6 AND status = 'running' AND lease_token = ?7;",
                new_run_id, proposal_json, fingerprint, now_secs(), sid_i64(session_id), run_id, lease_token);
    if (!updated) {
        return errf("preserve claimed final pipeline candidate: {}", updated.error());
    }
    if (conn.changes() != 1) {
        return err("final reconciliation lease lost before pipeline preservation");
    }
    // The lookup needs the new run id because the row was renamed just above. The job id did not
    // change, so this replaces the job's existing input row.
    if (auto stored = save_job_input_on(conn, sid_i64(session_id), new_run_id, input_json); !stored) {
        return errf("preserve claimed final pipeline candidate: {}", stored.error());
    }
    if (auto released = both->release(); !released) {
        return errf("preserve claimed final pipeline candidate: {}", released.error());
    }
    return new_run_id;
}

// Collects the versions of the speaker state that a result is recorded against. A session without
// overrides reports version 0, and one without cannot-links is treated as having a default
// snapshot, which is serialized and hashed like any other, so the fingerprint is filled in either
// way.
Result<FinalPipelineHostState> final_pipeline_host_state_on(Connection& conn, std::string_view session_id) {
    auto roster_version = load_speaker_roster_version_on(conn, session_id);
    if (!roster_version) {
        return err(std::move(roster_version.error()));
    }
    auto overrides = load_speaker_overrides_on(conn, session_id);
    if (!overrides) {
        return err(std::move(overrides.error()));
    }
    auto cannot_links = load_speaker_cannot_links_on(conn, session_id);
    if (!cannot_links) {
        return err(std::move(cannot_links.error()));
    }
    const CannotLinkSnapshot links = cannot_links->value_or(CannotLinkSnapshot{});
    return FinalPipelineHostState{*roster_version, *overrides ? (*overrides)->version : 0, links.version,
                                  sha256_hex(cannot_link::write_snapshot(links))};
}

// Ends a running job as failed and records which timeline stayed in force, together with the
// speaker state at that moment. It opens no transaction itself; a caller that read the timeline
// beforehand should hold one across both steps, as preserve_current_after_candidate_failure does.
Result<Ok> fail_final_pipeline_preserving_current_on(Connection& conn, std::string_view session_id,
                                                     std::string_view run_id, std::string_view lease_token,
                                                     const PreservedPipelineFailure& failure) {
    auto kept_fingerprint = reconciliation::timeline_fingerprint(failure.kept);
    if (!kept_fingerprint) {
        return errf("fingerprint preserved final pipeline timeline: {}", kept_fingerprint.error().to_string());
    }
    const std::string kept_json = timeline_codec::serialize(failure.kept);
    auto host = final_pipeline_host_state_on(conn, session_id);
    if (!host) {
        return err(std::move(host.error()));
    }
    // Versions are unsigned 64-bit numbers, but SQLite integers are signed: a version of 2^63
    // would turn negative in the cast below, so a value above the limit is refused instead.
    if (host->roster_version > static_cast<std::uint64_t>(kMaxBigint)) {
        return err("roster version exceeds BIGINT");
    }
    if (host->override_version > static_cast<std::uint64_t>(kMaxBigint)) {
        return err("override version exceeds BIGINT");
    }
    // A stored proposal counts as rejected and carries a reason; without one the disposition is
    // not_proposed and the reason stays empty.
    const std::string_view disposition = failure.alias_proposal_stored ? "rejected" : "not_proposed";
    const std::optional<std::string_view> alias_reason =
        failure.alias_proposal_stored ? std::optional(failure.alias_reason) : std::nullopt;
    // The current and the committed fingerprint share parameter 4, because the kept timeline is
    // both. Clearing the token ends the lease, and retryable = 0 keeps the failed job out of the
    // retry list.
    auto updated =
        execute(conn,
                "UPDATE final_session_reconciliations SET status = 'failed', alias_disposition = ?1, "
                "alias_reason = ?2, pre_timeline_fingerprint = ?3, current_timeline_fingerprint = ?4, "
                "committed_timeline_fingerprint = ?4, committed_timeline = ?5, roster_version = ?6, "
                "override_version = ?7, cannot_link_version = ?8, cannot_link_fingerprint = ?9, "
                "failure_stage = ?10, retryable = 0, lease_token = NULL, last_error = ?11, updated_at = "
                "?12 WHERE session_id = ?13 AND run_id = ?14 AND status = 'running' AND lease_token = ?15;",
                disposition, alias_reason, failure.pre_timeline_fingerprint, *kept_fingerprint, kept_json,
                static_cast<std::int64_t>(host->roster_version), static_cast<std::int64_t>(host->override_version),
                static_cast<std::int64_t>(host->cannot_link_version), host->cannot_link_fingerprint, failure.stage,
                failure.error, now_secs(), sid_i64(session_id), run_id, lease_token);
    if (!updated) {
        return errf("record preserved final pipeline failure: {}", updated.error());
    }
    // No row matches when the job is no longer running or has another token, for instance after
    // recovery reset it.
    if (conn.changes() != 1) {
        return err("final pipeline lease lost while preserving current");
    }
    return Ok{};
}

// Called by the lease holder when its candidate failed. It checks the lease, loads the session's
// persisted timeline, lets the host build the outcome around it and records that outcome, with
// reads and write in one transaction on its own connection. The result is returned after the
// commit has succeeded.
Result<ReconciliationHostResult> preserve_current_after_candidate_failure(std::string_view session_id,
                                                                          std::string_view run_id,
                                                                          std::string_view lease_token,
                                                                          const CandidateFailure& failure) {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    // Reads, then writes: a deferred transaction could fail busy at its first write however long it waited.
    auto txn = Transaction::begin(*conn, TransactionMode::Immediate);
    if (!txn) {
        return errf("preserve final candidate failure txn: {}", txn.error());
    }
    auto stmt = conn->prepare(
        fmt::format("SELECT {}, j.alias_proposal IS NOT NULL FROM {} WHERE j.session_id = ?1 AND j.run_id = ?2 AND "
                    "j.status = 'running' AND j.lease_token = ?3;",
                    kJobInput, kJobWithInput));
    if (!stmt) {
        return errf("load failed final pipeline input: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id), run_id, lease_token); !bound) {
        return errf("load failed final pipeline input: {}", bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load failed final pipeline input: {}", row.error());
    }
    if (!*row) {
        return err("final pipeline lease is not active");
    }
    // Both columns are read before the reset, since their values are not available afterwards. The
    // reset ends the SELECT before the job row is updated, and the decoding error is examined once
    // that is done.
    auto input = reconciliation::read_input(stmt->column_text(0));
    const bool proposal_stored = stmt->column_int64(1) != 0;
    stmt->reset();
    if (!input) {
        return errf("decode failed final pipeline input: {}", input.error());
    }
    // This fingerprint describes the live timeline the job started from, while the kept one is
    // computed later from the host's timeline. The two differ when the persisted timeline has
    // changed since the input was written.
    auto pre_fingerprint = reconciliation::timeline_fingerprint(input->live_timeline);
    if (!pre_fingerprint) {
        return errf("fingerprint failed final pipeline input: {}", pre_fingerprint.error().to_string());
    }
    auto current = load_speaker_timeline_on(*conn, session_id);
    if (!current) {
        return err(std::move(current.error()));
    }
    if (!*current) {
        return err("final candidate failure has no persisted current timeline");
    }
    auto host = FinalSessionReconciliationHost::finish(**current, failure);
    if (!host) {
        return errf("preserve current speaker timeline: {}", host.error().to_string());
    }
    // The failure is dereferenced several times below, so a result without one has to stop here.
    if (!host->failure) {
        return err("candidate failure outcome lost its evidence");
    }
    const std::string failure_json = reconciliation::write_failure(*host->failure);
    const std::string alias_reason = fmt::format(
        "candidate {} failure: {}", reconciliation::debug_name(host->failure->stage), host->failure->reason);
    auto recorded = fail_final_pipeline_preserving_current_on(
        *conn, session_id, run_id, lease_token,
        PreservedPipelineFailure{failure_json, reconciliation::to_string(host->failure->stage), alias_reason,
                                 *pre_fingerprint, host->timeline, proposal_stored});
    if (!recorded) {
        return err(std::move(recorded.error()));
    }
    if (auto committed = txn->commit(); !committed) {
        return errf("commit preserved final candidate failure: {}", committed.error());
    }
    return std::move(*host);
}

// Lists the jobs worth another try, oldest first and by id among equal times. One job that cannot
// be loaded or decoded makes the whole call fail instead of being left out.
Result<std::vector<FinalSessionReconciliationJob>> load_retryable_final_session_reconciliations_on(Connection& conn) {
    auto stmt = conn.prepare(
        "SELECT session_id, run_id FROM final_session_reconciliations WHERE status IN ('pending', 'failed') AND "
        "candidate_ready = 1 AND retryable = 1 AND attempts < 3 ORDER BY created_at, id;");
    if (!stmt) {
        return errf("prepare retryable final reconciliations: {}", stmt.error());
    }
    std::vector<std::pair<std::string, std::string>> keys;
    // Tells an error on the very first step, where the query starts to run, from one on a later
    // row; it affects just the wording of the message.
    bool first = true;
    for (;;) {
        auto row = stmt->step();
        if (!row) {
            return first ? errf("load retryable final reconciliations: {}", row.error())
                         : errf("load retryable final reconciliation row: {}", row.error());
        }
        first = false;
        if (!*row) {
            break;
        }
        keys.emplace_back(std::to_string(stmt->column_int64(0)), stmt->column_text(1));
    }
    std::vector<FinalSessionReconciliationJob> jobs;
    // The scan has ended by now, and each job is read by its key through the same loader that a
    // claim uses. A key that no longer finds its row is reported as an error.
    for (const auto& [session_id, run_id] : keys) {
        auto job = load_final_session_reconciliation_job_on(conn, session_id, run_id);
        if (!job) {
            return err(std::move(job.error()));
        }
        if (!*job) {
            return err("retryable final reconciliation disappeared");
        }
        jobs.push_back(std::move(**job));
    }
    return jobs;
}

// Resets every running job whatever its token, so it must run while no holder is still at work: a
// holder that continued would find its token gone and get a lease error on its next update.
// Attempts are kept, so a job interrupted during its third claim stays at 3 and is not offered for
// retry again.
Result<std::int64_t> recover_interrupted_final_session_reconciliations_on(Connection& conn) {
    auto reset = execute(conn,
                         "UPDATE final_session_reconciliations SET status = 'pending', lease_token = NULL, "
                         "last_error = 'interrupted before atomic completion', updated_at = ?1 WHERE status = "
                         "'running';",
                         now_secs());
    if (!reset) {
        return errf("recover interrupted final reconciliations: {}", reset.error());
    }
    // The number of jobs put back to pending, 0 when none was running.
    return conn.changes();
}

}  // namespace halvet::db
