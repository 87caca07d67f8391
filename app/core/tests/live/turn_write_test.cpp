// The database write of live turns on a real meeting database: one row per (set, seq) with its latest content,
// the shown speaker and the stored attribution, and concurrent writers.
#include "app/core/live/live_turn_write.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/turns.h"
#include "app/core/tests/store/test_support.h"
#include "base/rt/runtime.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace halvet {
namespace {

class LiveTurnWriteTest : public test::StoreTest {
protected:
    static Turn make_turn(std::uint32_t seq, std::string source) {
        Turn turn;
        turn.seq = seq;
        turn.speaker = "A";
        turn.start_sec = 7;
        turn.source_text = std::move(source);
        turn.target_text = "target";
        turn.provisional = true;  // live state, never stored
        return turn;
    }

    std::vector<Turn> stored(SegmentationMode set) {
        auto c = conn();
        auto turns = db::load_turns_on(c, "42", set);
        EXPECT_TRUE(turns.has_value()) << turns.error();
        return turns ? *turns : std::vector<Turn>{};
    }

    testing::RecordingLogSink log;
};

TEST_F(LiveTurnWriteTest, LatestContentPerSetAndSeq) {
    auto runtime = rt::Runtime::start({.name = "writes", .worker_threads = 0, .blocking_threads = 4});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    db::SessionWriteQueue queue(runtime->get());

    // One turn rewritten many times in quick succession, on the meeting's one kept connection: the row ends with the
    // last call's content.
    int opens = 0;
    auto kept = std::make_shared<db::KeptConnection>([&] {
        ++opens;
        return db::open();
    });
    std::vector<rt::OneShotReceiver<Result<Ok>>> results;
    for (int i = 1; i <= 30; ++i) {
        results.push_back(submit_live_turn_write(
            queue, {.session_id = "42", .turn = make_turn(5, "take " + std::to_string(i))}, kept, log));
    }
    Turn mine = make_turn(5, "same seq, other set");
    mine.role = Role::Me;
    mine.lang_code = "ja-JP";
    mine.key = true;
    results.push_back(submit_live_turn_write(
        queue, {.session_id = "42", .turn = mine, .segmentation = SegmentationMode::Source}, kept, log));
    for (auto& result : results) {
        auto outcome = result.blocking_recv();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->has_value()) << outcome->error();
    }
    EXPECT_EQ(opens, 1);

    const auto translation = stored(SegmentationMode::Translation);
    ASSERT_EQ(translation.size(), 1u);
    EXPECT_EQ(translation[0].source_text, "take 30");
    EXPECT_EQ(translation[0].role, Role::Peer);
    EXPECT_EQ(translation[0].start_sec, 7u);
    const auto source = stored(SegmentationMode::Source);
    ASSERT_EQ(source.size(), 1u);
    EXPECT_EQ(source[0].role, Role::Me);
    EXPECT_EQ(source[0].lang_code, "ja-JP");
    EXPECT_TRUE(source[0].key);
    auto c = conn();
    EXPECT_EQ(text(c, "SELECT role FROM turns WHERE segmentation = 'translation';"), "peer");
    EXPECT_EQ(scalar(c, "SELECT created_at FROM turns WHERE segmentation = 'source';"), 1'700'000'000);
    EXPECT_EQ(scalar(c, "SELECT updated_at FROM turns WHERE segmentation = 'source';"), 1'700'000'000);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LiveTurnWriteTest, TheLayerNamesTheSpeakerAndTheAttributionIsStoredBesideTheTurn) {
    SpeakerOverrideLayer layer;
    const TranscriptTurnRef ref{TranscriptSegmentation::Translation, 3};
    layer.record_automatic(ref, "speaker-1", 10, "provider-final");
    ASSERT_TRUE(layer.record_manual(ref, "speaker-9", 20, "manual", "op-1").has_value());
    // Only an automatic attribution for the Source turn of the same seq: it shows too.
    layer.record_automatic({TranscriptSegmentation::Source, 3}, "speaker-4", 10, "provider-final");
    {
        // The correction's whole save.
        auto c = conn();
        ASSERT_TRUE(db::save_speaker_overrides_on(c, "42", layer.snapshot()).has_value());
    }
    auto write = [&](std::uint32_t seq, std::string source, SegmentationMode set, const SpeakerOverrideLayer& from) {
        auto done = run_live_turn_write(live_turn_write("42", make_turn(seq, std::move(source)), set, from), log);
        ASSERT_TRUE(done.has_value()) << done.error();
    };
    write(3, "x", SegmentationMode::Translation, layer);
    write(4, "y", SegmentationMode::Translation, layer);
    layer.record_automatic({TranscriptSegmentation::Translation, 5}, "speaker-2", 30, "provider-final");
    write(5, "w", SegmentationMode::Translation, layer);
    write(3, "z", SegmentationMode::Source, layer);

    const auto translation = stored(SegmentationMode::Translation);
    ASSERT_EQ(translation.size(), 3u);
    EXPECT_EQ(translation[0].speaker, "speaker-9");  // the user's choice
    EXPECT_EQ(translation[1].speaker, "A");          // no attribution: the turn's own label
    EXPECT_EQ(translation[2].speaker, "speaker-2");
    EXPECT_EQ(stored(SegmentationMode::Source).at(0).speaker, "speaker-4");
    // What is stored after each turn reads back as the layer stands.
    EXPECT_EQ(db::load_speaker_overrides("42").value(), std::optional(layer.snapshot()));

    // A write from a layer older than the stored overrides stores its turn and leaves the overrides as they are.
    SpeakerOverrideLayer older;
    older.record_automatic({TranscriptSegmentation::Translation, 6}, "speaker-0", 1, "provider-final");
    write(6, "v", SegmentationMode::Translation, older);
    EXPECT_EQ(stored(SegmentationMode::Translation).size(), 4u);
    EXPECT_EQ(db::load_speaker_overrides("42").value(), std::optional(layer.snapshot()));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LiveTurnWriteTest, FailuresWriteNothingAndAreLogged) {
    // An attribution the layer would refuse: neither it nor its turn is stored.
    LiveTurnWrite blank{.session_id = "42",
                        .turn = make_turn(1, "x"),
                        .attribution = AutomaticSpeakerAttribution{.turn = {TranscriptSegmentation::Translation, 1},
                                                                   .speaker_id = " ",
                                                                   .revision_source = "provider-final"},
                        .overrides_version = 1};
    ASSERT_FALSE(run_live_turn_write(blank, log).has_value());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"append turn: validate speaker overrides: EmptySpeakerId"});
    EXPECT_EQ(log.entries().at(0).level, LogLevel::Warn);
    EXPECT_TRUE(stored(SegmentationMode::Translation).empty());
    EXPECT_FALSE(db::load_speaker_overrides("42").value());

    // An id that names no meeting row files nothing under a made-up one.
    log.clear();
    EXPECT_FALSE(run_live_turn_write({.session_id = "live-x", .turn = make_turn(1, "x")}, log).has_value());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"append turn: clear turn: invalid meeting id \"live-x\""});
    auto c = conn();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM turns;"), 0);
}

TEST_F(LiveTurnWriteTest, AWriteAfterAFailureOrABrokenConnectionOpensAfreshAndStores) {
    int opens = 0;
    bool open_fails = false;
    db::KeptConnection kept([&]() -> Result<db::Connection> {
        ++opens;
        if (open_fails) {
            return err("unable to open database file");
        }
        return db::open();
    });
    auto write = [&](std::uint32_t seq) {
        return run_live_turn_write({.session_id = "42", .turn = make_turn(seq, "t")}, kept, log);
    };
    const LiveTurnWrite refused{
        .session_id = "42",
        .turn = make_turn(9, "x"),
        .attribution = AutomaticSpeakerAttribution{.turn = {TranscriptSegmentation::Translation, 9},
                                                   .speaker_id = " ",
                                                   .revision_source = "provider-final"},
        .overrides_version = 1};

    ASSERT_TRUE(write(1).has_value());
    ASSERT_TRUE(write(2).has_value());
    EXPECT_EQ(opens, 1);

    // A refused write closes the kept connection; the next one opens again and stores.
    EXPECT_FALSE(run_live_turn_write(refused, kept, log).has_value());
    EXPECT_FALSE(kept.is_open());
    ASSERT_TRUE(write(3).has_value());
    EXPECT_EQ(opens, 2);

    // A connection left inside a transaction cannot write: that write fails, the one after it does not.
    ASSERT_TRUE(kept.use([](db::Connection& c) { return c.exec("BEGIN;"); }).has_value());
    EXPECT_FALSE(write(4).has_value());
    ASSERT_TRUE(write(5).has_value());
    EXPECT_EQ(opens, 3);

    // After a refused write, an open that fails is logged, and the next write opens.
    EXPECT_FALSE(run_live_turn_write(refused, kept, log).has_value());
    open_fails = true;
    EXPECT_FALSE(write(6).has_value());
    open_fails = false;
    ASSERT_TRUE(write(7).has_value());

    std::vector<std::uint32_t> seqs;
    for (const Turn& turn : stored(SegmentationMode::Translation)) {
        seqs.push_back(turn.seq);
    }
    EXPECT_EQ(seqs, (std::vector<std::uint32_t>{1, 2, 3, 5, 7}));
    EXPECT_EQ(opens, 5);
    ASSERT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.lines()[0], "append turn: validate speaker overrides: EmptySpeakerId");
    EXPECT_TRUE(log.lines()[1].starts_with("append turn: txn: ")) << log.lines()[1];
    EXPECT_EQ(log.lines()[3], "append turn: unable to open database file");
}

TEST_F(LiveTurnWriteTest, NoTurnLostBesideAnotherWriter) {
    // Writers on their own connections while another connection keeps rewriting the meeting's override snapshot:
    // a write that read first and upgraded later would fail busy at once and lose its turn. The other writer saves
    // again only once some turn got through, so it competes with every write without starving them all.
    constexpr int kWriters = 4;
    constexpr int kTurnsEach = 25;
    std::atomic<bool> done{false};
    std::atomic<int> written{0};
    std::thread other([&] {
        auto c = db::open();
        ASSERT_TRUE(c.has_value()) << c.error();
        SpeakerOverrideLayer layer;
        for (std::uint32_t i = 1; !done.load(); ++i) {
            layer.record_automatic({TranscriptSegmentation::Source, 1000 + i % 16}, "speaker-1", i, "provider-final");
            auto saved = db::save_speaker_overrides_on(*c, "42", layer.snapshot());
            ASSERT_TRUE(saved.has_value()) << saved.error();
            for (const int seen = written.load(); written.load() == seen && !done.load();) {
                std::this_thread::yield();
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kTurnsEach; ++i) {
                const auto seq = static_cast<std::uint32_t>(w * kTurnsEach + i + 1);
                (void)run_live_turn_write({.session_id = "42", .turn = make_turn(seq, "t")}, log);
                ++written;
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    done = true;
    other.join();
    EXPECT_EQ(stored(SegmentationMode::Translation).size(), static_cast<std::size_t>(kWriters * kTurnsEach));
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

}  // namespace
}  // namespace halvet
