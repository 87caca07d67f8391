// The kit's computations without widgets: placement, wrapping rows, toast timing, link and HTML checks.
#include "app/core/shell/assets.h"
#include "app/ui/icons.h"
#include "app/ui/kit/flow_layout.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/markdown_view.h"
#include "app/ui/kit/notifications.h"
#include "app/ui/kit/placement.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvet::kit {
namespace {

TEST(Placement, StaysInsideTheBounds) {
    const QRect bounds(0, 0, 400, 300);
    struct Case {
        const char* what;
        QRect anchor;
        QSize size;
        QPoint top_left;
    };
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
    const std::vector<Case> cases = {
        {"nothing", {}, 200, {}, 0},
        {"one line, exact fit", {chip, chip, chip}, 196, {{0, 0}, {68, 0}, {136, 0}}, 20},
        {"one pixel short wraps the last", {chip, chip, chip}, 195, {{0, 0}, {68, 0}, {0, 28}}, 48},
        {"a line is as tall as its tallest", {chip, tall, chip}, 130, {{0, 0}, {68, 0}, {0, 38}}, 58},
        {"wider than the row keeps its own line", {QSize(300, 20), chip}, 100, {{0, 0}, {0, 28}}, 48},
    };
    for (const Case& c : cases) {
        const FlowPlacement placed = flow_placement(c.sizes, c.width, 8);
        ASSERT_EQ(placed.items.size(), c.corners.size()) << c.what;
        for (std::size_t i = 0; i < c.corners.size(); ++i) {
            EXPECT_EQ(placed.items[i].topLeft(), c.corners[i]) << c.what << " item " << i;
            EXPECT_EQ(placed.items[i].size(), c.sizes[i]) << c.what << " item " << i;
        }
        EXPECT_EQ(placed.height, c.height) << c.what;
    }
}

TEST(Notifications, ExpireByToneTimeoutAndKeepStickyOnes) {
    NotificationList list;
    const auto info = list.push({Tone::Info, "saved", {}}, 1000);
    const auto error = list.push({Tone::Error, "failed", {}}, 1000);
    const auto sticky = list.push({Tone::Warning, "update ready", 0}, 1000);
    const auto quick = list.push({Tone::Success, "copied", 1500}, 1000);
    EXPECT_EQ(list.next_deadline(), 2500);

    EXPECT_FALSE(list.expire(2499));
    EXPECT_TRUE(list.expire(2500));
    EXPECT_EQ(list.next_deadline(), 1000 + default_timeout_ms(Tone::Info));
    list.expire(1000 + default_timeout_ms(Tone::Info));
    ASSERT_EQ(list.entries().size(), 2u);
    EXPECT_EQ(list.entries()[0].id, error);
    list.expire(1'000'000);
    ASSERT_EQ(list.entries().size(), 1u);
    EXPECT_EQ(list.entries()[0].id, sticky);
    EXPECT_FALSE(list.next_deadline());
    EXPECT_TRUE(list.dismiss(sticky));
    EXPECT_FALSE(list.dismiss(sticky));
    EXPECT_FALSE(list.dismiss(info));
    (void)quick;
}

TEST(Notifications, ANewToastPushesTheOldestOutWhenFull) {
    NotificationList list;
    std::vector<std::uint64_t> ids;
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

TEST(KitAssets, OwnIconsDrawAndServeBehindTheApplicationsIcons) {
    assets::HalvetAssets app_assets(builtin_assets(), process_log());
    auto listed = builtin_assets().list("icons/");
    ASSERT_TRUE(listed);
    ASSERT_FALSE(listed->empty());
    ui::IconSource icons(app_assets);
    for (const auto& path : *listed) {
        auto image = icons.render(path, Qt::black, QSize(24, 24), 2.0);
        ASSERT_TRUE(image) << path << ": " << image.error();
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
    ASSERT_TRUE(info && *info);
    EXPECT_EQ(std::string_view(info->value().data(), info->value().size()),
              std::string_view(builtin_assets().load("icons/info.svg")->value().data(),
                               builtin_assets().load("icons/info.svg")->value().size()));
    EXPECT_FALSE(builtin_assets().load("icons/nope.svg"));
}

}  // namespace
}  // namespace halvet::kit
