/*
 * Checks how a preset, an appearance mode and the desktop's colour scheme together select the
 * theme that is shown, and that the built-in theme documents hold usable colours. The state under
 * test is process-wide: the registry, the active theme, the application's palette and the
 * preferences store given to the menus. Themes are therefore loaded before a test reads the
 * registry or applies a theme. A fake system appearance plays the desktop portal, and changing its
 * scheme drives the tests of the System mode. The later fixture builds on the earlier one by
 * adding a store and installed menus.
 */
#include "app/ui/shared/theme.h"

#include "app/core/shell/preferences_store.h"
#include "app/core/testing/fake_desktop.h"
#include "app/core/windows/readability.h"
#include "app/ui/kit/style.h"
#include "app/ui/menus.h"
#include "testing/recording_log_sink.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halvet::windows::theme {
namespace {

// Starts from the defaults, so the preset and the mode are the only fields a test varies.
AppPreferences prefs_with(std::string color_theme, AppearanceMode mode) {
    AppPreferences prefs = AppPreferences::defaults();
    prefs.color_theme = std::move(color_theme);
    prefs.appearance_mode = mode;
    return prefs;
}

// Only these two roles are set, so the dark and light palettes made here differ in nothing else
// that the fallback could judge by.
QPalette palette_of(const char* window, const char* text) {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(window));
    palette.setColor(QPalette::WindowText, QColor(text));
    return palette;
}

TEST(ThemePresets, SevenPresetsInPickerOrder) {
    const auto options = preset_options();
    ASSERT_EQ(options.size(), 7u);
    EXPECT_EQ(options.front(), (std::pair<std::string, std::string>{"default", "默认"}));
    EXPECT_EQ(options.back(), (std::pair<std::string, std::string>{"catppuccin", "Catppuccin"}));
}

// The count is 2 defaults, 5 documents with a light and a dark theme each, and 4 Catppuccin
// flavours: 16 names. The order is compared too, so a document loaded in another place fails.
TEST(ThemeDocuments, RegistryHoldsTheDefaultPairThenTheSixDocumentsInOrder) {
    load_all_themes(*qApp, {.appearance = std::make_shared<platform::FakeSystemAppearance>()});
    EXPECT_EQ(registry().names(),
              (std::vector<std::string>{"Default Light", "Default Dark", "Ayu Light", "Ayu Dark", "Gruvbox Light",
                                        "Gruvbox Dark", "Solarized Light", "Solarized Dark", "Everforest Light",
                                        "Everforest Dark", "Molokai Light", "Molokai Dark", "Catppuccin Latte",
                                        "Catppuccin Frappe", "Catppuccin Macchiato", "Catppuccin Mocha"}));
    for (const auto& name : registry().names()) {
        SCOPED_TRACE(name);
        const auto* theme = registry().find(name);
        ASSERT_NE(theme, nullptr);
        // The Catppuccin names do not end in "Dark", so the three dark flavours are listed by
        // hand; Latte is the one expected to be light.
        EXPECT_EQ(theme->dark, name.ends_with("Dark") || name == "Catppuccin Frappe" ||
                                   name == "Catppuccin Macchiato" || name == "Catppuccin Mocha");
        EXPECT_GE(theme->roles.size(), 31u);
        EXPECT_LE(theme->roles.size(), 46u);
        // Every theme can draw the application's style sheet.
        EXPECT_TRUE(ui::render_style_sheet(ui::default_style_template(), *theme)) << name;
    }
}

// The status and accent colours as text, and white on a danger fill, read in every built-in theme, though only the
// default pair is drawn by the window checks.
TEST(ThemeDocuments, StatusColoursAsTextReadOnEverySurfaceOfEveryTheme) {
    namespace readable = windows::readability;
    load_all_themes(*qApp, {.appearance = std::make_shared<platform::FakeSystemAppearance>()});
    const auto rgb = [](const QColor& c) { return readable::Rgb{c.red(), c.green(), c.blue()}; };
    for (const auto& name : registry().names()) {
        SCOPED_TRACE(name);
        const ui::ThemeColors& theme = *registry().find(name);
        // kit::role is given a name but no theme, so it answers for the style applied last. Each
        // theme must be applied before its colours are read, or the ratios would be those of the
        // theme before it.
        ASSERT_TRUE(kit::apply_style(*qApp, theme, Density::Regular, TitleFont::Sans));
        for (const char* role : {"base.red", "base.green", "base.yellow", "base.blue"}) {
            const QColor ink = kit::role(std::string(role) + ".text");
            for (const char* surface : {"background", "muted.background", "panel.background", "popover.background"}) {
                // A theme may leave a surface out; only those it sets itself are measured. With
                // all four set, the four inks give 16 pairs for one theme.
                if (theme.roles.contains(surface)) {
                    EXPECT_GE(readable::contrast_ratio(rgb(ink), rgb(kit::role(surface))), 4.5)
                        << role << " on " << surface;
                }
            }
        }
        // Measured once for each theme and outside the surface loops, because this text lies on
        // its own fill and not on a window surface.
        EXPECT_GE(readable::contrast_ratio(rgb(kit::role("danger.foreground")), rgb(kit::role("danger.fill"))), 4.5);
    }
}

TEST(ThemeDocuments, TellingColoursAreTheSchemesOwn) {
    load_all_themes(*qApp, {.appearance = std::make_shared<platform::FakeSystemAppearance>()});
    struct Row {
        const char* theme;
        const char* background;
        const char* foreground;
        const char* primary;
    };
    // Twelve of the sixteen themes are pinned here; the default pair, Catppuccin Frappe and
    // Catppuccin Macchiato are not. Upper and lower case digits may be mixed, since both sides are
    // compared as QColor values.
    const std::vector<Row> rows = {
        {"Ayu Light", "#FCFCFC", "#5c6166", "#55b4d3"},        {"Ayu Dark", "#0D1016", "#B3B1AD", "#5ac1fe"},
        {"Gruvbox Light", "#fbf1c7", "#3c3836", "#d79921"},    {"Gruvbox Dark", "#1d2021", "#ebdbb2", "#d79921"},
        {"Solarized Light", "#FDF6E3", "#586E75", "#586E75"},  {"Solarized Dark", "#002B36", "#fdf6e3", "#0d667d"},
        {"Everforest Light", "#FEFCEE", "#5F6D75", "#e69875"}, {"Everforest Dark", "#262E34", "#d3c6aa", "#e69875"},
        {"Molokai Light", "#FEFAF9", "#0a0a0a", "#E14774"},    {"Molokai Dark", "#1b1d1e", "#f8f8f2", "#dc1860"},
        {"Catppuccin Latte", "#E5E9EF", "#4c4f69", "#7287fd"}, {"Catppuccin Mocha", "#181825", "#cdd6f4", "#89b4fa"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.theme);
        const auto* theme = registry().find(row.theme);
        ASSERT_NE(theme, nullptr);
        EXPECT_EQ(theme->roles.at("background"), QColor(row.background));
        EXPECT_EQ(theme->roles.at("foreground"), QColor(row.foreground));
        EXPECT_EQ(theme->roles.at("primary.background"), QColor(row.primary));
    }
}

TEST(ThemeDocuments, ADocumentIsTakenWholeOrNotAtAll) {
    // A registry of its own, so the refused documents cannot touch the one the other tests read.
    kit::ThemeRegistry themes;
    const auto bad = themes.add_document(
        R"({"name": "X", "themes": [{"name": "X Light", "mode": "light", "colors": {"background": "#ffffff"}},
                                     {"name": "X Dark", "mode": "dark", "colors": {"background": "#12345"}}]})");
    ASSERT_FALSE(bad);
    // The message leads from the outside in: document, theme, role, then the refused text.
    // "#12345" has five digits, one short of #rrggbb.
    EXPECT_EQ(bad.error(),
              "theme document X: theme X Dark: background: theme colour \"#12345\": expected #rrggbb or "
              "#rrggbbaa");
    // "X Light" comes first and is valid, yet it must not stay behind when "X Dark" fails after
    // it.
    EXPECT_TRUE(themes.names().empty());
    EXPECT_FALSE(themes.add_document(R"({"name": "Y", "themes": [{"name": "Y", "mode": "dim", "colors": {}}]})"));
    EXPECT_FALSE(themes.add_document("not json"));
    EXPECT_TRUE(themes.names().empty());
}

TEST(SystemAppearance, PortalDecidesAndThePaletteFallsBack) {
    const QPalette dark = palette_of("#202020", "#f0f0f0");
    const QPalette light = palette_of("#f0f0f0", "#202020");
    using platform::ColorScheme;
    struct Case {
        std::optional<ColorScheme> scheme;
        const QPalette* palette;
        bool dark;
    };
    // The first two rows pair a scheme with the opposite palette, so they pass only if the portal
    // wins. In the other four the portal gives no preference or no answer at all, and the palette
    // decides.
    const std::vector<Case> cases = {
        {ColorScheme::Dark, &light, true},
        {ColorScheme::Light, &dark, false},
        {ColorScheme::NoPreference, &dark, true},
        {ColorScheme::NoPreference, &light, false},
        {std::nullopt, &dark, true},
        {std::nullopt, &light, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(system_is_dark(cases[i].scheme, *cases[i].palette), cases[i].dark);
    }
}

// The theme state with a fake portal and no installed menus of its own (the menu bar is rebuilt all the same).
class ThemeFixture : public ::testing::Test {
protected:
    // The portal member is already built when this runs, because the fixture's members are
    // initialised before SetUp is called.
    void SetUp() override { load_all_themes(*qApp, {.appearance = portal}); }

    // Shared with the theme state, so a scheme set here by a test is the one the theme code sees.
    // It starts dark.
    std::shared_ptr<platform::FakeSystemAppearance> portal =
        std::make_shared<platform::FakeSystemAppearance>(platform::ColorScheme::Dark);
};

TEST_F(ThemeFixture, PresetAndAppearanceChooseTheShownTheme) {
    struct Case {
        const char* color_theme;
        AppearanceMode mode;
        // Inside the case table this is the scheme for one row, unrelated to the fixture's member
        // of the same name.
        std::optional<platform::ColorScheme> portal;
        const char* shown;
    };
    using platform::ColorScheme;
    // The fixed modes are paired with an opposing scheme in several rows, to show that the portal
    // is not consulted there. Only the two System rows follow it.
    const std::vector<Case> cases = {
        {"catppuccin", AppearanceMode::Dark, ColorScheme::Light, "Catppuccin Mocha"},
        {"catppuccin", AppearanceMode::Light, ColorScheme::Dark, "Catppuccin Latte"},
        {"catppuccin", AppearanceMode::System, ColorScheme::Dark, "Catppuccin Mocha"},
        {"catppuccin", AppearanceMode::System, ColorScheme::Light, "Catppuccin Latte"},
        {"ayu", AppearanceMode::Light, ColorScheme::Dark, "Ayu Light"},
        {"ayu", AppearanceMode::Dark, ColorScheme::Dark, "Ayu Dark"},
        {"gruvbox", AppearanceMode::Dark, ColorScheme::Dark, "Gruvbox Dark"},
        {"solarized", AppearanceMode::Light, ColorScheme::Dark, "Solarized Light"},
        {"everforest", AppearanceMode::Dark, ColorScheme::Dark, "Everforest Dark"},
        {"molokai", AppearanceMode::Light, ColorScheme::Dark, "Molokai Light"},
        {"default", AppearanceMode::Dark, ColorScheme::Dark, "Default Dark"},
        // Identifiers compare byte for byte; anything else is the default preset.
        {"Gruvbox", AppearanceMode::Dark, ColorScheme::Dark, "Default Dark"},
        {"", AppearanceMode::Light, ColorScheme::Dark, "Default Light"},
        {"catppuccin-frappe", AppearanceMode::Dark, ColorScheme::Dark, "Default Dark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.color_theme) + " " + std::string(json::enum_name(c.mode)));
        // Loading again replaces the fixture's portal with one that reports this row's scheme, and
        // it has to come before the theme is applied.
        load_all_themes(*qApp, {.appearance = std::make_shared<platform::FakeSystemAppearance>(c.portal)});
        apply_theme(prefs_with(c.color_theme, c.mode), *qApp);
        const auto& active = active_theme();
        // The active theme carries both names of the preset, and dark_mode tells which is shown:
        // "catppuccin" with System and a light portal gives dark_mode false, hence "Catppuccin
        // Latte".
        const std::string shown = active.dark_mode ? active.dark : active.light;
        EXPECT_EQ(shown, c.shown);
        // Compares the real palette as well, since the names could be right while the application
        // still wore the previous row's colours.
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), registry().find(c.shown)->roles.at("background"));
    }
}

TEST_F(ThemeFixture, AMenuBarBuiltBeforeTheServicesExistMarksFollowSystem) {
    // The case rests on no store having been installed yet in this process; the FollowSystem
    // fixture below is what installs one.
    ASSERT_EQ(menus::preferences_store(), nullptr);
    menus::apply_theme(prefs_with("default", AppearanceMode::Dark), *qApp);
    ASSERT_EQ(menus::current_menus().size(), 7u);
    // Menus and items are found by position, counted from zero, so an entry added before them
    // shifts these numbers. std::get throws if the item found is of another kind.
    const auto& appearance = std::get<ui::Submenu>(menus::current_menus().at(4).items.at(3).kind).menu.items;
    // The first item is marked although the preferences passed in say Dark: without a store the
    // marks do not come from them.
    EXPECT_TRUE(std::get<ui::ActionItem>(appearance.at(0).kind).checked);
    EXPECT_FALSE(std::get<ui::ActionItem>(appearance.at(2).kind).checked);
    // And the appearance items do nothing yet.
    menus::set_appearance(AppearanceMode::Light, *qApp);
    // Still dark from the preferences applied above, so the request for Light changed nothing.
    EXPECT_TRUE(active_theme().dark_mode);
}

// The store the menu bar and the appearance observer read.
class FollowSystem : public ThemeFixture {
protected:
    // The base step comes first because applying a theme needs the loaded registry and portal. The
    // menus are installed before the theme is applied, so the bar is built with a store to read.
    void SetUp() override {
        ThemeFixture::SetUp();
        PreferencesStore::Options options;
        // Reports success without writing, so changes of mode stay in memory.
        options.save = [](const AppPreferences&) -> Result<Ok> { return Ok{}; };
        options.log = &log;
        options.stderr_fd = -1;
        store = std::make_unique<PreferencesStore>(prefs_with("everforest", AppearanceMode::System), options);
        menus::Platform platform;
        platform.reveal = std::make_shared<platform::FakeFileRevealer>();
        menus::install(*qApp, *store, std::move(platform));
        menus::apply_theme(store->prefs(), *qApp);
    }

    // Declared before the store, which holds its address, so it is destroyed after the store.
    testing::RecordingLogSink log;
    std::unique_ptr<PreferencesStore> store;
};

TEST_F(FollowSystem, SystemModeFollowsThePortalWhileTheWindowLives) {
    // Held by pointer so that the test can destroy the window halfway through.
    auto window = std::make_unique<QWidget>();
    menus::follow_system_appearance(*window, *qApp);
    ASSERT_TRUE(active_theme().dark_mode);

    // Nothing is applied by hand and no events are processed between this and the checks, so the
    // change must take effect within the call.
    portal->set(platform::ColorScheme::Light);
    EXPECT_FALSE(active_theme().dark_mode);
    // The background of Everforest Light, the light half of the preset in the store.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#FEFCEE"));

    portal->set(platform::ColorScheme::Dark);
    EXPECT_TRUE(active_theme().dark_mode);
    EXPECT_EQ(active_theme().dark, "Everforest Dark");

    window.reset();
    // A subscription still alive would turn the theme light here, as the same call did above.
    portal->set(platform::ColorScheme::Light);
    EXPECT_TRUE(active_theme().dark_mode) << "the subscription ended with its window";
}

TEST_F(FollowSystem, AFixedModeIgnoresTheSystem) {
    QWidget window;
    menus::follow_system_appearance(window, *qApp);
    // Both schemes are tried under each fixed mode, four pairs in all; in two of them the portal
    // contradicts the mode, and those would fail if it were followed.
    for (const auto mode : {AppearanceMode::Light, AppearanceMode::Dark}) {
        // Takes effect here, unlike in the case without services, because the fixture has
        // installed a store. It also replaces the System mode the store began with.
        menus::set_appearance(mode, *qApp);
        const bool dark = mode == AppearanceMode::Dark;
        for (const auto scheme : {platform::ColorScheme::Light, platform::ColorScheme::Dark}) {
            portal->set(scheme);
            EXPECT_EQ(active_theme().dark_mode, dark);
        }
    }
}

}  // namespace
}  // namespace halvet::windows::theme
