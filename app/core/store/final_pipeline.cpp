#include "app/core/store/final_pipeline.h"

#include "app/core/store/authoritative_roster.h"
#include "app/core/store/db.h"
#include "app/core/store/reconciliation_jobs.h"
#include "app/core/store/speaker_state.h"
#include "base/result.h"
#include "base/thread.h"
#include "diarization/reconciliation.h"
#include "diarization/timeline_codec.h"

#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace halvet::db {

namespace {

constexpr std::uint64_t kMaxBigint = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Step A: a job completed earlier answers with its stored outcome; none while it is not completed.
Result<std::optional<FinalSessionPipelineOutcome>> completed_outcome(Connection& conn, std::string_view session_id,
                                                                     std::string_view run_id) {
    auto stmt = conn.prepare(
        "SELECT result, committed_timeline FROM final_session_reconciliations WHERE session_id = ?1 AND run_id = ?2 "
        "AND status = 'completed';");
    if (!stmt) {
        return errf("load completed final pipeline: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id), run_id); !bound) {
        return errf("load completed final pipeline: {}", bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load completed final pipeline: {}", row.error());
    }
    if (!*row) {
        return std::optional<FinalSessionPipelineOutcome>();
    }
    const auto result = stmt->column_optional_text(0);
    const auto committed = stmt->column_optional_text(1);
    stmt->reset();
    if (!result) {
        return err("completed final pipeline has no result");
    }
    if (auto decoded = reconciliation::read_result(*result); !decoded) {
        return errf("decode completed final pipeline result: {}", decoded.error());
    }
    SpeakerTimelineSnapshot timeline;
    if (committed) {
        auto decoded = timeline_codec::deserialize_snapshot(*committed);
        if (!decoded) {
            return errf("decode completed final pipeline timeline: {}", decoded.error());
        }
        timeline = std::move(*decoded);
    } else {
        auto stored = load_speaker_timeline_on(conn, session_id);
        if (!stored) {
            return err(std::move(stored.error()));
        }
        if (!*stored) {
            return err("completed final pipeline has no committed timeline");
        }
        timeline = std::move(**stored);
    }
    if (auto valid = SpeakerTimeline::from_snapshot(timeline); !valid) {
        return errf("validate completed final pipeline timeline: {}", valid.error().to_string());
    }
    return std::optional<FinalSessionPipelineOutcome>(FinalSessionPipelineOutcome{std::move(timeline), std::nullopt});
}

// The candidate state read under the lease.
struct CandidateRow {
    std::int64_t candidate_ready = 0;
    std::string input;
    std::optional<std::string> alias_proposal;
    std::optional<std::string> proposal_fingerprint;
};

// What the job row records of the alias proposal at completion.
struct AliasRecord {
    std::string_view disposition = "not_proposed";
    std::optional<std::string> reason;
    std::optional<std::int64_t> generation;
};

// The final update rewrites a job row of tens of megabytes. Within SQLite's default page cache (2 MB) the statement
// spills dirty pages to the WAL one at a time as it goes, and re-reads pages it has just evicted; with room for the
// whole transaction they are written together at COMMIT. The connection's own size comes back when the commit ends.
// A refused PRAGMA only costs speed, so it is not an error.
class WholeTransactionCache {
public:
    explicit WholeTransactionCache(Connection& conn) : m_conn(conn) {
        auto stmt = conn.prepare("PRAGMA cache_size;");
        if (!stmt) {
            return;
        }
        if (auto row = stmt->step(); !row || !*row) {
            return;
        }
        m_previous = stmt->column_int64(0);
        m_raised = m_conn.exec("PRAGMA cache_size = -131072;").has_value();  // KiB; pages are taken as needed
    }
    ~WholeTransactionCache() {
        if (m_raised) {
            std::ignore = m_conn.exec(fmt::format("PRAGMA cache_size = {};", m_previous));
        }
    }
    WholeTransactionCache(const WholeTransactionCache&) = delete;
    WholeTransactionCache& operator=(const WholeTransactionCache&) = delete;

private:
    Connection& m_conn;
    std::int64_t m_previous = 0;
    bool m_raised = false;
};

// The persisted input as the commit's checks need it: decoded, and its live timeline fingerprinted.
struct DecodedInput {
    Result<ReconciliationInput> input;  // the host's own copy
    Expected<std::string, ReconciliationError> live_fingerprint = std::string();
};

// Prepares the persisted input on a thread of its own while the caller loads the stored timeline: decodes it and
// fingerprints its live timeline, hands the caller a copy, then re-encodes it for the completed row while the caller
// reconciles. Without a thread (it could not start) all of it runs before the constructor returns.
class InputPreparation {
public:
    explicit InputPreparation(std::string_view text) : m_text(text), m_decoded_future(m_decoded.get_future()) {
        auto worker = NamedThread::spawn("final-pipeline-input", [this] { run(); });
        if (worker) {
            m_worker = std::move(*worker);
        } else {
            run();
        }
    }
    InputPreparation(const InputPreparation&) = delete;
    InputPreparation& operator=(const InputPreparation&) = delete;

    DecodedInput take_decoded() { return m_decoded_future.get(); }

    // The input's own encoding; empty when it did not decode or its live timeline is invalid.
    std::string take_encoded() {
        if (m_worker.joinable()) {
            m_worker.join();
        }
        return std::move(m_encoded);
    }

private:
    void run() {
        auto input = reconciliation::read_input(m_text);
        if (!input) {
            m_decoded.set_value({err(std::move(input.error()))});
            return;
        }
        auto live = reconciliation::fingerprinted_timeline_text(input->live_timeline);
        if (!live) {
            m_decoded.set_value({std::move(*input), std::unexpected(std::move(live.error()))});
            return;
        }
        m_decoded.set_value({*input, live->fingerprint});
        // The live timeline's text is both hashed and part of the encoding.
        m_encoded = reconciliation::write_input(*input, live->json);
    }

    std::string_view m_text;
    std::promise<DecodedInput> m_decoded;
    std::future<DecodedInput> m_decoded_future;
    std::string m_encoded;
    NamedThread m_worker;  // last: joined first on destruction, while the text and the slots still exist
};

}  // namespace

Result<FinalSessionPipelineOutcome> complete_final_session_pipeline_on(Connection& conn, std::string_view session_id,
                                                                       std::string_view run_id,
                                                                       std::string_view lease_token) {
    auto completed = completed_outcome(conn, session_id, run_id);
    if (!completed) {
        return err(std::move(completed.error()));
    }
    if (*completed) {
        return std::move(**completed);
    }

    auto txn = Transaction::begin(conn, TransactionMode::Immediate);
    if (!txn) {
        return errf("complete final pipeline txn: {}", txn.error());
    }
    const WholeTransactionCache cache(conn);
    CandidateRow candidate;
    {
        auto stmt = conn.prepare(
            "SELECT candidate_ready, input, alias_proposal, proposal_fingerprint FROM final_session_reconciliations "
            "WHERE session_id = ?1 AND run_id = ?2 AND status = 'running' AND lease_token = ?3;");
        if (!stmt) {
            return errf("load final pipeline candidate state: {}", stmt.error());
        }
        if (auto bound = stmt->bind_all(sid_i64(session_id), run_id, lease_token); !bound) {
            return errf("load final pipeline candidate state: {}", bound.error());
        }
        auto row = stmt->step();
        if (!row) {
            return errf("load final pipeline candidate state: {}", row.error());
        }
        if (!*row) {
            return err("final pipeline lease is not active");
        }
        candidate = {stmt->column_int64(0), stmt->column_text(1), stmt->column_optional_text(2),
                     stmt->column_optional_text(3)};
    }
    // The input (tens of megabytes) is prepared on a thread of its own while this one loads the stored timeline;
    // the checks below still meet its outcomes in their own order.
    InputPreparation preparation(candidate.input);
    auto stored = load_speaker_timeline_on(conn, session_id);
    if (!stored) {
        return err(std::move(stored.error()));
    }
    if (!*stored) {
        return err("final pipeline has no persisted live timeline");
    }
    const SpeakerTimelineSnapshot current = std::move(**stored);
    // The load validated it, so its fingerprint is the digest of its text.
    const std::string current_fingerprint =
        reconciliation::timeline_text_fingerprint(timeline_codec::serialize(current));

    // Records the job as failed (the meeting keeps `kept`), commits, and answers with `returned`.
    const bool proposal_stored = candidate.alias_proposal.has_value();
    const auto fail = [&](std::string_view text, std::string_view stage, std::string_view alias_reason,
                          std::string_view pre_fingerprint, const SpeakerTimelineSnapshot& kept,
                          std::string_view commit_phrase, std::string returned) -> Result<FinalSessionPipelineOutcome> {
        auto recorded = fail_final_pipeline_preserving_current_on(
            conn, session_id, run_id, lease_token,
            PreservedPipelineFailure{text, stage, alias_reason, pre_fingerprint, kept, proposal_stored});
        if (!recorded) {
            return err(std::move(recorded.error()));
        }
        if (auto committed = txn->commit(); !committed) {
            return errf("{}: {}", commit_phrase, committed.error());
        }
        return err(std::move(returned));
    };
    const auto fail_unverified = [&](const std::string& text, std::string_view stage, std::string_view commit_phrase) {
        return fail(text, stage, text, current_fingerprint, current, commit_phrase, text);
    };

    if (candidate.candidate_ready != 1) {
        return fail_unverified("final pipeline candidate was not durably generated", "candidate_not_durable",
                               "commit missing final pipeline candidate");
    }
    DecodedInput decoded = preparation.take_decoded();
    auto& input = decoded.input;
    if (!input) {
        return fail_unverified(fmt::format("decode persisted final pipeline input: {}", input.error()), "input_parse",
                               "commit malformed final pipeline input");
    }
    if (input->run_key.run_id() != run_id) {
        return fail_unverified("persisted final pipeline run identity drifted", "run_identity",
                               "commit final pipeline run drift");
    }
    auto persisted_proposal = decode_persisted_alias_proposal(candidate.alias_proposal, candidate.proposal_fingerprint);
    if (!persisted_proposal) {
        return err(std::move(persisted_proposal.error()));
    }
    if (!decoded.live_fingerprint) {
        return errf("fingerprint scheduled final pipeline timeline: {}", decoded.live_fingerprint.error().to_string());
    }
    const std::string& pre_fingerprint = *decoded.live_fingerprint;

    // Only the timeline is compared: the roster, override and cannot-link versions are recorded, not compared.
    if (current_fingerprint != pre_fingerprint) {
        const std::string text = "speaker timeline changed since final pipeline was scheduled";
        return fail(text, "timeline_cas", text, pre_fingerprint, current, "commit stale final pipeline", text);
    }
    auto host =
        FinalSessionReconciliationHost::finish(current, current_fingerprint, std::move(*input), pre_fingerprint);
    if (!host) {
        return errf("validate final pipeline host input: {}", host.error().to_string());
    }
    if (host->failure) {
        const CandidateFailure& failure = *host->failure;
        return fail(
            reconciliation::write_failure(failure), reconciliation::to_string(failure.stage), failure.reason,
            pre_fingerprint, host->timeline, "commit final pipeline validation failure",
            fmt::format("final pipeline {} failure: {}", reconciliation::debug_name(failure.stage), failure.reason));
    }
    if (!host->result) {
        return err("final pipeline host rejected without evidence");
    }
    const SpeakerTimelineSnapshot& reconciled = host->result->timeline;

    // One check and one text of the reconciled timeline serve its save, its fingerprint and the committed text.
    auto checked = CheckedSpeakerTimeline::check(reconciled);
    if (!checked) {
        return err(std::move(checked.error()));
    }
    if (auto saved = save_checked_speaker_timeline_on(conn, session_id, *checked); !saved) {
        return err(std::move(saved.error()));
    }
    {
        auto savepoint = Savepoint::begin(conn, "final_pipeline_roster");
        if (!savepoint) {
            return errf("start final pipeline roster savepoint: {}", savepoint.error());
        }
        auto materialized = materialize_authoritative_timeline_roster_on(conn, session_id, reconciled);
        if (!materialized) {
            if (auto undone = savepoint->rollback_reporting(); !undone) {
                return errf("rollback final pipeline roster after {}: {}", materialized.error(), undone.error());
            }
            if (auto restored = save_speaker_timeline_on(conn, session_id, current); !restored) {
                return err(std::move(restored.error()));
            }
            const std::string text = fmt::format("materialize final pipeline speaker roster: {}", materialized.error());
            return fail(text, "roster_materialization", text, pre_fingerprint, current,
                        "commit final pipeline roster failure", text);
        }
        if (auto released = savepoint->release(); !released) {
            return errf("release final pipeline roster savepoint: {}", released.error());
        }
    }

    std::optional<SpeakerTimelineSnapshot> backfilled;  // the alias outcome's timeline, when one was staged
    AliasRecord alias;
    std::optional<SpeakerAliasBackfillOutcome> alias_outcome;
    if (persisted_proposal->inert_reason) {
        alias = {"rejected", persisted_proposal->inert_reason, std::nullopt};
    } else if (persisted_proposal->proposal) {
        const AcousticAliasBackfillProposal& proposal = *persisted_proposal->proposal;
        auto source = host_validated_alias_backfill::proposal_source_timeline(reconciled, proposal);
        if (!source) {
            alias = {"rejected",
                     fmt::format("alias proposal source timeline is invalid: {}", source.error().to_string()),
                     std::nullopt};
        } else {
            auto fresh = load_fresh_host_alias_binding_snapshot_on(conn, session_id, reconciled);
            if (!fresh) {
                return err(std::move(fresh.error()));
            }
            auto generation = insert_pending_alias_candidate_on(
                conn, session_id, HostValidatedAliasBackfill::stage(proposal, fresh->token));
            if (!generation) {
                return err(std::move(generation.error()));
            }
            auto outcome = reconcile_pending_alias_candidate_on(conn, session_id, *generation, reconciled, *source);
            if (!outcome) {
                return err(std::move(outcome.error()));
            }
            if (*generation > kMaxBigint) {
                return err("alias generation exceeds BIGINT");
            }
            backfilled = outcome->timeline;
            alias = {outcome->applied ? "applied" : "rejected", outcome->applied ? std::nullopt : outcome->reason,
                     static_cast<std::int64_t>(*generation)};
            alias_outcome = std::move(*outcome);
        }
    }

    std::string committed_fingerprint;
    std::string committed_json;
    if (backfilled) {
        auto fingerprinted = reconciliation::fingerprinted_timeline_text(*backfilled);
        if (!fingerprinted) {
            return errf("fingerprint committed final pipeline timeline: {}", fingerprinted.error().to_string());
        }
        committed_fingerprint = std::move(fingerprinted->fingerprint);
        committed_json = std::move(fingerprinted->json);
    } else {
        committed_fingerprint = reconciliation::timeline_text_fingerprint(checked->text());
    }
    const std::string& committed_text = backfilled ? committed_json : checked->text();
    auto host_state = final_pipeline_host_state_on(conn, session_id);
    if (!host_state) {
        return err(std::move(host_state.error()));
    }
    const std::string result_json = reconciliation::write_result(*host->result, checked->text());
    if (host_state->roster_version > kMaxBigint) {
        return err("roster version exceeds BIGINT");
    }
    if (host_state->override_version > kMaxBigint) {
        return err("override version exceeds BIGINT");
    }
    // The old input is freed (with secure delete, zeroed) before the new contents are written, so that they take its
    // pages and the log holds each page once instead of both the zeroed pages and new ones.
    if (auto cleared = execute(conn,
                               "UPDATE final_session_reconciliations SET input = '' WHERE session_id = ?1 AND run_id = "
                               "?2 AND status = 'running' AND lease_token = ?3;",
                               sid_i64(session_id), run_id, lease_token);
        !cleared) {
        return errf("clear final pipeline input: {}", cleared.error());
    }
    const std::string input_json = preparation.take_encoded();
    auto updated = execute(
        conn,
        "UPDATE final_session_reconciliations SET status = 'completed', result = ?1, input = ?2, alias_generation = "
        "?3, alias_disposition = ?4, alias_reason = ?5, pre_timeline_fingerprint = ?6, current_timeline_fingerprint = "
        "?7, committed_timeline_fingerprint = ?8, committed_timeline = ?9, roster_version = ?10, override_version = "
        "?11, cannot_link_version = ?12, cannot_link_fingerprint = ?13, lease_token = NULL, last_error = NULL, "
        "updated_at = ?14 WHERE session_id = ?15 AND run_id = ?16 AND status = 'running' AND lease_token = ?17;",
        result_json, input_json, alias.generation, alias.disposition, alias.reason, pre_fingerprint,
        current_fingerprint, committed_fingerprint, committed_text,
        static_cast<std::int64_t>(host_state->roster_version), static_cast<std::int64_t>(host_state->override_version),
        static_cast<std::int64_t>(host_state->cannot_link_version), host_state->cannot_link_fingerprint, now_secs(),
        sid_i64(session_id), run_id, lease_token);
    if (!updated) {
        return errf("commit final pipeline state: {}", updated.error());
    }
    if (conn.changes() != 1) {
        return err("final pipeline lease lost before atomic commit");
    }
    if (auto done = txn->commit(); !done) {
        return errf("commit final pipeline: {}", done.error());
    }
    return FinalSessionPipelineOutcome{backfilled ? std::move(*backfilled) : std::move(host->result->timeline),
                                       std::move(alias_outcome)};
}

}  // namespace halvet::db
