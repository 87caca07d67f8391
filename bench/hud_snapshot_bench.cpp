// The caption window's frame from a live meeting of 3,000 committed turns and both partials: only the last 24 are
// copied, projected and turned into captions (the goal: under 100 µs).
#include "app/core/i18n/i18n.h"
#include "app/core/windows/hud/hud_snapshot.h"

#include <benchmark/benchmark.h>

#include <string>

namespace halvet::bench {
namespace {

// Times building one caption frame from a live state that is filled before the loop and not
// changed by it. Committed turns go into the live set for source segmentation, the two partials
// into the pending slots of the system and microphone channels under the same segmentation, and
// the speaker map supplies names and colours.
void BM_HudSnapshot3000(benchmark::State& state) {
    i18n::set_locale("en-US");
    LiveSessionState live;
    live.listening = true;
    // A reference into the live state, so the turns pushed below land in the state that is passed
    // on.
    LiveSet& source = live_set(live.live_sets, SegmentationMode::Source);
    for (std::uint32_t seq = 1; seq <= 3000; ++seq) {
        source.turns.push_back(
            Turn{.seq = seq,
                 .speaker = seq % 3 == 0 ? "B" : "A",
                 .start_sec = seq * 4,
                 .source_text = "We should look at the third-quarter numbers once more " + std::to_string(seq),
                 .target_text = "我们应该再看一下第三季度的数字",
                 .shown_speakers = {seq % 3 == 0 ? "B" : "A"},
                 .display_state = 2});
    }
    // The partials carry on from the committed turns: the last of those has seq 3000 and starts at
    // 3000 * 4 = 12000 s, one second earlier.
    live.pending.slot(ChannelKind::System, SegmentationMode::Source) =
        Turn{.seq = 3001, .speaker = "A", .start_sec = 12001, .source_text = "and then", .provisional = true};
    live.pending.slot(ChannelKind::Mic, SegmentationMode::Source) =
        Turn{.seq = 3002, .role = Role::Me, .start_sec = 12001, .source_text = "right", .provisional = true};
    MainConfig config;
    SpeakerMap speakers;
    speakers.insert("spk-a", SpeakerInfo{.label = "A", .display_name = "Lena", .color = 0x4da3ffff});
    speakers.insert("spk-b", SpeakerInfo{.label = "B", .display_name = "Omar", .color = 0xff6b5eff});
    for (auto _ : state) {
        auto frame = windows::hud::snapshot({.live = live, .config = config, .speakers = &speakers});
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_HudSnapshot3000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet::bench
