/*
 * Stores speaker alias backfill candidates per session and takes each from pending to applied or
 * rejected. Candidates are numbered by generation: inserting one rejects those still pending, and
 * completion goes through a conditional UPDATE that matches just the newest generation while it is
 * pending. Reconciling reads the stored proposal, captures overrides, roster and cannot-links
 * afresh, obtains a decision, records it with an audit and saves the timeline if the proposal was
 * applied. Only complete_speaker_alias_backfill_candidate_on begins a transaction; the other
 * writing functions rely on the caller for one.
 */
#include "app/core/store/alias_candidates.h"

#include "app/core/store/db.h"
#include "app/core/store/speaker_state.h"
#include "base/json/document.h"
#include "base/result.h"
#include "base/text.h"
#include "diarization/cannot_link.h"
#include "diarization/override_layer.h"
#include "diarization/reconciliation.h"
#include "diarization/timeline_codec.h"

#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>

namespace halvet::db {

namespace {

// The completing and rejecting updates: only the meeting's newest generation, only while pending.
constexpr std::string_view kCompleteSql =
    "UPDATE speaker_alias_backfill_candidates SET status = ?1, decision = ?2, audit = ?3, updated_at = ?4 WHERE "
    "session_id = ?5 AND generation = ?6 AND status = 'pending' AND generation = ( SELECT MAX(generation) FROM "
    "speaker_alias_backfill_candidates WHERE session_id = ?5 );";

// Returned when the completing update matches no row. A missing row, one already completed and one
// overtaken by a newer generation all give this same text.
constexpr std::string_view kCasRejected = "speaker alias candidate generation CAS rejected completion";

// Moves one pending candidate to its final status. `failure_phrase` prefixes database errors only;
// a lost generation race returns the fixed text above. Callers check that the generation fits a
// signed 64-bit integer before they get here, because the cast below does not.
Result<Ok> complete_candidate(Connection& conn, std::int64_t row_id, std::uint64_t generation, std::string_view status,
                              const std::optional<std::string>& decision, std::string_view audit,
                              std::string_view failure_phrase) {
    auto updated =
        execute(conn, kCompleteSql, status, decision, audit, now_secs(), row_id, static_cast<std::int64_t>(generation));
    if (!updated) {
        return errf("{}: {}", failure_phrase, updated.error());
    }
    // An UPDATE that matches nothing still succeeds, so the row count shows whether this call won.
    // If generation 3 is pending but 4 has been inserted, MAX(generation) is 4, no row changes and
    // the call fails here.
    if (conn.changes() != 1) {
        return err(std::string(kCasRejected));
    }
    return Ok{};
}

// The reason of a completed candidate: its audit's "reason" when that is a string.
std::optional<std::string> audit_reason(const std::optional<std::string>& audit) {
    if (!audit) {
        return std::nullopt;
    }
    auto doc = json::Document::parse(*audit);
    // Malformed JSON counts as having no reason instead of being an error, since the caller has a
    // sentence to fall back on.
    if (!doc || !doc->root().is_object()) {
        return std::nullopt;
    }
    auto reason = doc->root().find("reason");
    if (!reason || !reason->is_string()) {
        return std::nullopt;
    }
    return std::string(reason->string());
}

// The caller gets back the timeline it passed in, unchanged, with the reason and the applied flag
// off.
SpeakerAliasBackfillOutcome rejected_outcome(const SpeakerTimelineSnapshot& timeline, std::string reason) {
    return SpeakerAliasBackfillOutcome{timeline, std::move(reason), false};
}

// Reads columns by position, so it must stay in step with the SELECT in
// load_fresh_host_alias_binding_snapshot_on: cluster_sid, label, color, person_id,
// display_name_user_set.
HostAliasRosterRow roster_row(const Statement& stmt) {
    HostAliasRosterRow row;
    row.alias_id = stmt.column_text(0);
    row.default_label = stmt.column_text(1);
    // Keeps the low 32 bits, so a colour stored as a negative number comes out right: -16777216
    // becomes 0xFF000000.
    row.color = static_cast<std::uint32_t>(static_cast<std::uint64_t>(stmt.column_int64(2)) & 0xFFFFFFFFu);
    // A NULL person leaves person_id unset, which the roster check accepts; a value that is set
    // has to pass the canonical id test.
    if (auto person = stmt.column_optional_int64(3)) {
        row.person_id = std::to_string(*person);
    }
    row.has_custom_display = stmt.column_int64(4) != 0;
    return row;
}

// Steps 4 to 9 of the snapshot: everything that can only fail as an alias backfill error.
Expected<HostAliasBindingSnapshot, AliasBackfillError> capture_host_state(const SpeakerTimelineSnapshot& current,
                                                                          const SpeakerOverrideSnapshot& overrides,
                                                                          std::uint64_t roster_version,
                                                                          const std::vector<HostAliasRosterRow>& rows,
                                                                          const CannotLinkSnapshot& cannot_links) {
    using K = AliasBackfillErrorKind;
    // The graph is built just to validate the links and is then dropped; the result carries the
    // snapshot itself.
    if (auto graph = CannotLinkGraph::from_snapshot(cannot_links); !graph) {
        return std::unexpected(AliasBackfillError{K::CannotLink, graph.error().to_string()});
    }
    auto timeline = SpeakerTimeline::from_snapshot(current);
    if (!timeline) {
        return std::unexpected(AliasBackfillError::timeline(timeline.error().to_string()));
    }
    // Collects the ids of all speakers that appear in a turn with a manual override. The set goes
    // into the result next to the token.
    std::set<std::string> manual;
    for (const auto& manual_override : overrides.manual_overrides) {
        auto spans = timeline->speaker_spans_for_turn(manual_override.turn);
        // An override whose turn has no spans stops the capture. Skipping it would return a manual
        // set that silently lacks the speakers of that turn.
        if (spans.empty()) {
            return std::unexpected(AliasBackfillError::of(K::MissingManualTimelineAssociation));
        }
        for (const auto& span : spans) {
            manual.insert(span.speaker_ids.begin(), span.speaker_ids.end());
            // The dominant speaker is added separately, so the set does not depend on that id also
            // being listed in speaker_ids; duplicates collapse in the set.
            if (span.dominant_speaker_id) {
                manual.insert(*span.dominant_speaker_id);
            }
        }
    }
    // The fingerprint is taken from the rebuilt timeline's snapshot, so what it covers has passed
    // the validation above.
    auto fingerprint = reconciliation::timeline_fingerprint(timeline->snapshot());
    if (!fingerprint) {
        return std::unexpected(AliasBackfillError::timeline(fingerprint.error().to_string()));
    }
    std::map<std::string, HostAliasRosterRow> roster;
    for (const auto& row : rows) {
        const bool canonical = host_validated_alias_backfill::canonical_id(row.alias_id) &&
                               host_validated_alias_backfill::canonical_id(row.default_label) &&
                               (!row.person_id || host_validated_alias_backfill::canonical_id(*row.person_id));
        // emplace reports false for an alias id that is already present, so two rows with the same
        // cluster_sid refuse the whole roster instead of one quietly hiding the other.
        if (!canonical || !roster.emplace(row.alias_id, row).second) {
            return std::unexpected(AliasBackfillError::of(K::InvalidHostRoster));
        }
    }
    // The token is made from all the state that was read, and the roster is passed here before it
    // is moved into the result below.
    auto token = host_validated_alias_backfill::host_state_token(std::move(*fingerprint), overrides, roster_version,
                                                                 roster, cannot_links);
    if (!token) {
        return std::unexpected(token.error());
    }
    return HostAliasBindingSnapshot{std::move(*token), cannot_links, std::move(manual), std::move(roster)};
}

}  // namespace

// Gives the candidate the number after the session's highest generation, rejects those still
// pending and inserts it. The maximum is read and the row written by separate statements, so the
// caller has to hold a transaction around the call to keep two writers from picking the same
// number.
Result<std::uint64_t> insert_pending_alias_candidate_on(Connection& conn, std::string_view session_id,
                                                        const PendingAliasBackfill& pending) {
    const std::int64_t row_id = sid_i64(session_id);
    auto stmt = conn.prepare("SELECT MAX(generation) FROM speaker_alias_backfill_candidates WHERE session_id = ?1;");
    if (!stmt) {
        return errf("load latest alias candidate generation: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(row_id); !bound) {
        return errf("load latest alias candidate generation: {}", bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load latest alias candidate generation: {}", row.error());
    }
    // MAX over no rows still yields one row, holding NULL. That case counts as 0, so the first
    // candidate of a session gets generation 1.
    const std::int64_t previous = *row && !stmt->is_null(0) ? stmt->column_int64(0) : 0;
    stmt->reset();
    // Tested before the addition, because signed overflow is undefined behaviour.
    if (previous == kMaxBigint) {
        return err("speaker alias candidate generation overflow");
    }
    const std::int64_t next = previous + 1;
    // Stored negative numbers are refused in two steps: -5 gives next = -4 and fails here, while
    // -1 gives next = 0 and is caught by the following check.
    if (next < 0) {
        return err("speaker alias candidate generation is negative");
    }
    if (previous < 0) {
        return err("prior speaker alias candidate generation is negative");
    }
    // With previous = 3 the reason reads "superseded by candidate generation 4". The optional
    // fields stay empty because no timeline or roster was looked at for this rejection.
    const SpeakerAliasBackfillPersistenceAudit supersede{1,
                                                         static_cast<std::uint64_t>(previous),
                                                         "rejected",
                                                         fmt::format("superseded by candidate generation {}", next),
                                                         std::nullopt,
                                                         std::nullopt,
                                                         std::nullopt};
    // Has to run before the INSERT: it picks rows by status alone and would otherwise reject the
    // new candidate too. Matching no row is normal here, for instance for a session's first
    // candidate, so the row count is not checked.
    auto superseded = execute(conn,
                              "UPDATE speaker_alias_backfill_candidates SET status = 'rejected', audit = ?1, "
                              "updated_at = ?2 WHERE session_id = ?3 AND status = 'pending';",
                              json::write_compact(supersede), now_secs(), row_id);
    if (!superseded) {
        return errf("supersede prior alias candidate: {}", superseded.error());
    }
    const std::string proposal = host_validated_alias_backfill::write_pending(pending);
    auto inserted = execute(conn,
                            "INSERT INTO speaker_alias_backfill_candidates (session_id, generation, status, proposal, "
                            "decision, audit, created_at, updated_at) VALUES (?1, ?2, 'pending', ?3, NULL, NULL, ?4, "
                            "?4);",
                            row_id, next, proposal, now_secs());
    if (!inserted) {
        return errf("persist speaker alias candidate: {}", inserted.error());
    }
    return static_cast<std::uint64_t>(next);
}

// Records a rejection that was reached without a decision, so the decision column gets no value
// and the reason lives in the audit. It succeeds only for the newest pending generation, like any
// other completion.
Result<Ok> reject_persisted_alias_candidate_on(Connection& conn, std::string_view session_id, std::uint64_t generation,
                                               std::string_view reason,
                                               const std::optional<std::string>& current_timeline_fingerprint,
                                               std::optional<std::uint64_t> roster_version) {
    const SpeakerAliasBackfillPersistenceAudit audit{
        1, generation, "rejected", std::string(reason), current_timeline_fingerprint, roster_version, std::nullopt};
    const std::string audit_json = json::write_compact(audit);
    // The column is a signed 64-bit integer; a larger value would turn negative in the cast inside
    // complete_candidate.
    if (generation > static_cast<std::uint64_t>(kMaxBigint)) {
        return err("alias candidate generation exceeds BIGINT");
    }
    return complete_candidate(conn, sid_i64(session_id), generation, "rejected", std::nullopt, audit_json,
                              "reject persisted alias candidate");
}

// Takes one candidate from its stored row to completion. An unreadable proposal, a host state that
// cannot be captured or a failed reconciliation is recorded as a rejection and returned as a
// normal outcome. A missing row, a lost generation race or a failed write comes back as an error.
// The status update and the timeline save are separate statements, so the caller's transaction has
// to cover both.
Result<SpeakerAliasBackfillOutcome> reconcile_pending_alias_candidate_on(
    Connection& conn, std::string_view session_id, std::uint64_t generation, const SpeakerTimelineSnapshot& current,
    const std::optional<SpeakerTimelineSnapshot>& source) {
    // Computed before anything is read, since each audit written below names the timeline it was
    // judged against.
    auto fingerprint = reconciliation::timeline_fingerprint(current);
    if (!fingerprint) {
        return errf("fingerprint current alias timeline: {}", fingerprint.error().to_string());
    }
    if (generation > static_cast<std::uint64_t>(kMaxBigint)) {
        return err("alias candidate generation exceeds BIGINT");
    }
    const std::int64_t row_id = sid_i64(session_id);
    auto stmt = conn.prepare(
        "SELECT status, proposal, audit FROM speaker_alias_backfill_candidates WHERE session_id = ?1 AND generation "
        "= ?2;");
    if (!stmt) {
        return errf("load persisted alias candidate: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(row_id, static_cast<std::int64_t>(generation)); !bound) {
        return errf("load persisted alias candidate: {}", bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load persisted alias candidate: {}", row.error());
    }
    if (!*row) {
        return err("speaker alias candidate generation does not exist");
    }
    // The values are copied out before the reset ends the row they come from.
    const std::string status = stmt->column_text(0);
    const std::string proposal_text = stmt->column_text(1);
    const std::optional<std::string> stored_audit = stmt->column_optional_text(2);
    stmt->reset();

    // Asking again about a completed candidate writes nothing and returns the current timeline as
    // not applied. One that was applied earlier has no reason in its audit, so the text becomes
    // "candidate generation is already applied".
    if (status != "pending") {
        auto reason = audit_reason(stored_audit);
        return rejected_outcome(
            current, reason ? std::move(*reason) : fmt::format("candidate generation is already {}", status));
    }
    // Rejects without a decision and reports the reason as the outcome.
    const auto reject = [&](std::string reason,
                            std::optional<std::uint64_t> roster_version) -> Result<SpeakerAliasBackfillOutcome> {
        // Goes through the same conditional update, so if a newer generation has arrived the
        // caller sees an error and not a rejection that was never stored.
        auto rejected =
            reject_persisted_alias_candidate_on(conn, session_id, generation, reason, *fingerprint, roster_version);
        if (!rejected) {
            return err(std::move(rejected.error()));
        }
        return rejected_outcome(current, std::move(reason));
    };

    auto pending = host_validated_alias_backfill::read_pending(proposal_text);
    if (!pending) {
        // The host state has not been loaded at this point, so the roster version for the audit is
        // read on its own, and failing to read it is an error.
        auto roster_version = load_speaker_roster_version_on(conn, session_id);
        if (!roster_version) {
            return err(std::move(roster_version.error()));
        }
        return reject(fmt::format("parse persisted alias proposal: {}", pending.error()), *roster_version);
    }
    auto fresh = load_fresh_host_alias_binding_snapshot_on(conn, session_id, current);
    if (!fresh) {
        // Here an unreadable roster version is just left out of the audit, because the same read
        // may be what made the snapshot fail.
        auto roster_version = load_speaker_roster_version_on(conn, session_id);
        return reject(fmt::format("parse fresh alias host state: {}", fresh.error()),
                      roster_version ? std::optional(*roster_version) : std::nullopt);
    }
    // Kept aside because `fresh` is moved into the reconciliation below, while both the rejection
    // and the audit still need the number.
    const std::uint64_t fresh_roster_version = fresh->token.roster_version;
    // With a source timeline the proposal is reconciled from that source against the current one;
    // without it, against the current timeline alone.
    auto decision = source ? HostValidatedAliasBackfill::reconcile_candidate(*source, current, std::move(*pending),
                                                                             std::move(*fresh))
                           : HostValidatedAliasBackfill::reconcile(current, std::move(*pending), std::move(*fresh));
    if (!decision) {
        return reject(fmt::format("reconcile persisted alias candidate: {}", decision.error().to_string()),
                      fresh_roster_version);
    }
    // A rejection made by the reconciliation is itself a decision and is stored in the decision
    // column, unlike those written through reject().
    const std::string decision_json = host_validated_alias_backfill::write_decision(*decision);
    // Points into `decision`, which therefore must not be moved from while `applied` is in use,
    // down to the return.
    const auto* applied = std::get_if<AppliedAliasBackfill>(&*decision);
    std::optional<std::string> reason;
    if (const auto* rejected = std::get_if<RejectedAliasBackfill>(&*decision)) {
        reason = std::string(host_validated_alias_backfill::to_string(rejected->reason));
    }
    const std::string_view disposition = applied != nullptr ? "applied" : "rejected";
    const SpeakerAliasBackfillPersistenceAudit audit{1,
                                                     generation,
                                                     std::string(disposition),
                                                     reason,
                                                     *fingerprint,
                                                     fresh_roster_version,
                                                     host_validated_alias_backfill::audit_of(*decision)};
    // Completing comes before saving the timeline, so a candidate that is no longer the newest
    // pending one fails here and its timeline is not written.
    auto completed = complete_candidate(conn, row_id, generation, disposition, decision_json,
                                        json::write_compact(audit), "CAS complete alias candidate");
    if (!completed) {
        return err(std::move(completed.error()));
    }
    if (applied != nullptr) {
        if (auto saved = save_speaker_timeline_on(conn, session_id, applied->timeline); !saved) {
            return err(std::move(saved.error()));
        }
        return SpeakerAliasBackfillOutcome{applied->timeline, std::nullopt, true};
    }
    // The timeline returned is the one carried by the rejected decision, not the `current`
    // argument.
    return SpeakerAliasBackfillOutcome{std::get<RejectedAliasBackfill>(*decision).timeline, std::move(reason), false};
}

// Completes a candidate against the session's stored timeline in one transaction. Error returns
// ahead of a commit leave the work uncommitted; the exception is a timeline that cannot be
// decoded, where the rejection is committed first and the error returned afterwards.
Result<SpeakerAliasBackfillOutcome> complete_speaker_alias_backfill_candidate_on(Connection& conn,
                                                                                 std::string_view session_id,
                                                                                 std::uint64_t generation) {
    // Immediate mode takes the write lock at the start, so no other writer can change the timeline
    // or add a generation between the reads and the update.
    auto txn = Transaction::begin(conn, TransactionMode::Immediate);
    if (!txn) {
        return errf("complete alias candidate txn: {}", txn.error());
    }
    auto stmt = conn.prepare("SELECT data FROM speaker_timelines WHERE session_id = ?1;");
    if (!stmt) {
        return errf("load raw current alias timeline: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("load raw current alias timeline: {}", bound.error());
    }
    auto row = stmt->step();
    if (!row) {
        return errf("load raw current alias timeline: {}", row.error());
    }
    // A session without a stored timeline is an error that leaves the candidate pending, since
    // nothing has been written yet.
    if (!*row) {
        return err("alias candidate has no persisted current timeline");
    }
    const std::string raw = stmt->column_text(0);
    stmt->reset();

    // Set when either stage fails: decoding the stored text, or rebuilding a timeline from the
    // decoded snapshot. `current` is filled only when both succeed.
    std::optional<std::string> undecodable;
    SpeakerTimelineSnapshot current;
    if (auto decoded = timeline_codec::deserialize_snapshot(raw); !decoded) {
        undecodable = decoded.error();
    } else if (auto rebuilt = SpeakerTimeline::from_snapshot(std::move(*decoded)); !rebuilt) {
        undecodable = rebuilt.error().to_string();
    } else {
        current = rebuilt->snapshot();
    }
    if (undecodable) {
        const std::string reason = fmt::format("decode speaker timeline: {}", *undecodable);
        auto roster_version = load_speaker_roster_version_on(conn, session_id);
        // The fingerprint is left empty because there is no usable timeline to compute it from,
        // and the roster version is included if it can be read.
        auto rejected =
            reject_persisted_alias_candidate_on(conn, session_id, generation, reason, std::nullopt,
                                                roster_version ? std::optional(*roster_version) : std::nullopt);
        if (!rejected) {
            return err(std::move(rejected.error()));
        }
        // Committed although the function goes on to return an error. Without this the rejection
        // would not be kept, and the candidate would still be pending at the next attempt.
        if (auto committed = txn->commit(); !committed) {
            return errf("commit malformed current timeline audit: {}", committed.error());
        }
        return err(reason);
    }
    auto outcome = reconcile_pending_alias_candidate_on(conn, session_id, generation, current, std::nullopt);
    // Returns without a commit, so a status update is not kept when saving the timeline after it
    // has failed.
    if (!outcome) {
        return outcome;
    }
    if (auto committed = txn->commit(); !committed) {
        return errf("commit alias candidate completion: {}", committed.error());
    }
    return outcome;
}

// Lists the pending candidates of all sessions, the lower generations of a session first. No
// pending rows give an empty list, while one bad row fails the whole call.
Result<std::vector<SpeakerAliasBackfillCandidate>> load_pending_speaker_alias_backfill_candidates_on(Connection& conn) {
    auto stmt = conn.prepare(
        "SELECT session_id, generation FROM speaker_alias_backfill_candidates WHERE status = 'pending' ORDER BY "
        "session_id, generation;");
    if (!stmt) {
        return errf("prepare pending alias candidates: {}", stmt.error());
    }
    std::vector<SpeakerAliasBackfillCandidate> out;
    // The flag just picks the error text: a failure on the first step is reported as the query
    // failing, a later one as a row that could not be decoded.
    for (bool first = true;; first = false) {
        auto row = stmt->step();
        if (!row) {
            return first ? errf("load pending alias candidates: {}", row.error())
                         : errf("decode pending alias candidate: {}", row.error());
        }
        if (!*row) {
            return out;
        }
        const std::int64_t generation = stmt->column_int64(1);
        // Checked before the cast, which would turn -1 into the largest unsigned 64-bit value.
        if (generation < 0) {
            return err("alias candidate generation is negative");
        }
        out.push_back({std::to_string(stmt->column_int64(0)), static_cast<std::uint64_t>(generation)});
    }
}

// Reads overrides, roster version, roster rows and cannot-links one after the other and hands them
// to capture_host_state. The parts belong together only if nothing is written between the reads,
// so it should run inside the caller's transaction.
Result<HostAliasBindingSnapshot> load_fresh_host_alias_binding_snapshot_on(Connection& conn,
                                                                           std::string_view session_id,
                                                                           const SpeakerTimelineSnapshot& current) {
    auto overrides = load_speaker_overrides_on(conn, session_id);
    if (!overrides) {
        return err(std::move(overrides.error()));
    }
    auto roster_version = load_speaker_roster_version_on(conn, session_id);
    if (!roster_version) {
        return err(std::move(roster_version.error()));
    }
    auto stmt = conn.prepare(
        "SELECT cluster_sid, label, color, person_id, display_name_user_set FROM speakers WHERE session_id = ?1 "
        "ORDER BY cluster_sid, id;");
    if (!stmt) {
        return errf("prepare host alias roster: {}", stmt.error());
    }
    if (auto bound = stmt->bind_all(sid_i64(session_id)); !bound) {
        return errf("load host alias roster: {}", bound.error());
    }
    std::vector<HostAliasRosterRow> rows;
    for (bool first = true;; first = false) {
        auto row = stmt->step();
        if (!row) {
            return first ? errf("load host alias roster: {}", row.error())
                         : errf("decode host alias roster row: {}", row.error());
        }
        if (!*row) {
            break;
        }
        rows.push_back(roster_row(*stmt));
    }
    auto cannot_links = load_speaker_cannot_links_on(conn, session_id);
    if (!cannot_links) {
        return err(std::move(cannot_links.error()));
    }
    // A session with no stored overrides or links is not an error: the snapshot of an empty layer
    // or graph stands in, so the token is computed from a value in either case.
    auto captured = capture_host_state(current, overrides->value_or(SpeakerOverrideLayer().snapshot()), *roster_version,
                                       rows, cannot_links->value_or(CannotLinkGraph().snapshot()));
    if (!captured) {
        return errf("capture fresh host alias state: {}", captured.error().to_string());
    }
    return std::move(*captured);
}

// Separates bad stored data from a failed computation. A proposal that is unreadable or does not
// match its fingerprint gives a successful result with no proposal and a message, and the
// function's own error is left for a fingerprint that cannot be computed. With neither text nor
// fingerprint stored, both fields stay empty.
Result<PersistedAliasProposal> decode_persisted_alias_proposal(const std::optional<std::string>& proposal_json,
                                                               const std::optional<std::string>& fingerprint) {
    if (!proposal_json) {
        if (!fingerprint) {
            return PersistedAliasProposal{};
        }
        return PersistedAliasProposal{std::nullopt, "alias proposal fingerprint exists without a proposal"};
    }
    // The reader refuses anything but whitespace after the value.
    auto proposal = host_validated_alias_backfill::read_proposal(*proposal_json);
    if (!proposal) {
        return PersistedAliasProposal{
            std::nullopt, fmt::format("decode persisted final pipeline alias proposal: {}", proposal.error())};
    }
    // Computed from the parsed proposal and not from its text, so a difference in JSON whitespace
    // does not count as drift.
    auto computed = host_validated_alias_backfill::proposal_fingerprint(*proposal);
    if (!computed) {
        return errf("fingerprint persisted final pipeline alias proposal: {}", computed.error().to_string());
    }
    // A proposal stored without a fingerprint is treated like one whose fingerprint differs.
    if (!fingerprint || *fingerprint != *computed) {
        return PersistedAliasProposal{std::nullopt, "persisted final pipeline alias proposal fingerprint drifted"};
    }
    return PersistedAliasProposal{std::move(*proposal), std::nullopt};
}

// Checks the text without changing it: "A" passes, while " A" and a string of blanks fail because
// trimming alters them. The empty string needs its own test, since trimming leaves it equal to
// itself. `kind` appears only in the message.
Result<Ok> validate_canonical_speaker_identity(std::string_view identity, std::string_view kind) {
    if (identity.empty() || text::trim(identity) != identity) {
        return errf("{} speaker identity must be non-empty canonical text", kind);
    }
    return Ok{};
}

}  // namespace halvet::db
