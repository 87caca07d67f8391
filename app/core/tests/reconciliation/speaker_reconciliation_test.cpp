// The final speaker reconciliation's threads, its apply rules and the start-up recovery, on real database files with
// the store's ledger and alias candidates; the diarizers' wait and the window state are doubles the test drives.
#include "app/core/reconciliation/speaker_reconciliation.h"

#include "app/core/entity/ui_executor.h"
#include "app/core/live/window_sessions.h"
#include "app/core/shell/global_services.h"
#include "app/core/store/alias_candidates.h"
#include "app/core/store/reconciliation_jobs.h"
#include "app/core/store/speaker_state.h"
#include "app/core/testing/held_final_capture.h"
#include "app/core/testing/plain_reconciliation_window.h"
#include "app/core/testing/refusing_channel_seams.h"
#include "app/core/tests/session_io/session_io_support.h"
#include "app/core/tests/store/reconciliation_support.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"
#include "base/thread.h"
#include "diarization/tests/alias_backfill_fixtures.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet {
namespace {

namespace sr = speaker_reconciliation;
using test::live_two_speakers;
using test::pump_until;
using test::reconciled;
using test::run_key;

// What the diarizers hand over at the end of a meeting.
FinalSessionSnapshot final_pass(std::string audio_fingerprint, bool finished,
                                SpeakerTimelineSnapshot timeline = live_two_speakers(),
                                std::optional<AcousticAliasBackfillProposal> proposal = std::nullopt,
                                std::vector<LearningDecision> decisions = {}) {
    // The pieces are independent of each other: a case can pair a full timeline with `finished`
    // set to false, or with a blank fingerprint, to reach a single failure in the controller while
    // the rest of the snapshot stays usable.
    FinalSessionSnapshot snapshot;
    snapshot.timeline = std::move(timeline);
    snapshot.learning_decisions = std::move(decisions);
    snapshot.alias_proposal = std::move(proposal);
    snapshot.audio_fingerprint = std::move(audio_fingerprint);
    snapshot.diarizer_finished = finished;
    return snapshot;
}

// Threads of this process whose OS name is that of `full_name`.
int threads_named(std::string_view full_name) {
    // The kernel ends a comm file with a newline, so the expected name gets one as well and the
    // file's whole content can be compared. The name goes through os_name_for because the kernel
    // keeps at most 15 characters of a thread name.
    const std::string os_name = thread::os_name_for(full_name) + "\n";
    int count = 0;
    // The walk is a snapshot of a changing folder. A thread that exits before its comm is read
    // leaves `name` empty, which can't equal a name ending in a newline, so it isn't counted.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name((std::istreambuf_iterator<char>(comm)), std::istreambuf_iterator<char>());
        count += name == os_name ? 1 : 0;
    }
    return count;
}

// The speaker "before" is a marker: a turn that still carries it was left alone, while a turn
// re-projected from a new timeline carries "spk-a" or "spk-b" instead.
Turn shown_turn(std::uint32_t seq, std::uint32_t start_sec, std::uint32_t dur_sec) {
    Turn turn;
    turn.seq = seq;
    turn.speaker = "before";
    turn.start_sec = start_sec;
    turn.dur_sec = dur_sec;
    return turn;
}

// Runs a real controller against the test store, with a window double and a log sink in place of
// the desktop. Results come back from the worker threads through the event loop, so a test starts
// work, pumps events until a line or a notification shows up, and then reads the window's fields
// and the database. The window double works on m_fields itself, which is why the fixture can read
// what was applied without asking the window.
class SpeakerReconciliationTest : public test::ReconciliationStoreTest {
protected:
    // The base class goes first because it prepares the store that the controller's threads open.
    // The window's fields are then reset in place, so the new window double starts with no
    // notifications and no timeline.
    void SetUp() override {
        ReconciliationStoreTest::SetUp();
        m_fields = PlainReconciliationFields{};
        // The window shows kId, so a result for that meeting counts as one for the viewed meeting
        // and lands in detail_timeline.
        m_fields.shown_id = kId;
        m_lines.clear();
        m_controller = std::make_unique<SpeakerReconciliationController>(
            std::make_unique<PlainReconciliationWindow>(m_fields), &m_lines);
    }

    // For tests that loop over a table of cases. gtest calls SetUp once for the whole test, so
    // each pass restarts the fixture by hand; otherwise a case would meet the jobs, log lines and
    // notifications of the one before it. It belongs at the start of a pass, before anything is
    // stored.
    void fresh() {
        TearDown();
        SetUp();
    }

    // The first reconciliation line that begins with `prefix`, waiting for it; "" when none came.
    std::string await_line(const std::string& prefix) {
        // The result of pump_until is ignored on purpose: on a timeout `found` is still empty,
        // which tells the caller the same thing. Callers must therefore check for an empty string
        // before they compare the text.
        std::string found;
        pump_until([&] {
            for (const std::string& line : m_lines.lines()) {
                if (line.starts_with(prefix)) {
                    found = line;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Matches anywhere in a line and doesn't wait. For lines logged by a worker thread, first wait
    // for something that proves the work has ended, or an empty answer means nothing.
    std::vector<std::string> lines_with(const std::string& part) const {
        std::vector<std::string> out;
        for (const std::string& line : m_lines.lines()) {
            if (line.find(part) != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }

    // db::open fails until the store is pointed back at the test's folder.
    void make_store_unopenable() {
        // The data home is pointed at a regular file. No folder can be created below a file, so
        // opening the database fails whatever rights the test runs with, root included.
        const auto blocker = m_root / "blocker";
        std::filesystem::create_directories(m_root);
        std::ofstream(blocker) << "a file where the data folder should be";
        testing_shell::FakeEnv env;
        env.variables["XDG_DATA_HOME"] = blocker.string();
        configure_store(env.environment());
    }
    void restore_store() {
        // Points back at the data folder under m_root, so rows written before the store was made
        // unopenable can be read again. Must run before job_column or candidate_column after such
        // a case; for a store that was never broken it changes nothing.
        testing_shell::FakeEnv env;
        env.variables["XDG_DATA_HOME"] = (m_root / "data").string();
        configure_store(env.environment());
    }

    // Reads one column as text, so that numbers, JSON and status words share one helper. The
    // column name is pasted into the SQL and must be a literal from the test. The answer is
    // nullopt for a NULL value, for a row that doesn't exist and for a failed query alike.
    std::optional<std::string> candidate_column(std::uint64_t generation, const std::string& column,
                                                const std::string& session_id = kId) {
        auto c = conn();
        auto stmt = c.prepare("SELECT CAST(" + column +
                              " AS TEXT) FROM speaker_alias_backfill_candidates WHERE session_id = ?1 AND "
                              "generation = ?2;");
        EXPECT_TRUE(stmt.has_value());
        if (!stmt || !stmt->bind_all(db::sid_i64(session_id), static_cast<std::int64_t>(generation))) {
            return std::nullopt;
        }
        auto row = stmt->step();
        // Two checks: `row` is false when the step failed, `*row` is false when no row matched.
        return row && *row ? stmt->column_optional_text(0) : std::nullopt;
    }

    // A meeting holding the alias scenario's timeline and its four speakers.
    void store_alias_meeting(const std::string& id) {
        auto c = conn();
        test::insert_meeting(c, test::meeting_record(id, "Alias"));
        ASSERT_TRUE(db::save_speaker_timeline_on(c, id, m_scenario.timeline()).has_value());
        // Labels and cluster ids are paired by position: mic-1 is A, mic-2 is B, speaker-a is C
        // and speaker-b is D. A reordering of one list has to be repeated in the other.
        const char* labels[] = {"A", "B", "C", "D"};
        int i = 0;
        for (const char* sid : {"mic-1", "mic-2", "speaker-a", "speaker-b"}) {
            // A failed ASSERT leaves this helper but not the test that called it; the test goes on
            // with fewer speakers and is reported as failed anyway.
            ASSERT_TRUE(db::execute(c,
                                    "INSERT INTO speakers (session_id, cluster_sid, label, name, role, color, turns, "
                                    "talk_pct, created_at, updated_at) VALUES (?1, ?2, ?3, 'n', 'peer', 7, 0, 0.0, 1, "
                                    "1);",
                                    db::sid_i64(id), sid, labels[i++])
                            .has_value());
        }
    }

    // The scenario's proposal staged as the meeting's next pending candidate; its generation.
    std::uint64_t stage_alias_candidate(const std::string& id) {
        // The proposal is staged with a token of the host state as it is now. A later change to
        // the meeting's speakers makes that token out of date, which is how a test gets a
        // candidate rejected as stale_host_state. So the speakers must be stored before this call,
        // and a change meant to invalidate it must come after.
        auto c = conn();
        auto fresh_state = db::load_fresh_host_alias_binding_snapshot_on(c, id, m_scenario.timeline());
        EXPECT_TRUE(fresh_state.has_value()) << fresh_state.error();
        auto generation = db::insert_pending_alias_candidate_on(
            c, id,
            HostValidatedAliasBackfill::stage(m_scenario.proposal_on(m_scenario.timeline()),
                                              fresh_state.value_or(HostAliasBindingSnapshot{}).token));
        EXPECT_TRUE(generation.has_value()) << generation.error();
        return generation.value_or(0);
    }

    // The declaration order matters: members are destroyed in reverse, so the controller, whose
    // window works on m_fields and which logs to m_lines, goes before both of them.
    testing::RecordingLogSink m_lines;
    PlainReconciliationFields m_fields;
    std::unique_ptr<SpeakerReconciliationController> m_controller;
    test::AliasScenario m_scenario;
};

// ---- the end-of-meeting thread

TEST_F(SpeakerReconciliationTest, ThreadOutcomesLeaveTheJobAsTheLedgerSays) {
    // Each case stops the thread at a different point, and the table says what the ledger must
    // show for it: `attempts` counts claims, `stage` is set where the job itself was marked as
    // failed, and a job left "running" is still held by a lease.
    struct Case {
        const char* name;
        std::function<void(const std::string& run)> before;
        // Two levels of optional carry three meanings. An empty outer value means the wait is not
        // reached, an outer value holding an empty one means the wait ends without a snapshot, and
        // a full one is the snapshot the wait returns.
        std::optional<std::optional<FinalSessionSnapshot>> release;  // none: the thread never waits
        std::function<void()> while_held;
        std::optional<std::string> warning;  // what follows "failed safely: "; none: only its start is known
        const char* status;
        std::optional<std::string> stage;
        std::int64_t attempts;
    };
    const auto nothing_before = [](const std::string&) {};
    const auto nothing_held = [] {};
    // Worked through for "job already claimed": `before` claims the run for "another-thread",
    // which makes attempts 1 and the status "running". The spawned thread's own claim is refused,
    // so it must leave both as they are and never enter the wait. With the unopenable store no
    // claim happens at all, hence "pending" and 0.
    const Case cases[] = {
        {"store cannot be opened", [this](const std::string&) { make_store_unopenable(); }, std::nullopt, nothing_held,
         std::nullopt, "pending", std::nullopt, 0},
        {"job already claimed", [this](const std::string& run) { claim(run, "another-thread"); }, std::nullopt,
         nothing_held, "final reconciliation job is already claimed", "running", std::nullopt, 1},
        {"no acoustic timeline", nothing_before, std::optional<FinalSessionSnapshot>(), nothing_held,
         "final diarizer produced no acoustic timeline", "failed", "initialization", 1},
        {"diarizer not finished", nothing_before, final_pass("audio-final", false), nothing_held,
         "final diarizer did not complete successfully", "failed", "runtime", 1},
        {"blank audio fingerprint", nothing_before, final_pass(" \t", true), nothing_held,
         "finalize reconciliation run key: EmptyRunKeyField", "running", std::nullopt, 1},
        {"lease lost while waiting", nothing_before, final_pass("audio-final", true),
         [this] { sql("UPDATE final_session_reconciliations SET lease_token = 'stolen'"); },
         "final reconciliation lease lost before pipeline preservation", "running", std::nullopt, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        const auto live = live_two_speakers();
        store_meeting(live);
        const std::string run = schedule({run_key("audio-live"), live, live, {}, {}});
        k.before(run);

        HeldFinalCapture capture;
        m_controller->spawn_final_session_reconciliation(kId, run, capture.wait());
        if (k.release) {
            // Waiting for entry fixes the order: by now the thread has claimed the job, so
            // `while_held` can replace a lease token that exists. Without this the update could
            // run before the claim and the lease would not be lost.
            ASSERT_TRUE(pump_until([&] { return capture.entered(); }));
            // The thread passes its own time limit to the wait, 12 seconds; the double records it,
            // so the test can check the limit without waiting it out.
            EXPECT_EQ(capture.bound(), std::chrono::milliseconds(12'000));
            k.while_held();
            capture.release(*k.release);
        }
        const std::string prefix = "final speaker reconciliation 42/" + run + " failed safely: ";
        const std::string line = await_line(prefix);
        // This also ends the wait for the worker: the warning has been logged, so the checks below
        // read the ledger after the thread's decision.
        ASSERT_FALSE(line.empty()) << "no warning";
        // Without a warning text in the table the prefix alone is checked, since the rest is the
        // store's own error message.
        if (k.warning) {
            EXPECT_EQ(line, prefix + *k.warning);
        }
        // The first case left the store unopenable, and the checks below need it.
        restore_store();
        EXPECT_FALSE(!k.release && capture.entered()) << "waited although the thread could not go on";
        EXPECT_EQ(job_column(run, "status"), k.status);
        EXPECT_EQ(job_column(run, "failure_stage"), k.stage);
        EXPECT_EQ(job_column(run, "attempts"), std::to_string(k.attempts));
        EXPECT_EQ(job_column(run, "candidate_ready"), "0");
        // A stage goes with a final failure: the job is not retryable and last_error holds JSON
        // with the same reason as the log line, such as {"stage":"runtime","reason":"final
        // diarizer did not complete successfully"}.
        if (k.stage) {
            EXPECT_EQ(job_column(run, "retryable"), "0");
            EXPECT_EQ(job_column(run, "last_error"),
                      R"({"stage":")" + *k.stage + R"(","reason":")" + k.warning.value_or("") + R"("})");
        }
        // However the thread failed, the meeting keeps the timeline from the live session and the
        // window hears nothing.
        EXPECT_EQ(stored_timeline(), live);
        EXPECT_EQ(m_fields.notifications, 0);
    }
}

TEST_F(SpeakerReconciliationTest, ACommittedRunIsAppliedUnderItsNewRunId) {
    const auto live = live_two_speakers();
    store_meeting(live);
    const std::string scheduled = schedule({run_key("audio-live"), live, live, {}, {}});
    // The two turns cover seconds 0 to 1 and 3 to 4, where the reconciled timeline has different
    // speakers. One turn alone could not show that each is projected by its own time.
    m_fields.shown_turns = {shown_turn(0, 0, 1), shown_turn(1, 3, 1)};

    HeldFinalCapture capture;
    m_controller->spawn_final_session_reconciliation(kId, scheduled, capture.wait());
    capture.release(final_pass("audio-final", true));
    // The notification is the last step of applying a result, so once it is counted the database
    // and the window's fields can be read without further waiting.
    ASSERT_TRUE(pump_until([&] { return m_fields.notifications > 0; }));

    // The run key took the diarizers' fingerprint: the job moved to that run's id and completed there.
    const std::string run = run_key("audio-final").run_id();
    ASSERT_NE(run, scheduled);
    EXPECT_EQ(job_column(run, "status"), "completed");
    EXPECT_EQ(job_column(run, "lease_token"), std::nullopt);
    EXPECT_EQ(job_column(scheduled, "status"), std::nullopt);
    EXPECT_EQ(stored_timeline(), reconciled(live));
    ASSERT_TRUE(m_fields.detail_timeline.has_value());
    EXPECT_EQ(m_fields.detail_timeline->snapshot(), reconciled(live));
    EXPECT_EQ(m_fields.shown_turns[0].speaker, "spk-a");
    EXPECT_EQ(m_fields.shown_turns[1].speaker, "spk-b");
    EXPECT_EQ(m_fields.notifications, 1);
    // A run without an alias proposal that succeeds writes no reconciliation line at all.
    EXPECT_EQ(m_lines.lines(), std::vector<std::string>{});
}

TEST_F(SpeakerReconciliationTest, TheAliasStepOfTheCommitIsLogged) {
    struct Case {
        const char* name;
        // Runs once the speakers are stored and before the final pass. "SELECT 1" changes nothing;
        // the other statement binds mic-1 to a person, which the alias step then refuses as
        // person_binding.
        const char* after_saving;  // SQL
        std::string line;
    };
    const Case cases[] = {
        {"applied", "SELECT 1", "final speaker alias backfill 42 applied"},
        {"rejected", "UPDATE speakers SET person_id = 7 WHERE cluster_sid = 'mic-1'",
         "final speaker alias backfill 42 rejected safely: person_binding"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        const test::AliasFinalPass pass;
        const auto live = pass.scenario.timeline();
        store_alias_meeting(kId);
        sql(k.after_saving);
        const std::string scheduled = schedule({run_key("audio-live"), live, live, {}, {}});
        HeldFinalCapture capture;
        m_controller->spawn_final_session_reconciliation(kId, scheduled, capture.wait());
        capture.release(final_pass("audio-final", true, pass.candidate,
                                   pass.scenario.proposal_on(pass.scenario.timeline()), pass.decisions));
        ASSERT_TRUE(pump_until([&] { return m_fields.notifications > 0; }));
        // Comparing the whole list also proves that the outcome is logged once.
        EXPECT_EQ(lines_with("final speaker alias backfill"), std::vector<std::string>{k.line});
        // A rejected alias step doesn't fail the run: the job completes in both cases, and the
        // window gets whatever timeline was stored. Comparing the window with the store lets one
        // check serve both outcomes.
        EXPECT_EQ(job_column(run_key("audio-final").run_id(), "status"), "completed");
        EXPECT_EQ(m_fields.detail_timeline->snapshot(), stored_timeline());
    }
}

TEST_F(SpeakerReconciliationTest, AResultReachingNoWindowChangesNothing) {
    const SpeakerTimelineSnapshot committed = reconciled(live_two_speakers());
    {
        auto window = std::make_shared<PlainReconciliationWindow>(m_fields);
        auto [sender, receiver] = entity::reply_channel<Result<SpeakerTimelineSnapshot>>();
        entity::Task task = sr::await_final_result(window, &m_lines, "42", "run", std::move(receiver));
        // The window goes before the result is sent, so the task resumes with no window left to
        // update. Its fields belong to the fixture and can still be read afterwards.
        window.reset();
        sender.send(committed);
        // No line and no notification is expected here, so the task's own end is the one sign that
        // the result was handled.
        ASSERT_TRUE(pump_until([&] { return task.done(); }));
        EXPECT_EQ(m_lines.lines(), std::vector<std::string>{});
    }
    {
        // The alias outcome is still logged; only the window's part is skipped.
        auto window = std::make_shared<PlainReconciliationWindow>(m_fields);
        auto [sender, receiver] = entity::reply_channel<Result<SpeakerAliasBackfillOutcome>>();
        entity::Task task = sr::await_alias_result(window, &m_lines, "42", 2, std::move(receiver));
        window.reset();
        sender.send(SpeakerAliasBackfillOutcome{committed, std::nullopt, true});
        ASSERT_TRUE(pump_until([&] { return task.done(); }));
        EXPECT_EQ(m_lines.lines(), std::vector<std::string>{"recovered speaker alias backfill 42/2 applied"});
    }
    EXPECT_EQ(m_fields.notifications, 0);
    EXPECT_FALSE(m_fields.detail_timeline.has_value());
}

TEST_F(SpeakerReconciliationTest, ASenderDroppedUnsentEndsEachWaitAsDisappeared) {
    auto window = std::make_shared<PlainReconciliationWindow>(m_fields);
    {
        // The block is what drops the sender: it goes out of scope unsent while the receiver lives
        // on in the task. The task is detached because its handle would otherwise end with the
        // same block.
        auto [sender, receiver] = entity::reply_channel<Result<SpeakerTimelineSnapshot>>();
        sr::await_final_result(window, &m_lines, "42", "run-a", std::move(receiver)).detach();
    }
    {
        auto [sender, receiver] = entity::reply_channel<Result<FinalSessionPipelineOutcome>>();
        sr::await_recovered_result(window, &m_lines, "42", "run-b", std::move(receiver)).detach();
    }
    {
        auto [sender, receiver] = entity::reply_channel<Result<SpeakerAliasBackfillOutcome>>();
        sr::await_alias_result(window, &m_lines, "42", 3, std::move(receiver)).detach();
    }
    ASSERT_TRUE(pump_until([&] { return m_lines.lines().size() == 3; }));
    auto lines = m_lines.lines();
    // The three tasks may end in any order. After sorting, "recover speaker" comes before
    // "recovered final" because a space sorts before a letter.
    std::ranges::sort(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"final speaker reconciliation 42/run-a worker disappeared",
                                               "recover speaker alias backfill 42/3 worker disappeared",
                                               "recovered final speaker reconciliation 42/run-b worker disappeared"}));
    for (const auto& entry : m_lines.entries()) {
        EXPECT_EQ(entry.level, LogLevel::Warn);
    }
    // The window is still alive here, so the missing notification comes from the missing result
    // and not from a closed window.
    EXPECT_EQ(m_fields.notifications, 0);
}

// ---- start-up recovery

TEST_F(SpeakerReconciliationTest, StartUpResumesOnlyInterruptedJobsWithAPreservedCandidate) {
    const auto live = live_two_speakers();
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // leaves the job running; returns its run id
        bool resumed;
        const char* status;
        std::int64_t attempts;
    };
    // The attempts show who claimed the job. A preserved job was claimed once before the
    // interruption, and resuming it claims it again, giving 2. A job without a candidate has
    // nothing to commit, so it keeps its 1. A job already at 3 gets no fourth claim. The last two
    // go back to "pending" without a thread.
    const Case cases[] = {
        {"interrupted after preservation", [&] { return preserved_job(live, live); }, true, "completed", 2},
        {"interrupted while waiting",
         [&] {
             const std::string run = schedule({run_key("audio-live"), live, live, {}, {}});
             claim(run);
             return run;
         },
         false, "pending", 1},
        {"claimed three times",
         [&] {
             const std::string run = preserved_job(live, live);
             sql("UPDATE final_session_reconciliations SET attempts = 3");
             return run;
         },
         false, "pending", 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        store_meeting(live);
        const std::string run = k.prepare();

        // Counted before the recovery, because a thread of an earlier case may still be winding
        // down. It can end between the two counts, so the later count may be lower and is compared
        // with "at most".
        const int final_threads = threads_named("recover-final-speaker-reconciliation");
        m_controller->recover_final_session_reconciliations();
        if (!k.resumed) {
            // A thread started for the job is either still running or has claimed it by now.
            EXPECT_LE(threads_named("recover-final-speaker-reconciliation"), final_threads);
        }

        // Read without pumping events: the reset and its line are done before the call returns.
        // All three cases report 1, since the reset covers an interrupted job whether or not it is
        // resumed afterwards.
        EXPECT_EQ(lines_with("interrupted"),
                  std::vector<std::string>{"recovered 1 interrupted final speaker reconciliations"});
        if (k.resumed) {
            ASSERT_TRUE(pump_until([&] { return m_fields.notifications > 0; }));
            EXPECT_EQ(m_fields.detail_timeline->snapshot(), reconciled(live));
            EXPECT_EQ(stored_timeline(), reconciled(live));
        } else {
            EXPECT_EQ(job_column(run, "last_error"), "interrupted before atomic completion");
            EXPECT_EQ(stored_timeline(), live);
        }
        EXPECT_EQ(job_column(run, "status"), k.status);
        EXPECT_EQ(job_column(run, "attempts"), std::to_string(k.attempts));
        // The lease is cleared on both paths, by the completion or by the reset. A token left
        // behind would keep the job looking claimed.
        EXPECT_EQ(job_column(run, "lease_token"), std::nullopt);
        EXPECT_EQ(lines_with("failed safely"), std::vector<std::string>{});
    }
}

TEST_F(SpeakerReconciliationTest, AFailedResetOrListingSkipsTheWholeStartAliasCandidatesIncluded) {
    const auto live = live_two_speakers();
    struct Case {
        const char* name;
        std::function<void()> break_it;
        std::string warning;  // a prefix
    };
    // The cases break three successive steps: opening the store, resetting interrupted jobs and
    // listing the retryable ones. The trigger aborts any update of the ledger, so the reset fails
    // while reads still work. The replaced input is valid JSON with an empty run key, so the row
    // is found but can't be decoded.
    const Case cases[] = {
        {"store cannot be opened", [this] { make_store_unopenable(); },
         "recover interrupted final speaker reconciliations: "},
        {"reset refused",
         [this] {
             sql("CREATE TRIGGER hold_reset BEFORE UPDATE ON final_session_reconciliations "
                 "BEGIN SELECT RAISE(ABORT, 'held'); END;");
         },
         "recover interrupted final speaker reconciliations: recover interrupted final reconciliations: "},
        {"a retryable row that does not decode",
         [this] { sql(R"(UPDATE final_session_reconciliations SET input = '{"run_key":{}}')"); },
         "load retryable final speaker reconciliations: decode final reconciliation input: "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        store_meeting(live);
        const std::string run = preserved_job(live, live);
        // A second meeting with a healthy pending candidate. Nothing is wrong with it, so if it
        // stays undecided, the failure in the job part is what stopped the alias part.
        store_alias_meeting("43");
        const std::uint64_t generation = stage_alias_candidate("43");
        // Comes last in the preparation: the meetings, the job and the candidate all need a
        // working store and a ledger that accepts updates.
        k.break_it();

        const int alias_threads = threads_named("recover-speaker-alias-backfill");
        m_controller->recover_final_session_reconciliations();
        // A thread started for the candidate is either still running or has decided it by now.
        EXPECT_LE(threads_named("recover-speaker-alias-backfill"), alias_threads);
        restore_store();

        // The colon in the filter separates the warnings from the plain line "recovered 1
        // interrupted final speaker reconciliations", which has none.
        const auto warnings = lines_with("reconciliations: ");
        ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(m_lines.lines());
        EXPECT_TRUE(warnings[0].starts_with(k.warning)) << warnings[0];
        EXPECT_EQ(lines_with("alias"), std::vector<std::string>{});
        // The exact status depends on whether the reset got through before the failure, so the
        // check is that the job isn't completed. One attempt, the claim made in the preparation,
        // shows that no recovery thread claimed it again.
        EXPECT_NE(job_column(run, "status"), "completed");
        EXPECT_EQ(job_column(run, "attempts"), "1");
        EXPECT_EQ(candidate_column(generation, "status", "43"), "pending");
    }
}

TEST_F(SpeakerReconciliationTest, AliasRecoveryDecidesEachCandidateAgainstTheStoredTimeline) {
    struct Case {
        const char* name;
        std::function<void()> after_staging;
        std::string line;  // a prefix
        const char* status;
        bool window_takes_the_timeline;
    };
    // A missing timeline and a malformed one end differently: without a timeline there is nothing
    // to decide against and the candidate stays "pending", while one that can't be decoded settles
    // it as "rejected". In the stale case, the added speaker E no longer matches the token taken
    // at staging.
    const Case cases[] = {
        {"applied", [] {}, "recovered speaker alias backfill 42/1 applied", "applied", true},
        {"rejected on fresh host state", [this] { insert_speaker("late", "E"); },
         "recovered speaker alias backfill 42/1 rejected safely: stale_host_state", "rejected", true},
        {"no stored timeline", [this] { sql("DELETE FROM speaker_timelines"); },
         "recover speaker alias backfill 42/1 failed safely: alias candidate has no persisted current timeline",
         "pending", false},
        {"malformed stored timeline", [this] { sql(R"(UPDATE speaker_timelines SET data = '{"revisions":1}')"); },
         "recover speaker alias backfill 42/1 failed safely: decode speaker timeline: ", "rejected", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        store_alias_meeting(kId);
        const std::uint64_t generation = stage_alias_candidate(kId);
        // The expected lines name the candidate as 42/1, so the generation has to start at 1 in
        // each pass.
        ASSERT_EQ(generation, 1u);
        k.after_staging();

        m_controller->recover_final_session_reconciliations();
        const std::string line = await_line(k.line);
        ASSERT_FALSE(line.empty()) << ::testing::PrintToString(m_lines.lines());
        EXPECT_EQ(candidate_column(generation, "status"), k.status);
        // A candidate rejected as stale still brings the stored timeline to the window and
        // notifies it once. The two cases that fail to read a timeline have nothing to hand over.
        if (k.window_takes_the_timeline) {
            ASSERT_TRUE(pump_until([&] { return m_fields.notifications > 0; }));
            EXPECT_EQ(m_fields.detail_timeline->snapshot(), stored_timeline());
        }
        EXPECT_EQ(m_fields.notifications, k.window_takes_the_timeline ? 1 : 0);
    }

    // The malformed timeline's rejection is audited with the roster version and no fingerprint.
    auto audit = json::read<SpeakerAliasBackfillPersistenceAudit>(candidate_column(1, "audit").value_or(std::string()));
    // These checks read what the last pass of the loop left in the store, because fresh() runs at
    // the start of a pass and not at its end. The malformed timeline must therefore stay the last
    // case in the table.
    ASSERT_TRUE(audit.has_value()) << audit.error();
    const std::string reported = await_line("recover speaker alias backfill 42/1 failed safely: ");
    // The audit keeps the same reason that was logged, so the stored record and the log line can
    // be matched word for word.
    EXPECT_EQ("recover speaker alias backfill 42/1 failed safely: " + audit->reason.value_or(""), reported);
    EXPECT_EQ(audit->disposition, "rejected");
    EXPECT_EQ(audit->current_timeline_fingerprint, std::nullopt);
    auto c = conn();
    EXPECT_EQ(audit->roster_version, db::load_speaker_roster_version_on(c, kId).value());
    // The timeline could not be decoded, so the proposal itself was not judged: there is neither a
    // domain audit nor a decision to store.
    EXPECT_FALSE(audit->domain_audit.has_value());
    EXPECT_EQ(candidate_column(1, "decision"), std::nullopt);
}

TEST_F(SpeakerReconciliationTest, OfTwoPendingGenerationsOnlyTheNewestIsDecided) {
    store_alias_meeting(kId);
    stage_alias_candidate(kId);
    stage_alias_candidate(kId);  // supersedes the first; make it pending again, as an older start left it
    // The audit is cleared with the status, so that the row looks like a candidate that has not
    // been decided yet.
    sql("UPDATE speaker_alias_backfill_candidates SET status = 'pending', audit = NULL WHERE generation = 1");

    m_controller->recover_final_session_reconciliations();
    EXPECT_FALSE(await_line("recovered speaker alias backfill 42/2 applied").empty());
    // The older generation is tried and fails, but its row is left "pending"; the failure must not
    // keep generation 2 from being applied.
    EXPECT_FALSE(await_line("recover speaker alias backfill 42/1 failed safely: ").empty());
    EXPECT_EQ(candidate_column(1, "status"), "pending");
    EXPECT_EQ(candidate_column(2, "status"), "applied");
}

// ---- threads side by side

TEST_F(SpeakerReconciliationTest, RecoveryThreadsOfBothKindsShareOneDatabaseFile) {
    const auto live = live_two_speakers();
    const std::vector<std::string> jobs = {"42", "43", "44", "45", "46", "47"};
    const std::vector<std::string> aliases = {"52", "53", "54", "55", "56", "57"};
    // The jobs are built step by step because preserved_job takes no meeting id. All six use the
    // same run key and so share one run id; the meeting id is what tells them apart in the ledger.
    for (const std::string& id : jobs) {
        auto c = conn();
        test::insert_meeting(c, test::meeting_record(id, "Final"));
        ASSERT_TRUE(db::save_speaker_timeline_on(c, id, live).has_value());
        const ReconciliationInput scheduled{run_key("audio-live"), live, live, {}, {}};
        ASSERT_TRUE(db::schedule_final_session_reconciliation_on(c, id, scheduled).has_value());
        const std::string run = scheduled.run_key.run_id();
        // Claiming and preserving use the same lease token, as preserving needs the lease that the
        // claim handed out. This is the first of the two attempts counted below.
        ASSERT_TRUE(db::claim_final_session_reconciliation_on(c, id, run, "quit-before-commit").has_value());
        ASSERT_TRUE(db::preserve_claimed_final_session_pipeline_candidate_on(
                        c, id, run, "quit-before-commit", {run_key("audio-final"), live, live, {}, {}}, std::nullopt)
                        .has_value());
    }
    for (const std::string& id : aliases) {
        store_alias_meeting(id);
        stage_alias_candidate(id);
    }

    m_controller->recover_final_session_reconciliations();
    // Opens a connection for each call, so every poll sees what the worker threads have committed
    // by then.
    const auto count = [this](const std::string& statement) {
        auto c = conn();
        return scalar(c, statement);
    };
    // Done when every result has reached the window too (each one notifies it), not only the database.
    ASSERT_TRUE(pump_until([&] {
        // With six jobs and six candidates that makes 6 applied lines, 6 completed rows and at
        // least 12 notifications. The log lines and the rows alone would not do: a row can be
        // completed while its result is still on the way to the window.
        return lines_with("recovered speaker alias backfill").size() == aliases.size() &&
               count("SELECT COUNT(*) FROM final_session_reconciliations WHERE status = 'completed'") ==
                   static_cast<std::int64_t>(jobs.size()) &&
               m_fields.notifications >= static_cast<int>(jobs.size() + aliases.size());
    })) << ::testing::PrintToString(m_lines.lines());
    EXPECT_EQ(lines_with("failed safely"), std::vector<std::string>{});
    // Two attempts per job: the claim made in the preparation and one by the recovery. A job that
    // two threads had claimed would show 3.
    EXPECT_EQ(count("SELECT COUNT(*) FROM final_session_reconciliations WHERE attempts = 2"),
              static_cast<std::int64_t>(jobs.size()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM speaker_alias_backfill_candidates WHERE status = 'applied'"),
              static_cast<std::int64_t>(aliases.size()));
    for (const std::string& id : aliases) {
        // The id is followed by "/1 applied", so a line about one meeting can't be counted for
        // another, and a candidate applied twice would give 2.
        EXPECT_EQ(lines_with("backfill " + id + "/1 applied").size(), 1u) << id;
    }
    auto c = conn();
    for (const std::string& id : jobs) {
        EXPECT_EQ(db::load_speaker_timeline_on(c, id).value(), reconciled(live)) << id;
    }
}

TEST_F(SpeakerReconciliationTest, TheUiThreadServesEventsWhileTheDiarizersAreAwaited) {
    const auto live = live_two_speakers();
    store_meeting(live);
    const std::string run = schedule({run_key("audio-live"), live, live, {}, {}});
    HeldFinalCapture capture;
    m_controller->spawn_final_session_reconciliation(kId, run, capture.wait());
    ASSERT_TRUE(pump_until([&] { return capture.entered(); }));

    // The thread is blocked in the wait; the event loop still runs posted work and the window's tasks.
    bool served = false;
    // `served` is captured by reference, which is fine because the test pumps until the posted
    // work has run before it goes on.
    ASSERT_TRUE(entity::post([&] { served = true; }));
    ASSERT_TRUE(pump_until([&] { return served; }));
    // The job is still claimed and undecided after the posted work ran, so the event loop was
    // served during the wait and not after it.
    EXPECT_EQ(job_column(run, "status"), "running");

    capture.release(final_pass("audio-final", true));
    ASSERT_TRUE(pump_until([&] { return m_fields.notifications > 0; }));
    EXPECT_EQ(job_column(run_key("audio-final").run_id(), "status"), "completed");
}

TEST_F(SpeakerReconciliationTest, BuildingTheMainWindowResumesInterruptedWork) {
    // The main window looks up these services while it is built, so they have to be in place
    // first.
    entity::globals::set(GlobalServices{
        .app_state = std::make_shared<AppState>(make_channel_manager_factory(testing::refusing_channel_seams())),
        .updater = std::make_shared<Updater>()});
    // The main window builds its own controller, which doesn't log to the fixture's m_lines. The
    // lines are therefore taken from the process log, and `capture` has to stay alive for as long
    // as they are collected.
    testing::RecordingLogSink process;
    auto capture = process.capture_process_log();
    const auto live = live_two_speakers();
    store_meeting(live);
    const std::string run = preserved_job(live, live);
    {
        // `host` owns the main window as its Qt parent and deletes it at the end of this block,
        // before the log is read and before the globals are removed.
        QObject host;
        auto* main = new MainWindow(&host);
        ASSERT_EQ(main->sessions().viewed.id, kId) << "the newest meeting is viewed from the start";
        // The window notifies for other reasons too (its tick, the selection); the recovered result has arrived
        // once the viewed meeting holds the reconciled timeline, and its task ends as it applies it.
        const auto viewed_reconciled = [&] {
            const auto& timeline = main->sessions().viewed_extra.timeline;
            return timeline && timeline->snapshot() == reconciled(live);
        };
        // The recovered result reaches the window through the event loop, which has not been
        // pumped since the window was built, so the stored timeline is still the one on view.
        ASSERT_FALSE(viewed_reconciled()) << "the meeting is viewed as stored before the recovery";
        // Both conditions are needed: the thread completes the job in the database first, and the
        // viewed meeting follows when the loop runs the task.
        ASSERT_TRUE(pump_until([&] { return job_column(run, "status") == "completed" && viewed_reconciled(); }));
        EXPECT_EQ(stored_timeline(), reconciled(live));
    }
    // The newest meeting is selected at construction and its missing audio may be reported meanwhile; that race
    // with the recovery is not this test's business.
    std::vector<std::string> lines;
    for (const auto& entry : process.entries()) {
        if (entry.target != "halvet::playback") {
            lines.push_back(entry.message);
        }
    }
    EXPECT_EQ(lines, std::vector<std::string>{"recovered 1 interrupted final speaker reconciliations"});
    // Globals outlive a test, so they are taken out again here to keep them from the tests that
    // run later in this process.
    entity::globals::remove<GlobalServices>();
    entity::globals::remove<ImportTarget>();
}

// ---- applying a committed timeline

TEST(SpeakerReconciliationApply, ShownAndLiveMeetingsTakeTheTimelineAndTheWindowIsNotifiedOnce) {
    const SpeakerTimelineSnapshot committed = reconciled(live_two_speakers());
    SpeakerTimelineSnapshot invalid = committed;
    // Repeating the first revision at the end puts a number there that is no higher than those
    // before it. Everything else equals the valid snapshot, so this is the sole reason for a
    // refusal.
    invalid.revisions.push_back(invalid.revisions.front());  // a revision number that does not increase
    struct Case {
        const char* name;
        std::optional<std::string> shown;
        std::optional<std::string> live;
        SpeakerTimelineSnapshot snapshot;
        bool detail;
        bool live_replaced;
        int notifications;
    };
    // A valid timeline notifies the window once even if it matches neither meeting, and once, not
    // twice, if it matches both. In "neither", "042" would equal "42" as a number but not as text.
    // An invalid one is dropped before anything is changed, so the count stays 0.
    const Case cases[] = {
        {"shown only", "42", "7", committed, true, false, 1},
        {"live only", "7", "42", committed, false, true, 1},
        {"shown and live", "42", "42", committed, true, true, 1},
        {"neither, ids compared as exact text", "042", std::nullopt, committed, false, false, 1},
        {"invalid snapshot", "42", "42", invalid, false, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PlainReconciliationFields fields;
        fields.shown_id = k.shown;
        fields.live_id = k.live;
        fields.shown_turns = {shown_turn(0, 0, 1), shown_turn(1, 3, 1)};
        // The cursor starts with values it would not have after a reset, so that a reset and an
        // untouched cursor can be told apart.
        fields.cursor.capture_ids = {5};
        fields.cursor.invalid = true;
        PlainReconciliationWindow window(fields);

        // Called directly on the test's thread, with no task in between, so the fields can be
        // checked at once.
        sr::apply_final_session_reconciliation(window, "42", k.snapshot);

        EXPECT_EQ(fields.detail_timeline.has_value(), k.detail);
        if (k.detail) {
            EXPECT_EQ(fields.detail_timeline->snapshot(), committed);
        }
        // Shown turns are re-projected from the new detail timeline, or left as they were.
        EXPECT_EQ(fields.shown_turns[0].speaker, k.detail ? "spk-a" : "before");
        EXPECT_EQ(fields.shown_turns[1].speaker, k.detail ? "spk-b" : "before");
        EXPECT_EQ(fields.live_timeline.has_value(), k.live_replaced);
        if (k.live_replaced) {
            EXPECT_EQ(fields.live_timeline->snapshot(), committed);
        }
        // The cursor starts over only with a new live timeline.
        EXPECT_EQ(fields.cursor.capture_ids.empty(), k.live_replaced);
        // Both parts of the cursor move together. For "shown only" it keeps capture id 5 and stays
        // invalid; for "live only" it is empty and valid again, because the old position referred
        // to the timeline that was replaced.
        EXPECT_EQ(fields.cursor.invalid, !k.live_replaced);
        EXPECT_EQ(fields.notifications, k.notifications);
    }
}

}  // namespace
}  // namespace halvet
