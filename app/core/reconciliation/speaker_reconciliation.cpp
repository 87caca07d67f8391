/*
 * Carries a saved meeting's final speaker timeline from the diarizers through the job store and
 * into the window. The store work is done by plain blocking functions on detached threads; each
 * result crosses a reply channel to a coroutine, which applies it to the window. A job is claimed
 * with a fresh lease token that goes with the later store calls, so a live run must claim,
 * preserve and complete in that order. Recovery claims and completes without waiting for
 * diarizers, because its candidate is already in the row.
 */
#include "app/core/reconciliation/speaker_reconciliation.h"

#include "app/core/entity/reply.h"
#include "app/core/entity/ui_task.h"
#include "app/core/store/db.h"
#include "app/core/store/reconciliation_jobs.h"
#include "base/thread.h"
#include "base/uuid.h"

#include <utility>

namespace halvet {

namespace speaker_reconciliation {

Result<SpeakerTimelineSnapshot> run_final_session_reconciliation(std::string_view session_id, std::string_view run_id,
                                                                 std::string_view lease_token, FinalSnapshotWait wait,
                                                                 LogSink& log) {
    // Declared outside the block so that the claimed input outlives the connection. The
    // connection's scope ends before the diarizer wait, which could otherwise hold it open for up
    // to 12 seconds.
    ReconciliationInput scheduled;
    {
        auto conn = db::open();
        if (!conn) {
            return err(std::move(conn.error()));  // the capture goes unwaited
        }
        auto claimed = db::claim_final_session_reconciliation_on(*conn, session_id, run_id, lease_token);
        if (!claimed) {
            return err(std::move(claimed.error()));
        }
        // A call that succeeds with an empty value means this lease did not get the job. Returning
        // before the wait leaves the job's row to whoever holds it.
        if (!*claimed) {
            return err("final reconciliation job is already claimed");
        }
        scheduled = std::move((*claimed)->input);
    }

    // The two failures are told apart by what comes back: no snapshot counts as Initialization, a
    // snapshot whose diarizer had not finished as Runtime. In the second case a partial timeline
    // may exist, but it is not used.
    auto snapshot = wait(kFinalDiarizerWait);
    std::optional<CandidateFailure> failure;
    if (!snapshot) {
        failure = CandidateFailure::make(CandidateFailureStage::Initialization,
                                         "final diarizer produced no acoustic timeline");
    } else if (!snapshot->diarizer_finished) {
        failure =
            CandidateFailure::make(CandidateFailureStage::Runtime, "final diarizer did not complete successfully");
    }
    // The failure is recorded under the same lease before the run ends, so the meeting keeps its
    // current timeline. If the recording itself fails, the caller gets that store error instead of
    // the diarizer failure.
    if (failure) {
        if (auto kept = db::preserve_current_after_candidate_failure(session_id, run_id, lease_token, *failure);
            !kept) {
            return err(std::move(kept.error()));
        }
        // The reason can be moved out only now, since the store call above still read the whole
        // failure.
        return err(std::move(failure->reason));
    }

    // A blank field writes nothing: the job stays running under this lease until the next start resets it.
    auto key = ReconciliationRunKey::make(std::move(snapshot->audio_fingerprint), scheduled.run_key.engine_version,
                                          scheduled.run_key.configuration_fingerprint, scheduled.run_key.source);
    // Only the audio fingerprint comes from the finished capture; engine version, configuration
    // and source stay as they were scheduled.
    if (!key) {
        return errf("finalize reconciliation run key: {}", key.error().to_string());
    }
    // Joins the live timeline from the claimed job with the acoustic timeline, decisions and
    // cannot-link data from the snapshot. Both sources are moved from here, and only
    // snapshot->alias_proposal is still read afterwards.
    const ReconciliationInput candidate{std::move(*key), std::move(scheduled.live_timeline),
                                        std::move(snapshot->timeline), std::move(snapshot->learning_decisions),
                                        std::move(snapshot->cannot_link)};
    // The key was rebuilt with the captured audio's fingerprint, so the commit must use the run id
    // that the preserve step returns, not the scheduled run_id.
    std::string new_run_id;
    {
        auto conn = db::open();
        if (!conn) {
            return err(std::move(conn.error()));
        }
        // Keeping the candidate in the row before the commit is what makes an interruption between
        // the two steps recoverable: the next start can complete the job from the row, without the
        // capture or its diarizers.
        auto preserved = db::preserve_claimed_final_session_pipeline_candidate_on(
            *conn, session_id, run_id, lease_token, candidate, snapshot->alias_proposal);
        if (!preserved) {
            return err(std::move(preserved.error()));
        }
        new_run_id = std::move(*preserved);
    }

    auto conn = db::open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    auto outcome = db::complete_final_session_pipeline_on(*conn, session_id, new_run_id, lease_token);
    if (!outcome) {
        return err(std::move(outcome.error()));
    }
    // The alias result does not decide the run's success: applied or rejected, the committed
    // timeline is returned. An alias result that is neither applied nor has a reason logs nothing.
    if (outcome->alias) {
        if (outcome->alias->applied) {
            log_to(log, LogLevel::Info, kLogTarget, "final speaker alias backfill {} applied", session_id);
        } else if (outcome->alias->reason) {
            log_to(log, LogLevel::Info, kLogTarget, "final speaker alias backfill {} rejected safely: {}", session_id,
                   *outcome->alias->reason);
        }
    }
    return std::move(outcome->timeline);
}

// Claims the job under the caller's lease and completes it with the same run id. No preserve step
// comes between, so the id stays the one the job was listed under. An empty claim ends the run
// before the commit, as in the live path.
Result<FinalSessionPipelineOutcome> run_recovered_final_session_reconciliation(std::string_view session_id,
                                                                               std::string_view run_id,
                                                                               std::string_view lease_token) {
    {
        auto conn = db::open();
        if (!conn) {
            return err(std::move(conn.error()));
        }
        // The claimed job's content is not needed: the commit reads the candidate kept in the row.
        auto claimed = db::claim_final_session_reconciliation_on(*conn, session_id, run_id, lease_token);
        if (!claimed) {
            return err(std::move(claimed.error()));
        }
        if (!*claimed) {
            return err("recovered final reconciliation was already claimed");
        }
    }
    auto conn = db::open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return db::complete_final_session_pipeline_on(*conn, session_id, run_id, lease_token);
}

// Takes no lease: the session id and generation are all that name the candidate to the store.
Result<SpeakerAliasBackfillOutcome> run_speaker_alias_backfill_recovery(std::string_view session_id,
                                                                        std::uint64_t generation) {
    auto conn = db::open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    return db::complete_speaker_alias_backfill_candidate_on(*conn, session_id, generation);
}

// Rebuilds the timeline before touching the window, so a bad snapshot cannot leave it half
// updated. One meeting can be both shown and live, in which case both branches run: the first
// copies the rebuilt timeline and the second may move it. An absent id equals no session id, so
// its branch is skipped. Observers are notified even when neither id matches.
void apply_final_session_reconciliation(ReconciliationWindow& window, std::string_view session_id,
                                        const SpeakerTimelineSnapshot& snapshot) {
    auto rebuilt = SpeakerTimeline::from_snapshot(snapshot);
    if (!rebuilt) {
        return;
    }
    if (window.shown_session_id() == session_id) {
        // Must come before the projection below, which reads the detail timeline to name the
        // speakers.
        window.set_detail_timeline(*rebuilt);
        // A copy, because shown_turns() gives a const reference; the window gets the rewritten
        // turns back in one piece.
        std::vector<Turn> turns = window.shown_turns();
        window.project_detail_speaker_display(turns);
        window.set_shown_turns(std::move(turns));
    }
    if (window.live_session_id() == session_id) {
        window.replace_live_timeline(std::move(*rebuilt));
    }
    window.notify();
}

namespace {

// The value a worker sent; logs the two ways it can be missing ("{work} {id}/{key} ...") and answers null for them.
template <typename T, typename Key>
const T* delivered(const std::optional<Result<T>>& result, LogSink& sink, std::string_view work,
                   std::string_view session_id, const Key& key) {
    // The outer optional is empty when the sender was destroyed without sending, for example
    // because the thread did not start. An error inside it means that the worker ran and reported
    // a failure.
    if (!result) {
        log_to(sink, LogLevel::Warn, kLogTarget, "{} {}/{} worker disappeared", work, session_id, key);
        return nullptr;
    }
    if (!*result) {
        log_to(sink, LogLevel::Warn, kLogTarget, "{} {}/{} failed safely: {}", work, session_id, key, result->error());
        return nullptr;
    }
    // Points into the caller's result, which must stay alive while the pointer is used; each task
    // keeps its result in a local for that.
    return &**result;
}

}  // namespace

// The strings and the weak pointer are taken by value because the coroutine outlives the call that
// starts it; references to the caller's locals would dangle once it suspends.
entity::Task await_final_result(std::weak_ptr<ReconciliationWindow> weak, LogSink* log, std::string session_id,
                                std::string run_id, entity::ReplyReceiver<Result<SpeakerTimelineSnapshot>> reply) {
    const auto result = co_await std::move(reply);
    const SpeakerTimelineSnapshot* timeline =
        delivered(result, sink_or_process(log), "final speaker reconciliation", session_id, run_id);
    if (timeline == nullptr) {
        co_return;
    }
    // Locked after the wait, so that a pending result does not keep the window state alive. If the
    // window is gone, the result is dropped here, though the store already holds the commit.
    if (auto window = weak.lock()) {
        apply_final_session_reconciliation(*window, session_id, *timeline);
    }
}

// Works like await_final_result but receives the whole pipeline outcome, of which it uses the
// timeline alone.
entity::Task await_recovered_result(std::weak_ptr<ReconciliationWindow> weak, LogSink* log, std::string session_id,
                                    std::string run_id,
                                    entity::ReplyReceiver<Result<FinalSessionPipelineOutcome>> reply) {
    const auto result = co_await std::move(reply);
    const FinalSessionPipelineOutcome* outcome =
        delivered(result, sink_or_process(log), "recovered final speaker reconciliation", session_id, run_id);
    if (outcome == nullptr) {
        co_return;
    }
    if (auto window = weak.lock()) {
        apply_final_session_reconciliation(*window, session_id, outcome->timeline);
    }
}

// The generation takes the place of the run id in the log lines, since one meeting's candidates
// are told apart by it.
entity::Task await_alias_result(std::weak_ptr<ReconciliationWindow> weak, LogSink* log, std::string session_id,
                                std::uint64_t generation,
                                entity::ReplyReceiver<Result<SpeakerAliasBackfillOutcome>> reply) {
    const auto result = co_await std::move(reply);
    LogSink& sink = sink_or_process(log);
    const SpeakerAliasBackfillOutcome* outcome =
        delivered(result, sink, "recover speaker alias backfill", session_id, generation);
    if (outcome == nullptr) {
        co_return;
    }
    if (outcome->applied) {
        log_to(sink, LogLevel::Info, kLogTarget, "recovered speaker alias backfill {}/{} applied", session_id,
               generation);
    } else if (outcome->reason) {
        log_to(sink, LogLevel::Info, kLogTarget, "recovered speaker alias backfill {}/{} rejected safely: {}",
               session_id, generation, *outcome->reason);
    }
    // A rejected outcome still carries the meeting's current timeline, which the window takes all the same.
    if (auto window = weak.lock()) {
        apply_final_session_reconciliation(*window, session_id, outcome->timeline);
    }
}

}  // namespace speaker_reconciliation

namespace {

// Starts `body` detached under `name`. When the thread cannot start, the body and the reply sender in it are
// dropped, which ends the UI task's wait with nothing.
void start_detached(std::string name, std::move_only_function<void()> body) {
    if (auto thread = NamedThread::spawn(std::move(name), std::move(body))) {
        // Nothing joins these threads, so a body must own what it uses. The bodies in this file
        // capture copies of their ids and no pointer to the controller, which may be destroyed
        // first.
        thread->detach();
    }
}

}  // namespace

// Turning the unique_ptr into a shared_ptr lets tasks refer to the window weakly, while the caller
// keeps no owner of its own. Destroying the controller therefore lets the window state go even
// with results still on the way.
SpeakerReconciliationController::SpeakerReconciliationController(std::unique_ptr<ReconciliationWindow> window,
                                                                 LogSink* log)
    : m_window(std::move(window)), m_log(log) {}

// Takes nothing but the run id from `input`; the thread reads the job's content from the store
// when it claims it. The capture moves into the wait closure and lives as long as that does.
void SpeakerReconciliationController::spawn_final_session_reconciliation(std::string session_id,
                                                                         const ReconciliationInput& input,
                                                                         FinalSessionReconciliationCapture capture,
                                                                         std::shared_ptr<void> running) {
    spawn_final_session_reconciliation(
        std::move(session_id), input.run_key.run_id(),
        [capture = std::move(capture)](std::chrono::milliseconds limit) { return capture.wait_and_snapshot(limit); },
        std::move(running));
}

void SpeakerReconciliationController::spawn_final_session_reconciliation(std::string session_id, std::string run_id,
                                                                         FinalSnapshotWait wait,
                                                                         std::shared_ptr<void> running) {
    auto [sender, receiver] = entity::reply_channel<Result<SpeakerTimelineSnapshot>>();
    // The ids are copied into the body because the task below moves the originals. Each spawn
    // makes its own lease token, so two runs of one job do not share a claim.
    start_detached("final-speaker-reconciliation",
                   [session_id, run_id, lease = Uuid::v4().to_string(), wait = std::move(wait),
                    sender = std::move(sender), log = m_log, running = std::move(running)]() mutable {
                       sender.send(speaker_reconciliation::run_final_session_reconciliation(
                           session_id, run_id, lease, std::move(wait), sink_or_process(log)));
                       // Released by hand after the send. Left to the lambda's destruction, the
                       // moment would depend on when the thread lets go of its body.
                       running.reset();
                   });
    speaker_reconciliation::await_final_result(m_window, m_log, std::move(session_id), std::move(run_id),
                                               std::move(receiver))
        .detach();
}

using speaker_reconciliation::kLogTarget;

// Resetting comes before listing, so that jobs left running by an interrupted process can be among
// those loaded. Both steps block the calling thread; the commits run on threads of their own.
void SpeakerReconciliationController::recover_final_session_reconciliations() {
    LogSink& log = sink_or_process(m_log);
    {
        auto conn = db::open();
        // A failed open is turned into the same Result type as the query's, so the single check
        // below handles both.
        auto reset = conn ? db::recover_interrupted_final_session_reconciliations_on(*conn)
                          : Result<std::int64_t>(err(std::move(conn.error())));
        if (!reset) {
            log_to(log, LogLevel::Warn, kLogTarget, "recover interrupted final speaker reconciliations: {}",
                   reset.error());
            return;
        }
        if (*reset > 0) {
            log_to(log, LogLevel::Info, kLogTarget, "recovered {} interrupted final speaker reconciliations", *reset);
        }
    }
    // Every job is loaded before any thread starts, so one bad row stops every resumption of this start.
    auto conn = db::open();
    auto jobs = conn ? db::load_retryable_final_session_reconciliations_on(*conn)
                     : Result<std::vector<FinalSessionReconciliationJob>>(err(std::move(conn.error())));
    if (!jobs) {
        log_to(log, LogLevel::Warn, kLogTarget, "load retryable final speaker reconciliations: {}", jobs.error());
        return;
    }
    for (FinalSessionReconciliationJob& job : *jobs) {
        auto [sender, receiver] = entity::reply_channel<Result<FinalSessionPipelineOutcome>>();
        // Copies the ids before the task below moves them out of `job`, and gives every job its
        // own lease and reply channel.
        start_detached("recover-final-speaker-reconciliation", [session_id = job.session_id, run_id = job.run_id,
                                                                lease = Uuid::v4().to_string(),
                                                                sender = std::move(sender)]() mutable {
            sender.send(speaker_reconciliation::run_recovered_final_session_reconciliation(session_id, run_id, lease));
        });
        speaker_reconciliation::await_recovered_result(m_window, m_log, std::move(job.session_id),
                                                       std::move(job.run_id), std::move(receiver))
            .detach();
    }
    // Reached once the job list has loaded, even if it was empty. The job threads started above
    // may still be running; nothing here waits for them.
    recover_speaker_alias_backfills();
}

void SpeakerReconciliationController::recover_speaker_alias_backfills() {
    auto conn = db::open();
    auto candidates = conn ? db::load_pending_speaker_alias_backfill_candidates_on(*conn)
                           : Result<std::vector<SpeakerAliasBackfillCandidate>>(err(std::move(conn.error())));
    // Stops the alias candidates alone; job threads that are already started carry on.
    if (!candidates) {
        log_to(sink_or_process(m_log), LogLevel::Warn, kLogTarget, "load pending speaker alias backfills: {}",
               candidates.error());
        return;
    }
    for (SpeakerAliasBackfillCandidate& candidate : *candidates) {
        auto [sender, receiver] = entity::reply_channel<Result<SpeakerAliasBackfillOutcome>>();
        start_detached(
            "recover-speaker-alias-backfill", [session_id = candidate.session_id, generation = candidate.generation,
                                               sender = std::move(sender)]() mutable {
                sender.send(speaker_reconciliation::run_speaker_alias_backfill_recovery(session_id, generation));
            });
        speaker_reconciliation::await_alias_result(m_window, m_log, std::move(candidate.session_id),
                                                   candidate.generation, std::move(receiver))
            .detach();
    }
}

}  // namespace halvet
