// The kit's computations without widgets: row heights, placement, toast timing, link and HTML checks.
#include "app/core/shell/assets.h"
#include "app/ui/icons.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/markdown_view.h"
#include "app/ui/kit/notifications.h"
#include "app/ui/kit/placement.h"
#include "app/ui/kit/row_heights.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace halvet::kit {
namespace {

TEST(RowHeights, OffsetsAndLookupsFollowMeasuredRows) {
    RowHeights rows(10);
    EXPECT_EQ(rows.row_at(0), -1);
    rows.append(5);
    rows.set_height(1, 30);
    rows.set_height(3, 0);
    // Heights 10 30 10 0 10.
    EXPECT_EQ(rows.total(), 60);
    struct Case {
        std::int64_t y;
        int row;
    };
    for (const Case c : {Case{-5, 0}, Case{0, 0}, Case{9, 0}, Case{10, 1}, Case{39, 1}, Case{40, 2}, Case{49, 2},
                         Case{50, 4}, Case{59, 4}, Case{500, 4}}) {
        EXPECT_EQ(rows.row_at(c.y), c.row) << "y " << c.y;
    }
    EXPECT_EQ(rows.offset_of(4), 50);

    // Invalidated rows keep their last height until measured again.
    rows.invalidate_all();
    EXPECT_FALSE(rows.measured(1));
    EXPECT_EQ(rows.height(1), 30);
    // A new estimate applies to rows never measured, not to measured ones awaiting a new measurement.
    rows.set_height(1, 30);
    rows.set_estimate(20);
    EXPECT_EQ(rows.total(), 20 + 30 + 20 + 20 + 20);
}

TEST(RowHeights, MatchesPlainSumsOverRandomEditsAndAppends) {
    std::mt19937 random(7);
    RowHeights rows(40);
    std::vector<int> plain;
    for (int step = 0; step < 400; ++step) {
        if (step % 3 == 0) {
            const int count = static_cast<int>(random() % 7);
            rows.append(count);
            plain.insert(plain.end(), static_cast<std::size_t>(count), 40);
        } else if (!plain.empty()) {
            const int row = static_cast<int>(random() % plain.size());
            const int height = static_cast<int>(random() % 120);
            rows.set_height(row, height);
            plain[static_cast<std::size_t>(row)] = height;
        }
    }
    ASSERT_EQ(rows.size(), static_cast<int>(plain.size()));
    std::int64_t sum = 0;
    for (int row = 0; row < rows.size(); ++row) {
        ASSERT_EQ(rows.offset_of(row), sum) << row;
        if (plain[static_cast<std::size_t>(row)] > 0) {
            ASSERT_EQ(rows.row_at(sum), row);
            ASSERT_EQ(rows.row_at(sum + plain[static_cast<std::size_t>(row)] - 1), row);
        }
        sum += plain[static_cast<std::size_t>(row)];
    }
}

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
