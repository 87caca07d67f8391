#include "app/core/store/final_pipeline.h"

#include "app/core/store/authoritative_roster.h"
#include "app/core/store/db.h"
#include "app/core/store/reconciliation_jobs.h"
#include "app/core/store/speaker_state.h"
#include "base/json/check.h"
#include "base/json/json.h"
#include "base/result.h"
#include "base/thread.h"
#include "diarization/reconciliation.h"
#include "diarization/timeline_codec.h"

#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace halvet::db {

namespace {

// Step A: a job completed earlier answers with its stored outcome; none while it is not completed.
Result<std::optional<FinalSessionPipelineOutcome>> completed_outcome(Connection& conn, std::string_view session_id,
                                                                     std::string_view run_id) {
    auto stmt = conn.prepare(
        "SELECT result, committed_timeline, result_timeline_is_committed FROM final_session_reconciliations WHERE "
        "session_id = ?1 AND run_id = ?2 AND status = 'completed';");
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
    const bool timeline_is_committed = stmt->column_int64(2) != 0;
    stmt->reset();
    if (!result) {
        return err("completed final pipeline has no result");
    }
    // Only checked: the outcome's timeline is the committed one, which a result written without its own holds.
    auto decoded = timeline_is_committed ? reconciliation::read_result_without_timeline(*result, {})
                                         : reconciliation::read_result(*result);
    if (!decoded) {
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
    bool input_in_job_row = false;            // written by an older build
    std::optional<std::string> input_digest;  // recorded when this build wrote the input beside the job
    std::optional<std::string> alias_proposal;
    std::optional<std::string> proposal_fingerprint;
};

// What the job row records of the alias proposal at completion.
struct AliasRecord {
    std::string_view disposition = "not_proposed";
    std::optional<std::string> reason;
    std::optional<std::int64_t> generation;
};

// The commit writes rows of megabytes (the timeline, the result). Within SQLite's default page cache (2 MB) a
// statement spills dirty pages to the WAL one at a time as it goes, and re-reads pages it has just evicted; with
// room for the whole transaction they are written together at COMMIT. The connection's own size comes back when the
// commit ends. A refused PRAGMA only costs speed, so it is not an error.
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
    std::optional<SpeakerTimeline> live;  // the live timeline as the fingerprint's check built it
};

// An input text read as two halves at once: its live timeline, and the rest (the candidate, about as long). Each half
// is a text of its own holding `null` in place of the other's members, which only the full read checks. When both
// halves read and sit at the top level of the whole text, the whole text reads to the same input; anything else is
// read whole, so that its errors are the full read's.
class InputHalves {
public:
    // The live timeline's value, between its key and the next one as the input's writer orders them.
    static std::optional<InputHalves> find(std::string_view text) {
        constexpr std::string_view kLiveKey = R"("live_timeline":)";
        constexpr std::string_view kNextKey = R"(,"candidate_timeline":)";
        const auto begin = text.find(kLiveKey);
        if (begin == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t value = begin + kLiveKey.size();
        // memmem: a plain find stops at every comma of the timeline.
        const void* next = memmem(text.data() + value, text.size() - value, kNextKey.data(), kNextKey.size());
        if (next == nullptr) {
            return std::nullopt;
        }
        return InputHalves(text, value, static_cast<const char*>(next) - text.data());
    }

    bool read_live() {
        constexpr std::string_view kBefore = R"({"run_key":null,"live_timeline":)";
        constexpr std::string_view kAfter =
            R"(,"candidate_timeline":null,"learning_decisions":null,"cannot_links":null})";
        const std::string_view live = m_text.substr(m_live_begin, m_live_end - m_live_begin);
        std::string text;
        text.reserve(kBefore.size() + live.size() + kAfter.size());
        text.append(kBefore).append(live).append(kAfter);
        auto doc = json::Document::parse(text);
        if (!doc || doc->root().size() != 5) {
            return false;
        }
        // The value must end where the cut text does: one value, not several members.
        const auto value = doc->root().find("live_timeline");
        if (!value || doc->node(value->index()).end != kBefore.size() + live.size() - 1) {
            return false;
        }
        static constexpr auto kLive = json::field_mask<ReconciliationInput>({"live_timeline"});
        return json::read_checked_fields(doc->root(), m_live, kLive);
    }

    bool read_rest() {
        constexpr std::string_view kHole = "null";
        std::string text;
        text.reserve(m_text.size() - (m_live_end - m_live_begin) + kHole.size());
        text.append(m_text.substr(0, m_live_begin)).append(kHole).append(m_text.substr(m_live_end));
        auto doc = json::Document::parse(text);
        if (!doc || !doc->root().is_object()) {
            return false;
        }
        // The hole must be the top-level live timeline, not a value inside another member the search cut through.
        const auto hole = doc->root().find("live_timeline");
        if (!hole || !hole->is_null() || doc->node(hole->index()).end != m_live_begin + kHole.size() - 1) {
            return false;
        }
        static constexpr auto kRest = json::field_mask<ReconciliationInput>(
            {"run_key", "candidate_timeline", "learning_decisions", "cannot_links"});
        return json::read_checked_fields(doc->root(), m_rest, kRest);
    }

    const SpeakerTimelineSnapshot& live_timeline() const { return m_live.live_timeline; }

    // After both halves read.
    ReconciliationInput take() {
        m_rest.live_timeline = std::move(m_live.live_timeline);
        return std::move(m_rest);
    }

private:
    InputHalves(std::string_view text, std::size_t live_begin, std::size_t live_end)
        : m_text(text), m_live_begin(live_begin), m_live_end(live_end) {}

    std::string_view m_text;
    std::size_t m_live_begin = 0;
    std::size_t m_live_end = 0;
    ReconciliationInput m_live = json::initial_value<ReconciliationInput>();
    ReconciliationInput m_rest = json::initial_value<ReconciliationInput>();
};

// Prepares the persisted input on a thread of its own while the caller loads the stored timeline: decodes it (its
// two timelines at once), checks and fingerprints its live timeline and hands the caller the result. The completed
// row keeps the input as its own encoding: a text whose digest is the one recorded when this build wrote it is that
// encoding already; any other is encoded again while the caller reconciles. Without a thread (it could not start)
// all of it runs before the constructor returns.
class InputPreparation {
public:
    InputPreparation(std::string_view text, std::optional<std::string> recorded_digest)
        : m_text(text), m_recorded_digest(std::move(recorded_digest)), m_decoded_future(m_decoded.get_future()) {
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

    // The input's own encoding when the stored text may differ from it; none when the text is that encoding, or when
    // the input did not decode or its live timeline is invalid (the commit has failed then).
    std::optional<std::string> take_encoded() {
        if (m_worker.joinable()) {
            m_worker.join();
        }
        return std::move(m_encoded);
    }

private:
    using LiveText = Expected<reconciliation::TimelineText, ReconciliationError>;
    struct CheckedLive {
        LiveText text;
        std::optional<SpeakerTimeline> built;  // set when the text is
    };
    struct ReadInput {
        ReconciliationInput input;
        CheckedLive live;
    };

    // reconciliation::fingerprinted_timeline_text with its check beside its text and hash, keeping what the check
    // built.
    static CheckedLive fingerprinted_at_once(const SpeakerTimelineSnapshot& live) {
        reconciliation::TimelineText text;
        const auto write = [&] {
            text.json = timeline_codec::serialize(live);
            text.fingerprint = reconciliation::timeline_text_fingerprint(text.json);
        };
        auto writer = NamedThread::spawn("final-pipeline-input", write);
        auto built = SpeakerTimeline::from_snapshot(live);
        if (writer) {
            writer->join();
        } else if (built) {
            write();
        }
        if (!built) {
            return {std::unexpected(ReconciliationError::timeline(built.error())), std::nullopt};
        }
        return {std::move(text), std::move(*built)};
    }

    // The halves of the input, the rest on a second thread; nothing when the text must be read whole.
    std::optional<ReadInput> read_in_halves() {
        auto halves = InputHalves::find(m_text);
        if (!halves) {
            return std::nullopt;
        }
        bool rest_read = false;
        auto rest = NamedThread::spawn("final-pipeline-input", [&] { rest_read = halves->read_rest(); });
        std::optional<CheckedLive> live;
        if (halves->read_live()) {
            live = fingerprinted_at_once(halves->live_timeline());
        }
        if (rest) {
            rest->join();
        } else if (live) {
            rest_read = halves->read_rest();
        }
        if (!live || !rest_read) {
            return std::nullopt;
        }
        return ReadInput{halves->take(), std::move(*live)};
    }

    // Whether the text is the one this build wrote: its digest, beside the decode on a thread of its own.
    class WrittenHere {
    public:
        WrittenHere(std::string_view text, const std::optional<std::string>& recorded) : m_recorded(recorded) {
            if (!recorded) {
                return;
            }
            const auto hash = [this, text] { m_digest = job_input_digest(text); };
            auto hasher = NamedThread::spawn("final-pipeline-input", hash);
            if (hasher) {
                m_hasher = std::move(*hasher);
            } else {
                hash();
            }
        }
        bool answer() {
            if (m_hasher.joinable()) {
                m_hasher.join();
            }
            return m_recorded && m_digest == *m_recorded;
        }

    private:
        const std::optional<std::string>& m_recorded;
        std::string m_digest;
        NamedThread m_hasher;
    };

    void run() {
        WrittenHere written_here(m_text, m_recorded_digest);
        auto read = read_in_halves();
        if (!read) {
            auto input = reconciliation::read_input(m_text);
            if (!input) {
                m_decoded.set_value({err(std::move(input.error()))});
                return;
            }
            auto live = fingerprinted_at_once(input->live_timeline);
            read = ReadInput{std::move(*input), std::move(live)};
        }
        if (!read->live.text) {
            m_decoded.set_value({std::move(read->input), std::unexpected(std::move(read->live.text.error()))});
            return;
        }
        if (written_here.answer()) {
            m_decoded.set_value({std::move(read->input), read->live.text->fingerprint, std::move(read->live.built)});
            return;
        }
        m_decoded.set_value({read->input, read->live.text->fingerprint, std::move(read->live.built)});
        // The live timeline's text is both hashed and part of the encoding.
        m_encoded = reconciliation::write_input(read->input, read->live.text->json);
    }

    std::string_view m_text;
    std::optional<std::string> m_recorded_digest;
    std::promise<DecodedInput> m_decoded;
    std::future<DecodedInput> m_decoded_future;
    std::optional<std::string> m_encoded;
    NamedThread m_worker;  // last: joined first on destruction, while the text and the slots still exist
};

// The job row under its lease, inside the transaction that completes it.
struct LeasedJob {
    Connection& conn;
    std::string_view session_id;
    std::string_view run_id;
    std::string_view lease_token;
    Transaction& txn;
    bool proposal_stored = false;

    // Records the job as failed (the meeting keeps `kept`), commits, and answers with `returned`.
    std::unexpected<std::string> fail(std::string_view text, std::string_view stage, std::string_view alias_reason,
                                      std::string_view pre_fingerprint, const SpeakerTimelineSnapshot& kept,
                                      std::string_view commit_phrase, std::string returned) const {
        auto recorded = fail_final_pipeline_preserving_current_on(
            conn, session_id, run_id, lease_token,
            PreservedPipelineFailure{text, stage, alias_reason, pre_fingerprint, kept, proposal_stored});
        if (!recorded) {
            return err(std::move(recorded.error()));
        }
        if (auto committed = txn.commit(); !committed) {
            return errf("{}: {}", commit_phrase, committed.error());
        }
        return err(std::move(returned));
    }
};

// The stored live timeline the job is checked against, with its fingerprint.
struct CurrentTimeline {
    SpeakerTimelineSnapshot snapshot;
    std::string fingerprint;
};

// The host's verdict on an accepted candidate, with what the commit records beside it.
struct AcceptedCandidate {
    ReconciliationHostResult host;  // `result` is set
    PersistedAliasProposal proposal;
    std::string pre_fingerprint;
};

// The alias proposal's outcome as the job row records it, and the timeline it staged.
struct AliasStage {
    AliasRecord record;
    std::optional<SpeakerTimelineSnapshot> backfilled;
    std::optional<SpeakerAliasBackfillOutcome> outcome;
};

// The timeline the completed row holds, as text and fingerprint.
struct CommittedTimeline {
    std::string fingerprint;
    std::string text;
};

Result<CandidateRow> load_leased_candidate(Connection& conn, std::string_view session_id, std::string_view run_id,
                                           std::string_view lease_token) {
    auto stmt = conn.prepare(
        fmt::format("SELECT j.candidate_ready, {}, j.alias_proposal, j.proposal_fingerprint, j.input <> '', "
                    "CASE WHEN j.input = '' THEN i.input_digest END FROM {} "
                    "WHERE j.session_id = ?1 AND j.run_id = ?2 AND j.status = 'running' AND j.lease_token = ?3;",
                    kJobInput, kJobWithInput));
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
    return CandidateRow{stmt->column_int64(0),         stmt->column_text(1),          stmt->column_int64(4) != 0,
                        stmt->column_optional_text(5), stmt->column_optional_text(2), stmt->column_optional_text(3)};
}

// The meeting's stored timeline text, read before it is known whether it needs decoding.
struct StoredTimelineText {
    std::string text;
    std::string digest;  // of the text as stored
};

Result<StoredTimelineText> load_current_timeline_text(Connection& conn, std::string_view session_id) {
    auto stored = load_speaker_timeline_text_on(conn, session_id);
    if (!stored) {
        return err(std::move(stored.error()));
    }
    if (!*stored) {
        return err("final pipeline has no persisted live timeline");
    }
    std::string digest = reconciliation::timeline_text_fingerprint(**stored);
    return StoredTimelineText{std::move(**stored), std::move(digest)};
}

// The stored timeline as the job is checked against it. A stored text whose digest is the fingerprint of the input's
// live timeline is that timeline's own encoding, so the decoded input's copy serves and the tens of megabytes are
// neither decoded nor encoded again. Any other text is decoded, checked and encoded as the load does, and its
// errors are the load's.
Result<CurrentTimeline> current_timeline(const StoredTimelineText& stored, const DecodedInput* decoded) {
    if (decoded && decoded->input && decoded->live_fingerprint && *decoded->live_fingerprint == stored.digest) {
        return CurrentTimeline{decoded->input->live_timeline, stored.digest};
    }
    auto snapshot = decode_speaker_timeline(stored.text);
    if (!snapshot) {
        return err(std::move(snapshot.error()));
    }
    CurrentTimeline current{std::move(*snapshot), {}};
    // The decode validated it, so its fingerprint is the digest of its text.
    current.fingerprint = reconciliation::timeline_text_fingerprint(timeline_codec::serialize(current.snapshot));
    return current;
}

// Checks the candidate against the job's run and the current timeline and lets the host reconcile it. Every refusal
// is recorded on the job and committed before its error returns.
Result<AcceptedCandidate> accept_candidate(const LeasedJob& job, const CandidateRow& candidate,
                                           std::optional<DecodedInput>& decoded, const CurrentTimeline& current) {
    const auto fail_unverified = [&](const std::string& text, std::string_view stage, std::string_view commit_phrase) {
        return job.fail(text, stage, text, current.fingerprint, current.snapshot, commit_phrase, text);
    };
    if (candidate.candidate_ready != 1) {
        return fail_unverified("final pipeline candidate was not durably generated", "candidate_not_durable",
                               "commit missing final pipeline candidate");
    }
    auto& input = decoded->input;
    if (!input) {
        return fail_unverified(fmt::format("decode persisted final pipeline input: {}", input.error()), "input_parse",
                               "commit malformed final pipeline input");
    }
    if (input->run_key.run_id() != job.run_id) {
        return fail_unverified("persisted final pipeline run identity drifted", "run_identity",
                               "commit final pipeline run drift");
    }
    auto proposal = decode_persisted_alias_proposal(candidate.alias_proposal, candidate.proposal_fingerprint);
    if (!proposal) {
        return err(std::move(proposal.error()));
    }
    if (!decoded->live_fingerprint) {
        return errf("fingerprint scheduled final pipeline timeline: {}", decoded->live_fingerprint.error().to_string());
    }
    const std::string& pre_fingerprint = *decoded->live_fingerprint;

    // Only the timeline is compared: the roster, override and cannot-link versions are recorded, not compared.
    if (current.fingerprint != pre_fingerprint) {
        const std::string text = "speaker timeline changed since final pipeline was scheduled";
        return job.fail(text, "timeline_cas", text, pre_fingerprint, current.snapshot, "commit stale final pipeline",
                        text);
    }
    auto host = FinalSessionReconciliationHost::finish(current.snapshot, current.fingerprint, std::move(*input),
                                                       pre_fingerprint, std::move(decoded->live));
    if (!host) {
        return errf("validate final pipeline host input: {}", host.error().to_string());
    }
    if (host->failure) {
        const CandidateFailure& failure = *host->failure;
        return job.fail(
            reconciliation::write_failure(failure), reconciliation::to_string(failure.stage), failure.reason,
            pre_fingerprint, host->timeline, "commit final pipeline validation failure",
            fmt::format("final pipeline {} failure: {}", reconciliation::debug_name(failure.stage), failure.reason));
    }
    if (!host->result) {
        return err("final pipeline host rejected without evidence");
    }
    return AcceptedCandidate{std::move(*host), std::move(*proposal), pre_fingerprint};
}

// Materializes the roster of the reconciled timeline in a savepoint. When that fails, the savepoint is undone, the
// current timeline is saved back and the failure is recorded on the job.
Result<Ok> materialize_roster(const LeasedJob& job, const SpeakerTimeline& reconciled, const CurrentTimeline& current,
                              std::string_view pre_fingerprint) {
    auto savepoint = Savepoint::begin(job.conn, "final_pipeline_roster");
    if (!savepoint) {
        return errf("start final pipeline roster savepoint: {}", savepoint.error());
    }
    auto materialized = materialize_authoritative_timeline_roster_on(job.conn, job.session_id, reconciled);
    if (!materialized) {
        if (auto undone = savepoint->rollback_reporting(); !undone) {
            return errf("rollback final pipeline roster after {}: {}", materialized.error(), undone.error());
        }
        if (auto restored = save_speaker_timeline_on(job.conn, job.session_id, current.snapshot); !restored) {
            return err(std::move(restored.error()));
        }
        const std::string text = fmt::format("materialize final pipeline speaker roster: {}", materialized.error());
        return job.fail(text, "roster_materialization", text, pre_fingerprint, current.snapshot,
                        "commit final pipeline roster failure", text);
    }
    if (auto released = savepoint->release(); !released) {
        return errf("release final pipeline roster savepoint: {}", released.error());
    }
    return Ok{};
}

// Stages the stored alias proposal against the reconciled timeline and reconciles it at once.
Result<AliasStage> stage_alias_proposal(Connection& conn, std::string_view session_id,
                                        const SpeakerTimelineSnapshot& reconciled,
                                        const PersistedAliasProposal& persisted) {
    if (persisted.inert_reason) {
        return AliasStage{{"rejected", persisted.inert_reason, std::nullopt}, std::nullopt, std::nullopt};
    }
    if (!persisted.proposal) {
        return AliasStage{};
    }
    const AcousticAliasBackfillProposal& proposal = *persisted.proposal;
    auto source = host_validated_alias_backfill::proposal_source_timeline(reconciled, proposal);
    if (!source) {
        return AliasStage{
            {"rejected", fmt::format("alias proposal source timeline is invalid: {}", source.error().to_string()),
             std::nullopt},
            std::nullopt,
            std::nullopt};
    }
    auto fresh = load_fresh_host_alias_binding_snapshot_on(conn, session_id, reconciled);
    if (!fresh) {
        return err(std::move(fresh.error()));
    }
    auto generation =
        insert_pending_alias_candidate_on(conn, session_id, HostValidatedAliasBackfill::stage(proposal, fresh->token));
    if (!generation) {
        return err(std::move(generation.error()));
    }
    auto outcome = reconcile_pending_alias_candidate_on(conn, session_id, *generation, reconciled, *source);
    if (!outcome) {
        return err(std::move(outcome.error()));
    }
    if (*generation > static_cast<std::uint64_t>(kMaxBigint)) {
        return err("alias generation exceeds BIGINT");
    }
    AliasStage stage{{outcome->applied ? "applied" : "rejected", outcome->applied ? std::nullopt : outcome->reason,
                      static_cast<std::int64_t>(*generation)},
                     outcome->timeline,
                     std::nullopt};
    stage.outcome = std::move(*outcome);
    return stage;
}

// The backfilled timeline when the alias stage made one, else the reconciled timeline's checked text.
Result<CommittedTimeline> committed_timeline(const std::optional<SpeakerTimelineSnapshot>& backfilled,
                                             const CheckedSpeakerTimeline& checked) {
    if (!backfilled) {
        return CommittedTimeline{reconciliation::timeline_text_fingerprint(checked.text()), checked.text()};
    }
    auto fingerprinted = reconciliation::fingerprinted_timeline_text(*backfilled);
    if (!fingerprinted) {
        return errf("fingerprint committed final pipeline timeline: {}", fingerprinted.error().to_string());
    }
    return CommittedTimeline{std::move(fingerprinted->fingerprint), std::move(fingerprinted->json)};
}

// What the completed row records beside the input.
struct CompletedRow {
    const std::string& result_json;
    bool result_timeline_is_committed = false;
    const AliasRecord& alias;
    std::string_view pre_fingerprint;
    std::string_view current_fingerprint;
    const CommittedTimeline& committed;
    const FinalPipelineHostState& host_state;
};

// Writes the completed row. The job keeps its input in a row of its own, written again only when the input's own
// encoding differs from the stored text or the text still sits in the job row, so that the commit leaves the input's
// megabytes alone.
Result<Ok> write_completed_row(const LeasedJob& job, const CompletedRow& row, const CandidateRow& candidate,
                               InputPreparation& preparation) {
    if (row.host_state.roster_version > static_cast<std::uint64_t>(kMaxBigint)) {
        return err("roster version exceeds BIGINT");
    }
    if (row.host_state.override_version > static_cast<std::uint64_t>(kMaxBigint)) {
        return err("override version exceeds BIGINT");
    }
    const std::optional<std::string> input_json = preparation.take_encoded();
    if (candidate.input_in_job_row || (input_json && *input_json != candidate.input)) {
        if (auto stored = save_job_input_on(job.conn, sid_i64(job.session_id), job.run_id, input_json.value_or(""));
            !stored) {
            return errf("commit final pipeline state: {}", stored.error());
        }
    }
    auto updated = execute(
        job.conn,
        "UPDATE final_session_reconciliations SET status = 'completed', result = ?1, input = '', alias_generation = "
        "?2, alias_disposition = ?3, alias_reason = ?4, pre_timeline_fingerprint = ?5, current_timeline_fingerprint = "
        "?6, committed_timeline_fingerprint = ?7, committed_timeline = ?8, roster_version = ?9, override_version = "
        "?10, cannot_link_version = ?11, cannot_link_fingerprint = ?12, lease_token = NULL, last_error = NULL, "
        "updated_at = ?13, result_timeline_is_committed = ?17 WHERE session_id = ?14 AND run_id = ?15 AND status = "
        "'running' AND lease_token = ?16;",
        row.result_json, row.alias.generation, row.alias.disposition, row.alias.reason, row.pre_fingerprint,
        row.current_fingerprint, row.committed.fingerprint, row.committed.text,
        static_cast<std::int64_t>(row.host_state.roster_version),
        static_cast<std::int64_t>(row.host_state.override_version),
        static_cast<std::int64_t>(row.host_state.cannot_link_version), row.host_state.cannot_link_fingerprint,
        now_secs(), sid_i64(job.session_id), job.run_id, job.lease_token,
        static_cast<std::int64_t>(row.result_timeline_is_committed));
    if (!updated) {
        return errf("commit final pipeline state: {}", updated.error());
    }
    if (job.conn.changes() != 1) {
        return err("final pipeline lease lost before atomic commit");
    }
    return Ok{};
}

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
    auto candidate = load_leased_candidate(conn, session_id, run_id, lease_token);
    if (!candidate) {
        return err(std::move(candidate.error()));
    }
    // The input (tens of megabytes) is prepared on a thread of its own while this one reads the stored timeline's
    // text; the checks below still meet its outcomes in their own order.
    InputPreparation preparation(candidate->input, candidate->input_digest);
    auto stored = load_current_timeline_text(conn, session_id);
    if (!stored) {
        return err(std::move(stored.error()));
    }
    // A job whose candidate is not durable fails before its input is looked at.
    std::optional<DecodedInput> decoded;
    if (candidate->candidate_ready == 1) {
        decoded = preparation.take_decoded();
    }
    auto current = current_timeline(*stored, decoded ? &*decoded : nullptr);
    if (!current) {
        return err(std::move(current.error()));
    }
    stored = StoredTimelineText{};  // its megabytes are not needed from here on
    const LeasedJob job{conn, session_id, run_id, lease_token, *txn, candidate->alias_proposal.has_value()};
    auto accepted = accept_candidate(job, *candidate, decoded, *current);
    if (!accepted) {
        return err(std::move(accepted.error()));
    }
    ReconciliationResult& result = *accepted->host.result;
    const SpeakerTimelineSnapshot& reconciled = result.timeline;

    // One check and one text of the reconciled timeline serve its save, its fingerprint and the committed text.
    auto checked = CheckedSpeakerTimeline::check(reconciled);
    if (!checked) {
        return err(std::move(checked.error()));
    }
    if (auto saved = save_checked_speaker_timeline_on(conn, session_id, *checked); !saved) {
        return err(std::move(saved.error()));
    }
    if (auto roster = materialize_roster(job, checked->timeline(), *current, accepted->pre_fingerprint); !roster) {
        return err(std::move(roster.error()));
    }
    auto alias = stage_alias_proposal(conn, session_id, reconciled, accepted->proposal);
    if (!alias) {
        return err(std::move(alias.error()));
    }
    auto committed = committed_timeline(alias->backfilled, *checked);
    if (!committed) {
        return err(std::move(committed.error()));
    }
    auto host_state = final_pipeline_host_state_on(conn, session_id);
    if (!host_state) {
        return err(std::move(host_state.error()));
    }
    // The result leaves out its timeline when that is the committed one, which the row holds anyway; a backfilled
    // alias makes the two differ.
    const bool timeline_is_committed = !alias->backfilled;
    const std::string result_json = timeline_is_committed ? reconciliation::write_result_without_timeline(result)
                                                          : reconciliation::write_result(result, checked->text());
    const CompletedRow row{
        result_json, timeline_is_committed, alias->record, accepted->pre_fingerprint, current->fingerprint, *committed,
        *host_state};
    if (auto written = write_completed_row(job, row, *candidate, preparation); !written) {
        return err(std::move(written.error()));
    }
    if (auto done = txn->commit(); !done) {
        return errf("commit final pipeline: {}", done.error());
    }
    return FinalSessionPipelineOutcome{alias->backfilled ? std::move(*alias->backfilled) : std::move(result.timeline),
                                       std::move(alias->outcome)};
}

}  // namespace halvet::db
