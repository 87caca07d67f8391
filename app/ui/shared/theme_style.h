// UI thread only. Theme colour roles applied to the widgets: one QPalette plus one generated style sheet.
//
//   ui::ThemeColors colors{"Gruvbox Dark", true, {}};
//   colors.roles["background"] = *ui::parse_theme_color("#1d2021");
//   ui::apply_theme_colors(app, colors);   // palette + the style sheet rendered from ui::default_style_template()
//
// Style templates name roles as var(role.name) or var(first.choice, fallback); rendering fails when the theme sets
// none of the listed roles, so a template and a theme cannot drift apart silently.
#pragma once

#include "base/result.h"

#include <QtGui/QColor>
#include <QtGui/QPalette>

#include <map>
#include <optional>
#include <string>
#include <string_view>

class QApplication;

namespace halvet::ui {

struct ThemeColors {
    std::string name;
    bool dark = false;
    std::map<std::string, QColor, std::less<>> roles;
};

// "#rrggbb" or "#rrggbbaa" (alpha last).
Result<QColor> parse_theme_color(std::string_view text);

// `base` with every palette role that the theme's colour roles decide replaced.
QPalette theme_palette(const ThemeColors& theme, QPalette base);

// Replaces each var(role, ...) in `style_template` by the colour of the first listed role the theme sets.
Result<std::string> render_style_sheet(std::string_view style_template, const ThemeColors& theme);

// The application's style template; every var() falls back to "background", "foreground" or "border".
std::string_view default_style_template();

// Sets the palette and the rendered default style sheet on the application.
Result<Ok> apply_theme_colors(QApplication& app, const ThemeColors& theme);

}  // namespace halvet::ui
