// The Markdown row keeps its measured heights: they must follow its text, its font and the width asked.
#include "app/ui/main/detail/saved_atoms.h"
#include "app/ui/main/detail/saved_blocks.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace halvet::ui {
namespace {

// Puts one Markdown row in a shown window and changes its text, font and width in turn, checking
// that heightForWidth() grows after each change. It ends by comparing the row's laid-out height
// with the height it asks for at its actual width.
constexpr int kMarkdownRowWidth = 300;

const std::string kMarkdownRowParagraph =
    "The **budget** for the quarter was reviewed, and the team agreed to hold costs while the review runs.";

TEST(MarkdownRowHeight, FollowsItsTextFontAndWidthAfterEarlierMeasures) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* row = new MarkdownRow(&window, "One line.");
    column->addWidget(row);
    window.resize(kMarkdownRowWidth, 400);
    window.show();
    QApplication::processEvents();

    struct Change {
        const char* what;
        std::function<void(MarkdownRow&)> apply;
        int width;
    };
    // The changes add up, since one row goes through them in order: the doubled paragraph is still
    // there when the font grows to 26 px and when the width halves from 300 to 150.
    const std::vector<Change> changes = {
        {"new text", [](MarkdownRow& r) { r.show_markdown(kMarkdownRowParagraph); }, kMarkdownRowWidth},
        {"text set through the kit",
         [](MarkdownRow& r) { r.sync({.markdown = kMarkdownRowParagraph + "\n\n" + kMarkdownRowParagraph}); },
         kMarkdownRowWidth},
        {"a larger font", [](MarkdownRow& r) { r.setFont(px_font(r.font(), 26)); }, kMarkdownRowWidth},
        {"a narrower width", [](MarkdownRow&) {}, kMarkdownRowWidth / 2},
    };
    for (const Change& change : changes) {
        // Measuring first gives the row a height to keep, so a change that left it in place would
        // return the same number and fail the strict comparison.
        const int before = row->heightForWidth(kMarkdownRowWidth);
        change.apply(*row);
        EXPECT_GT(row->heightForWidth(change.width), before) << change.what;
    }

    // The row itself is as tall as its text at its width.
    row->show_markdown(kMarkdownRowParagraph);
    // The layout applies the new height while events are processed. The row's own width is used
    // below because the layout's margins can make it narrower than the window.
    QApplication::processEvents();
    EXPECT_EQ(row->height(), row->heightForWidth(row->width()));
}

}  // namespace
}  // namespace halvet::ui
