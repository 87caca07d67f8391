// UI thread only. The colour presets, the compiled-in theme documents, the active theme and the light or dark
// appearance.
//
//   theme::load_all_themes(app);                  // once at start-up: built-in pair + the six documents
//   theme::apply_theme(prefs, app);               // "color_theme" + "appearance_mode"
//   theme::on_system_appearance_change(*window, [] {...});   // each system light/dark change while the window lives
//   for (auto& [id, label] : theme::preset_options()) picker->addItem(label, id);
//
// The system appearance is the xdg-desktop-portal "color-scheme"; when the portal has no preference or cannot be
// read, the palette the platform gave the application before any theme was applied decides.
#pragma once

#include "app/core/platform/desktop.h"
#include "app/core/shell/preferences.h"
#include "app/ui/kit/theme_registry.h"
#include "app/ui/shared/theme_style.h"

#include <QtGui/QPalette>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QApplication;
class QWidget;

namespace halvet::windows::theme {

struct Preset {
    std::string_view id;     // the "color_theme" value
    std::string_view label;  // the picker's text, the same in every locale
    std::string_view light;
    std::string_view dark;
};

// The seven presets in picker order.
std::span<const Preset> presets();
// The row whose id equals `color_theme` byte for byte; the "default" row otherwise.
const Preset& preset_for(std::string_view color_theme);
// (id, label) of every preset, in order.
std::vector<std::pair<std::string, std::string>> preset_options();

// The compiled-in documents after the widget kit's default pair, in registration order.
std::span<const std::string_view> builtin_documents();

// What the widgets show now.
struct ActiveTheme {
    std::string light = "Default Light";
    std::string dark = "Default Dark";
    bool dark_mode = false;
};

struct Options {
    std::shared_ptr<platform::SystemAppearance> appearance;  // default: platform::make_system_appearance()
};

// Starts the theme state (the built-in default pair, the platform palette as the appearance fallback), then
// registers the six documents. A document that cannot be read is skipped. Calling it again starts afresh.
void load_all_themes(QApplication& app, Options options = {});

// Applies the preset of "color_theme" and "appearance_mode" to the application's palette and style sheet.
void apply_theme(const AppPreferences& prefs, QApplication& app);

// While `window` lives: `changed` runs after each change of the system appearance.
void on_system_appearance_change(QWidget& window, std::function<void()> changed);

// Dark for the portal's Dark, light for Light; otherwise the palette's window colour decides.
bool system_is_dark(std::optional<platform::ColorScheme> scheme, const QPalette& platform_palette);

const ActiveTheme& active_theme();
const kit::ThemeRegistry& registry();

}  // namespace halvet::windows::theme
