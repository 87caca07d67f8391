// UI-thread time of one meeting-hint pass, which runs inside the "/speaker-hints" command (goal: under 5 ms): a full
// buffer of 20,000 hints (10,000 intervals), 2,000 turns and 10 named speakers, so that every speaker gets a verdict
// and every turn a label. The hints agree with the names, so a pass changes nothing and each one does the same work.
#include "app/core/live/live_session_controller.h"
#include "app/core/testing/fake_live_seams.h"
#include "app/core/testing/plain_window_sessions.h"
#include "app/core/testing/state_setup.h"
#include "bench/live_bench_support.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace halvet {
namespace {

constexpr std::size_t kHintTurns = 2000;
constexpr std::size_t kHintSpeakers = 10;
constexpr std::uint32_t kHintTurnSecs = 3;

class MeetHintsMeeting : public bench::LiveBenchGround {
public:
    MeetHintsMeeting() : LiveBenchGround("meet-hints", 1), live(seams(), MainConfig{}) {
        for (std::size_t k = 0; k < kHintSpeakers; ++k) {
            const std::string id = "spk-" + std::to_string(k);
            (void)speakers->map.ensure(id, testing::FakeLiveSpeakers::kPalette);
            speakers->map.find(id)->display_name = "Participant " + std::to_string(k);
        }
        LiveSessionState& state = halvet::testing::set_up(live);
        LiveSet& set = live_set(state.live_sets, live.config().priority);
        for (std::size_t i = 0; i < kHintTurns; ++i) {
            // Blocks of five turns per speaker, each turn covered by five short indicator flashes of its speaker.
            const std::size_t k = (i / 5) % kHintSpeakers;
            Turn turn = bench::live_bench_turn(static_cast<std::uint32_t>(i + 1),
                                               speakers->map.find("spk-" + std::to_string(k))->label);
            turn.start_sec = static_cast<std::uint32_t>(i) * kHintTurnSecs;
            set.turns.push_back(std::move(turn));
            for (int j = 0; j < 5; ++j) {
                const float on = static_cast<float>(turn_start(i)) + 0.6f * static_cast<float>(j);
                state.meet_hints.buffer.push_back({"Participant " + std::to_string(k), on, true});
                state.meet_hints.buffer.push_back({"Participant " + std::to_string(k), on + 0.5f, false});
            }
        }
        state.active_time_ms = static_cast<std::uint64_t>(kHintTurns) * kHintTurnSecs * 1000;
    }

    static std::uint32_t turn_start(std::size_t i) { return static_cast<std::uint32_t>(i) * kHintTurnSecs; }

    std::shared_ptr<testing::FakeLiveSpeakers> speakers = std::make_shared<testing::FakeLiveSpeakers>();
    LiveSessionController live;

private:
    LiveSeams seams() {
        LiveSeams seams = ground_seams(std::make_shared<PlainWindowSessions>());
        seams.speakers = speakers;
        seams.environment = app_paths::Environment{.variable = [](std::string_view) { return std::nullopt; },
                                                   .user_db_home = [] { return std::nullopt; }};
        return seams;
    }
};

void BM_MeetHintPassOver20000HintsAnd2000Turns(benchmark::State& state) {
    MeetHintsMeeting meeting;
    if (meeting.live.state().meet_hints.buffer.size() != 20000) {
        state.SkipWithError("the buffer is not full");
        return;
    }
    for (auto _ : state) {
        meeting.live.apply_meet_hints();
    }
}
BENCHMARK(BM_MeetHintPassOver20000HintsAnd2000Turns)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
