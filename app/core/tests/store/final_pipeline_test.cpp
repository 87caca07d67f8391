// Committing a final reconciliation on real database files: each outcome checked against the job row, the stored
// timeline, the roster and the alias candidates; and completions racing each other and the start-up reset.
#include "app/core/store/final_pipeline.h"

#include "app/core/store/reconciliation_jobs.h"
#include "app/core/store/schema.h"
#include "app/core/tests/store/reconciliation_support.h"
#include "base/json/document.h"
#include "diarization/tests/alias_backfill_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace halvet::db {
namespace {

using test::AliasFinalPass;
using test::live_two_speakers;
using test::reconciled;
using test::run_key;

// Appending one more revision makes a timeline that compares unequal to the live one, so a test
// can tell which of the two a commit read or left in the store.
SpeakerTimelineSnapshot changed_live() {
    auto changed = live_two_speakers();
    changed.revisions.push_back(test::revision(2, 0, 1000, {test::span(0, 1000, {"spk-c"})}));
    return changed;
}

// Every test starts with the live two-speaker timeline already stored for the meeting. The helpers
// open a connection of their own for each call, so they see what is in the database file and not
// the state of the connection that did the commit.
class PipelineTest : public test::ReconciliationStoreTest {
protected:
    void SetUp() override {
        ReconciliationStoreTest::SetUp();
        store_meeting(live_two_speakers());
    }

    // Lets a test that loops over cases begin each one on a newly set up store. Without it the
    // roster entries, alias candidates and finished jobs of one case would be counted in the next.
    // Calling TearDown first keeps the pairs matched, since the framework still makes its own
    // SetUp and TearDown calls around the whole test.
    void fresh() {
        TearDown();
        SetUp();
    }

    // Runs the commit on a connection opened just for it. The default lease is the one a preserved
    // job is held under, so a test passes another value only to play a caller that does not own
    // the job.
    Result<FinalSessionPipelineOutcome> complete(const std::string& run_id, const std::string& lease = kLease) {
        auto c = conn();
        return complete_final_session_pipeline_on(c, kId, run_id, lease);
    }

    // Counts the whole table with no filter by meeting or run, so the number belongs to one case
    // only after fresh().
    std::int64_t candidates() {
        auto c = conn();
        return scalar(c, "SELECT COUNT(*) FROM speaker_alias_backfill_candidates");
    }

    // The completed job's result as read back: a result kept without its timeline takes the committed one.
    Result<ReconciliationResult> stored_result(const std::string& run_id) {
        const auto text = job_column(run_id, "result").value_or("");
        // The column is compared as optional text, so a missing value is unequal to "1" and takes
        // the whole-result path, just as "0" does.
        if (job_column(run_id, "result_timeline_is_committed") != "1") {
            return reconciliation::read_result(text);
        }
        // The committed timeline has to be decoded before the result can be rebuilt, and a
        // decoding failure is handed on as this function's own error instead of becoming an empty
        // timeline.
        auto committed = timeline_codec::deserialize_snapshot(job_column(run_id, "committed_timeline").value_or(""));
        if (!committed) {
            return err(std::move(committed.error()));
        }
        return reconciliation::read_result_without_timeline(text, std::move(*committed));
    }

    // The alias scenario's meeting: its timeline stored and the four ids on the roster.
    void alias_meeting() {
        // Saves under the same meeting id as SetUp, so the scenario's timeline takes the place of
        // the two-speaker one. The ids and labels are paired by position: mic-1 gets A, mic-2 gets
        // B, speaker-a gets C and speaker-b gets D, which is the roster the "proposal applied"
        // case expects to find unchanged.
        test::AliasScenario scenario;
        auto c = conn();
        EXPECT_TRUE(save_speaker_timeline_on(c, kId, scenario.timeline()).has_value());
        const char* labels[] = {"A", "B", "C", "D"};
        int i = 0;
        for (const char* id : {"mic-1", "mic-2", "speaker-a", "speaker-b"}) {
            insert_speaker(id, labels[i++]);
        }
    }
};

TEST_F(PipelineTest, CompletionOutcomes) {
    // Names the timeline the store should hold after the call: Live means the commit changed
    // nothing, Changed means a timeline saved after scheduling was kept, AliasApplied means the
    // reconciled timeline with aliases filled in on top, and None means there is no row at all.
    enum class After { Live, Reconciled, Changed, AliasApplied, None };
    struct Case {
        const char* name;
        // A function and not a ready run id, because the preparation must run after fresh() has
        // set the store up again for this case.
        std::function<std::string()> prepare;  // returns the run id to complete
        const char* lease;
        // No value means the call must succeed. Some cases give only the start of the message,
        // since what follows comes from a lower layer.
        std::optional<std::string> error;  // what the returned error begins with
        const char* status;
        std::optional<std::string> stage;
        std::optional<std::string> disposition;
        std::optional<std::string> alias_reason;
        After timeline;
        std::vector<std::string> roster;
        std::int64_t candidates;
    };
    const auto live = live_two_speakers();
    // Built on the alias scenario's own timeline, which is unrelated to the two-speaker one.
    // Paired with a job on the live timeline it is therefore a proposal whose source cannot be
    // found, and it is rejected with ProposalSourceTimelineNotFound even when nothing else is
    // wrong.
    const auto proposal = [] {
        test::AliasScenario scenario;
        return scenario.proposal_on(scenario.timeline());
    };
    // A job preserved with the live timeline, its stored input then replaced by the SQL value `value`.
    const auto job_with_input = [&](const std::string& value) {
        // The job is scheduled and preserved with a good input first, so the replaced text is the
        // one thing that can make the commit behave differently.
        auto run = preserved_job(live, live);
        // The value is pasted in as an SQL expression, not bound, so a case can build on the
        // column itself, as in ' ' || input || ' '. A literal must bring its own quotes. There is
        // no WHERE clause because the case has a single job.
        sql("UPDATE final_session_reconciliation_inputs SET input = " + value);
        return run;
    };
    // The roster starts empty in these cases, so both entries come from the commit, which labels
    // the new speakers A and B.
    const std::vector<std::string> added = {"spk-a=A", "spk-b=B"};
    const std::vector<std::string> alias_roster = {"mic-1=A", "mic-2=B", "speaker-a=C", "speaker-b=D"};
    // The failures fall into two groups. A refused lease, a missing stored timeline or a scheduled
    // timeline that cannot be fingerprinted returns an error and leaves the job running with no
    // stage or disposition. The others close the job as failed and name the stage. Trouble with
    // the alias proposal alone belongs to neither group: the job completes and only the alias part
    // is rejected.
    const Case cases[] = {
        {"no proposal", [&] { return preserved_job(live, live); }, kLease, std::nullopt, "completed", std::nullopt,
         "not_proposed", std::nullopt, After::Reconciled, added, 0},
        // The commit stores the input as its own encoding, whatever text it found.
        {"input written with other spacing", [&] { return job_with_input("' ' || input || ' '"); }, kLease,
         std::nullopt, "completed", std::nullopt, "not_proposed", std::nullopt, After::Reconciled, added, 0},
        {"input in the job row", [&] { return input_in_job_row(preserved_job(live, live)); }, kLease, std::nullopt,
         "completed", std::nullopt, "not_proposed", std::nullopt, After::Reconciled, added, 0},
        // The same timeline stored in other JSON than its own encoding: its fingerprint is still the timeline's.
        {"stored timeline written with other spacing",
         [&] {
             auto run = preserved_job(live, live);
             sql("UPDATE speaker_timelines SET data = ' ' || data || ' '");
             return run;
         },
         kLease, std::nullopt, "completed", std::nullopt, "not_proposed", std::nullopt, After::Reconciled, added, 0},
        {"another lease",
         [&] { return preserved_job(live, live); },
         "lease-2",
         "final pipeline lease is not active",
         "running",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         After::Live,
         {},
         0},
        {"no stored timeline",
         [&] {
             // With the row gone there is no timeline to compare with or to record as committed,
             // and the job stays running.
             auto run = preserved_job(live, live);
             sql("DELETE FROM speaker_timelines");
             return run;
         },
         kLease,
         "final pipeline has no persisted live timeline",
         "running",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         After::None,
         {},
         0},
        {"candidate never preserved",
         [&] {
             // Scheduled and claimed but never preserved, so the lease is valid and only the
             // missing candidate can stop the commit.
             auto run = schedule({run_key("audio-live"), live, live, {}, {}});
             EXPECT_TRUE(claim(run));
             return run;
         },
         kLease,
         "final pipeline candidate was not durably generated",
         "failed",
         "candidate_not_durable",
         "not_proposed",
         std::nullopt,
         After::Live,
         {},
         0},
        {"input does not decode",
         [&] { return job_with_input(R"('{"run_key":{}}')"); },
         kLease,
         "decode persisted final pipeline input: missing field",
         "failed",
         "input_parse",
         "not_proposed",
         std::nullopt,
         After::Live,
         {},
         0},
        {"input of another run",
         [&] {
             // A complete, readable input under another run key. Decoding succeeds, so what must
             // catch it is the comparison of the input's run identity with the job's.
             return job_with_input("'" + reconciliation::write_input({run_key("audio-other"), live, live, {}, {}}) +
                                   "'");
         },
         kLease,
         "persisted final pipeline run identity drifted",
         "failed",
         "run_identity",
         "not_proposed",
         std::nullopt,
         After::Live,
         {},
         0},
        {"input whose live timeline is invalid",
         [&] {
             // The text still decodes and its run key matches the job. The repeated revision
             // number shows up only when the timeline is fingerprinted, which is why the error
             // speaks of fingerprinting and not of decoding.
             auto invalid = live;
             invalid.revisions.push_back(invalid.revisions.back());  // its revision number repeated
             return job_with_input("'" + reconciliation::write_input({run_key("audio-final"), invalid, live, {}, {}}) +
                                   "'");
         },
         kLease,
         "fingerprint scheduled final pipeline timeline: ",
         "running",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         After::Live,
         {},
         0},
        {"timeline changed since scheduling",
         [&] {
             // The job carries a proposal here, so the failure must also settle the alias part:
             // the disposition is "rejected" with the same reason as the error. The failed cases
             // without a proposal say "not_proposed" and give no reason.
             auto run = preserved_job(live, live, proposal());
             auto c = conn();
             EXPECT_TRUE(save_speaker_timeline_on(c, kId, changed_live()).has_value());
             return run;
         },
         kLease,
         "speaker timeline changed since final pipeline was scheduled",
         "failed",
         "timeline_cas",
         "rejected",
         "speaker timeline changed since final pipeline was scheduled",
         After::Changed,
         {},
         0},
        {"candidate refused by the host",
         [&] { return preserved_job(live, {}); },
         kLease,
         "final pipeline InvalidOutput failure: LiveHistoryChanged",
         "failed",
         "invalid_output",
         "not_proposed",
         std::nullopt,
         After::Live,
         {},
         0},
        {"roster conflict",
         [&] {
             // A speaker under another key already has the label spk-b, which is also the id of a
             // speaker the commit wants to add. The expected roster holds that one entry alone, so
             // spk-a must not be left behind by a commit that failed on spk-b.
             insert_speaker("someone", "spk-b");
             return preserved_job(live, live);
         },
         kLease,
         "materialize final pipeline speaker roster: authoritative speaker identity \"spk-b\" conflicts with an "
         "existing stable key",
         "failed",
         "roster_materialization",
         "not_proposed",
         std::nullopt,
         After::Live,
         {"someone=spk-b"},
         0},
        {"fingerprint without a proposal",
         [&] {
             // Clearing only the proposal leaves its fingerprint in the row, a mismatch that costs
             // the alias step but not the reconciliation: the timeline and roster are still
             // committed.
             auto run = preserved_job(live, live, proposal());
             sql("UPDATE final_session_reconciliations SET alias_proposal = NULL");
             return run;
         },
         kLease, std::nullopt, "completed", std::nullopt, "rejected",
         "alias proposal fingerprint exists without a proposal", After::Reconciled, added, 0},
        {"proposal fingerprint drifted",
         [&] {
             auto run = preserved_job(live, live, proposal());
             sql("UPDATE final_session_reconciliations SET proposal_fingerprint = 'drifted'");
             return run;
         },
         kLease, std::nullopt, "completed", std::nullopt, "rejected",
         "persisted final pipeline alias proposal fingerprint drifted", After::Reconciled, added, 0},
        {"proposal from no prefix of the timeline", [&] { return preserved_job(live, live, proposal()); }, kLease,
         std::nullopt, "completed", std::nullopt, "rejected",
         "alias proposal source timeline is invalid: ProposalSourceTimelineNotFound", After::Reconciled, added, 0},
        {"proposal applied",
         [&] {
             // The meeting's timeline and roster are stored before the job is made, so that the
             // stored timeline is the one the job was scheduled on. Otherwise the comparison with
             // the current timeline would refuse the commit before any alias was looked at.
             const AliasFinalPass pass;
             alias_meeting();
             return preserved_job(pass.scenario.timeline(), pass.candidate,
                                  pass.scenario.proposal_on(pass.scenario.timeline()), pass.decisions);
         },
         kLease, std::nullopt, "completed", std::nullopt, "applied", std::nullopt, After::AliasApplied, alias_roster,
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        const std::string run = k.prepare();
        // Both values are read between the preparation and the commit, because the commit may
        // replace the timeline and rewrite or move the input, and the checks on completed jobs
        // need what it started from.
        const auto before = stored_timeline();
        // The input is normally kept beside the job row. For the case that puts it back into the
        // row there is no separate text, so the job's own column is used.
        const auto input_before = stored_input(run) ? stored_input(run) : job_column(run, "input");
        auto outcome = complete(run, k.lease);
        if (k.error) {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_TRUE(outcome.error().starts_with(*k.error)) << outcome.error();
        } else {
            ASSERT_TRUE(outcome.has_value()) << outcome.error();
        }
        EXPECT_EQ(job_column(run, "status"), k.status);
        // These columns are compared as optionals, so an expected nullopt demands a column without
        // a value. A job left running must not show a stage, a disposition or a reason.
        EXPECT_EQ(job_column(run, "failure_stage"), k.stage);
        EXPECT_EQ(job_column(run, "alias_disposition"), k.disposition);
        EXPECT_EQ(job_column(run, "alias_reason"), k.alias_reason);
        EXPECT_EQ(roster(), k.roster);
        EXPECT_EQ(candidates(), k.candidates);

        const auto stored = stored_timeline();
        switch (k.timeline) {
            case After::Live:
                EXPECT_EQ(stored, live);
                break;
            case After::Reconciled:
                EXPECT_EQ(stored, reconciled(live));
                break;
            case After::Changed:
                EXPECT_EQ(stored, changed_live());
                // A retry would meet the same changed timeline with the same scheduled input, so
                // the job must be marked as not worth running again.
                EXPECT_EQ(job_column(run, "retryable"), "0");
                break;
            case After::AliasApplied: {
                // This is the reconciler's timeline before aliases are filled in, and it hides the
                // outer variable of the same name. The stored timeline must differ from it, or the
                // aliases would have been reported as applied without changing anything.
                const auto before = AliasFinalPass().reconciled();
                ASSERT_TRUE(stored.has_value());
                EXPECT_NE(*stored, before);
                ASSERT_TRUE(outcome.has_value() && outcome->alias.has_value());
                EXPECT_TRUE(outcome->alias->applied);
                EXPECT_EQ(outcome->timeline, *stored);
                EXPECT_EQ(job_column(run, "alias_generation"), "1");
                auto c = conn();
                EXPECT_EQ(text(c, "SELECT status FROM speaker_alias_backfill_candidates"), "applied");
                break;
            }
            case After::None:
                EXPECT_EQ(stored, std::nullopt);
                break;
        }
        // The status is a C string, so one side is made a std::string to compare the characters
        // and not the pointers. Running jobs are left out because nothing has been committed or
        // recorded for them.
        if (k.status == std::string("completed") || k.status == std::string("failed")) {
            // The job records the timeline the meeting was left with.
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(job_column(run, "committed_timeline"), timeline_codec::serialize(*stored));
            EXPECT_EQ(job_column(run, "committed_timeline_fingerprint"),
                      *reconciliation::timeline_fingerprint(*stored));
            // Both final states give the lease up, so no later caller can act on the job under the
            // old token.
            EXPECT_EQ(job_column(run, "lease_token"), std::nullopt);
        }
        if (k.status == std::string("completed")) {
            // Fingerprints taken from texts shared inside the commit equal those of the values themselves, and
            // the input is stored as its own encoding, beside the job row.
            ASSERT_TRUE(before.has_value() && input_before.has_value());
            // In the completed cases the timeline did not change between scheduling and commit, so
            // the fingerprint of the scheduled timeline and that of the one found at commit time
            // must both equal this value.
            const auto current = reconciliation::timeline_fingerprint(*before);
            EXPECT_EQ(job_column(run, "current_timeline_fingerprint"), *current);
            EXPECT_EQ(job_column(run, "pre_timeline_fingerprint"), *current);
            // Decoding the earlier text and encoding it again gives the expected form whatever its
            // layout. For the input padded with spaces, the stored text must come out without
            // them.
            auto input = reconciliation::read_input(*input_before);
            ASSERT_TRUE(input.has_value());
            EXPECT_EQ(stored_input(run), reconciliation::write_input(*input));
            EXPECT_EQ(job_column(run, "input"), "");
            // The result keeps its timeline apart only where it is the committed one; backfilled aliases make it
            // differ.
            auto result = stored_result(run);
            ASSERT_TRUE(result.has_value()) << result.error();
            // With aliases filled in, the committed timeline is no longer the one the reconciler
            // returned. The result must then keep its own timeline in full, since rebuilding it
            // from the committed one would give back the wrong value.
            const bool backfilled = k.timeline == After::AliasApplied;
            EXPECT_EQ(result->timeline, backfilled ? AliasFinalPass().reconciled() : *stored);
            EXPECT_EQ(job_column(run, "result_timeline_is_committed"), backfilled ? "0" : "1");
        }
        // A rejected proposal is recorded in the job row only. The outcome carries alias details
        // just when the proposal was applied, so even the rejected cases must return none.
        if (outcome && k.timeline != After::AliasApplied) {
            EXPECT_EQ(outcome->alias, std::nullopt);
            EXPECT_EQ(outcome->timeline, stored);
        }
    }
}

// The commit reads the input's two timelines at once; whatever the text, it must read as the whole text reads: the
// same input, or the same error.
TEST_F(PipelineTest, AnInputReadsAndFailsAsTheWholeTextWouldHoweverItIsLaidOut) {
    const auto live = live_two_speakers();
    const std::string canonical = reconciliation::write_input({run_key("audio-final"), live, live, {}, {}});
    // The two keys are written exactly as the encoder writes them, with the colon and, for the
    // second, the leading comma, so the cases can be cut and spliced as plain text.
    const std::string live_key = R"("live_timeline":)";
    const std::string next_key = R"(,"candidate_timeline":)";
    // Inserts right after the first place the marker occurs. Passing the key plus "{" therefore
    // adds a member at the front of that object, and passing the key alone puts text in front of
    // its value.
    const auto insert = [](std::string text, std::string_view after, std::string_view what) {
        const auto at = text.find(after);
        EXPECT_NE(at, std::string::npos) << after;
        return text.insert(at + after.size(), what);
    };
    // The next key begins with its comma, so text placed before it lands directly behind the live
    // timeline's closing brace, as a member of the outer object.
    const auto before_next = [&](std::string text, std::string_view what) {
        return text.insert(text.find(next_key), what);
    };
    // The last character is the outer closing brace, so the text goes in as the final member.
    const auto at_end = [](std::string text, std::string_view what) { return text.insert(text.size() - 1, what); };
    // Builds arrays inside one another: nested(3) is [[[]]]. With 127 of them inside the live
    // timeline, that object alone is 128 levels deep and the whole text, with its outer object,
    // 129. The two checks below pin that the first parses and the second is refused.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // An unknown member nested so deep that the whole text is refused, though the live timeline alone would read.
    const std::string too_deep = insert(canonical, live_key + "{", R"("x":)" + nested(127) + ",");
    {
        // Cuts out the live timeline's own text, from just behind its key up to the comma that
        // starts the next one.
        const auto from = too_deep.find(live_key) + live_key.size();
        ASSERT_TRUE(json::Document::parse(too_deep.substr(from, too_deep.find(next_key) - from)).has_value());
        ASSERT_FALSE(reconciliation::read_input(too_deep).has_value());
    }
    // Each text could mislead a reader that finds the timelines by their keys. In the run key case
    // the first "live_timeline" belongs to a nested member holding a different timeline, so taking
    // the first match would commit the wrong one. In the "no timeline" case the result reads
    // "live_timeline":"x","y":{...}, which is good JSON with a string where the timeline should
    // be.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"an unknown member after the live timeline", before_next(canonical, R"(,"extra":1)")},
        {"a member after the live timeline repeated at the end",
         at_end(before_next(canonical, R"(,"extra":1)"), R"(,"extra":2)")},
        {"the run key holding members named like the input's",
         insert(canonical, R"({"run_key":{)",
                R"("x":{"live_timeline":)" + timeline_codec::serialize(changed_live()) + next_key + "1},")},
        {"the live timeline holding a member named like the next one",
         insert(canonical, live_key + "{", R"("x":{"a":1)" + next_key + "2},")},
        {"nesting the parser refuses only in the whole text", too_deep},
        {"a live timeline that is no timeline", insert(canonical, live_key, R"("x","y":)")},
        {"the text cut short", canonical.substr(0, canonical.size() - 1)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        const std::string run = preserved_job(live, live);
        {
            auto c = conn();
            ASSERT_TRUE(execute(c, "UPDATE final_session_reconciliation_inputs SET input = ?1;", k.text).has_value());
        }
        // Reading the whole text decides what to expect, so the table does not say which cases
        // succeed. The commit must agree with it in both directions, down to the wording of the
        // error.
        const auto whole = reconciliation::read_input(k.text);
        auto outcome = complete(run);
        if (!whole) {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error(), "decode persisted final pipeline input: " + whole.error());
            EXPECT_EQ(job_column(run, "failure_stage"), "input_parse");
            EXPECT_EQ(stored_timeline(), live);
            continue;
        }
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        EXPECT_EQ(job_column(run, "status"), "completed");
        EXPECT_EQ(stored_timeline(), reconciled(live));
        // Members the input does not know are gone from the stored text, because it is written
        // from the decoded value.
        EXPECT_EQ(stored_input(run), reconciliation::write_input(*whole));
    }
}

TEST_F(PipelineTest, TheCompareAndSetLooksOnlyAtTheTimeline) {
    const auto live = live_two_speakers();
    const std::string run = preserved_job(live, live);
    {
        // Versions that moved after scheduling are recorded, not compared.
        auto c = conn();
        // Saved after the job was scheduled, so the override version no longer matches what it was
        // then. The commit must still go through, and it must record 9, the version it found.
        ASSERT_TRUE(save_speaker_overrides_on(c, kId, test::overrides(9, {{0, "spk-a"}})).has_value());
    }
    insert_speaker("spk-z", "Z");
    auto outcome = complete(run);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(job_column(run, "override_version"), "9");
    auto c = conn();
    // The roster version is loaded after the commit, so the recorded number has to be the one the
    // roster stands at once the commit's own speakers are in it.
    EXPECT_EQ(job_column(run, "roster_version"), std::to_string(*load_speaker_roster_version_on(c, kId)));
}

// The commit widens its connection's page cache for the large row; the caller gets its own setting back.
TEST_F(PipelineTest, TheCallersPageCacheSettingSurvivesTheCommit) {
    const auto live = live_two_speakers();
    const std::string run = preserved_job(live, live);
    // One connection is used for the setting and both commits, because SQLite keeps cache_size per
    // connection. The complete() helper would open another one and show nothing about this one.
    auto c = conn();
    ASSERT_TRUE(c.exec("PRAGMA cache_size = -1234;").has_value());
    // The refused commit comes first because it leaves the job running, so the second call can
    // still complete it. Together they check that the setting is restored on the error path as
    // well as on success.
    auto stale = complete_final_session_pipeline_on(c, kId, run, "lease-2");
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(scalar(c, "PRAGMA cache_size;"), -1234);
    auto done = complete_final_session_pipeline_on(c, kId, run, kLease);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(scalar(c, "PRAGMA cache_size;"), -1234);
}

TEST_F(PipelineTest, ACompletedJobAnswersWithItsStoredOutcome) {
    const auto live = live_two_speakers();
    const std::string run = preserved_job(live, live);
    ASSERT_TRUE(complete(run).has_value());
    const std::string updated_at = job_column(run, "updated_at").value_or("");
    // Moves the test's clock on, so that any write to the row during the second call would show as
    // a new updated_at.
    m_now += 100;

    // Another lease, and nothing written: the completed row is only read.
    auto again = complete(run, "anyone");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, (FinalSessionPipelineOutcome{reconciled(live), std::nullopt}));
    EXPECT_EQ(job_column(run, "updated_at"), updated_at);
    EXPECT_EQ(roster(), (std::vector<std::string>{"spk-a=A", "spk-b=B"}));

    // Without a committed timeline the stored one answers; without either, an error.
    auto c = conn();
    // The store now holds a timeline different from the committed one, so the next answer shows
    // where it came from: had it been taken from the job's result, it would not equal the changed
    // timeline.
    ASSERT_TRUE(save_speaker_timeline_on(c, kId, changed_live()).has_value());
    sql("UPDATE final_session_reconciliations SET committed_timeline = NULL");
    auto from_store = complete(run);
    ASSERT_TRUE(from_store.has_value()) << from_store.error();
    EXPECT_EQ(from_store->timeline, changed_live());
    sql("DELETE FROM speaker_timelines");
    auto none = complete(run);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "completed final pipeline has no committed timeline");
    // The committed and the stored timeline are both still missing, yet the error now names the
    // result, so the result is looked for before any timeline.
    sql("UPDATE final_session_reconciliations SET result = NULL");
    none = complete(run);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "completed final pipeline has no result");
}

// A file an older build left, at its user version, with the jobs' inputs in their rows: after the upgrade every job
// reads back as it was written, and the running one completes as it would have.
TEST_F(PipelineTest, AnOlderFilesJobsReadBackTheSameAfterTheUpgrade) {
    const auto live = live_two_speakers();
    const ReconciliationInput input{run_key("audio-final"), live, live, {}, {}};
    // The run id comes from the run key alone. Two meetings below share it, so a job is identified
    // by its meeting together with the run id.
    const std::string run = input.run_key.run_id();
    // Running the reconciler directly gives the expected result independently of the commit, and
    // also the text for the job that is already completed.
    auto result = FinalSessionReconciler::reconcile(input);
    ASSERT_TRUE(result.has_value());
    const std::string committed = timeline_codec::serialize(result->timeline);
    {
        auto c = conn();
        // The inputs' table and the result flag are taken away to give the file its earlier
        // layout. The user version is set back last, and the next connection opened then finds an
        // old file and upgrades it.
        exec(c, "DROP TABLE final_session_reconciliation_inputs;");
        exec(c, "ALTER TABLE final_session_reconciliations DROP COLUMN result_timeline_is_committed;");
        // Meeting 42's job holds its candidate; meeting 43's completed.
        auto written = execute(
            c,
            "INSERT INTO final_session_reconciliations (session_id, run_id, status, attempts, input, candidate_ready, "
            "retryable, lease_token, result, committed_timeline, created_at, updated_at) VALUES (42, ?1, 'running', 1, "
            "?2, 1, 1, ?3, NULL, NULL, 1, 1), (43, ?1, 'completed', 1, ?2, 1, 0, NULL, ?4, ?5, 1, 1);",
            run, reconciliation::write_input(input), kLease, reconciliation::write_result(*result), committed);
        ASSERT_TRUE(written.has_value()) << written.error();
        exec(c, "PRAGMA user_version = 3;");
    }
    auto c = conn();
    EXPECT_EQ(user_version(c), schema::kVersion);
    for (const char* meeting : {"42", "43"}) {
        SCOPED_TRACE(meeting);
        auto job = load_final_session_reconciliation_job_on(c, meeting, run);
        ASSERT_TRUE(job.has_value()) << job.error();
        // The input was written into the job row and must come back equal after the upgrade, for
        // the running job and the completed one alike.
        EXPECT_EQ(*job, (FinalSessionReconciliationJob{meeting, run, input}));
    }
    EXPECT_EQ(stored_input(run), reconciliation::write_input(input));

    auto outcome = complete(run);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, (FinalSessionPipelineOutcome{result->timeline, std::nullopt}));
    EXPECT_EQ(stored_timeline(), result->timeline);
    EXPECT_EQ(job_column(run, "committed_timeline"), committed);
    // This job completes after the upgrade, so its result is stored without the timeline, unlike
    // the one that was already completed when the file was upgraded.
    EXPECT_EQ(job_column(run, "result"), reconciliation::write_result_without_timeline(*result));
    EXPECT_EQ(stored_result(run), *result);
    // The completed job keeps its whole result and still answers with its committed timeline.
    auto kept = complete_final_session_pipeline_on(c, "43", run, "anyone");
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_EQ(kept->timeline, result->timeline);
    // The upgrade must mark older completed jobs with 0, since their result text still contains
    // its timeline. A 1 here would send a reader to the form that expects none.
    EXPECT_EQ(scalar(c, "SELECT result_timeline_is_committed FROM final_session_reconciliations WHERE session_id = 43"),
              0);
    EXPECT_EQ(text(c, "SELECT result FROM final_session_reconciliations WHERE session_id = 43"),
              reconciliation::write_result(*result));
}

// A three-hour meeting's commit, its job stored as this build writes it and as an older build did: both leave the
// meeting and the job as the reconciler's own result says, and the input where this build keeps it.
TEST_F(PipelineTest, AThreeHourMeetingCommitsTheSameWhereverItsInputWasKept) {
    const auto live = test::rolling_live_timeline(7500, 50);
    const ReconciliationInput input{run_key("audio-final"), live, live, {}, {}};
    auto result = FinalSessionReconciler::reconcile(input);
    ASSERT_TRUE(result.has_value());
    const std::string committed = timeline_codec::serialize(result->timeline);
    for (const bool in_job_row : {false, true}) {
        SCOPED_TRACE(in_job_row ? "in the job row" : "beside it");
        fresh();
        {
            auto c = conn();
            ASSERT_TRUE(save_speaker_timeline_on(c, kId, live).has_value());
        }
        // The second form takes a job stored the present way and moves its input into the job row,
        // so the two rounds differ only in where the commit finds the input.
        const std::string run = in_job_row ? input_in_job_row(preserved_job(live, live)) : preserved_job(live, live);
        auto outcome = complete(run);
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        // The large values are compared inside EXPECT_TRUE, so a mismatch reports only that they
        // differ. EXPECT_EQ would print both sides in full.
        EXPECT_TRUE(outcome->timeline == result->timeline);
        EXPECT_TRUE(stored_timeline() == result->timeline);
        EXPECT_TRUE(job_column(run, "committed_timeline") == committed);
        EXPECT_TRUE(job_column(run, "result") == reconciliation::write_result_without_timeline(*result));
        auto read_back = stored_result(run);
        ASSERT_TRUE(read_back.has_value()) << read_back.error();
        EXPECT_TRUE(*read_back == *result);
        EXPECT_EQ(job_column(run, "committed_timeline_fingerprint"),
                  reconciliation::timeline_text_fingerprint(committed));
        EXPECT_EQ(job_column(run, "input"), "");
        EXPECT_TRUE(stored_input(run) == reconciliation::write_input(input));
        // Asks again under a lease nobody holds: a completed job answers from its row, and here
        // the committed timeline must survive being read back at full size.
        auto again = complete(run, "anyone");
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_TRUE(again->timeline == result->timeline);
    }
}

// The completed job keeps its input as the input's own encoding. A text whose digest is the one recorded when this
// build wrote it is left as it is; any other is encoded again, and the commit ends the same either way.
TEST_F(PipelineTest, TheInputIsEncodedAgainUnlessItsTextIsTheOneThisBuildWrote) {
    const auto live = live_two_speakers();
    const std::string canonical = reconciliation::write_input({run_key("audio-final"), live, live, {}, {}});
    struct Case {
        const char* name;
        std::string change;  // SQL run on the job's input row before the commit
        // Tells whether the input's row changes, not what text it ends up with, which is the same
        // in all three cases. A row without a digest that already holds the right text is left
        // alone, and its digest stays NULL.
        bool rewritten;
        std::optional<std::string> digest_after;
    };
    const Case cases[] = {
        {"as this build wrote it", "", false, job_input_digest(canonical)},
        {"without a digest, as an older build wrote it",
         "UPDATE final_session_reconciliation_inputs SET "
         "input_digest = NULL",
         false, std::nullopt},
        {"rewritten by an older build, its digest left",
         "UPDATE final_session_reconciliation_inputs SET input = "
         "' ' || input",
         true, job_input_digest(canonical)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        const std::string run = preserved_job(live, live);
        if (!k.change.empty()) {
            sql(k.change);
        }
        // Joins the row's time and digest into one string, so a single comparison shows a change
        // in either. COALESCE is needed because joining NULL to text gives NULL in SQL and would
        // hide the time as well.
        const auto input_row = [&] {
            auto c = conn();
            return text(c,
                        "SELECT updated_at || ' ' || COALESCE(input_digest, '-') FROM "
                        "final_session_reconciliation_inputs");
        };
        const std::string before = input_row();
        // In the third case the digest is the same before and after, since the old one was left in
        // place and the rewritten text has that very digest. Only the later updated_at shows that
        // the row was written.
        m_now += 100;
        auto outcome = complete(run);
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        EXPECT_EQ(*outcome, (FinalSessionPipelineOutcome{reconciled(live), std::nullopt}));
        EXPECT_EQ(stored_input(run), canonical);
        EXPECT_EQ(input_row() != before, k.rewritten);
        EXPECT_EQ(job_text("SELECT i.input_digest FROM final_session_reconciliation_inputs AS i JOIN "
                           "final_session_reconciliations AS j ON j.id = i.job_id WHERE j.run_id = ?1;",
                           run),
                  k.digest_after);
    }
}

TEST_F(PipelineTest, TwoRacingCompletionsCommitOnce) {
    const auto live = live_two_speakers();
    // How the two threads interleave differs from run to run, so several rounds give both orders a
    // chance to occur.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        fresh();
        const std::string run = preserved_job(live, live);
        // Both slots exist before a thread starts and the vector does not grow afterwards, so the
        // references stay good and each thread writes only its own. The placeholder error matches
        // neither expected result, so a slot never filled fails the checks.
        std::vector<Result<FinalSessionPipelineOutcome>> results(2, err("not run"));
        std::vector<std::thread> workers;
        for (auto& slot : results) {
            // Capturing the loop's reference binds to the vector's element itself, so it still
            // points there after the loop has moved on. Each worker opens its own connection,
            // which makes the two meet in the database as separate processes would.
            workers.emplace_back([&, run] {
                auto c = db::open();
                slot = c ? complete_final_session_pipeline_on(*c, kId, run, kLease) : err(c.error());
            });
        }
        for (auto& w : workers) {
            w.join();
        }
        for (const auto& r : results) {
            // The later one either finds the completed row or, having passed that check first, the lease gone.
            if (r) {
                EXPECT_EQ(r->timeline, reconciled(live));
            } else {
                EXPECT_EQ(r.error(), "final pipeline lease is not active");
            }
        }
        // Both may succeed, since the later one can simply read the completed row. What must not
        // happen is that both are refused, and the roster below shows that the speakers were added
        // once.
        EXPECT_TRUE(results[0].has_value() || results[1].has_value());
        EXPECT_EQ(roster(), (std::vector<std::string>{"spk-a=A", "spk-b=B"}));
        EXPECT_EQ(job_column(run, "status"), "completed");
    }
}

TEST_F(PipelineTest, AStaleLeaseNeverCommitsAfterTheStartUpResetAndAReclaim) {
    const auto live = live_two_speakers();
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        fresh();
        const std::string run = preserved_job(live, live);
        Result<FinalSessionPipelineOutcome> old_worker = err("not run");
        std::optional<FinalSessionReconciliationJob> reclaimed;
        std::thread worker([&] {
            auto c = db::open();
            old_worker = c ? complete_final_session_pipeline_on(*c, kId, run, kLease) : err(c.error());
        });
        std::thread restart([&] {
            auto c = db::open();
            // A failed ASSERT here returns from the thread's function only, not from the test. The
            // reclaimed job then stays empty and the checks after the joins have to notice it.
            ASSERT_TRUE(c.has_value());
            // The order matters: the reset first takes the running job away from the old lease,
            // and the claim then hands it to the new one. The worker may commit before, between or
            // after these two steps.
            ASSERT_TRUE(recover_interrupted_final_session_reconciliations_on(*c).has_value());
            auto job = claim_final_session_reconciliation_on(*c, kId, run, "lease-2");
            ASSERT_TRUE(job.has_value()) << job.error();
            // Finding nothing to claim is a success with an empty value, not an error, so this
            // assignment also covers the round in which the worker committed first.
            reclaimed = *job;
        });
        worker.join();
        restart.join();
        // Both threads are joined by now, so the old worker's answer decides which of the two
        // allowed end states to expect. A mixture, such as a refused worker with a completed job,
        // fails in either branch.
        if (old_worker) {
            // Committed before the reset: nothing was running any more, and a completed job is not claimable.
            EXPECT_FALSE(reclaimed.has_value());
            EXPECT_EQ(job_column(run, "status"), "completed");
        } else {
            EXPECT_EQ(old_worker.error(), "final pipeline lease is not active");
            EXPECT_TRUE(reclaimed.has_value());
            EXPECT_EQ(job_column(run, "status"), "running");
            EXPECT_EQ(job_column(run, "lease_token"), "lease-2");
            // The refused worker must have left nothing behind: no speakers added and the live
            // timeline as it was, so the new lease holder starts from the state the job was
            // scheduled on.
            EXPECT_EQ(roster(), std::vector<std::string>{});
            EXPECT_EQ(stored_timeline(), live);
        }
    }
}

}  // namespace
}  // namespace halvet::db
