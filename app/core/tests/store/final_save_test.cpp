// The end-of-meeting save in one transaction, the scheduling of the final reconciliation and the per-meeting
// ordered writer, against real database files.
#include "app/core/store/final_save.h"

#include "app/core/store/db.h"
#include "app/core/store/reconciliation_jobs.h"
#include "app/core/store/session_writes.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/tags.h"
#include "app/core/store/turns.h"
#include "app/core/tests/store/speaker_support.h"
#include "app/core/tests/store/test_support.h"
#include "base/rt/runtime.h"
#include "diarization/timeline_codec.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace halvet::db {
namespace {

using test::overrides;

// Saves meetings into a real database file and reads the tables back with plain SQL, so the tests
// check stored rows as well as results. FinalSaveTest calls the same save in two forms: with all
// the speaker data and a reconciliation input, or with null for each of them. Tests move m_now
// forward between saves to see which timestamps change. The two OrderedWriter tests run
// SessionWriteQueue on a runtime of blocking threads and steer the overlap with promises, so their
// outcome does not hang on timing.
ReconciliationInput reconciliation_input(std::string audio_fingerprint) {
    // Only the audio fingerprint varies between calls: equal fingerprints name the same run,
    // different ones separate runs.
    auto key = ReconciliationRunKey::make(std::move(audio_fingerprint), "diarizer@0.8.5:model", "config",
                                          ReconciliationSource{});
    // EXPECT rather than ASSERT, because a GoogleTest ASSERT returns without a value and this
    // function must return one.
    EXPECT_TRUE(key.has_value());
    return ReconciliationInput{*key, test::timeline(2), {}, {}, CannotLinkSnapshot{}};
}

class FinalSaveTest : public test::StoreTest {
protected:
    // Everything the end of a live meeting passes.
    struct Full {
        SpeakerTimelineSnapshot timeline = test::timeline(2);
        // Version 1 names turns 0 and 1 only. With the default three turns, turn 2 keeps its live
        // key, which shows that a turn without an override is left alone.
        SpeakerOverrideSnapshot overrides = test::overrides(1, {{0, "A"}, {1, "B"}});
        CannotLinkSnapshot cannot_links;
        // Each default Full carries the same fingerprint, so saving it again names the run that is
        // already scheduled.
        ReconciliationInput input = reconciliation_input("audio-1");
    };

    // May insert the row, so a test can call it on an empty database. A smaller turn count leaves
    // room for a later save to add turns.
    Result<Ok> save_full(const PersistedSession& record, const Full& full, std::uint32_t turns = 3) {
        return save_session_full_with_speaker_data_and_reconciliation(record, test::turn_sets(turns), &full.timeline,
                                                                      &full.overrides, &full.cannot_links, &full.input,
                                                                      MissingSession::Insert);
    }

    // Null speaker arguments mean "not supplied", not "empty": what is stored stays, and no job is
    // scheduled.
    Result<Ok> save_record_and_turns(const PersistedSession& record, MissingSession missing) {
        return save_session_full_with_speaker_data_and_reconciliation(record, test::turn_sets(3), nullptr, nullptr,
                                                                      nullptr, nullptr, missing);
    }

    // Each entry is the turn's sequence number followed by its speaker key, so turn 0 with key A
    // reads "0A".
    std::vector<std::string> keys(const std::string& id, SegmentationMode set = SegmentationMode::Translation) {
        auto c = conn();
        return test::turn_keys(c, id, set);
    }

    // SQL cannot bind a table name as a parameter, so it is joined into the text; pass fixed names
    // only.
    std::int64_t count(const std::string& table) {
        auto c = conn();
        return scalar(c, "SELECT COUNT(*) FROM " + table);
    }
};

TEST_F(FinalSaveTest, EndOfMeetingStoresEverythingAndMaterialisesTheTurns) {
    auto record = test::meeting_record("42", "Weekly");
    record.search_text = "weekly turn 0";
    const Full full;
    ASSERT_TRUE(save_full(record, full).has_value());

    auto c = conn();
    EXPECT_EQ(text(c, "SELECT search_text FROM sessions WHERE id = 42"), "weekly turn 0");
    auto timeline = load_speaker_timeline("42");
    ASSERT_TRUE(timeline.has_value() && timeline->has_value());
    EXPECT_EQ(**timeline, full.timeline);
    auto cannot_links = load_speaker_cannot_links("42");
    // Even an empty snapshot is stored as a row: loading gives a value that equals the empty
    // snapshot, not a missing one.
    ASSERT_TRUE(cannot_links.has_value() && cannot_links->has_value());
    EXPECT_EQ(**cannot_links, CannotLinkSnapshot{});
    EXPECT_EQ(scalar(c, "SELECT version FROM speaker_overrides WHERE session_id = 42"), 1);
    // Overrides name the translation set only; the source set keeps its live keys.
    EXPECT_EQ(keys("42"), (std::vector<std::string>{"0A", "1B", "2live"}));
    EXPECT_EQ(keys("42", SegmentationMode::Source), (std::vector<std::string>{"0live", "1live", "2live"}));
    EXPECT_EQ(text(c, "SELECT status FROM final_session_reconciliations WHERE session_id = 42"), "pending");
    // The job row holds the run's identity and status, while its encoded input lies in a table of
    // its own.
    EXPECT_EQ(text(c, "SELECT run_id FROM final_session_reconciliations"), full.input.run_key.run_id());
    EXPECT_EQ(text(c, "SELECT input FROM final_session_reconciliation_inputs WHERE session_id = 42"),
              reconciliation::write_input(full.input));
}

TEST_F(FinalSaveTest, MissingRowIsInsertedOnlyWhenTheCallerMayCreateIt) {
    auto record = test::meeting_record("42", "Gone", 500);
    EXPECT_EQ(save_record_and_turns(record, MissingSession::Refuse),
              err("update session row: meeting 42 no longer exists"));
    // The refusal must leave no turns behind for a meeting that has no row.
    EXPECT_EQ(count("sessions"), 0);
    EXPECT_EQ(count("turns"), 0);

    ASSERT_TRUE(save_record_and_turns(record, MissingSession::Insert).has_value());
    auto c = conn();
    // On insert the creation time comes from the record, while the update time comes from the test
    // clock.
    EXPECT_EQ(scalar(c, "SELECT created_at FROM sessions WHERE id = 42"), 500);
    EXPECT_EQ(scalar(c, "SELECT updated_at FROM sessions WHERE id = 42"), 1'700'000'000);

    m_now += 30;
    record.title = "Renamed";
    // An update must ignore this value: the stored creation time stays 500 although the record now
    // says 900, while the title and update time do change.
    record.created_at = 900;
    ASSERT_TRUE(save_record_and_turns(record, MissingSession::Refuse).has_value());
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(scalar(c, "SELECT created_at FROM sessions WHERE id = 42"), 500);
    EXPECT_EQ(scalar(c, "SELECT updated_at FROM sessions WHERE id = 42"), 1'700'000'030);
    EXPECT_EQ(text(c, "SELECT title FROM sessions WHERE id = 42"), "Renamed");
}

TEST_F(FinalSaveTest, NonCanonicalIdsAreRefusedBeforeAnythingIsWritten) {
    // Empty, zero, leading zeros and letters: "007" is refused rather than read as meeting 7.
    for (const char* id : {"", "0", "007", "abc"}) {
        EXPECT_EQ(save_full(test::meeting_record(id, "Bad"), Full{}), errf("invalid meeting id \"{}\"", id)) << id;
        auto c = conn();
        auto scheduled = schedule_final_session_reconciliation_on(c, id, reconciliation_input("audio"));
        ASSERT_FALSE(scheduled.has_value());
        // Only the end of the message is compared, since scheduling may put its own context in
        // front.
        EXPECT_TRUE(scheduled.error().ends_with(fmt::format("invalid meeting id \"{}\"", id))) << scheduled.error();
    }
    for (const char* table : {"sessions", "turns", "speaker_timelines", "speaker_overrides", "speaker_cannot_links",
                              "final_session_reconciliations"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
}

TEST_F(FinalSaveTest, RecordTagsMoveTheTagLinks) {
    auto c = conn();
    auto record = test::meeting_record("42", "Tagged");
    // The row must exist first, because the save below is told to refuse a missing one.
    test::insert_meeting(c, record);
    ASSERT_TRUE(save_session_tags("42", {{"Old", "ai_matched", 0.7f}, {"Kept", "ai_matched", 0.6f}}).has_value());

    // The record carries tag names only. "Old" loses its link, "Kept" holds on to its source and
    // its confidence of 0.6, and "New", which has no earlier link, is stored as manual with 1.0.
    record.tags = {"Kept", "New"};
    ASSERT_TRUE(save_record_and_turns(record, MissingSession::Refuse).has_value());
    EXPECT_EQ(load_session_tags("42"),
              (std::vector<PersistedTag>{{"Kept", "ai_matched", 0.6f}, {"New", "manual", 1.0f}}));
    auto loaded = load_session("42");
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ((*loaded)->tags, (std::vector<std::string>{"Kept", "New"}));
}

TEST_F(FinalSaveTest, RecordAndTurnsAloneKeepSpeakerStateAndFollowStoredOverrides) {
    auto record = test::meeting_record("42", "Weekly");
    ASSERT_TRUE(save_full(record, Full{}).has_value());
    // Overrides stored later without touching the turns, as a correction of another writer may leave them.
    auto c = conn();
    // Turn 2 is named in both lists, as D and as Z. The second list wins, so its key is expected
    // to be Z below.
    ASSERT_EQ(save_speaker_overrides_on(c, "42", overrides(3, {{0, "A"}, {1, "C"}, {2, "D"}}, {{2, "Z"}})), true);
    // Moves the job away from its fresh state, so that a reset by the next save would show.
    exec(c, "UPDATE final_session_reconciliations SET status = 'running', attempts = 1;");
    // The update time is joined to the data, so that rewriting the same data at the later clock
    // would show as well.
    const std::string timeline = text(c, "SELECT data || updated_at FROM speaker_timelines");
    const std::string cannot_links = text(c, "SELECT data || updated_at FROM speaker_cannot_links");

    m_now += 100;
    record.title = "After extraction";
    ASSERT_TRUE(save_record_and_turns(record, MissingSession::Refuse).has_value());
    EXPECT_EQ(text(c, "SELECT data || updated_at FROM speaker_timelines"), timeline);
    EXPECT_EQ(text(c, "SELECT data || updated_at FROM speaker_cannot_links"), cannot_links);
    EXPECT_EQ(text(c, "SELECT status || attempts FROM final_session_reconciliations"), "running1");
    EXPECT_EQ(count("final_session_reconciliations"), 1);
    // The save brings turns with live keys again; the stored version 3 then gives them A, C and Z.
    EXPECT_EQ(keys("42"), (std::vector<std::string>{"0A", "1C", "2Z"}));
}

TEST_F(FinalSaveTest, OlderOverridesAreNotWrittenAndTheTurnsFollowTheStoredOnes) {
    auto record = test::meeting_record("42", "Weekly");
    ASSERT_TRUE(save_full(record, Full{}).has_value());
    {
        auto c = conn();
        ASSERT_EQ(save_speaker_overrides_on(c, "42", overrides(5, {{0, "N"}, {1, "M"}})), true);
    }
    Full older;
    // Version 4 is older than the stored 5. It also names turn 2, which version 5 does not, so a
    // merge of the two would show as "2W".
    older.overrides = overrides(4, {{0, "X"}, {1, "Y"}, {2, "W"}});
    // Older overrides are no error: the save succeeds and only leaves them out.
    ASSERT_TRUE(save_full(record, older).has_value());
    auto c = conn();
    EXPECT_EQ(scalar(c, "SELECT version FROM speaker_overrides"), 5);
    EXPECT_EQ(keys("42"), (std::vector<std::string>{"0N", "1M", "2live"}));
}

TEST_F(FinalSaveTest, TheSameRunIsScheduledOnceAndNeverReset) {
    auto record = test::meeting_record("42", "Weekly");
    ASSERT_TRUE(save_full(record, Full{}).has_value());
    auto c = conn();
    const std::int64_t job = scalar(c, "SELECT id FROM final_session_reconciliations");
    for (const char* status : {"running", "completed", "failed"}) {
        SCOPED_TRACE(status);
        // The text 'kept' and the two attempts are marks that a rewritten job row would lose.
        exec(c, fmt::format("UPDATE final_session_reconciliations SET status = '{}', attempts = 2, input = 'kept';",
                            status));
        ASSERT_TRUE(save_full(record, Full{}).has_value());
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM final_session_reconciliations"), 1);
        EXPECT_EQ(text(c, "SELECT status || attempts || input FROM final_session_reconciliations"),
                  fmt::format("{}2kept", status));
        // Scheduling a known run returns the id of the existing job, whatever its status, a failed
        // one included.
        EXPECT_EQ(schedule_final_session_reconciliation_on(c, "42", Full{}.input), job);
    }
    // Another run of the same meeting is a job of its own.
    auto other = schedule_final_session_reconciliation_on(c, "42", reconciliation_input("audio-2"));
    ASSERT_TRUE(other.has_value()) << other.error();
    EXPECT_NE(*other, job);
}

TEST_F(FinalSaveTest, FailedTurnInsertLeavesEverythingAsItWas) {
    auto record = test::meeting_record("42", "Before");
    // Only turns 0 and 1 are stored, so the trigger below, which waits for sequence number 2,
    // first fires in the later save.
    ASSERT_TRUE(save_full(record, Full{}, 2).has_value());
    auto c = conn();
    // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so the save
    // itself has to roll back what it wrote before.
    exec(c,
         "CREATE TRIGGER full_disk BEFORE INSERT ON turns WHEN NEW.seq = 2 "
         "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    // Joins a part of each table into one string. In SQLite a NULL in any part makes the whole
    // result NULL, so each subquery must find a value.
    auto snapshot = [&] {
        return text(c,
                    "SELECT (SELECT title || data FROM sessions) || (SELECT group_concat(seq || speaker_key) FROM "
                    "turns) || (SELECT data FROM speaker_timelines) || (SELECT data FROM speaker_overrides) || "
                    "(SELECT COUNT(*) FROM final_session_reconciliations)");
    };
    const std::string before = snapshot();

    record.title = "After";
    Full changed;
    changed.timeline = test::timeline(3);
    changed.overrides = overrides(2, {{0, "Q"}});
    // A different run, so a job left behind would raise the count in the snapshot from 1 to 2.
    changed.input = reconciliation_input("audio-2");
    EXPECT_EQ(save_full(record, changed, 3), err("insert turn 2: disk full"));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(FinalSaveTest, InTransactionWritersOfRecordTagsAndKeyMarks) {
    auto c = conn();
    auto record = test::meeting_record("42", "Renamed");
    EXPECT_EQ(save_session_on(c, record), false);  // a deleted meeting is reported, not recreated
    EXPECT_EQ(count("sessions"), 0);

    test::insert_meeting(c, test::meeting_record("42", "Start"));
    ASSERT_TRUE(replace_turn_sets_on(c, "42", test::turn_sets(3), 1).has_value());
    EXPECT_EQ(save_session_on(c, record), true);
    EXPECT_EQ(text(c, "SELECT title FROM sessions WHERE id = 42"), "Renamed");

    EXPECT_EQ(save_session_tags_on(c, "007", {{"Sales", "manual", 1.0f}}),
              err("save session tags: invalid meeting id \"007\""));
    ASSERT_TRUE(save_session_tags_on(c, "42", {{"Sales", "manual", 1.0f}}).has_value());
    EXPECT_EQ(load_session_tags("42"), (std::vector<PersistedTag>{{"Sales", "manual", 1.0f}}));

    // Only the key marks change: a speaker edited since the caller read the turns stays.
    exec(c, "UPDATE turns SET speaker_key = 'edited' WHERE seq = 1;");
    // The mark for turn 99 matches no row and is passed over without an error.
    ASSERT_TRUE(update_turn_key_flags_on(c, "42",
                                         {{SegmentationMode::Translation, 1, true},
                                          {SegmentationMode::Source, 2, true},
                                          {SegmentationMode::Translation, 99, true}})
                    .has_value());
    // The last digit is the key mark: it is 1 for translation turn 1 and source turn 2 only, and
    // "edited" survives in both sets.
    EXPECT_EQ(text(c,
                   "SELECT group_concat(segmentation || seq || speaker_key || f_key, ' ') FROM (SELECT * FROM turns "
                   "ORDER BY segmentation, seq)"),
              "source0live0 source1edited0 source2live1 translation0live0 translation1edited1 translation2live0");
}

TEST_F(FinalSaveTest, OrderedWriterLandsWritesOfOneMeetingInTheOrderStarted) {
    {
        auto c = conn();
        test::insert_meeting(c, test::meeting_record("42", "Start"));
    }
    // Three threads could run all three writes at once, so the order of the two saves comes from
    // the queue and not from a lack of threads.
    auto runtime = rt::Runtime::start({.name = "writes", .worker_threads = 0, .blocking_threads = 3});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    SessionWriteQueue queue(runtime->get());

    std::mutex mutex;
    std::vector<std::string> landed;
    std::promise<void> gate;
    auto gate_open = gate.get_future().share();
    auto save = [&](std::string title) {
        auto record = test::meeting_record("42", title);
        auto saved = save_session(record);
        // The saves may run on different threads, so the shared list is locked.
        std::lock_guard lock(mutex);
        landed.push_back(title);
        return saved;
    };

    // The first save is held until a write of another meeting has run beside it.
    auto first = queue.submit("42", [&] {
        gate_open.wait();
        return save("first");
    });
    auto second = queue.submit("42", [&] { return save("second"); });
    // This write opens the gate. If meetings shared one lane, it would wait behind the first save,
    // which waits for the gate, and the test would hang.
    auto other = queue.submit("7", [&] {
        gate.set_value();
        return 7;
    });
    EXPECT_EQ(other.blocking_recv(), std::optional(7));
    ASSERT_TRUE(first.blocking_recv().has_value());
    ASSERT_TRUE(second.blocking_recv().has_value());
    EXPECT_EQ(landed, (std::vector<std::string>{"first", "second"}));
    auto loaded = load_session("42");
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ((*loaded)->title, "second");

    // The lane is gone once drained: a later write runs at once.
    auto later = queue.submit("42", [] { return 1; });
    EXPECT_EQ(later.blocking_recv(), std::optional(1));
}

TEST_F(FinalSaveTest, OrderedWriterDropsQueuedWritesWhenItEnds) {
    auto runtime = rt::Runtime::start({.name = "writes", .worker_threads = 0, .blocking_threads = 1});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    std::promise<void> started;
    std::promise<void> release;
    auto release_future = release.get_future();
    // The receivers are declared outside the block because they are read after the queue has
    // ended.
    std::optional<rt::OneShotReceiver<int>> running;
    std::optional<rt::OneShotReceiver<int>> queued;
    {
        SessionWriteQueue queue(runtime->get());
        running = queue.submit("42", [&] {
            started.set_value();
            release_future.wait();
            return 1;
        });
        queued = queue.submit("42", [] { return 2; });
        // Waits until the first write is running; otherwise it could still be queued when the
        // queue ends, and be dropped too.
        started.get_future().wait();
    }
    // Released only after the queue is gone, so its destructor cannot wait for the running write
    // without hanging the test.
    release.set_value();
    EXPECT_EQ(running->blocking_recv(), std::optional(1));
    // A dropped write closes its channel, so the receiver gets no value instead of blocking
    // forever.
    EXPECT_EQ(queued->blocking_recv(), std::nullopt);
}

}  // namespace
}  // namespace halvet::db
