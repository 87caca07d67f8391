// The saved-meeting view's model of a 3-hour meeting (30 speakers, 200 to-dos, 100 quotes, a failed
// re-extraction among 20 other jobs): statistics, summary state, TL;DR and presets, to-dos in order, the key quote
// and the talk share from the stored speakers. Built at every redraw of the view, so it should stay under 2 ms. The
// speaker attribution's projection is left out: the controller keeps its result until the meeting changes.
#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/detail/saved_talk_share.h"
#include "app/core/windows/main/detail/saved_view_model.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace halvet;

Session long_meeting() {
    Session session;
    session.id = "4242";
    session.duration_min = 180;
    session.words_peer = 21'000;
    session.words_self = 14'500;
    for (int i = 0; i < 30; ++i) {
        session.speakers.push_back({.label = std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i),
                                    .name = "Person " + std::to_string(i),
                                    .turns = static_cast<std::uint32_t>(40 + i),
                                    .talk_pct = 1.0f / 30.0f,
                                    .color = 0x4da3ffffu});
    }
    for (int i = 0; i < 200; ++i) {
        session.summary.todos.push_back({.text = "Follow up on item " + std::to_string(i) + " with the finance team",
                                         .who = "Person " + std::to_string(i % 30),
                                         .due = "Friday",
                                         .done = i % 3 == 0});
    }
    for (int i = 0; i < 100; ++i) {
        session.summary.quotes.push_back(
            {.speaker = session.speakers[i % 30].label,
             .source = "We should move the launch by two weeks, number " + std::to_string(i),
             .target = "ローンチを二週間遅らせるべきです " + std::to_string(i),
             .sec = static_cast<std::uint32_t>(i * 100)});
    }
    for (int i = 0; i < 12; ++i) {
        session.summary.tldr.push_back("Point " + std::to_string(i) + ": the **budget** for Q3 was approved");
        session.summary.next_steps.push_back("Step " + std::to_string(i));
    }
    return session;
}

void BM_SavedViewModelOfALongMeeting(benchmark::State& state) {
    i18n::set_locale("en-US");
    const Session session = long_meeting();
    PersistedSession record;
    record.id = session.id;
    record.elapsed_sec = 3 * 3600 + 125;
    std::map<std::string, summaries::ExtractJob, std::less<>> jobs;
    for (int i = 0; i < 20; ++i) {
        jobs[std::to_string(i)] = summaries::ExtractJob{summaries::ExtractJob::Failed{.message = "down"}};
    }
    jobs[session.id] =
        summaries::ExtractJob{summaries::ExtractJob::Failed{.message = "model down"}};  // the TL;DR shows
    const std::vector<TldrPrompt> presets;
    const std::vector<std::string> record_langs = {"en", "ja"};
    for (auto _ : state) {
        history::SavedView view = history::build_saved_view({.viewed = session,
                                                             .record = &record,
                                                             .jobs = jobs,
                                                             .user_presets = presets,
                                                             .mode = SessionMode::Translate,
                                                             .lang_codes = {"en-US", "ja-JP"},
                                                             .config_record_langs = record_langs,
                                                             .quote_cursor = 57});
        history::TalkShare share = history::talk_share(session.speakers, std::nullopt);
        benchmark::DoNotOptimize(view);
        benchmark::DoNotOptimize(share);
    }
}
BENCHMARK(BM_SavedViewModelOfALongMeeting)->Unit(benchmark::kMicrosecond);

}  // namespace
