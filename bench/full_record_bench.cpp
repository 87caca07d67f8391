// The full-record view's per-frame rules over a meeting of 10,000 turns: the active row under the play position and
// the 150 waveform bars' colours (the goal: each under 0.5 ms); and the view's whole per-render preparation (the
// turns copied, reflowed and projected, the visible rows, the tables the rows share, header, subtitle bar, summary,
// jump pill and scrollbar) at 3,000 and 10,000 turns (the goal: under 5 ms at 3,000).
//
//   build/release/bench/halvet_bench --benchmark_filter='BM_FullRecord'
#include "app/core/entity/entity.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/recording/player_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/full_record/navigation.h"
#include "app/core/windows/main/full_record/player_bar_rules.h"
#include "app/core/windows/main/full_record/record_view_controller.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace halvet::bench {
namespace {

constexpr std::uint32_t kTurns = 10000;

// A turn every 4 s by one of six speakers, every fifth the user's.
std::vector<Turn> full_record_turns(std::uint32_t count = kTurns) {
    std::vector<Turn> turns(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        turns[i].seq = i + 1;
        turns[i].speaker = i % 5 == 0 ? "我" : std::string(1, static_cast<char>('A' + i % 6));
        turns[i].role = i % 5 == 0 ? Role::Me : Role::Peer;
        turns[i].start_sec = i * 4;
        turns[i].source_text = i % 7 == 0 ? "\u3002\u6211\u4eec\u7ee7\u7eed\u8ba8\u8bba\u9884\u7b97"
                                          : "and then the numbers came in a little late";
        turns[i].target_text = "\u7136\u540e\u6570\u5b57\u6765\u5f97\u6709\u70b9\u665a";
    }
    return turns;
}

void BM_FullRecordActiveRow10000(benchmark::State& state) {
    const std::vector<Turn> turns = full_record_turns();
    const std::vector<std::size_t> visible = record::visible_turn_ix(turns, nullptr);
    float cursor = 0.0F;
    for (auto _ : state) {
        auto active = record::active_idx(turns, visible, cursor);
        benchmark::DoNotOptimize(active);
        cursor = cursor > 40000.0F ? 0.0F : cursor + 97.3F;
    }
}
BENCHMARK(BM_FullRecordActiveRow10000)->Unit(benchmark::kMicrosecond);

void BM_FullRecordBarColours10000(benchmark::State& state) {
    const std::vector<Turn> turns = full_record_turns();
    const float total = static_cast<float>(kTurns * 4);
    const auto colour_of = [](std::string_view key) -> std::optional<std::uint32_t> {
        return key == "B" ? std::nullopt : std::optional<std::uint32_t>(0x3366ccffU);
    };
    for (auto _ : state) {
        auto colours = record::bar_colours(turns, total, colour_of);
        benchmark::DoNotOptimize(colours);
    }
}
BENCHMARK(BM_FullRecordBarColours10000)->Unit(benchmark::kMicrosecond);

// The view's frame over a stored meeting of six speakers and 60 segment summaries, the list scrolled half way.
void BM_FullRecordPrepareFrame(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    entity::Entity window;
    PlaybackController playback{window, PlaybackServices::standard([](const std::string&) { return std::nullopt; })};
    PlayerController player{window, playback, PlayerServices{}};
    windows::main::FullRecordServices services;
    services.shown = [count] {
        PersistedSession stored;
        stored.elapsed_sec = count * 4;
        return windows::main::FullRecordMeeting{.id = "bench", .record = stored};
    };
    services.load_turns = [count](const std::string&) -> Result<std::vector<Turn>> { return full_record_turns(count); };
    windows::main::FullRecordController record{window, playback, player, std::move(services)};
    record.open_full_record();
    record.fr_seek(static_cast<float>(count / 3 * 4));  // the played row a third of the way down
    SearchController search{SearchServices{}};
    Session meeting;
    meeting.title = "Quarterly planning";
    meeting.date = "2026-03-05";
    meeting.start = "09:00";
    for (char key : std::string("ABCDEF")) {
        meeting.speakers.push_back(Speaker{.label = std::string(1, key), .name = std::string("Person ") + key});
    }
    meeting.speakers.push_back(Speaker{.label = "\u6211", .role = Role::Me});
    ViewedMeetingData data;
    for (std::uint32_t i = 0; i < 60; ++i) {
        data.beats.push_back({.from_sec = i * 60, .to_sec = i * 60 + 59, .text = "the team agreed on the plan"});
    }
    MainConfigOwner configs{MainConfig{}};
    windows::main::RecordViewController view(windows::main::RecordViewServices{
        .record = record,
        .search = search,
        .viewed = [&meeting]() -> const Session& { return meeting; },
        .viewed_data = [&data]() -> const ViewedMeetingData& { return data; },
        .configs = [&configs]() -> MainConfigOwner& { return configs; },
        .viewed_mode = [] { return SessionMode::Translate; },
        // Each turn shown under its own speaker, as a meeting without a speaker timeline is projected.
        .project =
            [](std::vector<Turn>& turns) {
                for (Turn& turn : turns) {
                    turn.shown_speakers = {turn.speaker};
                }
            },
        .set_font_scale = {},
        .export_script = {},
        .resize_hud_to_cfg = {},
        .tour_playback_closed = {},
    });
    view.measure_list({.viewport_height = 700});
    (void)view.prepare_frame();
    view.scroll_list_to_row(static_cast<int>(count / 2));
    for (auto _ : state) {
        benchmark::DoNotOptimize(view.prepare_frame());
    }
}
BENCHMARK(BM_FullRecordPrepareFrame)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet::bench
