#include "app/ui/shared/theme.h"

#include "app/ui/kit/style.h"
#include "app/ui/kit/theme_registry.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <array>
#include <map>

namespace halvet::windows::theme {
namespace {

constexpr std::array<Preset, 7> kPresets = {{
    {"default", "默认", "Default Light", "Default Dark"},
    {"ayu", "Ayu", "Ayu Light", "Ayu Dark"},
    {"gruvbox", "Gruvbox", "Gruvbox Light", "Gruvbox Dark"},
    {"solarized", "Solarized", "Solarized Light", "Solarized Dark"},
    {"everforest", "Everforest", "Everforest Light", "Everforest Dark"},
    {"molokai", "Molokai", "Molokai Light", "Molokai Dark"},
    {"catppuccin", "Catppuccin", "Catppuccin Latte", "Catppuccin Mocha"},
}};

struct State {
    kit::ThemeRegistry registry;
    ActiveTheme active;
    std::shared_ptr<platform::SystemAppearance> appearance;
    QPalette platform_palette;
};

// The palette the platform gave the application, taken before the first theme replaced it.
const QPalette& first_platform_palette() {
    static const QPalette palette = QGuiApplication::palette();
    return palette;
}

std::unique_ptr<State>& state_slot() {
    static std::unique_ptr<State> state;
    return state;
}

// The portal connection must go before the application and its D-Bus connections do.
void release_state() {
    state_slot().reset();
}

// The widget kit's start: its own default pair only.
std::unique_ptr<State> make_state(std::shared_ptr<platform::SystemAppearance> appearance) {
    static const bool released_on_exit = [] {
        qAddPostRoutine(release_state);
        return true;
    }();
    (void)released_on_exit;
    auto fresh = std::make_unique<State>();
    // The built-in document is ours and read by the theme tests.
    (void)fresh->registry.add_document(kit::builtin_default_document());
    fresh->platform_palette = first_platform_palette();
    fresh->appearance = appearance ? std::move(appearance) : platform::make_system_appearance();
    return fresh;
}

State& state() {
    auto& slot = state_slot();
    if (!slot) {
        slot = make_state(nullptr);
    }
    return *slot;
}

}  // namespace

std::span<const Preset> presets() {
    return kPresets;
}

const Preset& preset_for(std::string_view color_theme) {
    for (const auto& preset : kPresets) {
        if (preset.id == color_theme) {
            return preset;
        }
    }
    return kPresets[0];
}

std::vector<std::pair<std::string, std::string>> preset_options() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& preset : kPresets) {
        out.emplace_back(preset.id, preset.label);
    }
    return out;
}

void load_all_themes(QApplication& /*app*/, Options options) {
    auto fresh = make_state(std::move(options.appearance));
    for (const auto document : builtin_documents()) {
        // An unreadable document is skipped; presets naming its themes keep the previous side.
        (void)fresh->registry.add_document(document);
    }
    state_slot() = std::move(fresh);
}

bool system_is_dark(std::optional<platform::ColorScheme> scheme, const QPalette& platform_palette) {
    if (scheme == platform::ColorScheme::Dark) {
        return true;
    }
    if (scheme == platform::ColorScheme::Light) {
        return false;
    }
    return platform_palette.color(QPalette::Window).lightness() <
           platform_palette.color(QPalette::WindowText).lightness();
}

void apply_theme(const AppPreferences& prefs, QApplication& app) {
    State& s = state();
    const Preset& preset = preset_for(prefs.color_theme);
    // A side whose theme is not registered keeps what it had.
    if (s.registry.find(preset.light) != nullptr) {
        s.active.light = preset.light;
    }
    if (s.registry.find(preset.dark) != nullptr) {
        s.active.dark = preset.dark;
    }
    switch (prefs.appearance_mode) {
        case AppearanceMode::System:
            s.active.dark_mode = system_is_dark(s.appearance->color_scheme(), s.platform_palette);
            break;
        case AppearanceMode::Light:
            s.active.dark_mode = false;
            break;
        case AppearanceMode::Dark:
            s.active.dark_mode = true;
            break;
    }
    if (const auto* colors = s.registry.find(s.active.dark_mode ? s.active.dark : s.active.light)) {
        // A style that cannot be applied leaves the previous one in place.
        (void)kit::apply_style(app, *colors, prefs.density, prefs.title_font);
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        window->update();
    }
}

void on_system_appearance_change(QWidget& window, std::function<void()> changed) {
    state().appearance->on_change(&window, std::move(changed));
}

const ActiveTheme& active_theme() {
    return state().active;
}

const kit::ThemeRegistry& registry() {
    return state().registry;
}

}  // namespace halvet::windows::theme
