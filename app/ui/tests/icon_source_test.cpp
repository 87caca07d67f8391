#include "app/ui/kit/icon_source.h"

#include "app/core/testing/map_assets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace halvet::kit {
namespace {

// A thick horizontal bar through the middle, stroked with the text colour.
constexpr const char* kBar =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )"
    R"(stroke="currentColor" stroke-width="6"><path d="M2 12h20"/></svg>)";

class IconFixture : public ::testing::Test {
protected:
    void SetUp() override {
        assets.files["icons/bar.svg"] = kBar;
        assets.files["icons/broken.svg"] = "<svg";
    }
    MapAssets assets;  // as the application's embedded icons are
    IconSource icons{assets};
};

TEST_F(IconFixture, DrawsInTheGivenColourWithTransparentSurroundings) {
    for (const QColor& color : {QColor(Qt::red), QColor(0x20, 0x60, 0xe0)}) {
        SCOPED_TRACE(color.name().toStdString());
        auto image = icons.render(icon_path("bar"), color, QSize(24, 24), 2.0);
        ASSERT_TRUE(image.has_value()) << image.error();
        EXPECT_EQ(image->size(), QSize(48, 48));
        EXPECT_EQ(image->pixelColor(24, 24).rgb(), color.rgb());
        EXPECT_EQ(image->pixelColor(24, 2).alpha(), 0);
    }
    // By its name or by its asset path, as menu models name it.
    for (const char* name : {"bar", "icons/bar.svg"}) {
        const QIcon icon = icons.icon(name, Qt::green, QSize(16, 16));
        ASSERT_FALSE(icon.isNull()) << name;
        EXPECT_EQ(icon.pixmap(QSize(16, 16)).toImage().pixelColor(8, 8).rgb(), QColor(Qt::green).rgb()) << name;
    }
}

// An icon is drawn when asked for, at the density asked for, dimmed when disabled, never beyond twice its size; it
// keeps its drawing after the source that made it is gone.
TEST_F(IconFixture, DrawsEachStateAtTheSizeAskedFor) {
    QIcon icon;
    {
        IconSource source{assets};
        icon = source.icon("bar", Qt::blue, QSize(16, 16));
    }
    struct Case {
        QSize asked;
        qreal ratio;
        QIcon::Mode mode;
        QSize pixels;
        int alpha;
    };
    const Case cases[] = {
        {{16, 16}, 1.0, QIcon::Normal, {16, 16}, 255},   {{16, 16}, 2.0, QIcon::Normal, {32, 32}, 255},
        {{16, 16}, 1.0, QIcon::Disabled, {16, 16}, 102}, {{12, 12}, 1.0, QIcon::Normal, {12, 12}, 255},
        {{64, 64}, 1.0, QIcon::Normal, {32, 32}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.asked.width() << " at " << c.ratio << " mode " << c.mode);
        const QImage image = icon.pixmap(c.asked, c.ratio, c.mode).toImage();
        EXPECT_EQ(image.size(), c.pixels);
        const QColor middle = image.pixelColor(c.pixels.width() / 2, c.pixels.height() / 2);
        EXPECT_EQ(middle.rgb(), QColor(Qt::blue).rgb());
        EXPECT_NEAR(middle.alpha(), c.alpha, 1);
        EXPECT_EQ(image.pixelColor(c.pixels.width() / 2, 0).alpha(), 0);
    }
    // A half-transparent colour stays half-transparent, also dimmed.
    IconSource source{assets};
    const QIcon faint = source.icon("bar", QColor(0, 0, 255, 128), QSize(16, 16));
    EXPECT_NEAR(faint.pixmap(QSize(16, 16)).toImage().pixelColor(8, 8).alpha(), 128, 2);
    EXPECT_NEAR(faint.pixmap(QSize(16, 16), QIcon::Disabled).toImage().pixelColor(8, 8).alpha(), 51, 2);
}

TEST_F(IconFixture, ReportsMissingAndInvalidIcons) {
    EXPECT_EQ(icons.render("icons/none.svg", Qt::black, QSize(16, 16)).error(),
              "icon icons/none.svg: icons/none.svg: not found");
    EXPECT_EQ(icons.render("icons/broken.svg", Qt::black, QSize(16, 16)).error(),
              "icon icons/broken.svg: not a valid SVG");
    EXPECT_EQ(icons.render("", Qt::black, QSize(16, 16)).error(), "icon : empty path");
    EXPECT_TRUE(icons.icon("none", Qt::black, QSize(16, 16)).isNull());
}

}  // namespace
}  // namespace halvet::kit
