/*
 * Follows a colour from its text to the screen settings: the text is parsed into a QColor, a
 * theme's roles are laid over a QPalette, and var(...) in a style sheet is replaced by a role's
 * colour. The palette and style sheet cases share one small theme that leaves many roles unset, so
 * fallbacks are exercised too. The last case changes the running QApplication, which must exist
 * before the tests start, and then resets it.
 */
#include "app/ui/shared/theme_style.h"

#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

namespace halvet::ui {
namespace {

// QColor itself reads eight digits as #AARRGGBB, so "#ff000080" would be a half-known blue there;
// here it must be red with alpha 0x80.
TEST(ThemeColor, ParsesSixAndEightDigitColoursWithAlphaLast) {
    struct Case {
        const char* text;
        QColor expected;
    };
    const Case valid[] = {
        {"#1d2021", QColor(0x1d, 0x20, 0x21, 0xff)},
        {"#FCFCFC", QColor(0xfc, 0xfc, 0xfc, 0xff)},
        {"#ff000080", QColor(0xff, 0x00, 0x00, 0x80)},
    };
    for (const auto& c : valid) {
        SCOPED_TRACE(c.text);
        const auto color = parse_theme_color(c.text);
        ASSERT_TRUE(color.has_value()) << color.error();
        EXPECT_EQ(color->rgba(), c.expected.rgba());
    }
    // "#+1d202" has the right length, so only a check of each character refuses it; a number
    // parser that accepts a sign would not.
    for (const char* text : {"", "1d2021", "#1d202", "#1d20211", "#gg0000", "#1d2021 ", "#+1d202"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_theme_color(text).has_value());
    }
}

ThemeColors sample_theme() {
    ThemeColors theme{"Sample Dark", true, {}};
    theme.roles["background"] = QColor(0x1d, 0x20, 0x21);
    theme.roles["foreground"] = QColor(0xeb, 0xdb, 0xb2);
    theme.roles["border"] = QColor(0x50, 0x49, 0x45);
    theme.roles["primary.background"] = QColor(0xd7, 0x99, 0x21);
    // Alpha 0x80 is 128, which makes the renderer write rgba(50, 48, 47, 128) where an opaque role
    // gives #rrggbb.
    theme.roles["muted.background"] = QColor(0x32, 0x30, 0x2f, 0x80);
    return theme;
}

TEST(ThemeStyle, PaletteTakesTheRolesAndKeepsTheRest) {
    QPalette base;
    // A marker colour: it must still be there after the theme's roles are laid over the base.
    base.setColor(QPalette::BrightText, Qt::magenta);
    const QPalette palette = theme_palette(sample_theme(), base);
    EXPECT_EQ(palette.color(QPalette::Window), QColor(0x1d, 0x20, 0x21));
    EXPECT_EQ(palette.color(QPalette::WindowText), QColor(0xeb, 0xdb, 0xb2));
    // No "list.active.background": the highlight falls back to the primary colour.
    EXPECT_EQ(palette.color(QPalette::Highlight), QColor(0xd7, 0x99, 0x21));
    EXPECT_EQ(palette.color(QPalette::BrightText), QColor(Qt::magenta));
}

TEST(ThemeStyle, StyleSheetTakesTheFirstSetRoleAndRefusesWhenNoneIs) {
    const auto theme = sample_theme();
    EXPECT_EQ(*render_style_sheet("QMenu { background: var(popover.background, background); }", theme),
              "QMenu { background: #1d2021; }");
    EXPECT_EQ(*render_style_sheet("a { color: var(muted.background) } b {}", theme),
              "a { color: rgba(50, 48, 47, 128) } b {}");
    EXPECT_EQ(render_style_sheet("a { color: var(ring, list.active.border) }", theme).error(),
              "style sheet: theme \"Sample Dark\" sets none of the colour roles \"ring, list.active.border\"");
    EXPECT_FALSE(render_style_sheet("a { color: var(background }", theme).has_value());

    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(apply_theme_colors(*app, theme));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x1d, 0x20, 0x21));
    EXPECT_TRUE(app->styleSheet().contains("#1d2021"));
    // The style sheet and palette belong to the whole process, so they are cleared for the tests
    // that run after this one.
    app->setStyleSheet({});
    QApplication::setPalette(QPalette());
}

}  // namespace
}  // namespace halvet::ui
