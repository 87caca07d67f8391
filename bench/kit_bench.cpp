// The widget kit's long list and markdown view on the offscreen platform. Goals: a LongList of 10,000 rows of mixed
// heights is built, scrolled by a page and extended by one row in under 8 ms each (half a 60 Hz frame); a
// MarkdownView shows a 100 KB answer in under 50 ms.
#include "app/ui/kit/kit.h"
#include "app/ui/kit/long_list.h"
#include "app/ui/kit/markdown_view.h"
#include "bench/widget_application.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <benchmark/benchmark.h>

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
    application();
    QWidget window;
    auto* view = new halvet::kit::MarkdownView(&window);
    view->setGeometry(0, 0, 600, 800);
    window.resize(600, 800);
    window.show();
    QApplication::processEvents();
    int round = 0;
    for (auto _ : state) {
        // A different text each round, or sync() would skip it.
        view->sync({.markdown = answer + std::to_string(round++)});
        // Until the first frame of it is drawn; the rest is laid out as it scrolls into view.
        benchmark::DoNotOptimize(view->viewport()->grab());
    }
}
BENCHMARK(BM_MarkdownView100KB)->Unit(benchmark::kMillisecond);

}  // namespace
