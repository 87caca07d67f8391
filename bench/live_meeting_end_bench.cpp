// UI-thread time of saving and of resuming a three-hour meeting (goal: each under 100 ms): 3,000 turns per set and a
// speaker timeline of 10,000 spans. The save's writes run on the write queue's threads and are not timed; the
// resume's store reads are, since they run on the UI thread.
#include "app/core/live/live_session_controller.h"
#include "app/core/store/final_save.h"
#include "app/core/store/sessions.h"
#include "app/core/testing/fake_audio_control.h"
#include "app/core/testing/fake_live_seams.h"
#include "app/core/testing/plain_window_sessions.h"
#include "app/core/testing/state_setup.h"
#include "base/rt/runtime.h"
#include "bench/bench_database.h"
#include "bench/live_bench_support.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace halvet {
namespace {

// Times the end of a long meeting and its reopening, both on one kind of prepared meeting. The
// class builds a controller on fake seams and keeps ready-made turns, which fill() copies into a
// freshly started meeting. The save benchmark refills before each round and drains the queued work
// after it. The resume benchmark fills and saves once, then reopens that stored meeting again and
// again, resetting the controller's state by hand between rounds.
constexpr std::uint32_t kEndTurns = 3000;
constexpr std::uint64_t kSpans = 10000;

// Spans last 1,000 ms and start 1,080 ms apart, leaving gaps of 80 ms: span 1 covers 1,080 to
// 2,080. With 10,000 spans the revision's range ends at 10,800,000 ms, exactly three hours.
SpeakerTimelineSnapshot long_span_timeline() {
    SpeakerTimelineRevision revision{1, {0, kSpans * 1080}, "live-diarizer", {}};
    for (std::uint64_t i = 0; i < kSpans; ++i) {
        const std::string speaker = "speaker-" + std::to_string(i % 4);
        revision.spans.push_back(
            SpeakerSpanSpec{{i * 1080, i * 1080 + 1000}, {speaker}, speaker, 0.9f, EvidenceQuality::Clean});
    }
    return {{std::move(revision)}, {}};
}

// Sequence numbers start at 1 while start times start at 0 and step by 3 s, so the last turn has
// seq 3000 and starts at 8,997 s. Four speakers take turns, as in the timeline.
std::vector<Turn> long_turns() {
    std::vector<Turn> turns;
    for (std::uint32_t i = 0; i < kEndTurns; ++i) {
        Turn turn = bench::live_bench_turn(i + 1, "speaker-" + std::to_string(i % 4));
        turn.start_sec = i * 3;
        turns.push_back(std::move(turn));
    }
    return turns;
}

class BenchMeeting : public bench::LiveBenchGround {
public:
    explicit BenchMeeting(const char* name)
        : LiveBenchGround(name, 2),
          live(seams(), MainConfig{.peer_target_lang = "en-US", .self_target_lang = "zh-CN"}) {
        fixture->fixture_variable = "";
        speaker_data->timelines[ChannelKind::System] = long_span_timeline();
        speaker_data->capture_digest_input = "pcm";
    }

    // Makes the meeting live again with its long sets.
    bool fill() {
        if (!live.start_listening()) {
            return false;
        }
        for (SegmentationMode mode : {SegmentationMode::Translation, SegmentationMode::Source}) {
            LiveSet& set = live_set(halvet::testing::set_up(live).live_sets, mode);
            set.turns = turns;
            // Keys run parallel to the turns, so their count must match even though these are
            // blank.
            set.segment_keys.assign(turns.size(), std::string());
        }
        return true;
    }

    // Waits for the background saves.
    void drain() { (void)live.end_work()->wait_for(std::chrono::seconds(60)); }

    std::shared_ptr<testing::FakeLiveEnv> fixture = std::make_shared<testing::FakeLiveEnv>();
    std::shared_ptr<PlainWindowSessions> window = std::make_shared<PlainWindowSessions>();
    std::shared_ptr<testing::FakeChannelSpeakerData> speaker_data = std::make_shared<testing::FakeChannelSpeakerData>();
    std::vector<Turn> turns = long_turns();

private:
    // Fixture mode: no recorder, so nothing but the database is touched.
    LiveSeams seams() {
        LiveSeams seams = ground_seams(window);
        seams.env = fixture;
        seams.speaker_data = speaker_data;
        seams.saved = window;
        seams.follow_ups = std::make_shared<testing::FakeMeetingFollowUps>();
        return seams;
    }

public:
    // Must stay declared after the fixture, window and speaker data: members are initialized in
    // declaration order, and seams() reads those pointers while this one is being constructed.
    LiveSessionController live;
};

void BM_PersistLiveSessionThreeHours(benchmark::State& state) {
    BenchMeeting meeting("live-persist");
    for (auto _ : state) {
        state.PauseTiming();
        if (!meeting.fill()) {
            state.SkipWithError("start failed");
            break;
        }
        // Clears the flag directly instead of ending the meeting through the controller, so that
        // the timed part holds only the persist call.
        halvet::testing::set_up(meeting.live).listening = false;
        state.ResumeTiming();
        benchmark::DoNotOptimize(meeting.live.persist_live_session());
        state.PauseTiming();
        // Waiting while the clock is paused keeps one round's background work from running into
        // the next round.
        meeting.drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PersistLiveSessionThreeHours)->Unit(benchmark::kMillisecond);

void BM_ReopenSessionThreeHours(benchmark::State& state) {
    BenchMeeting meeting("live-reopen");
    if (!meeting.fill()) {
        state.SkipWithError("start failed");
        return;
    }
    // Stores the one meeting that the rounds reopen; its id is read only after the drain, once the
    // save has finished.
    meeting.live.end_and_save_session();
    meeting.drain();
    const std::string id = meeting.window->records.front().id;
    for (auto _ : state) {
        meeting.live.reopen_session(id);
        state.PauseTiming();
        if (!meeting.live.state().listening) {
            state.SkipWithError("resume failed");
            break;
        }
        // Ends without saving again, so every round reads the same stored meeting.
        PersistedSession record = *db::load_session(id).value();
        // Listening and the session are both cleared, so the next reopen starts with no meeting
        // held.
        halvet::testing::set_up(meeting.live).listening = false;
        halvet::testing::set_up(meeting.live).live_session.reset();
        meeting.window->records = {record};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReopenSessionThreeHours)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
