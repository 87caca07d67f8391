// The assistant's conversation on the offscreen platform while an answer streams: 200 deltas into the last of 100
// long markdown answers, each delta synced into the list and laid out. Goal: under 4 ms of UI thread per delta.
#include "app/core/view_model/chat_messages.h"
#include "app/ui/main/assistant/chat_message_list.h"
#include "bench/widget_application.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// About 2 KB of markdown: a heading, paragraphs with emphasis and a list.
std::string long_answer(int n) {
    std::string text = "## Answer " + std::to_string(n) + "\n\n";
    for (int p = 0; p < 4; ++p) {
        text +=
            "The **budget** for the quarter was reviewed, and the team agreed to hold costs while the review "
            "of suppliers runs until *March*. Further work is listed below.  \n";
        text += "- costs held at the current level\n- a review of the suppliers\n- the plan shared with finance\n\n";
    }
    return text;
}

void BM_ChatDeltaIntoLastOfHundredAnswers(benchmark::State& state) {
    QApplication* app = halvet::bench::widget_application();
    if (app == nullptr) {
        state.SkipWithError("no widget application");
        return;
    }
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* list = new halvet::ui::ChatMessageList(nullptr);
    area.setWidget(list);
    area.resize(420, 800);
    area.show();
    std::vector<halvet::ChatMessage> messages;
    for (int i = 0; i < 100; ++i) {
        messages.push_back(
            halvet::ChatMessage{.text = "Question " + std::to_string(i), .role = halvet::ChatRole::User});
        messages.push_back(halvet::ChatMessage{.text = long_answer(i), .role = halvet::ChatRole::Assistant});
    }
    messages.back().pending = true;
    for (auto _ : state) {
        // Each round streams into the same answer, not into what the rounds before it left.
        state.PauseTiming();
        messages.back().text = long_answer(99);
        list->sync(messages, {}, true);
        QApplication::processEvents();
        state.ResumeTiming();
        for (int i = 0; i < 200; ++i) {
            messages.back().text += " more words of the streamed answer, part " + std::to_string(i) + ".";
            list->sync(messages, {}, true);
            QApplication::processEvents();  // the layout pass the delta causes
        }
    }
    // One iteration is 200 deltas: the UI thread's time per delta, in seconds.
    state.counters["per_delta"] =
        benchmark::Counter(200, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChatDeltaIntoLastOfHundredAnswers)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
