// The long list and the markdown view on the offscreen platform.
#include "app/core/testing/channel_rig.h"
#include "app/ui/kit/long_list.h"
#include "app/ui/kit/markdown_view.h"
#include "app/ui/tests/kit_test_support.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QImage>
#include <QtGui/QTextBlock>
#include <QtGui/QTextBlockFormat>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocumentFragment>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace halvet::kit {
namespace {

// A row whose height the test decides, optionally depending on the width it gets.
class Row : public QWidget {
public:
    Row(int height, bool by_width, QWidget* parent) : QWidget(parent), m_height(height), m_by_width(by_width) {
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(by_width);
        setSizePolicy(policy);
    }
    void set_height(int height) { m_height = height; }
    QSize sizeHint() const override { return {100, m_height}; }
    bool hasHeightForWidth() const override { return m_by_width; }
    int heightForWidth(int width) const override { return m_height * 400 / std::max(width, 1); }

private:
    int m_height;
    bool m_by_width;
};

class LongListTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new LongList(&window, 20);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        layout->addWidget(list);
        window.resize(400, 300);
        list->set_row_factory([this](int row, QWidget* parent) {
            ++built[row];
            return new Row(height_of(row), by_width, parent);
        });
        show();
    }

    int height_of(int row) const {
        auto found = heights.find(row);
        return found != heights.end() ? found->second : 20 + (row % 4) * 15;
    }

    // The row's top on screen; none when it has no widget.
    std::optional<int> screen_y(int row) const {
        QWidget* widget = list->row_widget(row);
        return widget != nullptr ? std::optional<int>(widget->y()) : std::nullopt;
    }

    LongList* list = nullptr;
    std::map<int, int> heights;
    std::map<int, int> built;
    bool by_width = false;
};

TEST_F(LongListTest, BuildsOnlyTheRowsInViewAndMeasuresEachOnce) {
    list->set_row_count(10000);
    EXPECT_LE(list->built_rows(), 300 / 20 + 1);
    EXPECT_LE(built.size(), 16u);
    // Rows 0..3 are 20, 35, 50, 65 px: 170 px, so the page holds rows 0 to 7.
    EXPECT_NE(list->row_widget(7), nullptr);
    EXPECT_EQ(list->row_widget(9), nullptr);
    EXPECT_TRUE(list->heights().measured(3));
    EXPECT_FALSE(list->heights().measured(500));

    // Content that changes without notice keeps the first measurement; row_changed measures again.
    heights[2] = 90;
    list->verticalScrollBar()->setValue(400);
    list->verticalScrollBar()->setValue(0);
    EXPECT_EQ(list->heights().height(2), 50);
    list->row_changed(2);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    EXPECT_EQ(list->heights().height(2), 90);
    EXPECT_EQ(screen_y(3), 20 + 35 + 90);
}

TEST_F(LongListTest, AppendsFollowTheEndButNotAViewScrolledAway) {
    list->set_row_count(100);
    list->scroll_to_row(99);
    ASSERT_TRUE(list->at_end());
    for (int i = 0; i < 5; ++i) {
        list->append_rows(1);
        EXPECT_TRUE(list->at_end());
        ASSERT_NE(list->row_widget(list->row_count() - 1), nullptr);
        EXPECT_EQ(list->row_widget(list->row_count() - 1)->geometry().bottom(), list->viewport()->height() - 1);
    }

    list->scroll_to_row(40);
    const auto before = screen_y(40);
    ASSERT_EQ(before, 0);
    list->append_rows(50);
    EXPECT_EQ(list->first_visible_row(), 40);
    EXPECT_EQ(screen_y(40), before);
}

TEST_F(LongListTest, ScrollingUpIntoTallerRowsThanEstimatedDoesNotJump) {
    for (int row = 0; row < 10000; ++row) {
        heights[row] = 60;  // three times the estimate
    }
    list->set_row_count(10000);
    list->scroll_to_row(5000);
    ASSERT_EQ(screen_y(5000), 0);
    EXPECT_EQ(list->first_visible_row(), 5000);
    // By hand, 100 px up: the rows above are measured as they come in, and row 5000 moves down by exactly 100.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() - 100);
    EXPECT_EQ(screen_y(5000), 100);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() - 30);
    EXPECT_EQ(screen_y(5000), 130);
    // Down again by the same amount: back where it was.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 130);
    EXPECT_EQ(screen_y(5000), 0);
}

TEST_F(LongListTest, AWidthChangeMeasuresRowsAgainAndKeepsTheTopRow) {
    by_width = true;
    list->set_row_count(1000);
    list->scroll_to_row(200);
    const int wide = list->heights().height(201);
    ASSERT_EQ(wide, height_of(201) * 400 / list->viewport()->width());
    window.resize(200, 300);
    QApplication::processEvents();
    ASSERT_LT(list->viewport()->width(), 200 + 1);
    EXPECT_EQ(list->heights().height(201), height_of(201) * 400 / list->viewport()->width());
    EXPECT_GT(list->heights().height(201), wide);
    EXPECT_EQ(list->first_visible_row(), 200);
    EXPECT_EQ(screen_y(200), 0);
    EXPECT_FALSE(list->heights().measured(600));
}

TEST_F(LongListTest, AnimatedScrollEndsWithTheRowAtTheTop) {
    list->set_row_count(3000);
    list->scroll_to_row(1500, true);
    clock.advance(60);
    const int midway = list->verticalScrollBar()->value();
    EXPECT_GT(midway, 0);
    EXPECT_LT(midway, list->heights().offset_of(1500));
    clock.advance(1000);
    EXPECT_EQ(list->first_visible_row(), 1500);
    EXPECT_EQ(screen_y(1500), 0);
    EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(LongListTest, InsertsAndRemovalsKeepTheTopRowAndItsOffset) {
    // The rows' heights move with their rows: the factory builds row r as tall as `heights[r]` at the time.
    for (int row = 0; row < 200; ++row) {
        heights[row] = 30;
    }
    list->set_row_count(200);
    list->scroll_to_row(100);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 10);  // row 100 is 10 px above the top
    ASSERT_EQ(screen_y(100), -10);
    struct Case {
        const char* name;
        bool insert;
        int position;
        int count;
        int top_row_after;  // where the row that was at the top is now
    };
    const Case cases[] = {
        {"insert above the view", true, 10, 3, 103},   {"remove above the view", false, 10, 3, 100},
        {"insert inside the view", true, 102, 2, 100}, {"remove inside the view", false, 102, 2, 100},
        {"insert below the view", true, 180, 5, 100},  {"remove below the view", false, 180, 5, 100},
    };
    for (const Case& c : cases) {
        const int rows = list->row_count();
        if (c.insert) {
            list->insert_rows(c.position, c.count);
        } else {
            list->remove_rows(c.position, c.count);
        }
        EXPECT_EQ(list->row_count(), rows + (c.insert ? c.count : -c.count)) << c.name;
        EXPECT_EQ(list->first_visible_row(), c.top_row_after) << c.name;
        EXPECT_EQ(screen_y(c.top_row_after), -10) << c.name;
    }
    // The top row itself removed: the next row takes its place.
    list->remove_rows(100, 1);
    EXPECT_EQ(list->first_visible_row(), 100);
    EXPECT_EQ(list->row_widget(100)->y(), -10);
    // Positions outside the list are ignored.
    list->insert_rows(-1, 1);
    list->remove_rows(list->row_count(), 1);
    EXPECT_EQ(list->row_count(), 199);
}

// A row whose widget takes its new content keeps that widget; only a new height moves the rows below it.
TEST_F(LongListTest, ARowUpdatedInPlaceMovesTheRowsBelowByItsNewHeight) {
    struct Case {
        const char* name;
        int height;  // row 2 measures 50 px before
    };
    for (const Case& c : {Case{"same height", 50}, Case{"taller", 90}, Case{"shorter", 30}}) {
        SCOPED_TRACE(c.name);
        heights.clear();
        built.clear();
        list->set_row_updater([this](int row, QWidget* shown) {
            static_cast<Row*>(shown)->set_height(height_of(row));
            return true;
        });
        list->set_row_count(10);
        QWidget* kept = list->row_widget(2);
        ASSERT_NE(kept, nullptr);
        heights[2] = c.height;
        list->row_changed(2);
        EXPECT_EQ(list->row_widget(2), kept);
        EXPECT_EQ(built[2], 1);
        EXPECT_EQ(kept->height(), c.height);
        EXPECT_EQ(screen_y(1), 20);
        EXPECT_EQ(screen_y(3), 20 + 35 + c.height);
    }
}

TEST_F(LongListTest, AListAtItsEndStaysThereThroughInsertsAndRemovals) {
    list->set_row_count(100);
    list->scroll_to_row(99);
    ASSERT_TRUE(list->at_end());
    list->insert_rows(50, 4);
    EXPECT_TRUE(list->at_end());
    list->insert_rows(list->row_count(), 2);
    EXPECT_TRUE(list->at_end());
    EXPECT_EQ(list->row_widget(list->row_count() - 1)->geometry().bottom(), list->viewport()->height() - 1);
    list->remove_rows(0, 10);
    EXPECT_TRUE(list->at_end());
}

TEST_F(LongListTest, EditsInABatchAreLaidOutOnceWhenTheOutermostBatchEnds) {
    list->set_row_count(100);
    list->scroll_to_row(99);
    ASSERT_TRUE(list->at_end());
    built.clear();
    {
        const LongList::Batch outer(*list);
        {
            const LongList::Batch inner(*list);
            list->row_changed(98);
            list->row_changed(98);
            list->append_rows(2);
            list->remove_rows(101, 1);  // a row that came and went inside the batch
        }
        EXPECT_TRUE(built.empty());
    }
    EXPECT_EQ(built[98], 1);
    EXPECT_EQ(built[100], 1);
    EXPECT_EQ(built.count(101), 0u);
    EXPECT_EQ(list->row_count(), 101);
    EXPECT_TRUE(list->at_end());
    ASSERT_NE(list->row_widget(100), nullptr);
    EXPECT_EQ(list->row_widget(100)->geometry().bottom(), list->viewport()->height() - 1);
}

class MarkdownTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        auto* layout = new QVBoxLayout(&window);
        view = new MarkdownView(&window, opener.get());
        layout->addWidget(view);
        show();
    }

    MarkdownView* view = nullptr;
};

TEST_F(MarkdownTest, ShowsFormattingAndKeepsUntrustedPartsInert) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image_path = dir.filePath("pixel.png");
    QImage pixel(4, 4, QImage::Format_RGB32);
    pixel.fill(Qt::red);
    ASSERT_TRUE(pixel.save(image_path));
    const std::string local_image = QUrl::fromLocalFile(image_path).toString().toStdString();

    view->sync({.markdown = "# Summary\n\n"
                            "Some *emphasis* and `code`.\n\n"
                            "- first\n- second\n\n"
                            "![remote](https://example.org/track.png) ![local](" +
                            local_image +
                            ")\n\n"
                            "<img src=\"" +
                            local_image +
                            "\"> <b>bold?</b>\n\n"
                            "<script>alert(1)</script>\n\n"
                            "[site](https://example.org/page) [passwd](file:///etc/passwd) [app](halvet://x)\n"});
    view->grab();  // lays out and paints: images are asked for now
    const QString text = view->toPlainText();
    EXPECT_TRUE(text.contains("Summary"));
    EXPECT_TRUE(text.contains("<b>bold?</b>")) << text.toStdString();
    EXPECT_TRUE(text.contains("<script>alert(1)</script>")) << text.toStdString();
    EXPECT_TRUE(text.contains("<img src=")) << text.toStdString();
    EXPECT_EQ(view->document()->firstBlock().blockFormat().headingLevel(), 1);
    EXPECT_TRUE(view->document()->toMarkdown().contains("*emphasis*"));

    // Neither image came in, from the network or the disk.
    EXPECT_GT(view->refused_resources(), 0);
    EXPECT_TRUE(
        view->document()->resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(local_image))).isNull());

    struct Case {
        const char* url;
        bool opened;
    };
    for (const Case& c : {Case{"https://example.org/page", true}, Case{"file:///etc/passwd", false},
                          Case{"halvet://x", false}, Case{"mailto:a@example.org", true}}) {
        opener->opened.clear();
        QSignalSpy refused(view, &MarkdownView::link_refused);
        emit view->anchorClicked(QUrl(c.url));
        EXPECT_EQ(opener->opened.size(), c.opened ? 1u : 0u) << c.url;
        EXPECT_EQ(refused.count(), c.opened ? 0 : 1) << c.url;
    }
    // The source of the page never changed: a click does not navigate the view either.
    EXPECT_TRUE(view->source().isEmpty());

    view->selectAll();
    EXPECT_FALSE(view->textCursor().selection().toPlainText().isEmpty());
}

TEST(ImagesAsAltText, EachImageBecomesItsAltTextAndNothingElseChanges) {
    const std::pair<QString, QString> cases[] = {
        {R"(<p>a <img src="x.png" alt="The new panel"> b</p>)", "<p>a The new panel b</p>"},
        {R"(<IMG SRC='x.png' ALT='single &amp; quoted'/>)", "single &amp; quoted"},
        {R"(<img alt=bare src=x.png>)", "bare"},
        {R"(<img src="a>b.png" alt="after a quoted >">)", "after a quoted &gt;"},
        {R"(<img alt="<b>not bold</b>">)", "&lt;b&gt;not bold&lt;/b&gt;"},
        {R"(<img src="x.png"> none)", " none"},
        {R"(<img alt="first" alt="second">)", "first"},
        {R"(<imgx alt="kept"> <i>kept</i>)", R"(<imgx alt="kept"> <i>kept</i>)"},
        {R"(<!-- <img alt="in a comment"> -->)", R"(<!-- <img alt="in a comment"> -->)"},
        {R"(text <img alt="cut off)", "text cut off"},
        {"<img", ""},
        {"a < b", "a < b"},
    };
    for (const auto& [html, shown] : cases) {
        EXPECT_EQ(images_as_alt_text(html), shown) << html.toStdString();
    }
}

// A page of ours (the changelog): an image shows its alt text in place of a broken-image icon, and a link to a place
// on the page scrolls there instead of being refused.
TEST_F(MarkdownTest, APageShowsImagesAsTheirAltTextAndFollowsItsOwnAnchors) {
    QString filler;
    for (int i = 0; i < 80; ++i) {
        filler += QStringLiteral("<p>Line %1</p>").arg(i);
    }
    view->show_html(QStringLiteral(R"(<p><a href="#later">Jump</a> <img src="https://example.org/p.png" alt="Panel">)"
                                   R"(</p>%1<h2 id="later">Later</h2><p><a name="named">Named</a></p>%1)")
                        .arg(filler));
    view->grab();
    EXPECT_TRUE(view->toPlainText().contains("Jump Panel")) << view->toPlainText().toStdString();
    EXPECT_EQ(view->refused_resources(), 0) << "no image was asked for";
    for (const char* anchor : {"#later", "#named"}) {
        SCOPED_TRACE(anchor);
        view->verticalScrollBar()->setValue(0);
        QSignalSpy refused(view, &MarkdownView::link_refused);
        emit view->anchorClicked(QUrl(anchor));
        EXPECT_GT(view->verticalScrollBar()->value(), 0);
        EXPECT_EQ(refused.count(), 0);
        EXPECT_TRUE(opener->opened.empty());
    }
    EXPECT_TRUE(view->source().isEmpty());
}

// A streamed answer arrives a few characters at a time; at every step the view shows what reading the text so far at
// once shows, also where later text changes earlier blocks (a list going on, a line turning into a heading).
TEST_F(MarkdownTest, AStreamedAnswerShowsAtEachStepWhatAReadOfTheWholeTextShows) {
    const std::vector<std::string> answers = {
        "The **budget** was agreed.  \nCosts held.\n\nA review in *March*.",
        "Items:\n\n- costs held\n- a review\n- the plan shared\n\nDone.",
        "1. first\n2. second\n3. third\n\n4. fourth after a gap",
        "A title\n=======\n\nUnder it, `code` and text.",
        "```\nfenced\n\nstill fenced\n```\nafter",
        "| a | b |\n|---|---|\n| 1 | 2 |\n\nbelow the table",
    };
    MarkdownView whole(nullptr, opener.get());
    for (const std::string& answer : answers) {
        for (std::size_t end = 1; end <= answer.size(); end += 3) {
            const std::string shown = answer.substr(0, end);
            view->sync({.markdown = shown});
            whole.sync({.markdown = shown});
            ASSERT_EQ(view->document()->toHtml(), whole.document()->toHtml()) << answer << " up to " << end;
        }
        view->sync({.markdown = answer});
        whole.sync({.markdown = answer});
        EXPECT_EQ(view->document()->toHtml(), whole.document()->toHtml()) << answer;
    }

    // Text that grows after its first block is written into the shown document, not read into a new one.
    view->sync({.markdown = "A first paragraph.\n\nA line"});
    const QTextDocument* shown = view->document();
    view->sync({.markdown = "A first paragraph.\n\nA line that grows"});
    view->sync({.markdown = "A first paragraph.\n\nA line that grows\n\n- and a list"});
    EXPECT_EQ(view->document(), shown);
}

// The anchors of a document, in order.
std::vector<QString> anchors_of(const QTextDocument& document) {
    std::vector<QString> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor()) {
                out.push_back(it.fragment().charFormat().anchorHref());
            }
        }
    }
    return out;
}

std::string repeated(const std::string& unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) {
        out += unit;
    }
    return out;
}

// Texts that took minutes when each block was read whole are shown whole: a bounded part at the sync, the rest in
// later turns of the event loop, with no character lost or moved at the cuts.
TEST_F(MarkdownTest, HostileTextsAreShownWholeABoundedPartPerTurn) {
    struct Case {
        const char* what;
        std::string markdown;
        QString shown;  // the plain text, where a cut's line break stands for `at_cut`
        QString at_cut;
    };
    const std::string html = repeated("<div class=\"x\">hi</div> ", 650 * 1024);
    const std::string line = repeated("a", 60 * 1024);
    const std::string words = repeated("word ", 120 * 1024);
    const Case cases[] = {
        {"an unbroken line", line, QString::fromStdString(line), ""},
        {"HTML-like text", html, QString::fromStdString(html).trimmed(), " "},
        {"a long line of words", words, QString::fromStdString(words).trimmed(), " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->sync({.markdown = c.markdown});
        EXPECT_FALSE(view->rendered());
        qsizetype shown_units = 0;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            shown_units += layout_units(block);
        }
        EXPECT_LE(shown_units, MarkdownView::kStepUnits + MarkdownView::kBlockUnits);
        ASSERT_TRUE(test::pump_until([&] { return view->rendered(); }, std::chrono::minutes(2)));
        EXPECT_EQ(view->toPlainText().replace(QLatin1Char('\n'), c.at_cut), c.shown);
        // A line cut inside a word goes on in a block of its own without the space between paragraphs.
        for (QTextBlock block = view->document()->begin().next(); block.isValid(); block = block.next()) {
            ASSERT_EQ(block.blockFormat().topMargin(), 0) << block.blockNumber();
        }
    }

    // Every link of 520 KB of links is a link, none broken at a cut.
    const std::string links = repeated("[a](https://example.org/x) ", 520 * 1024);
    view->sync({.markdown = links});
    ASSERT_TRUE(test::pump_until([&] { return view->rendered(); }, std::chrono::minutes(2)));
    const auto anchors = anchors_of(*view->document());
    EXPECT_EQ(anchors.size(), links.size() / 27);
    EXPECT_EQ(std::count(anchors.begin(), anchors.end(), QStringLiteral("https://example.org/x")),
              static_cast<std::ptrdiff_t>(anchors.size()));

    // Runs of emphasis marks end too, and show nothing but the marks.
    view->sync({.markdown = repeated("*_", 20 * 1024)});
    ASSERT_TRUE(test::pump_until([&] { return view->rendered(); }, std::chrono::minutes(2)));
    EXPECT_FALSE(view->toPlainText().isEmpty());
    EXPECT_TRUE(view->toPlainText().remove(QRegularExpression("[*_\\n]")).isEmpty());
}

TEST(LayoutUnits, CountCharactersAndEachRunOfOneFormat) {
    constexpr qsizetype run = MarkdownView::kRunUnits;
    struct Case {
        const char* markdown;
        qsizetype units;
    };
    const Case cases[] = {
        {"plain words", 12 + run},
        {"a *b* c", 6 + 3 * run},
        {"[a](https://example.org/x) [a](https://example.org/x)", 4 + 3 * run},
        {"`a `a", 4 + 2 * run},
    };
    for (const Case& c : cases) {
        QTextDocument document;
        document.setMarkdown(c.markdown, QTextDocument::MarkdownDialectGitHub);
        EXPECT_EQ(layout_units(document.firstBlock()), c.units) << c.markdown;
    }
}

// What one turn of the event loop lays out: the blocks from the document's last block before the turn to its end.
struct TurnUnits {
    qsizetype longest = 0;
    qsizetype total = 0;
};

TurnUnits render_counting_turns(MarkdownView& view, const std::string& markdown) {
    view.sync({.markdown = ""});
    TurnUnits units;
    int first = 0;
    QObject context;
    QObject::connect(&view, &MarkdownView::grew, &context, [&] {
        qsizetype turn = 0;
        for (QTextBlock block = view.document()->findBlockByNumber(first); block.isValid(); block = block.next()) {
            turn += layout_units(block);
        }
        units.longest = std::max(units.longest, turn);
        units.total += turn;
        first = view.document()->blockCount() - 1;
    });
    view.sync({.markdown = markdown});
    EXPECT_TRUE(test::pump_until([&] { return view.rendered(); }, std::chrono::minutes(2)));
    return units;
}

// Text dense in runs of formats costs far more to lay out and draw than its length says: a turn takes pieces by what
// their blocks cost, and a line glued from pieces goes on below once its block is costly, so no turn lays out more
// than a bounded amount and the whole render grows with the text's size.
TEST_F(MarkdownTest, EachTurnLaysOutABoundedAmountOfAnyText) {
    struct Case {
        const char* what;
        std::string unit;
    };
    const Case cases[] = {
        {"an unbroken line", "a"},
        {"emphasis marks", "*_"},
        {"links", "[a](https://example.org/x) "},
        {"HTML-like text", "<div class=\"x\">hi</div> "},
        {"code spans", "`a "},
        {"inline code in prose", "see `x`, `y` and *z* "},
        {"an answer", "## Topic\n\nThe team **agreed** on the *plan*; see `notes.md`.\n\n- a point\n\n"},
    };
    constexpr qsizetype bound = MarkdownView::kStepUnits + MarkdownView::kBlockUnits;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TurnUnits once = render_counting_turns(*view, repeated(c.unit, 24 * 1024));
        const TurnUnits twice = render_counting_turns(*view, repeated(c.unit, 48 * 1024));
        EXPECT_LE(once.longest, bound);
        EXPECT_LE(twice.longest, bound);
        EXPECT_LE(twice.total, 2 * once.total + bound) << once.total;
    }
}

// A paragraph of prose is one block however many pieces it is read in; a line as dense in runs goes on in blocks of
// its own, each bounded, with nothing lost at the cuts.
TEST_F(MarkdownTest, OnlyACostlyLineGoesOnInBlocksOfItsOwn) {
    const std::string prose = repeated("The figures were agreed and the plan was shared. ", 3500);
    view->sync({.markdown = prose});
    ASSERT_TRUE(test::pump_until([&] { return view->rendered(); }));
    EXPECT_EQ(view->document()->blockCount(), 1);
    EXPECT_EQ(view->toPlainText(), QString::fromStdString(prose).trimmed());

    const std::string spans = repeated("`a ", 3500);
    view->sync({.markdown = spans});
    ASSERT_TRUE(test::pump_until([&] { return view->rendered(); }));
    EXPECT_GT(view->document()->blockCount(), 1);
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        EXPECT_LE(layout_units(block), MarkdownView::kBlockUnits) << block.blockNumber();
    }
    EXPECT_EQ(view->toPlainText().count(QLatin1Char('a')),
              static_cast<qsizetype>(std::count(spans.begin(), spans.end(), 'a')));
}

// A streamed long answer: each update reads only the pieces at its end again, and what shows after the last one is
// what a fresh read of the whole answer shows, also for runs of emphasis marks and code spans, whose pieces a step
// writes into the document as one edit.
TEST_F(MarkdownTest, AStreamedLongAnswerEndsAsAFreshReadOfItShows) {
    struct Case {
        const char* what;
        std::string answer;
        const char* starts;
        const char* ends;
    };
    const Case cases[] = {
        {"mixed blocks",
         "# Notes\n\n" + repeated("The *figures* were agreed. ", 6 * 1024) + "\n\n" + repeated("x", 3000) +
             "\n\n- one\n- two\n\n```\n" + repeated("code ", 400) + "\n```\n\n| a | b |\n|---|---|\n" +
             repeated("| 1 | 2 |\n", 120) + "\nend",
         "Notes\nThe figures were agreed.", "end"},
        {"emphasis marks", repeated("*_", 6 * 1024) + " end", "", "end"},
        {"code spans", repeated("`a ", 6 * 1024) + "` end", "", "end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->sync({.markdown = "a different start"});
        const QTextDocument* shown = view->document();
        for (std::size_t end = 0; end < c.answer.size(); end += 97) {
            view->sync({.markdown = c.answer.substr(0, end)});
            QCoreApplication::processEvents();
        }
        view->sync({.markdown = c.answer});
        ASSERT_TRUE(test::pump_until([&] { return view->rendered(); }));
        EXPECT_EQ(view->document(), shown);

        MarkdownView whole(nullptr, opener.get());
        whole.sync({.markdown = c.answer});
        ASSERT_TRUE(test::pump_until([&] { return whole.rendered(); }));
        EXPECT_EQ(view->document()->toHtml(), whole.document()->toHtml());
        EXPECT_TRUE(view->toPlainText().startsWith(c.starts));
        EXPECT_TRUE(view->toPlainText().endsWith(c.ends)) << view->toPlainText().right(40).toStdString();
    }
}

// The bar shows over a long text while the pointer is on it, or for good once set to: its room is kept whether or not
// it shows, so it coming and going lays out nothing again, while a real resize of the view does.
TEST_F(MarkdownTest, TheBarComingAndGoingLeavesTheTextWidthAlone) {
    view->sync({.markdown = "A short answer."});
    ASSERT_TRUE(test::pump_until([&] { return view->rendered(); }));
    const qreal width = view->document()->textWidth();
    EXPECT_EQ(width, view->viewport()->width() - view->verticalScrollBar()->sizeHint().width());

    QSignalSpy relaid(view->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged);
    std::vector<qreal> widths;
    QObject context;
    QObject::connect(view, &MarkdownView::grew, &context, [&] { widths.push_back(view->document()->textWidth()); });
    set_scrollbar_show(ScrollbarShow::Always);
    view->sync({.markdown = repeated("The figures were agreed and the plan was shared. ", 40 * 1024)});
    ASSERT_TRUE(test::pump_until([&] { return view->rendered(); }));
    QApplication::processEvents();
    ASSERT_TRUE(view->verticalScrollBar()->isVisible());
    EXPECT_EQ(std::count(widths.begin(), widths.end(), width), static_cast<std::ptrdiff_t>(widths.size()));
    EXPECT_EQ(view->document()->textWidth(), width);

    set_scrollbar_show(ScrollbarShow::Hover);
    const QSizeF size = view->document()->size();
    relaid.clear();
    struct Step {
        const char* what;
        QEvent::Type event;
        bool bar;
    };
    const Step steps[] = {{"the pointer leaves", QEvent::Leave, false},
                          {"the pointer enters", QEvent::Enter, true},
                          {"the pointer leaves again", QEvent::Leave, false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        QEvent event(step.event);
        QApplication::sendEvent(view, &event);
        QApplication::processEvents();
        EXPECT_EQ(view->verticalScrollBar()->isVisible(), step.bar);
        EXPECT_EQ(view->document()->textWidth(), width);
        EXPECT_EQ(view->document()->size(), size);
    }
    EXPECT_EQ(relaid.count(), 0);

    window.resize(window.width() - 100, window.height());
    QApplication::processEvents();
    EXPECT_EQ(view->document()->textWidth(), width - 100);
    EXPECT_GT(view->document()->size().height(), size.height());
}

}  // namespace
}  // namespace halvet::kit
