/*
 * Feeds text in the stderr line format to the reader and checks two results: the lines it logs and
 * the speaker state it leaves behind. Speaker and relabel lines edit the interval map until a
 * timeline revision is accepted; from then on the map is rebuilt from the timeline and those lines
 * no longer change it. Rebuilds, resets and the relabels still let through raise a shared
 * generation counter, which a concurrent reader has to load before it copies the map. The last
 * tests cover the exit result and the close signal, whose copied handles share one state across
 * threads.
 */
#include "diarization/supervisor.h"

#include "base/fd.h"
#include "diarization/tests/observation_fixtures.h"
#include "diarization/tests/timeline_fixtures.h"
#include "diarization/timeline_codec.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;
using test::revision;
using test::span;

// Runs the reader on a real pipe: the bytes are written, the write end closed, and the reader runs to the end.
class StderrReaderTest : public ::testing::Test {
protected:
    // Starts with an empty map and cannot-link graph at generation 0. State and log then last for
    // the whole test, so a second feed() works on what the first one left.
    StderrReaderTest() : state(make_shared_speaker_state(std::make_shared<map::LiveSpeakerMap>(), CannotLinkGraph{})) {}

    // The lines logged while these bytes were read.
    std::vector<std::string> feed(const std::string& bytes) {
        // The sink keeps the lines of earlier calls; the count taken here lets the result leave
        // them out.
        const std::size_t before = log.lines().size();
        auto pipe = fd::pipe_cloexec();
        EXPECT_TRUE(pipe) << pipe.error();
        // The reader has to be running before the write: a pipe holds a limited number of bytes,
        // and a larger input would block write_all with nobody draining it.
        std::thread reader(
            [this, read = std::move(pipe->read)]() mutable { run_stderr_reader(std::move(read), state, log); });
        EXPECT_TRUE(fd::write_all(pipe->write.get(), bytes));
        // Closing the write end gives the reader its end of file. Without it join() would wait
        // forever.
        pipe->write.reset();
        reader.join();
        std::vector<std::string> lines = log.lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        return lines;
    }

    map::Intervals intervals() const { return state.intervals->copy(); }
    std::uint64_t generation() const { return state.speaker_map_generation->load(); }

    SharedSpeakerState state;
    testing::RecordingLogSink log;
};

std::string speaker_line(std::uint64_t start, std::uint64_t end, const std::string& id) {
    return "[speaker] ts_ms=" + std::to_string(start) + " end_ms=" + std::to_string(end) + " speaker_id=" + id + "\n";
}

// Relies on serialize() giving text without a line break, since the reader takes one message per
// line.
std::string timeline_line(const SpeakerTimelineRevision& r) {
    return "[speaker_timeline] " + timeline_codec::serialize(r) + "\n";
}

// The start time is the key, so a repeated start in the list would overwrite the earlier entry.
map::Intervals make(std::initializer_list<std::tuple<std::uint64_t, std::uint64_t, const char*>> list) {
    map::Intervals out;
    for (const auto& [start, end, id] : list) {
        out[start] = map::SpeakerInterval{end, id};
    }
    return out;
}

TEST_F(StderrReaderTest, SpeakerLinesLogAfterTheFirstAndEveryTwentyFifthPerResetEpoch) {
    std::string bytes;
    // The intervals lie 9 s apart and neighbours have different ids, so none merge and the count
    // climbs to 25; i % 3 gives the three distinct ids.
    for (std::uint64_t i = 0; i < 25; ++i) {
        bytes += speaker_line(i * 10'000, i * 10'000 + 1000, "S" + std::to_string(i % 3));
    }
    // The reset starts the count over, so the first S9 line is logged as number 1 again and the
    // second is not logged.
    bytes += "[speaker_reset]\n" + speaker_line(0, 500, "S9") + speaker_line(600, 900, "S9");
    EXPECT_EQ(feed(bytes),
              (std::vector<std::string>{"speaker intervals: 1 (distinct=1)", "speaker intervals: 25 (distinct=3)",
                                        "speaker map cleared on reset", "speaker intervals: 1 (distinct=1)",
                                        "stderr stream ended"}));
    // Speaker lines edit the map through upsert (the second S9 line extends the first) and leave the generation.
    EXPECT_EQ(intervals(), make({{0, 900, "S9"}}));
    EXPECT_EQ(generation(), 1u);  // the reset only
}

TEST_F(StderrReaderTest, AnAppliedRevisionRebuildsTheMapAndFreezesItAgainstSpeakerAndRelabelLines) {
    const auto first = revision(1, 0, 10'000,
                                {span(0, 2000, {"A"}), span(2000, 3000, {"A", "B"}, "B"),
                                 test::raw_span(3000, 4000, {}, std::nullopt, 0.9f, EvidenceQuality::Uncertain)});
    // X at 50000 lies outside the revision's range of 0 to 10000 and still disappears: the rebuild
    // replaces the whole map, not just that range. The second X line goes unlogged because it is
    // the second of its epoch, not because the map is frozen.
    std::string bytes = speaker_line(50'000, 51'000, "X") + "[relabel] t0_ms=50000 t1_ms=50500 to=Y\n" +
                        timeline_line(first) + speaker_line(60'000, 61'000, "X") +
                        "[relabel] t0_ms=0 t1_ms=2000 to=Z\n";
    EXPECT_EQ(feed(bytes), (std::vector<std::string>{"speaker intervals: 1 (distinct=1)", "relabel [50000,50500) -> Y",
                                                     "relabel [0,2000) -> Z", "stderr stream ended"}));
    // Only the spans with a dominant speaker, nothing of the speaker or relabel lines.
    EXPECT_EQ(intervals(), make({{0, 2000, "A"}, {2000, 3000, "B"}}));
    EXPECT_EQ(generation(), 2u);  // the relabel before the revision and the rebuild; nothing after
}

TEST_F(StderrReaderTest, AResetEmptiesMapAndTimelineButTheMapStaysTimelineDriven) {
    EXPECT_EQ(feed(timeline_line(revision(1, 0, 1000, {span(0, 500, {"A"})})) + "[speaker_reset] final\n" +
                   speaker_line(0, 1000, "X")),
              (std::vector<std::string>{"speaker map cleared on reset", "speaker intervals: 1 (distinct=1)",
                                        "stderr stream ended"}));
    // The speaker line after the reset was counted and logged, yet its interval is not stored: a
    // reset does not hand the map back to speaker lines.
    EXPECT_TRUE(intervals().empty());
    EXPECT_TRUE(state.timeline->read([](const SpeakerTimeline& t) { return t.revisions().empty(); }));
    // One step for the rebuild and one for the reset.
    EXPECT_EQ(generation(), 2u);
}

TEST_F(StderrReaderTest, ARefusedRevisionChangesNothing) {
    // Refused before any revision was applied: speaker lines keep building the map afterwards.
    std::string bytes = speaker_line(0, 1000, "X") + timeline_line(revision(1, 0, 1000, {span(0, 2000, {"A"})})) +
                        speaker_line(5000, 6000, "Y");
    // The span ends at 2000 while the replaced range ends at 1000, hence the refusal. Y is stored
    // without a log line, being the second interval of the epoch.
    EXPECT_EQ(feed(bytes), (std::vector<std::string>{"speaker intervals: 1 (distinct=1)",
                                                     "invalid [speaker_timeline] revision: SpanOutsideReplacement",
                                                     "stderr stream ended"}));
    EXPECT_EQ(intervals(), make({{0, 1000, "X"}, {5000, 6000, "Y"}}));
    EXPECT_EQ(generation(), 0u);

    // Refused after one was applied: the rebuilt map and the timeline stay.
    EXPECT_EQ(
        feed(timeline_line(revision(5, 0, 1000, {span(0, 500, {"A"})})) +
             timeline_line(revision(3, 0, 1000, {span(0, 900, {"B"})})) + "[speaker_timeline] {\"revision\":1}\n"),
        (std::vector<std::string>{"invalid [speaker_timeline] revision: NonIncreasingRevision(3)",
                                  "malformed [speaker_timeline] line: missing field `replace_range` at line "
                                  "1 column 14",
                                  "stderr stream ended"}));
    // Revision 5 is accepted as the first one, so numbers need not start at 1; revision 3 is then
    // refused for not exceeding it. X and Y are gone because the rebuild draws on the timeline
    // alone.
    EXPECT_EQ(intervals(), make({{0, 500, "A"}}));
    EXPECT_EQ(generation(), 1u);
    EXPECT_EQ(state.timeline->read([](const SpeakerTimeline& t) { return t.revisions().size(); }), 1u);
}

TEST_F(StderrReaderTest, RelabelWithAnEmptyRangeStillRaisesTheGeneration) {
    // Calling replace() on the map leaves the generation alone, so the 2 expected below comes from
    // the two relabel lines.
    state.intervals->replace(make({{0, 1000, "A"}}));
    // An empty range (500 to 500) and a reversed one (900 to 100) both count as well-formed: they
    // are logged and touch no interval.
    EXPECT_EQ(feed("[relabel] t0_ms=500 t1_ms=500 to=B\n[relabel] t0_ms=900 t1_ms=100 to=B observed_sample=3\n"),
              (std::vector<std::string>{"relabel [500,500) -> B", "relabel [900,100) -> B", "stderr stream ended"}));
    EXPECT_EQ(intervals(), make({{0, 1000, "A"}}));
    EXPECT_EQ(generation(), 2u);
}

TEST_F(StderrReaderTest, FramingMalformedLinesAndUntaggedText) {
    // Trailing carriage returns are dropped however many there are, so the second line is logged
    // as empty text. A tag without a space after it is passed on as plain text, not reported as
    // malformed. The first checkpoint line is complete and logs nothing; the second lacks
    // observed_sample. Error columns count from the start of the payload after the tag, so that
    // checkpoint error falls at 29, the length of its JSON.
    const std::string bytes =
        "loading model\r\n"
        "\r\r\r\n"
        "[speaker] ts_ms=0 end_ms=100 speaker_id=A\xFF\n"  // invalid UTF-8 after an intact tag
        "note \xC0\xAF end\n"
        "[speaker]ts_ms=0\n"
        "[speaker] ts_ms=0 end_ms=100\n"
        "[speaker] ts_ms=0 end_ms=100 speaker_id=B observed_sample=-1\n"
        "[relabel] t0_ms=0 to=B\n"
        "[timeline_origin] ts_ms=1700000000000\n"
        "[timeline_origin] ts_ms=soon\n"
        "[speaker_learning] {}\n"
        "[speaker_identity_suggestions] []\n"
        "[speaker_alias_backfill_proposal] {\"source_acoustic_fingerprint\":1}\n"
        "[speaker_final_pipeline_checkpoint] {\"timeline\":{\"revisions\":[]},\"observed_sample\":5}\n"
        "[speaker_final_pipeline_checkpoint] {\"timeline\":{\"revisions\":[]}}\n"
        "[relabel] t0_ms=0 t1_ms=100 to=C";  // unfinished last line before a clean end
    EXPECT_EQ(feed(bytes),
              (std::vector<std::string>{
                  "loading model",
                  "",
                  "speaker intervals: 1 (distinct=1)",
                  "note \xEF\xBF\xBD\xEF\xBF\xBD end",
                  "[speaker]ts_ms=0",
                  "malformed [speaker] line: ts_ms=0 end_ms=100",
                  "malformed [speaker] line: ts_ms=0 end_ms=100 speaker_id=B observed_sample=-1",
                  "malformed [relabel] line: t0_ms=0 to=B",
                  "timeline origin confirmed: 1700000000000",
                  "malformed [timeline_origin] line: ts_ms=soon",
                  "malformed [speaker_learning] line: missing field `range` at line 1 column 2",
                  "malformed [speaker_identity_suggestions] line: invalid type: sequence, expected struct "
                  "IdentitySuggestionRevision at line 1 column 2",
                  "malformed [speaker_alias_backfill_proposal] line: invalid type: integer `1`, expected a string at "
                  "line 1 column 32",
                  "malformed [speaker_final_pipeline_checkpoint] line: missing field `observed_sample` at line 1 "
                  "column 29",
                  "relabel [0,100) -> C",
                  "stderr stream ended",
              }));
    // The invalid byte did not cost the first speaker line its interval; the closing relabel
    // covers 0 to 100 in full and renames it to C. The malformed lines added neither an interval
    // nor a generation step.
    EXPECT_EQ(intervals(), make({{0, 100, "C"}}));
    EXPECT_EQ(generation(), 1u);
}

TEST_F(StderrReaderTest, AResetClearsEveryItem) {
    const CannotLinkDecision decision = test::judged_cannot_link_decision();
    const LearningDecision learning = test::clean_learning_decision();
    // The learning decision is sent twice to show that repeats are appended, not merged.
    const std::string filled =
        speaker_line(0, 1000, "A") + timeline_line(revision(1, 0, 1000, {span(0, 500, {"A"})})) +
        "[speaker_cannot_link] " + cannot_link::write_decision(decision) + "\n" + "[speaker_learning] " +
        learning::write_decision(learning) + "\n" + "[speaker_learning] " + learning::write_decision(learning) + "\n" +
        R"([speaker_identity_suggestions] {"revision":2,"model_space":"wespeaker-256","suggestions":[]})" + "\n" +
        R"([speaker_alias_backfill_proposal] {"source_acoustic_fingerprint":"f","clean_clusters":[],)"
        R"("trusted_alias_occurrences":[],"unsafe_states":[]})" +
        "\n";
    // Accepted JSON messages log nothing, so an extra line here would mean that one was refused.
    EXPECT_EQ(feed(filled), (std::vector<std::string>{"speaker intervals: 1 (distinct=1)", "stderr stream ended"}));
    EXPECT_FALSE(intervals().empty());
    EXPECT_EQ(state.cannot_link->read([](const CannotLinkGraph& g) { return g.decisions(); }),
              std::vector<CannotLinkDecision>{decision});
    EXPECT_EQ(state.learning_decisions->copy(), (std::vector<LearningDecision>{learning, learning}));
    EXPECT_EQ(state.identity_suggestions->copy()->revision, 2u);
    EXPECT_EQ(state.alias_proposal->copy()->source_acoustic_fingerprint, "f");
    const std::uint64_t timeline_id = state.timeline->id();

    feed("[speaker_reset]\n");
    EXPECT_TRUE(intervals().empty());
    EXPECT_EQ(state.timeline->copy(), SpeakerTimeline{});
    // The id survives the reset, so a changed id cannot be used to notice one; the generation can.
    EXPECT_EQ(state.timeline->id(), timeline_id);
    EXPECT_EQ(state.cannot_link->copy(), CannotLinkGraph{});
    EXPECT_TRUE(state.learning_decisions->copy().empty());
    EXPECT_FALSE(state.identity_suggestions->copy());
    EXPECT_FALSE(state.alias_proposal->copy());
    EXPECT_EQ(generation(), 2u);
}

TEST_F(StderrReaderTest, ACannotLinkDecisionAgainstTheRulesIsRefusedAndChangesNothing) {
    // An echo is never established.
    CannotLinkDecision contradicted = test::judged_cannot_link_decision(EchoCoactivity{0.9f, 40});
    // Writing does not enforce the rule, so the contradictory decision reaches the reader, which
    // refuses it while parsing.
    contradicted.outcome = CannotLinkOutcome::Established;
    EXPECT_EQ(
        feed("[speaker_cannot_link] " + cannot_link::write_decision(contradicted) + "\n"),
        (std::vector<std::string>{"malformed [speaker_cannot_link] line: InvalidDecision", "stderr stream ended"}));
    EXPECT_EQ(state.cannot_link->copy(), CannotLinkGraph{});
}

TEST(LiveTimeline, IdsAreUniqueAndNeverReused) {
    // This temporary is gone by the end of the statement, and the later timelines die at the end
    // of their pass, so memory may be reused while the ids must still grow.
    std::uint64_t previous = LiveTimeline().id();
    for (int i = 0; i < 3; ++i) {
        auto timeline = std::make_shared<LiveTimeline>();
        EXPECT_GT(timeline->id(), previous);
        previous = timeline->id();
    }
}

// Run under the tsan preset. The reader rebuilds the map from a revision per line; a map reader that loads the
// generation with acquire ordering and then locks the map sees a map at least as new as that generation.
TEST(StderrReaderConcurrency, AGenerationReadBeforeTheMapLockPromisesTheRebuiltMap) {
    SharedSpeakerState state = make_shared_speaker_state(std::make_shared<map::LiveSpeakerMap>(), CannotLinkGraph{});
    testing::RecordingLogSink log;
    constexpr std::uint64_t kRevisions = 300;
    std::atomic<bool> done{false};
    std::thread channel([&] {
        while (!done.load()) {
            // The load has to come first. Copying the map first could pair an old map with a newer
            // generation, for example r5 with 6.
            const std::uint64_t generation = state.speaker_map_generation->load(std::memory_order_acquire);
            const map::Intervals seen = state.intervals->copy();
            // Before the first revision the map may still be empty, which leaves nothing to
            // compare.
            if (generation == 0) {
                continue;
            }
            // Every revision replaces the same 0 to 100000 range with one span, so zero or two
            // intervals would mean a half-built map. A failed ASSERT leaves just this lambda; the
            // main thread still finishes and joins.
            ASSERT_EQ(seen.size(), 1u);
            // The id carries the revision number, r17 giving 17. It may exceed the loaded
            // generation, since another revision can be applied between the load and the copy, but
            // it must not fall behind.
            EXPECT_GE(std::stoull(seen.begin()->second.speaker_id.substr(1)), generation);
        }
    });
    // Lines go straight to the handler without a pipe, and this thread is the sole writer of the
    // state.
    StderrLineHandler handler(state, log);
    for (std::uint64_t r = 1; r <= kRevisions; ++r) {
        const std::string line =
            "[speaker_timeline] " +
            timeline_codec::serialize(revision(r, 0, 100'000, {span(0, 1000 + r, {"r" + std::to_string(r)})}));
        handler.handle_line(line);
    }
    done = true;
    channel.join();
    EXPECT_EQ(state.speaker_map_generation->load(), kRevisions);
    EXPECT_TRUE(log.lines().empty());
}

TEST(DiarizerCompletion, WaitGivesTheStoredExitOrTheUnknownOneWhenTheTimeIsUp) {
    DiarizerCompletion completion;
    // Running out of time settles nothing: the first store below is still accepted and returned.
    EXPECT_EQ(completion.wait(0ms), DiarizerExit::unknown());

    completion.store(DiarizerExit{3, false});
    completion.store(DiarizerExit{0, true});  // the first store wins
    EXPECT_EQ(completion.wait(0ms), (DiarizerExit{3, false}));
    DiarizerCompletion copy = completion;
    EXPECT_EQ(copy.wait(0ms), (DiarizerExit{3, false}));
}

TEST(DiarizerCompletion, AStoreOnAnotherThreadWakesEveryWaiter) {
    DiarizerCompletion completion;
    // Sized before the threads start, so each waiter writes its own element without a lock; the
    // vector is read after the joins.
    std::vector<DiarizerExit> seen(4);
    std::vector<std::thread> waiters;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        waiters.emplace_back([&, i] { seen[i] = completion.wait(10min); });
    }
    // The closure stores through its own copy, which reaches the waiters on the original because
    // copies share one state.
    std::thread([completion] { completion.store(DiarizerExit{0, true}); }).join();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(seen, std::vector<DiarizerExit>(4, DiarizerExit{0, true}));
}

TEST(CloseSignal, TimedWaitEndsWhenTheLastSenderIsReleasedInAnyOrder) {
    for (bool original_first : {true, false}) {
        SCOPED_TRACE(original_first);
        auto [sender, receiver] = make_close_signal();
        // Two live handles remain after the move, sender and moved. The clone has given its share
        // away, so its release() must not count.
        CloseSignalSender clone = sender;
        CloseSignalSender moved = std::move(clone);  // a moved-from handle holds nothing
        clone.release();
        EXPECT_FALSE(receiver.wait_for(0ms));

        (original_first ? sender : moved).release();
        // One of the two handles is still held, so the signal stays open whichever went first.
        EXPECT_FALSE(receiver.wait_for(0ms));
        EXPECT_FALSE(receiver.closed());

        std::thread waiter([&, rx = receiver] { EXPECT_TRUE(rx.wait_for(10min)); });
        // The last handle is moved into this thread and released there, so the wake-up has to
        // cross threads and reach the copied receiver.
        std::thread([last = std::move(original_first ? moved : sender)]() mutable { last.release(); }).join();
        waiter.join();
        EXPECT_TRUE(receiver.closed());
        // Being closed is lasting: a zero wait succeeds at once, and wait(), which takes no time
        // limit, returns instead of hanging.
        EXPECT_TRUE(receiver.wait_for(0ms));
        receiver.wait();
    }
}

}  // namespace
}  // namespace halvet
