// Live snapshot records built from the window's state, and their writes on a real meeting database.
#include "app/core/live/live_snapshot.h"
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/tests/store/speaker_support.h"
#include "app/core/tests/store/test_support.h"
#include "base/rt/runtime.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;

// The live meeting as the window holds it. Its id "42" is also the id of the meeting
// LiveSnapshotWrite stores in SetUp, so the snapshots built from this model land on that stored
// row.
Session live_model() {
    Session session;
    session.id = "42";
    session.title = "Model title";
    session.date = "2026-12-15";
    session.start = "09:30";
    session.end = "10:00";
    return session;
}

Turn spoken(Role role, std::string source) {
    Turn turn;
    turn.role = role;
    turn.source_text = std::move(source);
    return turn;
}

// Builds two records from one set of inputs, the second with a few fields changed, so each
// expectation can be traced to the input that decides it.
TEST(LiveSnapshotRecord, FieldsFromTheWindow) {
    const Session model = live_model();
    LiveSets sets;
    live_set(sets, SegmentationMode::Source).turns = {spoken(Role::Me, "中文字"), spoken(Role::Peer, "héllo"),
                                                      spoken(Role::Me, "ab")};
    // These turns belong to the set that .priority does not select. If they were counted,
    // words_self would come out higher than 5.
    live_set(sets, SegmentationMode::Translation).turns = {spoken(Role::Me, "not counted")};
    // The row has the same id as the model, and that match lets its title win over "Model title".
    // The second half of the test breaks the match with id "7".
    SessionListItem first{.id = "42", .title = "Row title"};
    // The inputs hold plain pointers to model, first and sets, so these locals must stay alive for
    // each live_snapshot_record call, including the one made with the copy below.
    const LiveSnapshotInputs in{.live = true,
                                .live_session = &model,
                                .first_row = &first,
                                .tags = {"roadmap"},
                                .real_speakers = std::vector<Speaker>{{.label = "A", .name = "Ann"}},
                                .recorded = 600s + 999ms,
                                .input_seconds = 60,
                                .live_sets = &sets,
                                .mode = SessionMode::Translate,
                                .provider = ProviderKind::OpenAIRealtime,
                                .priority = SegmentationMode::Source,
                                .peer_target_lang = "ja-JP",
                                .self_target_lang = "en-US",
                                .tts_amp = 2.5f,
                                .summary_beats = {{.from_sec = 0, .to_sec = 60, .text = "intro"}},
                                .title_user_set = true,
                                .now_secs = 1'800'000'000};
    auto record = live_snapshot_record(in);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->id, "42");
    EXPECT_EQ(record->title, "Row title");
    EXPECT_EQ(record->tags, std::vector<std::string>{"roadmap"});
    EXPECT_EQ(record->speaker_count, 1u);
    // Elapsed time is cut to whole seconds, not rounded: 600 s plus 999 ms gives 600, and 600 / 60
    // gives the 10 minutes of the next line.
    EXPECT_EQ(record->elapsed_sec, 600u);
    EXPECT_EQ(record->duration_min, 10u);
    EXPECT_FLOAT_EQ(record->cost_usd, 0.034f);
    EXPECT_EQ(record->words_self, 5u);  // three CJK characters count 3
    // The counts are in characters, not in words or bytes. "ab" adds 2 to the three CJK characters
    // for the 5 above, and "héllo" counts 5 although its é takes two bytes in UTF-8.
    EXPECT_EQ(record->words_peer, 5u);
    EXPECT_EQ(record->end, "");
    EXPECT_EQ(record->lang_peer_code, "ja-JP");
    EXPECT_EQ(record->lang_self_code, "en-US");
    EXPECT_EQ(record->input_seconds, 60);
    EXPECT_EQ(record->tts_amp, 2.5f);
    EXPECT_EQ(record->mode, SessionMode::Translate);
    EXPECT_FALSE(record->record_translate);
    EXPECT_EQ(record->record_provider, std::nullopt);
    EXPECT_EQ(record->summary_beats.size(), 1u);
    EXPECT_EQ(record->priority, SegmentationMode::Source);
    EXPECT_TRUE(record->title_user_set);
    EXPECT_EQ(record->created_at, 1'800'000'000);

    // Another meeting's row first: the model's own title; 599 s are 9 minutes.
    SessionListItem other{.id = "7", .title = "Other"};
    // The copy keeps the pointers to model and sets, so what is not overwritten below is shared
    // with the first record.
    LiveSnapshotInputs later = in;
    later.first_row = &other;
    later.recorded = 599s;
    later.mode = SessionMode::RecordOnly;
    later.provider = ProviderKind::DoubaoAst;
    later.input_seconds = 7200;
    later.record_langs = {"en-US"};
    later.record_provider = ProviderKind::DoubaoAst;
    // With no speaker list at all the count falls to 0, where the single entry gave 1 before.
    later.real_speakers.reset();
    record = live_snapshot_record(later);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->title, "Model title");
    EXPECT_EQ(record->duration_min, 9u);
    EXPECT_FLOAT_EQ(record->cost_usd, 1.0f);
    EXPECT_TRUE(record->record_translate);
    // The provider goes into the record as its text name, not as the enum value the inputs carry.
    EXPECT_EQ(record->record_provider, "doubao-ast");
    EXPECT_EQ(record->speaker_count, 0u);
}

// Starts from the smallest inputs that still give a record, a live flag and a session, and then
// breaks one condition at a time.
TEST(LiveSnapshotRecord, NothingUnlessLive) {
    Session model = live_model();
    LiveSnapshotInputs in{.live = true, .live_session = &model};
    EXPECT_TRUE(live_snapshot_record(in).has_value());
    in.live = false;
    EXPECT_FALSE(live_snapshot_record(in).has_value());
    in.live = true;
    // in.live_session points at model, so changing model.id here changes the inputs without
    // rebuilding them. Being live is not enough: a meeting with the id "0" gives no record.
    for (const char* id : {"", "0"}) {
        model.id = id;
        EXPECT_FALSE(live_snapshot_record(in).has_value()) << id;
    }
    in.live_session = nullptr;
    EXPECT_FALSE(live_snapshot_record(in).has_value());
}

TEST(LiveSnapshotRecord, RecordedDuration) {
    const auto start = std::chrono::steady_clock::time_point(100s);
    // Paused: only the active time.
    EXPECT_EQ(recorded_duration(600s, std::nullopt, start), 600s);
    // The running stretch is added to the time already collected, with nothing lost to rounding:
    // 10 s plus 5 s and 1 ns gives 15 s and 1 ns.
    EXPECT_EQ(recorded_duration(10s, start, start + 5s + 1ns), 15s + 1ns);
    // A clock that reads earlier adds nothing.
    EXPECT_EQ(recorded_duration(10s, start, start - 1s), 10s);
}

class LiveSnapshotWrite : public test::StoreTest {
protected:
    // Stores meeting 42 with products that the snapshots below do not set. A write that replaced
    // the whole record, and did not merge into it, would lose "Extracted" and "kept".
    void SetUp() override {
        StoreTest::SetUp();
        auto stored = test::meeting_record("42", "Stored");
        stored.products.title = "Extracted";
        stored.products.tldr = {"kept"};
        auto c = conn();
        test::insert_meeting(c, stored);
    }

    // The result is dereferenced without a check, which holds because the flag is set and
    // live_model() has a usable id. A changed id there would have to keep that true.
    PersistedSession snapshot(std::string title) {
        Session model = live_model();
        model.title = std::move(title);
        return *live_snapshot_record({.live = true, .live_session = &model, .title_user_set = true});
    }

    // The writes report their failures here and not through a return value, so the tests read this
    // sink to tell a good write from a failed one.
    testing::RecordingLogSink log;
};

TEST_F(LiveSnapshotWrite, KeepsStoredProductsAndSpeakers) {
    run_live_snapshot(snapshot("First"), {{.sid = "s1", .key = "A", .name = "Ann", .role = "peer"}}, log);
    // No speaker rows: the stored rows stay.
    run_live_snapshot(snapshot("Second"), {}, log);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();

    auto stored = db::load_session("42");
    // The load has two layers: the outer one tells whether the read worked, the inner one whether
    // the meeting was found. The outer one has to be tested first.
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->title, "Second");
    // The meeting's own title and products.title are separate fields: the first follows the latest
    // snapshot, the second keeps what SetUp stored.
    EXPECT_EQ((*stored)->products.title, "Extracted");
    EXPECT_EQ((*stored)->products.tldr, std::vector<std::string>{"kept"});
    EXPECT_TRUE((*stored)->title_user_set);
    auto speakers = db::load_speakers("42");
    ASSERT_TRUE(speakers.has_value());
    ASSERT_EQ(speakers->size(), 1u);
    EXPECT_EQ(speakers->at(0).name, "Ann");
}

// The record and the speakers are written independently: a failure of the first is logged and does
// not stop the second.
TEST_F(LiveSnapshotWrite, SpeakersWrittenWhenTheRecordFails) {
    {
        auto c = conn();
        // Breaks the stored data of the row but leaves the row in place, so the record write fails
        // on what it finds there while speakers can still be stored for meeting 42.
        exec(c, "UPDATE sessions SET data = 'not json' WHERE id = 42;");
    }
    run_live_snapshot(snapshot("First"), {{.sid = "s1", .key = "A", .name = "Ann", .role = "peer"}}, log);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("snapshot session: ")) << log.lines()[0];
    auto speakers = db::load_speakers("42");
    ASSERT_TRUE(speakers.has_value());
    EXPECT_EQ(speakers->size(), 1u);
}

TEST_F(LiveSnapshotWrite, LandInCallOrder) {
    // Four blocking threads could run jobs side by side, so the order checked at the end has to
    // come from the queue and not from there being a single thread.
    auto runtime = rt::Runtime::start({.name = "writes", .worker_threads = 0, .blocking_threads = 4});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    // Declared after the runtime it runs on, so it is destroyed first, while that runtime still
    // exists.
    db::SessionWriteQueue queue(runtime->get());
    std::vector<rt::OneShotReceiver<bool>> ran;
    for (int i = 1; i <= 20; ++i) {
        // The receivers are collected and not waited on here, so later writes are submitted
        // without waiting for earlier ones to finish.
        ran.push_back(submit_live_snapshot(queue, snapshot("Take " + std::to_string(i)), {}, log));
    }
    for (auto& done : ran) {
        // Waits for each of the 20 writes before the row is read. Without this the load could
        // still see an earlier title.
        EXPECT_EQ(done.blocking_recv(), std::optional(true));
    }
    auto stored = db::load_session("42");
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->title, "Take 20");
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace halvet
