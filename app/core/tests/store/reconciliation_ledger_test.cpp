// The final reconciliation ledger on real database files: scheduling, leases, candidate preservation, recorded
// failures, the start-up reset and the retry listing.
#include "app/core/store/final_pipeline.h"
#include "app/core/store/reconciliation_jobs.h"
#include "app/core/tests/store/reconciliation_support.h"
#include "base/sha256.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace halvet::db {
namespace {

using test::live_two_speakers;
using test::run_key;

// Every test starts from one stored meeting with one scheduled job, m_run, that nobody has
// claimed. Tests move the job on with claim() or put it into a state directly through SQL.
class LedgerTest : public test::ReconciliationStoreTest {
protected:
    void SetUp() override {
        ReconciliationStoreTest::SetUp();
        store_meeting(live_two_speakers());
        // The run key is made from the audio name, so an input with another audio name belongs to
        // another run. Both timelines start out equal.
        m_input = {run_key("audio-live"), live_two_speakers(), live_two_speakers(), {}, {}};
        m_run = schedule(m_input);
    }

    // A missing row or a NULL shows up as "?" and fails the comparison with a readable value.
    std::string status() { return job_column(m_run, "status").value_or("?"); }
    std::string attempts() { return job_column(m_run, "attempts").value_or("?"); }

    // Reports a failure for m_run under the given lease. "boom" ends up in last_error, "runtime"
    // in failure_stage and "pre-fp" in pre_timeline_fingerprint; the kept timeline is recorded as
    // the committed one.
    Result<Ok> fail_job(const std::string& lease) {
        auto c = conn();
        const auto kept = live_two_speakers();
        return fail_final_pipeline_preserving_current_on(c, kId, m_run, lease,
                                                         {"boom", "runtime", "alias why", "pre-fp", kept, false});
    }

    ReconciliationInput m_input;
    std::string m_run;
};

// A claim takes pending and failed jobs and leaves running and completed ones alone. Being refused
// is not an error: the call succeeds and its inner optional is empty.
TEST_F(LedgerTest, ClaimsFollowTheRowState) {
    struct Case {
        const char* name;
        const char* prepare;  // SQL bringing the job into its state
        bool claimable;
    };
    const Case cases[] = {
        {"pending", "", true},
        {"failed", "UPDATE final_session_reconciliations SET status = 'failed', last_error = 'x'", true},
        {"running", "UPDATE final_session_reconciliations SET status = 'running', lease_token = 'other'", false},
        {"completed", "UPDATE final_session_reconciliations SET status = 'completed', lease_token = NULL", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the row back to the same start for each case. With attempts at 1, a successful
        // claim must show 2 and a refused one still 1. No WHERE clause is needed, as the table
        // holds just this job.
        sql("UPDATE final_session_reconciliations SET status = 'pending', attempts = 1, lease_token = NULL, "
            "last_error = NULL");
        if (*c.prepare != '\0') {
            sql(c.prepare);
        }
        // Read after the case's SQL, so a refused claim is compared with the state it met: "other"
        // for the running job, NULL for the completed one.
        const std::string lease_before = job_column(m_run, "lease_token").value_or("NULL");
        auto co = conn();
        auto job = claim_final_session_reconciliation_on(co, kId, m_run, kLease);
        ASSERT_TRUE(job.has_value()) << job.error();
        EXPECT_EQ(job->has_value(), c.claimable);
        if (c.claimable) {
            EXPECT_EQ(**job, (FinalSessionReconciliationJob{kId, m_run, m_input}));
            EXPECT_EQ(status(), "running");
            EXPECT_EQ(attempts(), "2");
            EXPECT_EQ(job_column(m_run, "lease_token"), kLease);
            EXPECT_EQ(job_column(m_run, "last_error"), std::nullopt);
        } else {
            EXPECT_EQ(attempts(), "1");
            EXPECT_EQ(job_column(m_run, "lease_token").value_or("NULL"), lease_before);
        }
    }
}

// Scheduling the same input again finds the existing row and returns its id. A running, completed
// or failed job therefore neither falls back to pending nor loses its count of attempts.
TEST_F(LedgerTest, SchedulingAgainResetsNoState) {
    for (const char* state : {"running", "completed", "failed"}) {
        SCOPED_TRACE(state);
        sql(std::string("UPDATE final_session_reconciliations SET status = '") + state + "', attempts = 2");
        auto c = conn();
        auto first_id = scalar(c, "SELECT id FROM final_session_reconciliations");
        auto again = schedule_final_session_reconciliation_on(c, kId, m_input);
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(*again, first_id);
        EXPECT_EQ(status(), state);
        EXPECT_EQ(attempts(), "2");
    }
}

TEST_F(LedgerTest, LeaseTokensAreRequiredAndComparedExactly) {
    // Refused before any statement: a closed connection would otherwise report its own error.
    for (const char* blank : {"", "  ", "\t\u3000"}) {
        Connection closed;
        auto refused = claim_final_session_reconciliation_on(closed, kId, m_run, blank);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "final reconciliation lease token is empty");
    }
    EXPECT_EQ(status(), "pending");

    // Blanks around a token are part of it. It is stored untrimmed, and "lease" does not match "
    // lease ".
    ASSERT_TRUE(claim(m_run, " lease "));
    EXPECT_EQ(job_column(m_run, "lease_token"), " lease ");
    auto c = conn();
    auto trimmed = preserve_claimed_final_session_pipeline_candidate_on(c, kId, m_run, "lease", m_input, {});
    ASSERT_FALSE(trimmed.has_value());
    EXPECT_EQ(trimmed.error(), "final reconciliation lease lost before pipeline preservation");
    auto exact = preserve_claimed_final_session_pipeline_candidate_on(c, kId, m_run, " lease ", m_input, {});
    EXPECT_TRUE(exact.has_value()) << exact.error();
}

// Preserving a candidate re-keys the claimed job: its run id becomes that of the candidate's
// input, and the old run id no longer finds a job. The caller has to go on with the returned id.
TEST_F(LedgerTest, PreservationMovesTheJobToTheCandidatesRun) {
    ASSERT_TRUE(claim(m_run));
    const ReconciliationInput candidate{run_key("audio-final"), live_two_speakers(), live_two_speakers(), {}, {}};
    auto c = conn();
    auto new_run = preserve_claimed_final_session_pipeline_candidate_on(c, kId, m_run, kLease, candidate, {});
    ASSERT_TRUE(new_run.has_value()) << new_run.error();
    EXPECT_EQ(*new_run, candidate.run_key.run_id());
    EXPECT_NE(*new_run, m_run);

    auto old = load_final_session_reconciliation_job_on(c, kId, m_run);
    ASSERT_TRUE(old.has_value()) << old.error();
    EXPECT_FALSE(old->has_value());
    // The lease token is still the right one, but no row carries the old run id any more, so a
    // repeat is reported as a lost lease.
    auto again = preserve_claimed_final_session_pipeline_candidate_on(c, kId, m_run, kLease, candidate, {});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "final reconciliation lease lost before pipeline preservation");

    auto loaded = load_final_session_reconciliation_job_on(c, kId, *new_run);
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ((*loaded)->input, candidate);
    // The input lives in a table of its own, and the job row's input column stays an empty string.
    // Loading a job has to bring the two together.
    EXPECT_EQ(stored_input(*new_run), reconciliation::write_input(candidate));
    EXPECT_EQ(job_column(*new_run, "input"), "");
    EXPECT_EQ(job_column(*new_run, "candidate_ready"), "1");
    EXPECT_EQ(job_column(*new_run, "retryable"), "1");
    EXPECT_EQ(job_column(*new_run, "alias_proposal"), std::nullopt);
    EXPECT_EQ(job_column(*new_run, "proposal_fingerprint"), std::nullopt);
}

// The job row and its input are written together, also without the caller's transaction.
TEST_F(LedgerTest, ARefusedInputLeavesTheJobAsItWas) {
    ASSERT_TRUE(claim(m_run));
    // Makes the second half of the write fail, after the lease check has passed, to show that the
    // change to the job row is undone with it.
    sql("CREATE TRIGGER hold_input BEFORE INSERT ON final_session_reconciliation_inputs "
        "BEGIN SELECT RAISE(ABORT, 'held'); END;");
    auto c = conn();
    const ReconciliationInput candidate{run_key("audio-final"), live_two_speakers(), live_two_speakers(), {}, {}};
    auto preserved = preserve_claimed_final_session_pipeline_candidate_on(c, kId, m_run, kLease, candidate, {});
    ASSERT_FALSE(preserved.has_value());
    EXPECT_EQ(preserved.error(), "preserve claimed final pipeline candidate: held");
    EXPECT_EQ(job_column(m_run, "candidate_ready"), "0");
    auto job = load_final_session_reconciliation_job_on(c, kId, m_run);
    ASSERT_TRUE(job.has_value() && job->has_value());
    // The old run id still loads with the old input, so neither the key nor the content moved to
    // the candidate.
    EXPECT_EQ((*job)->input, m_input);

    // The same rule for a job that does not exist yet: the refused input must not leave a new row
    // behind, so the count stays at the one job from the set-up.
    const ReconciliationInput other{run_key("audio-other"), live_two_speakers(), live_two_speakers(), {}, {}};
    auto scheduled = schedule_final_session_reconciliation_on(c, kId, other);
    ASSERT_FALSE(scheduled.has_value());
    EXPECT_EQ(scheduled.error(), fmt::format("schedule final reconciliation {}: held", other.run_key.run_id()));
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM final_session_reconciliations"), 1);
}

// With nothing stored for the meeting, the roster and override versions are 0, but the cannot-link
// version is 1. Its fingerprint is the hash of the written empty snapshot, not an empty value.
TEST_F(LedgerTest, AFailureWithoutOverridesOrCannotLinksRecordsTheEmptyHostState) {
    ASSERT_TRUE(claim(m_run));
    auto recorded = fail_job(kLease);
    ASSERT_TRUE(recorded.has_value()) << recorded.error();

    const std::string kept_fp = *reconciliation::timeline_fingerprint(live_two_speakers());
    EXPECT_EQ(status(), "failed");
    EXPECT_EQ(job_column(m_run, "failure_stage"), "runtime");
    EXPECT_EQ(job_column(m_run, "last_error"), "boom");
    EXPECT_EQ(job_column(m_run, "retryable"), "0");
    EXPECT_EQ(job_column(m_run, "lease_token"), std::nullopt);
    // No alias was proposed for this job, so the reason "alias why" handed in by fail_job is
    // dropped and the column stays NULL.
    EXPECT_EQ(job_column(m_run, "alias_disposition"), "not_proposed");
    EXPECT_EQ(job_column(m_run, "alias_reason"), std::nullopt);
    EXPECT_EQ(job_column(m_run, "pre_timeline_fingerprint"), "pre-fp");
    EXPECT_EQ(job_column(m_run, "current_timeline_fingerprint"), kept_fp);
    // Current and committed fingerprints agree because the failure keeps the timeline it was
    // given.
    EXPECT_EQ(job_column(m_run, "committed_timeline_fingerprint"), kept_fp);
    EXPECT_EQ(job_column(m_run, "committed_timeline"), timeline_codec::serialize(live_two_speakers()));
    EXPECT_EQ(job_column(m_run, "roster_version"), "0");
    EXPECT_EQ(job_column(m_run, "override_version"), "0");
    EXPECT_EQ(job_column(m_run, "cannot_link_version"), "1");
    EXPECT_EQ(job_column(m_run, "cannot_link_fingerprint"),
              sha256_hex(std::string_view(R"({"version":1,"evidence":[],"decisions":[]})")));

    // Failed jobs can be claimed again: attempts rise and the error is cleared.
    ASSERT_TRUE(claim(m_run, "lease-2"));
    // One attempt from the claim at the top and one from the claim after the failure; failing by
    // itself does not count.
    EXPECT_EQ(attempts(), "2");
    EXPECT_EQ(job_column(m_run, "last_error"), std::nullopt);
}

// The counterpart to the empty host state: each part is stored first, then read back in one call.
// The roster version has no fixed number here, it only has to match its own loader and have left 0
// once a speaker was inserted.
TEST_F(LedgerTest, HostStateReadsTheStoredVersionsAndCannotLinks) {
    auto c = conn();
    ASSERT_TRUE(save_speaker_overrides_on(c, kId, test::overrides(5, {{0, "spk-a"}})).has_value());
    CannotLinkGraph graph;
    ASSERT_TRUE(graph.observe(
        {{0, 100}, "diarizer", {"spk-a", "spk-b"}, 0.9f, EvidenceQuality::Mixed, IndependentCoactivity{}}, 0.5f));
    ASSERT_TRUE(save_speaker_cannot_links_on(c, kId, graph.snapshot()).has_value());
    insert_speaker("spk-a", "A");

    auto state = final_pipeline_host_state_on(c, kId);
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->override_version, 5u);
    EXPECT_EQ(state->roster_version, *load_speaker_roster_version_on(c, kId));
    EXPECT_GT(state->roster_version, 0u);
    EXPECT_EQ(state->cannot_link_version, graph.snapshot().version);
    // The fingerprint is taken over the written form of the snapshot, so a change in how snapshots
    // are written changes it as well.
    EXPECT_EQ(state->cannot_link_fingerprint, sha256_hex(cannot_link::write_snapshot(graph.snapshot())));
}

// Plays a worker that outlives a restart. The reset takes its lease away, a new worker claims the
// job with "lease-2", and the old one then tries every way of changing it with kLease.
TEST_F(LedgerTest, AfterTheStartUpResetAndANewClaimTheOldWorkerChangesNothing) {
    const std::string candidate_run = preserved_job(live_two_speakers(), live_two_speakers());
    auto c = conn();
    auto reset = recover_interrupted_final_session_reconciliations_on(c);
    ASSERT_TRUE(reset.has_value()) << reset.error();
    // Only the job left running counts as interrupted. It goes back to pending with its lease
    // removed, which is what makes the next claim possible.
    EXPECT_EQ(*reset, 1);
    EXPECT_EQ(job_column(candidate_run, "status"), "pending");
    EXPECT_EQ(job_column(candidate_run, "lease_token"), std::nullopt);
    EXPECT_EQ(job_column(candidate_run, "last_error"), "interrupted before atomic completion");
    ASSERT_TRUE(claim(candidate_run, "lease-2"));

    // All four late calls run before any result is checked, and the row is inspected last, so a
    // change made by any of them would show up there.
    const auto kept = live_two_speakers();
    auto preserved = preserve_claimed_final_session_pipeline_candidate_on(c, kId, candidate_run, kLease, m_input, {});
    auto failed = fail_final_pipeline_preserving_current_on(c, kId, candidate_run, kLease,
                                                            {"late", "runtime", "", "fp", kept, false});
    auto kept_after_failure = preserve_current_after_candidate_failure(
        kId, candidate_run, kLease, CandidateFailure::make(CandidateFailureStage::Runtime, "gone"));
    auto completed = complete_final_session_pipeline_on(c, kId, candidate_run, kLease);
    ASSERT_FALSE(preserved.has_value());
    EXPECT_EQ(preserved.error(), "final reconciliation lease lost before pipeline preservation");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "final pipeline lease lost while preserving current");
    ASSERT_FALSE(kept_after_failure.has_value());
    EXPECT_EQ(kept_after_failure.error(), "final pipeline lease is not active");
    ASSERT_FALSE(completed.has_value());
    EXPECT_EQ(completed.error(), "final pipeline lease is not active");

    EXPECT_EQ(job_column(candidate_run, "status"), "running");
    EXPECT_EQ(job_column(candidate_run, "lease_token"), "lease-2");
    // One claim inside preserved_job and one by the new worker. The late calls added nothing.
    EXPECT_EQ(job_column(candidate_run, "attempts"), "2");
    EXPECT_EQ(job_column(candidate_run, "failure_stage"), std::nullopt);
}

// A job is offered for retry when it is unfinished, its candidate is ready, it is still marked
// retryable and it has been claimed fewer than three times. Each case below changes one of these
// conditions, or two for the recorded failure.
TEST_F(LedgerTest, RetryListingNeedsAPreservedCandidateAndFewerThanThreeClaims) {
    // A second meeting whose job has no preserved candidate stays out of the listing.
    const std::string run = preserved_job(live_two_speakers(), live_two_speakers());
    auto c = conn();
    ASSERT_TRUE(recover_interrupted_final_session_reconciliations_on(c).has_value());

    struct Case {
        const char* name;
        const char* update;
        bool listed;
    };
    // The status "failed" alone does not exclude a job; retryable = 0 does. A completed job stays
    // out although its retryable mark is still 1.
    const Case cases[] = {
        {"pending after the reset", "", true},
        {"two claims", "attempts = 2", true},
        {"three claims", "attempts = 3", false},
        {"failed but retryable", "status = 'failed'", true},
        {"failure recorded", "status = 'failed', retryable = 0", false},
        {"candidate not ready", "candidate_ready = 0", false},
        {"completed", "status = 'completed'", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The baseline meets every condition, so a case that is not listed fails because of its
        // own update.
        sql("UPDATE final_session_reconciliations SET status = 'pending', attempts = 1, retryable = 1, "
            "candidate_ready = 1");
        if (*k.update != '\0') {
            sql(std::string("UPDATE final_session_reconciliations SET ") + k.update);
        }
        auto listed = load_retryable_final_session_reconciliations_on(c);
        ASSERT_TRUE(listed.has_value()) << listed.error();
        ASSERT_EQ(listed->size(), k.listed ? 1u : 0u);
        if (k.listed) {
            EXPECT_EQ(listed->front().session_id, kId);
            EXPECT_EQ(listed->front().run_id, run);
        }
    }
}

// Opening the database sets retryable again for running and pending jobs with a ready candidate.
// Failed and completed jobs keep their 0, so a recorded failure is not revived by a restart, and a
// job without a candidate has nothing to retry.
TEST_F(LedgerTest, EveryOpenMarksKeptCandidatesOfUnfinishedJobsRetryable) {
    const std::string run = preserved_job(live_two_speakers(), live_two_speakers());
    struct Case {
        const char* status;
        int candidate_ready;
        const char* retryable_after_open;
    };
    const Case cases[] = {
        {"running", 1, "1"}, {"pending", 1, "1"}, {"failed", 1, "0"}, {"completed", 1, "0"}, {"pending", 0, "0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.status) + " ready=" + std::to_string(k.candidate_ready));
        // retryable is forced to 0 first, so a "1" afterwards can only come from the open that
        // follows.
        sql(std::string("UPDATE final_session_reconciliations SET retryable = 0, status = '") + k.status +
            "', candidate_ready = " + std::to_string(k.candidate_ready));
        auto reopened = conn();  // db::open runs the upgrade rows
        EXPECT_EQ(job_column(run, "retryable"), k.retryable_after_open);
    }
}

// The stored timeline gains a revision after the job was scheduled. When the candidate fails, that
// newer timeline must survive, not the older one in the job's input.
TEST_F(LedgerTest, ACandidateFailureKeepsTheStoredTimeline) {
    SpeakerTimelineSnapshot changed = live_two_speakers();
    changed.revisions.push_back(test::revision(2, 0, 1000, {test::span(0, 1000, {"spk-c"})}));
    ASSERT_TRUE(claim(m_run));
    {
        // The inner scope ends this connection before the call below, which takes no connection of
        // its own from the test.
        auto c = conn();
        ASSERT_TRUE(save_speaker_timeline_on(c, kId, changed).has_value());
        // With a proposal present the failure records the alias as "rejected" and gives a reason;
        // without one it would be "not_proposed" with no reason.
        sql("UPDATE final_session_reconciliations SET alias_proposal = '{}'");
    }
    auto kept = preserve_current_after_candidate_failure(
        kId, m_run, kLease, CandidateFailure::make(CandidateFailureStage::Initialization, "no timeline"));
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_EQ(kept->timeline, changed);
    EXPECT_EQ(kept->failure, CandidateFailure::make(CandidateFailureStage::Initialization, "no timeline"));
    EXPECT_EQ(stored_timeline(), changed);

    EXPECT_EQ(status(), "failed");
    EXPECT_EQ(job_column(m_run, "failure_stage"), "initialization");
    // last_error holds the whole failure as JSON with the stage in lower case, while alias_reason
    // is a sentence that spells it "Initialization".
    EXPECT_EQ(job_column(m_run, "last_error"), R"({"stage":"initialization","reason":"no timeline"})");
    EXPECT_EQ(job_column(m_run, "alias_disposition"), "rejected");
    EXPECT_EQ(job_column(m_run, "alias_reason"), "candidate Initialization failure: no timeline");
    // The two fingerprints differ on purpose: the earlier one belongs to the timeline the job was
    // scheduled with, the committed one to the changed timeline that was kept.
    EXPECT_EQ(job_column(m_run, "pre_timeline_fingerprint"),
              *reconciliation::timeline_fingerprint(live_two_speakers()));
    EXPECT_EQ(job_column(m_run, "committed_timeline_fingerprint"), *reconciliation::timeline_fingerprint(changed));
}

}  // namespace
}  // namespace halvet::db
