// The kit's computations without widgets: placement, wrapping rows, toast timing, link and HTML checks.
#include "app/core/shell/assets.h"
#include "app/ui/kit/flow_layout.h"
#include "app/ui/kit/icon_source.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/markdown_pieces.h"
#include "app/ui/kit/markdown_view.h"
#include "app/ui/kit/notifications.h"
#include "app/ui/kit/placement.h"
#include "app/ui/kit/split_row.h"
#include "app/ui/kit/tile_grid.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvet::kit {
namespace {

// The rectangle goes below the anchor at the gap of 6, flips above when it would cross the bottom
// edge, and is pushed back inside when neither side has room. The size is never reduced to fit, so
// a rectangle larger than the bounds keeps its size and overflows from the top-left corner.
TEST(Placement, StaysInsideTheBounds) {
    const QRect bounds(0, 0, 400, 300);
    struct Case {
        const char* what;
        QRect anchor;
        QSize size;
        QPoint top_left;
    };
    // With the gap of 6, the first case lands at 40 + 20 + 6 = 66. In the second, 286 + 30 passes
    // 300, so the top becomes 260 - 6 - 30 = 224. In the fourth, above would start at -46, so the
    // top is clamped to 300 - 60 = 240.
    for (const Case& c : {
             Case{"below, left-aligned", QRect(50, 40, 80, 20), QSize(100, 30), QPoint(50, 66)},
             Case{"flipped above at the bottom", QRect(50, 260, 80, 20), QSize(100, 30), QPoint(50, 224)},
             Case{"moved left at the right edge", QRect(360, 40, 30, 20), QSize(100, 30), QPoint(300, 66)},
             Case{"no room above or below: clamped", QRect(50, 20, 80, 260), QSize(100, 60), QPoint(50, 240)},
             Case{"larger than the bounds: top-left", QRect(10, 10, 10, 10), QSize(500, 400), QPoint(0, 0)},
         }) {
        const QRect placed = place_near(c.anchor, c.size, bounds, 6);
        EXPECT_EQ(placed.topLeft(), c.top_left) << c.what;
        EXPECT_EQ(placed.size(), c.size) << c.what;
    }
}

TEST(FlowPlacement, WrapsWhenTheNextItemWouldCrossTheWidth) {
    const QSize chip(60, 20);
    const QSize tall(60, 30);
    struct Case {
        const char* what;
        std::vector<QSize> sizes;
        int width;
        std::vector<QPoint> corners;
        int height;
    };
    // The gap is 8 both between items and between lines, so three chips need 3 * 60 + 2 * 8 = 196
    // and a width of 195 sends the last to y = 20 + 8 = 28. In the tall case the first line is 30
    // high, which puts the next at 38 and the total at 38 + 20 = 58. No gap follows the last line.
    const std::vector<Case> cases = {
        {"nothing", {}, 200, {}, 0},
        {"one line, exact fit", {chip, chip, chip}, 196, {{0, 0}, {68, 0}, {136, 0}}, 20},
        {"one pixel short wraps the last", {chip, chip, chip}, 195, {{0, 0}, {68, 0}, {0, 28}}, 48},
        {"a line is as tall as its tallest", {chip, tall, chip}, 130, {{0, 0}, {68, 0}, {0, 38}}, 58},
        {"wider than the row keeps its own line, cut to the row", {QSize(300, 20), chip}, 100, {{0, 0}, {0, 28}}, 48},
    };
    for (const Case& c : cases) {
        const FlowPlacement placed = flow_placement(c.sizes, c.width, 8);
        // This must stop the test on a mismatch, because the loop below indexes the placed items
        // by the expected count.
        ASSERT_EQ(placed.items.size(), c.corners.size()) << c.what;
        for (std::size_t i = 0; i < c.corners.size(); ++i) {
            EXPECT_EQ(placed.items[i].topLeft(), c.corners[i]) << c.what << " item " << i;
            // Only the width is bounded: the 300 wide item comes out 100 wide in a row of 100, and
            // its height stays 20.
            EXPECT_EQ(placed.items[i].size(), c.sizes[i].boundedTo(QSize(c.width, c.sizes[i].height())))
                << c.what << " item " << i;
        }
        EXPECT_EQ(placed.height, c.height) << c.what;
    }
}

// A placement and where it must put each item, and how tall it comes out.
struct PlacementCase {
    const char* what;
    // The layout has already run when the case is built, so a table holds results rather than
    // inputs and one checker serves different layout functions.
    FlowPlacement placed;
    std::vector<QRect> items;
    int height;
};

// Whole rectangles are compared, so a wrong size fails as well as a wrong corner, and so does a
// missing or extra item.
void expect_placements(const std::vector<PlacementCase>& cases) {
    for (const PlacementCase& c : cases) {
        EXPECT_EQ(c.placed.items, c.items) << c.what;
        EXPECT_EQ(c.placed.height, c.height) << c.what;
    }
}

TEST(SplitRowPlacement, TheTrailingGroupDropsBelowAtTheRightWhenBothDoNotFit) {
    const QSize count(80, 14);
    const QSize button(100, 26);
    // The trailing group is the same two buttons in each case, 100 + 8 + 100 = 208 wide, so the
    // cases differ only in the leading items and the width.
    const auto split = [&](std::vector<QSize> lead, int width) {
        return split_row_placement(lead, {button, button}, width, 8);
    };
    // Lead, gap and trail need 80 + 8 + 208 = 296. At 400 the trail starts at 400 - 208 = 192, and
    // the 14 high lead is centred in the 26 high line at y = 6. At 295 the trail drops to y = 14 +
    // 8 = 22 and starts at 295 - 208 = 87. At 150 the buttons no longer fit side by side, so each
    // gets a line, at y = 22 and 22 + 26 + 8 = 56.
    expect_placements({
        {"one line: lead at the left, trail ending at the right, centred in the line",
         split({count}, 400),
         {{0, 6, 80, 14}, {192, 0, 100, 26}, {300, 0, 100, 26}},
         26},
        {"exact fit stays on one line", split({count}, 296), {{0, 6, 80, 14}, {88, 0, 100, 26}, {196, 0, 100, 26}}, 26},
        {"one pixel short: the trail on the next line, ending at the right",
         split({count}, 295),
         {{0, 0, 80, 14}, {87, 22, 100, 26}, {195, 22, 100, 26}},
         48},
        {"a trail wider than the row wraps, each of its lines ending at the right",
         split({count}, 150),
         {{0, 0, 80, 14}, {50, 22, 100, 26}, {50, 56, 100, 26}},
         82},
        {"no lead: the trail ends at the right", split({}, 300), {{92, 0, 100, 26}, {200, 0, 100, 26}}, 26},
    });
}

TEST(TilePlacement, TilesShareTheWidthAndHalveTheirColumnsWhenTheWidestNoLongerFits) {
    const QSize tile(90, 50);
    const QSize tall(90, 60);
    // With a gap of 10, four columns in 430 get (430 - 30) / 4 = 100 each, enough for the widest
    // tile of 90. At 389 the share is under 90, so two columns get (389 - 10) / 2, rounded down to
    // 189. Tiles are stretched to their column and to the tallest tile of their own row, which is
    // why the first row stays 50 high while the second is 60.
    expect_placements({
        {"nothing", tile_placement({}, 300, 10), {}, 0},
        {"four in one row, each an equal share",
         tile_placement({tile, tile, tall, tile}, 430, 10),
         {{0, 0, 100, 60}, {110, 0, 100, 60}, {220, 0, 100, 60}, {330, 0, 100, 60}},
         60},
        {"four in two rows of two once a share is narrower than the widest",
         tile_placement({tile, tile, tall, tile}, 389, 10),
         {{0, 0, 189, 50}, {199, 0, 189, 50}, {0, 60, 189, 60}, {199, 60, 189, 60}},
         120},
        {"three: two and one, the last in its column's share",
         tile_placement({tile, tile, tile}, 200, 10),
         {{0, 0, 95, 50}, {105, 0, 95, 50}, {0, 60, 95, 50}},
         110},
        {"too narrow for two: one column",
         tile_placement({tile, tile}, 150, 10),
         {{0, 0, 150, 50}, {0, 60, 150, 50}},
         110},
    });
}

TEST(Notifications, ExpireByToneTimeoutAndKeepStickyOnes) {
    // Time is passed in as plain milliseconds, so no clock or waiting is involved. An empty
    // timeout takes the default for the tone, 0 means the entry never expires, and another number
    // counts from the push: 1000 + 1500 = 2500 for the quick one.
    NotificationList list;
    const auto info = list.push({Tone::Info, "saved", {}}, 1000);
    const auto error = list.push({Tone::Error, "failed", {}}, 1000);
    const auto sticky = list.push({Tone::Warning, "update ready", 0}, 1000);
    const auto quick = list.push({Tone::Success, "copied", 1500}, 1000);
    EXPECT_EQ(list.next_deadline(), 2500);

    // The deadline itself counts as expired: nothing goes at 2499, the quick entry goes at 2500,
    // and the return value tells whether the list changed.
    EXPECT_FALSE(list.expire(2499));
    EXPECT_TRUE(list.expire(2500));
    EXPECT_EQ(list.next_deadline(), 1000 + default_timeout_ms(Tone::Info));
    list.expire(1000 + default_timeout_ms(Tone::Info));
    // Error and info were pushed at the same moment, so the error surviving the info deadline
    // shows that its default timeout is longer.
    ASSERT_EQ(list.entries().size(), 2u);
    EXPECT_EQ(list.entries()[0].id, error);
    list.expire(1'000'000);
    ASSERT_EQ(list.entries().size(), 1u);
    EXPECT_EQ(list.entries()[0].id, sticky);
    // The sticky entry is still listed but has no deadline, so there is no next moment to wait
    // for.
    EXPECT_FALSE(list.next_deadline());
    EXPECT_TRUE(list.dismiss(sticky));
    // Dismissing an id that is already gone reports false, whether it was dismissed before or had
    // expired as the info entry did.
    EXPECT_FALSE(list.dismiss(sticky));
    EXPECT_FALSE(list.dismiss(info));
    (void)quick;
}

TEST(Notifications, ANewToastPushesTheOldestOutWhenFull) {
    NotificationList list;
    std::vector<std::uint64_t> ids;
    // Two pushes beyond the limit must drop exactly the first two, which leaves ids[2] at the
    // front and the newest at the back. Nothing calls expire here, so only the limit can remove
    // entries.
    for (int i = 0; i < static_cast<int>(NotificationList::kMaxVisible) + 2; ++i) {
        ids.push_back(list.push({Tone::Info, std::to_string(i), {}}, 0));
    }
    ASSERT_EQ(list.entries().size(), NotificationList::kMaxVisible);
    EXPECT_EQ(list.entries().front().id, ids[2]);
    EXPECT_EQ(list.entries().back().id, ids.back());
}

TEST(MarkdownLinks, OnlyWebAndMailLinksAreSafe) {
    for (const char* ok :
         {"http://example.org/a", "https://example.org/a?b=c#d", "HTTPS://EXAMPLE.ORG", "mailto:someone@example.org"}) {
        EXPECT_TRUE(is_safe_link(QUrl(ok))) << ok;
    }
    // A permitted scheme is not enough: a web link without a host and a mail link without an
    // address are refused too, as are relative paths and the empty link.
    for (const char* bad :
         {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "smb://host/share", "halvet://import",
          "http:///no-host", "mailto:", "relative/path", "ftp://example.org", ""}) {
        EXPECT_FALSE(is_safe_link(QUrl(bad))) << bad;
    }
}

TEST(MarkdownHtml, RawHtmlIsEscapedOutsideCode) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Escaping puts a backslash before the opening bracket and leaves the closing one alone. A
    // code span ends only at a backtick run as long as the one that opened it, so the single
    // backtick inside the double ones does not end it. A bracket that already has a backslash gets
    // no second one, since two would read as an escaped backslash followed by a live tag.
    for (const Case& c : {
             Case{"<b>bold</b>", "\\<b>bold\\</b>"},
             Case{"a <img src=x> b", "a \\<img src=x> b"},
             Case{"code `<b>` stays", "code `<b>` stays"},
             Case{"``a ` <i>`` then <i>", "``a ` <i>`` then \\<i>"},
             Case{"already \\<b> escaped", "already \\<b> escaped"},
             Case{"```\n<div>\n```\n<div>", "```\n<div>\n```\n\\<div>"},
             Case{"    <pre>indented</pre>", "    <pre>indented</pre>"},
         }) {
        EXPECT_EQ(escape_raw_html(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
    }
}

// Pieces as "join|text" lines: N new block, C continues without spacing, G glued after a space.
std::vector<std::string> pieces_of(const QString& markdown, qsizetype max_chars) {
    std::vector<std::string> out;
    for (const MarkdownPiece& piece : split_markdown(markdown, max_chars)) {
        const char join = piece.join == PieceJoin::NewBlock ? 'N' : piece.join == PieceJoin::Continues ? 'C' : 'G';
        out.push_back(std::string(1, join) + "|" + piece.markdown.toStdString());
    }
    return out;
}

TEST(MarkdownPieces, CutsBetweenBlocksAndKeepsWhatBelongsTogether) {
    struct Case {
        const char* what;
        const char* in;
        std::vector<std::string> pieces;
    };
    // Each input is far below the bound of 512, so only the block structure can cause a cut. Blank
    // lines between blocks belong to no piece, and a line holding only spaces counts as blank.
    const Case cases[] = {
        {"blocks at the margin after a blank line",
         "# Title\n\nText\nmore\n\n\n- a\n- b\n\n",
         {"N|# Title", "N|Text\nmore", "N|- a\n- b"}},
        {"an indented line after a blank goes on the list item",
         "- a\n\n  still a\n\nafter",
         {"N|- a\n\n  still a", "N|after"}},
        {"a blank line inside a fence is code", "```\nx\n\ny\n```\n\nz", {"N|```\nx\n\ny\n```", "N|z"}},
        {"an unclosed fence runs to the end", "```js\n\nlet a\n\nlet b", {"N|```js\n\nlet a\n\nlet b"}},
        {"nothing at all", "\n\n  \n", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pieces_of(QString::fromUtf8(c.in), 512), c.pieces) << c.what;
    }
}

TEST(MarkdownPieces, ALongBlockIsCutAtLinesThenSentencesThenSpacesThenAnywhere) {
    struct Case {
        const char* what;
        qsizetype max_chars;
        const char* in;
        std::vector<std::string> pieces;
    };
    // A sentence end is taken only in the second half of the bound: at 12 of 20 it is used, at 3
    // it gives way to the last space. Pieces that continue a fence or table repeat its opening,
    // and that counts towards the bound: 4 characters of fence and line break leave 16 for code.
    // Four table lines take 23 of 24, so the fifth row moves on under a copy of the header.
    const Case cases[] = {
        {"at a line, indentation dropped", 20, "aaaa bbbb cccc\n    dddd eeee", {"N|aaaa bbbb cccc", "C|dddd eeee"}},
        {"at the last sentence end in the second half",
         20,
         "Aaaaaa bbbb. Cccc dddd eeee",
         {"N|Aaaaaa bbbb.", "G|Cccc dddd eeee"}},
        {"a sentence end too early is passed over",
         20,
         "Aa. bbbbbbbbbb cccccc dddd",
         {"N|Aa. bbbbbbbbbb", "G|cccccc dddd"}},
        {"anywhere in an unbroken run",
         20,
         "abcdefghijklmnopqrstuvwxyz0123456789abcdefghij",
         {"N|abcdefghijklmnopqrst", "C|uvwxyz0123456789abcd", "C|efghij"}},
        {"not after the backslash of an escape",
         20,
         "abcdefghijklmnopqrs\\*tuv",
         {"N|abcdefghijklmnopqrs", "C|\\*tuv"}},
        {"a code line goes on in the code block",
         20,
         "```\nabcdefghijklmnopqrstuvwxyz",
         {"N|```\nabcdefghijklmnop", "C|```\nqrstuvwxyz"}},
        {"a table goes on under its header",
         24,
         "|a|b|\n|-|-|\n|1|2|\n|3|4|\n|5|6|",
         {"N||a|b|\n|-|-|\n|1|2|\n|3|4|", "C||a|b|\n|-|-|\n|5|6|"}},
        {"a table's header moves with its delimiter row",
         24,
         "text text text\n|a|b|\n|---|---|\n|1|2|",
         {"N|text text text", "C||a|b|\n|---|---|\n|1|2|"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pieces_of(QString::fromUtf8(c.in), c.max_chars), c.pieces) << c.what;
    }
    // A surrogate pair is never split.
    const QString emoji = QString("x").repeated(19) + QString::fromUtf8("\U0001F600") + "yy";
    // Sizes count UTF-16 units, and the emoji takes the 20th and 21st. A cut at 20 would fall
    // between its halves, so the first piece ends at 19.
    const auto split = split_markdown(emoji, 20);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].markdown, QString("x").repeated(19));
    EXPECT_EQ(split[1].markdown, QString::fromUtf8("\U0001F600") + "yy");
}

// Runs that a reader taking a block whole needs the square of their size for: every piece stays within the bound,
// and the pieces put back together give the text again.
TEST(MarkdownPieces, NoPieceOfAHostileLineOutgrowsTheBoundAndNothingIsLost) {
    // The list holds plain C strings, so each unit is converted to its own QString on the way in.
    for (const QString unit :
         {"*_", "[a](https://example.org/x) ", "<div class=\"x\">hi</div> ", "`a ", "a", "> - 1. ", "|x"}) {
        const QString text = unit.repeated(20000 / unit.size());
        QString joined;
        for (const MarkdownPiece& piece : split_markdown(text, 512)) {
            EXPECT_LE(piece.markdown.size(), 512) << unit.toStdString();
            // Each join is turned back into what it stands for, a space for a glued piece and a
            // line break as a marker for a continued one, so that dropped or doubled text shows up
            // in the comparison below.
            joined += (piece.join == PieceJoin::Glued       ? " "
                       : piece.join == PieceJoin::Continues ? "\n"
                                                            : "") +
                      piece.markdown;
        }
        // A cut that is not glued stands for the space it was made at, if any.
        joined.replace('\n', unit.contains(' ') ? " " : "");
        // Both sides are trimmed because the repeated unit can end in a space that no piece has to
        // carry.
        EXPECT_EQ(joined.trimmed(), text.trimmed()) << unit.toStdString();
    }
}

TEST(KitAssets, OwnIconsDrawAndServeBehindTheApplicationsIcons) {
    assets::HalvetAssets app_assets(builtin_assets(), process_log());
    auto listed = builtin_assets().list("icons/");
    ASSERT_TRUE(listed);
    // An empty list would let the loop below pass without drawing a single icon.
    ASSERT_FALSE(listed->empty());
    IconSource icons(app_assets);
    for (const auto& path : *listed) {
        auto image = icons.render(path, Qt::black, QSize(24, 24), 2.0);
        ASSERT_TRUE(image) << path << ": " << image.error();
        // An icon that loads but draws nothing still yields an image, so the pixels that are not
        // fully transparent are counted and a blank result fails.
        int inked = 0;
        for (int y = 0; y < image->height(); ++y) {
            for (int x = 0; x < image->width(); ++x) {
                inked += qAlpha(image->pixel(x, y)) > 0 ? 1 : 0;
            }
        }
        EXPECT_GT(inked, 20) << path;
    }
    // "info" is the kit's alone; "x" is also the application's, whose drawing wins.
    auto info = app_assets.load("icons/info.svg");
    // Two things are checked: that the load succeeded, and that it found something.
    ASSERT_TRUE(info && *info);
    EXPECT_EQ(std::string_view(info->value().data(), info->value().size()),
              std::string_view(builtin_assets().load("icons/info.svg")->value().data(),
                               builtin_assets().load("icons/info.svg")->value().size()));
    // Asking the built-in set for an unknown name must give a failed result, not a successful one
    // with nothing in it.
    EXPECT_FALSE(builtin_assets().load("icons/nope.svg"));
}

}  // namespace
}  // namespace halvet::kit
