/*
 * Checks that icons are drawn from SVG assets in a requested colour and size, and how failures
 * come back. The fixture serves two in-memory assets, a valid bar and a truncated file, to one
 * IconSource. render returns an image or an error text, while icon wraps the drawing in a QIcon
 * and answers a failure with a null one.
 */
#include "app/ui/icons.h"

#include "app/core/testing/map_assets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace halvet::ui {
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
    // Built from assets, so it must be declared after it.
    IconSource icons{assets};
};

TEST_F(IconFixture, DrawsInTheGivenColourWithTransparentSurroundings) {
    for (const QColor& color : {QColor(Qt::red), QColor(0x20, 0x60, 0xe0)}) {
        SCOPED_TRACE(color.name().toStdString());
        auto image = icons.render(icon_path("bar"), color, QSize(24, 24), 2.0);
        ASSERT_TRUE(image.has_value()) << image.error();
        // 24 units at ratio 2.0 give 48 pixels. The 6-unit stroke around y = 12 covers rows 18 to
        // 29, so row 24 is coloured and row 2 is clear.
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

TEST_F(IconFixture, ReportsMissingAndInvalidIcons) {
    EXPECT_EQ(icons.render("icons/none.svg", Qt::black, QSize(16, 16)).error(),
              "icon icons/none.svg: icons/none.svg: not found");
    EXPECT_EQ(icons.render("icons/broken.svg", Qt::black, QSize(16, 16)).error(),
              "icon icons/broken.svg: not a valid SVG");
    // An empty path has its own error, distinct from a missing asset.
    EXPECT_EQ(icons.render("", Qt::black, QSize(16, 16)).error(), "icon : empty path");
    EXPECT_TRUE(icons.icon("none", Qt::black, QSize(16, 16)).isNull());
}

}  // namespace
}  // namespace halvet::ui
