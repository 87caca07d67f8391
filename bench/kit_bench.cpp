// The widget kit's long list and markdown view on the offscreen platform. Goals: a LongList of 10,000 rows of mixed
// heights is built, scrolled by a page and extended by one row in under 8 ms each (half a 60 Hz frame); a
// MarkdownView shows a 100 KB answer in under 50 ms, and no text, however hostile, holds the UI thread for more than
// 16 ms in one turn (the "longest_turn_ms" counters; "longest_turn_cpu_ms" leaves out the time a busy machine gives
// other programs) while its whole render grows in proportion to its size.
#include "app/ui/kit/kit.h"
#include "app/ui/kit/long_list.h"
#include "app/ui/kit/markdown_view.h"
#include "bench/widget_application.h"

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace {

QApplication& application() {
    return *halvet::bench::widget_application();
}

// Rows of one to four lines, wrapped at the list's width.
QWidget* transcript_row(int row, QWidget* parent) {
    static const QString words = QStringLiteral("the quarterly figures were reviewed and the plan was agreed ");
    auto* label = new QLabel(words.repeated(1 + row % 4 * 2), parent);
    label->setWordWrap(true);
    label->setContentsMargins(8, 4, 8, 4);
    return label;
}

struct ListFixture {
    QApplication& app = application();  // before the first widget
    QWidget window;
    halvet::kit::LongList* list = nullptr;

    ListFixture() {
        list = new halvet::kit::LongList(&window);
        list->setGeometry(0, 0, 480, 720);
        window.resize(480, 720);
        window.show();  // a hidden viewport has no size yet
        QApplication::processEvents();
        list->set_row_factory(transcript_row);
    }
};

void BM_LongListBuild10k(benchmark::State& state) {
    ListFixture f;
    for (auto _ : state) {
        f.list->set_row_count(10000);
        if (f.list->built_rows() < 10) {
            state.SkipWithError("the list did not fill its page");
            break;
        }
    }
}
BENCHMARK(BM_LongListBuild10k)->Unit(benchmark::kMillisecond);

void BM_LongListScrollPage(benchmark::State& state) {
    ListFixture f;
    f.list->set_row_count(10000);
    int value = 0;
    for (auto _ : state) {
        value += f.list->viewport()->height();
        if (value >= f.list->verticalScrollBar()->maximum()) {
            value = 0;
        }
        f.list->verticalScrollBar()->setValue(value);
    }
}
BENCHMARK(BM_LongListScrollPage)->Unit(benchmark::kMillisecond);

void BM_LongListAppendAtEnd(benchmark::State& state) {
    ListFixture f;
    f.list->set_row_count(10000);
    f.list->scroll_to_row(9999);
    for (auto _ : state) {
        f.list->append_rows(1);
    }
}
BENCHMARK(BM_LongListAppendAtEnd)->Unit(benchmark::kMillisecond);

struct MarkdownFixture {
    QApplication& app = application();  // before the first widget
    QWidget window;
    halvet::kit::MarkdownView* view = nullptr;
    double longest_turn_ms = 0;
    // The same in this thread's processor time: what the view costs, without the time a busy machine takes the core.
    double longest_turn_cpu_ms = 0;

    MarkdownFixture() {
        view = new halvet::kit::MarkdownView(&window);
        view->setGeometry(0, 0, 600, 800);
        window.resize(600, 800);
        window.show();
        QApplication::processEvents();
    }

    // Syncs `text` and runs the event loop until all of it is shown and drawn, keeping the longest turn.
    void show(const std::string& text) {
        timed([&] { view->sync({.markdown = text}); });
        while (!view->rendered()) {
            timed([] { QApplication::processEvents(); });
        }
        timed([&] { benchmark::DoNotOptimize(view->viewport()->grab()); });
    }

    template <typename Turn>
    void timed(const Turn& turn) {
        QElapsedTimer wall;
        wall.start();
        const double cpu = thread_cpu_ms();
        turn();
        longest_turn_cpu_ms = std::max(longest_turn_cpu_ms, thread_cpu_ms() - cpu);
        longest_turn_ms = std::max(longest_turn_ms, wall.nsecsElapsed() / 1e6);
    }

    static double thread_cpu_ms() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    void report(benchmark::State& state) const {
        state.counters["longest_turn_ms"] = longest_turn_ms;
        state.counters["longest_turn_cpu_ms"] = longest_turn_cpu_ms;
    }
};

void BM_MarkdownView100KB(benchmark::State& state) {
    std::string answer;
    for (int i = 0; answer.size() < 100 * 1024; ++i) {
        answer += "## Topic " + std::to_string(i) +
                  "\n\nThe team **agreed** on the *plan*; see `notes.md` and "
                  "[the minutes](https://example.org/m" +
                  std::to_string(i) +
                  ").\n\n- first point\n- second point\n"
                  "- third point with <b>raw html</b>\n\n```\ncode block line\n```\n\n";
    }
    MarkdownFixture f;
    int round = 0;
    for (auto _ : state) {
        // A different first block each round: the whole text is read again.
        f.show("Round " + std::to_string(round++) + "\n\n" + answer);
    }
    f.report(state);
}
BENCHMARK(BM_MarkdownView100KB)->Unit(benchmark::kMillisecond);

// Texts that a reader taking each block whole needs time for in the square of their size.
std::string hostile_text(int kind, std::size_t bytes) {
    static const char* const units[] = {"a", "*_", "[a](https://example.org/x) ", "<div class=\"x\">hi</div> ", "`a "};
    std::string text;
    while (text.size() < bytes) {
        text += units[kind];
    }
    return text;
}

// Arguments: the kind (0 unbroken line, 1 "*_", 2 links, 3 HTML-like text, 4 backticks) and the size in KB.
void BM_MarkdownHostile(benchmark::State& state) {
    const std::string text = hostile_text(static_cast<int>(state.range(0)), state.range(1) * 1024);
    MarkdownFixture f;
    int round = 0;
    for (auto _ : state) {
        f.show(std::to_string(round++) + "\n\n" + text);
    }
    f.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MarkdownHostile)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {60, 120}})
    ->Args({2, 520})
    ->Args({3, 650})
    ->Unit(benchmark::kMillisecond);

// A 40 KB line streamed 64 characters at a time, as a model's answer arrives: the longest update and the whole.
// Arguments: the kind, as for BM_MarkdownHostile.
void BM_MarkdownStreamLine(benchmark::State& state) {
    const std::string text = hostile_text(static_cast<int>(state.range(0)), 40 * 1024);
    MarkdownFixture f;
    for (auto _ : state) {
        f.show("");
        for (std::size_t end = 64; end < text.size() + 64; end += 64) {
            f.show(text.substr(0, end));
        }
    }
    f.report(state);
}
BENCHMARK(BM_MarkdownStreamLine)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
