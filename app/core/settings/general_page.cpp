/*
 * Assembles the General page and holds the edits behind it. Most rows read a field through one
 * function and write it through another, and the store passes them the preferences record; some
 * writes also report the new value to analytics. Launch at login bypasses the store and asks the
 * system instead. Cards appear in the model only as a kind string, with their content built by
 * separate functions. Edits that take a preferences record change it in place, while those that
 * take the store go through its update.
 */
#include "app/core/settings/general_page.h"

#include "app/core/i18n/i18n.h"
#include "app/core/i18n/lang_glyph.h"
#include "app/core/i18n/ui_locale.h"
#include "app/core/shell/login_item.h"
#include "app/core/shell/preferences.h"
#include "base/uuid.h"

#include <algorithm>
#include <array>
#include <utility>

namespace halvet::settings {
namespace {

constexpr std::string_view kGeneralLogTarget = "settings";

// The rank is the position in kRanked: "en-US" gives 2. A code that is not listed makes find
// return the end, which gives 4 and sorts it after the ranked ones.
int lang_rank(std::string_view code) {
    constexpr std::array<std::string_view, 4> kRanked = {"zh-CN", "zh-TW", "en-US", "ja-JP"};
    const auto found = std::ranges::find(kRanked, code);
    return static_cast<int>(found - kRanked.begin());
}

// The page's analytics calls: the injected client when there is one, else the process's (which ignore every call
// before initialisation).
struct PageAnalytics {
    // Two kinds of absence differ here. An unset function sends the calls to the process-wide
    // analytics; a set function that returns null drops them. It is asked again on each call, so a
    // client that appears or goes away later is respected and no pointer is kept.
    std::function<analytics::Client*()> client;

    void set_user_prop(const std::string& name, const std::string& value) const {
        if (!client) {
            analytics::set_user_prop(name, value);
        } else if (analytics::Client* c = client()) {
            c->set_user_prop(name, value);
        }
    }
    // Chooses its target the same way as set_user_prop; keep the two in step.
    void set_enabled(bool on) const {
        if (!client) {
            analytics::set_enabled(on);
        } else if (analytics::Client* c = client()) {
            c->set_enabled(on);
        }
    }
};

// The labels are looked up at once, in the language current at the time, while the values stay the
// codes that the parsers below expect.
std::vector<SettingOption> keyed_options(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    std::vector<SettingOption> options;
    for (const auto& [value, key] : pairs) {
        options.push_back({std::string(value), i18n::tr(key)});
    }
    return options;
}

// The presets keep their own names, but the built-in pair's name is a word of the interface language.
std::vector<SettingOption> shown_color_presets(std::vector<SettingOption> presets) {
    // The list was taken by value, so the new label lands in a copy and the caller's presets keep
    // theirs. Only the label changes; "default" remains the value that gets stored.
    for (SettingOption& preset : presets) {
        if (preset.value == "default") {
            preset.label = i18n::tr("settings.tldr.default_name");
        }
    }
    return presets;
}

// Gives a different random value on each call, so call it only where a new token is really wanted:
// clients paired with the old one hold a different string.
std::string new_token() {
    return Uuid::v4().to_string();
}

}  // namespace

std::vector<SettingOption> lang_options() {
    std::vector<i18n::TargetLang> targets(i18n::TARGETS.begin(), i18n::TARGETS.end());
    // Sorts a copy, leaving the shared table as it is. The sort is stable, so languages that share
    // rank 4 would keep their order in that table.
    std::ranges::stable_sort(targets, {}, [](const i18n::TargetLang& t) { return lang_rank(t.code); });
    std::vector<SettingOption> options;
    for (const auto& target : targets) {
        options.push_back({std::string(target.code), std::string(i18n::endonym_for_code(target.code).value_or(""))});
    }
    return options;
}

// The peer's language is the one in self_target_lang, as the page's second row shows. The
// comparison has to come after peer_target_lang is set, because it looks for a clash with the new
// choice: picking en-US while self_target_lang is en-US replaces the latter with
// self_lang_for("en-US"), while a ja-JP there is left alone.
void apply_my_language(AppPreferences& prefs, const std::string& code) {
    prefs.ui_locale = code;
    prefs.peer_target_lang = code;
    if (prefs.self_target_lang == prefs.peer_target_lang) {
        prefs.self_target_lang = preferences::self_lang_for(code);
    }
}

std::string appearance_code(AppearanceMode mode) {
    switch (mode) {
        case AppearanceMode::Light:
            return "light";
        case AppearanceMode::Dark:
            return "dark";
        // System leaves the switch and shares the final return with any value outside the enum.
        // With no default label, compilers can warn when a new mode is not handled.
        case AppearanceMode::System:
            break;
    }
    return "system";
}

// Has to accept each string appearance_code produces; a mode added to only one of the two would
// come back as System.
AppearanceMode appearance_from_code(std::string_view code) {
    if (code == "light") {
        return AppearanceMode::Light;
    }
    return code == "dark" ? AppearanceMode::Dark : AppearanceMode::System;
}

std::string density_code(Density density) {
    switch (density) {
        case Density::Compact:
            return "compact";
        case Density::Comfy:
            return "comfy";
        // Regular takes the shared return below, as System does in appearance_code.
        case Density::Regular:
            break;
    }
    return "regular";
}

Density density_from_code(std::string_view code) {
    if (code == "compact") {
        return Density::Compact;
    }
    return code == "comfy" ? Density::Comfy : Density::Regular;
}

std::string title_font_code(TitleFont font) {
    return font == TitleFont::Serif ? "serif" : "sans";
}

TitleFont title_font_from_code(std::string_view code) {
    return code == "serif" ? TitleFont::Serif : TitleFont::Sans;
}

// Edits the record it is given and does not save, so it can serve directly as the write function
// of the extension switch. Since switching off keeps the token, switching on again restores the
// same pairing; only regenerate_token replaces an existing one.
void apply_extension_control(AppPreferences& prefs, bool on) {
    prefs.extension_control_enabled = on;
    if (on && prefs.extension_control_token.empty()) {
        prefs.extension_control_token = new_token();
    }
}

void regenerate_token(PreferencesStore& store) {
    // Does not look at extension_control_enabled, so the token is replaced even while control is
    // off.
    store.update([](AppPreferences& p) { p.extension_control_token = new_token(); });
}

void reset_tour(PreferencesStore& store) {
    store.update([](AppPreferences& p) { p.has_completed_tour_v2 = false; });
}

// Built by hand rather than with switch_item, because the state lives outside the preferences. The
// value is read once, when the item is made. The write function copies the callback and the log
// pointer, so the item may outlive services, but a log sink passed in must outlive the item.
SwitchItem launch_at_login_item(const GeneralServices& services) {
    return {.title = i18n::tr("settings.startup.launch_at_login"),
            .description = i18n::tr("settings.startup.launch_at_login_desc"),
            .default_on = false,
            .value = login_item::is_enabled(),
            .write = [log = services.log, changed = services.login_item_changed](bool on) {
                // A failure is logged and not passed on. The callback below runs in either case,
                // so after a refused change the switch can return to the real state.
                if (auto done = login_item::set_enabled(on); !done) {
                    log_to(log != nullptr ? *log : process_log(), LogLevel::Warn, kGeneralLogTarget,
                           "launch-at-login {}: {}", on ? "register" : "unregister", done.error());
                }
                // The callback is optional, and calling an empty std::function would throw.
                if (changed) {
                    changed();
                }
            }};
}

ResetTourCard reset_tour_element() {
    return {i18n::tr("settings.general.reset_tour_desc"), "settings-reset-tour",
            i18n::tr("settings.general.reset_tour_button")};
}

ChangelogLinkCard changelog_link_element() {
    return {i18n::tr("settings.update.changelog_desc"), "upd-view-changelog",
            i18n::tr("settings.update.view_changelog")};
}

// The doubao flag only selects the description under the peer's language; the rows and their
// choices are the same either way.
PageModel general_page(PreferencesStore& store, bool doubao, const GeneralServices& services) {
    using i18n::tr;
    // Feeds the defaults of both language rows: the detected language for the user and
    // self_lang_for of it for the peer.
    const std::string detected = preferences::default_ui_locale();
    // The write functions below capture this by value, so they keep their own copy of the client
    // function and do not refer back to services.
    const PageAnalytics analytics{services.analytics};

    SettingGroup language{tr("settings.group_language"), "", {}};
    language.items.emplace_back(dropdown_item(
        store, tr("settings.general.my_language"), tr("settings.general.my_language_desc"), lang_options(), detected,
        [](const AppPreferences& p) { return p.ui_locale; },
        [analytics](AppPreferences& p, const std::string& code) {
            p.ui_locale = code;
            analytics.set_user_prop("ui_locale", code);
            // Goes through the shared rule, so this pick may also change the peer's language,
            // which the next row shows.
            apply_my_language(p, code);
        }));
    language.items.emplace_back(dropdown_item(
        store, tr("settings.general.peer_language"),
        tr(doubao ? "settings.general.peer_language_desc_doubao" : "settings.general.peer_language_desc"),
        lang_options(), preferences::self_lang_for(detected),
        [](const AppPreferences& p) { return p.self_target_lang; },
        [](AppPreferences& p, const std::string& code) { p.self_target_lang = code; }));

    SettingGroup startup{tr("settings.group.startup"), "", {}};
    startup.items.emplace_back(launch_at_login_item(services));

    SettingGroup appearance{tr("settings.group.appearance"), "", {}};
    const std::vector<SettingOption> modes = keyed_options(
        {{"system", "menu.appearance_system"}, {"light", "menu.appearance_light"}, {"dark", "menu.appearance_dark"}});
    appearance.items.emplace_back(dropdown_item(
        store, tr("settings.general.theme"), tr("settings.general.theme_desc"), modes, "system",
        [](const AppPreferences& p) { return appearance_code(p.appearance_mode); },
        [analytics](AppPreferences& p, const std::string& code) {
            p.appearance_mode = appearance_from_code(code);
            // Reports the code of the parsed mode, not the text that came in, so an unknown code
            // is counted as "system", the mode actually stored.
            analytics.set_user_prop("appearance", appearance_code(p.appearance_mode));
        }));
    appearance.items.emplace_back(dropdown_item(
        store, tr("settings.general.color_theme"), tr("settings.general.color_theme_desc"),
        shown_color_presets(services.color_presets), "default", [](const AppPreferences& p) { return p.color_theme; },
        [analytics](AppPreferences& p, const std::string& code) {
            // The preset's key is stored as it is, without an enum or a check against the list of
            // presets.
            p.color_theme = code;
            analytics.set_user_prop("theme", code);
        }));
    appearance.items.emplace_back(dropdown_item(
        store, tr("settings.general.density"), tr("settings.general.density_desc"),
        keyed_options({{"compact", "settings.general.density_compact"},
                       {"regular", "settings.general.density_regular"},
                       {"comfy", "settings.general.density_comfy"}}),
        "regular", [](const AppPreferences& p) { return density_code(p.density); },
        [](AppPreferences& p, const std::string& code) { p.density = density_from_code(code); }));
    appearance.items.emplace_back(dropdown_item(
        store, tr("settings.general.title_font"), tr("settings.general.title_font_desc"),
        keyed_options({{"sans", "settings.general.title_font_sans"}, {"serif", "settings.general.title_font_serif"}}),
        "sans", [](const AppPreferences& p) { return title_font_code(p.title_font); },
        [](AppPreferences& p, const std::string& code) { p.title_font = title_font_from_code(code); }));
    appearance.items.emplace_back(switch_item(
        store, tr("settings.general.hud_enabled"), tr("settings.general.hud_enabled_desc"), true,
        [](const AppPreferences& p) { return p.hud_enabled; }, [](AppPreferences& p, bool on) { p.hud_enabled = on; }));

    SettingGroup extension{tr("settings.group.extension"), tr("settings.group.extension_desc"), {}};
    // The write function here is apply_extension_control itself, so turning the switch on also
    // creates a missing token within the same edit.
    extension.items.emplace_back(switch_item(
        store, tr("settings.extension.enable"), tr("settings.extension.enable_desc"), false,
        [](const AppPreferences& p) { return p.extension_control_enabled; }, apply_extension_control));
    // A custom row holds only its kind. The window matches that string to decide what to draw, so
    // a new card needs both a constant and a drawing for it.
    extension.items.emplace_back(CustomItem{std::string(kExtensionInstallCard)});
    extension.items.emplace_back(CustomItem{std::string(kExtensionPairingCard)});

    SettingGroup tour{tr("settings.general.reset_tour_title"), "", {CustomItem{std::string(kResetTourCard)}}};

    SettingGroup privacy{tr("settings.group.privacy"), "", {}};
    privacy.items.emplace_back(switch_item(
        store, tr("settings.privacy.analytics"), tr("settings.privacy.analytics_desc"), true,
        [](const AppPreferences& p) { return p.analytics_enabled; },
        [analytics](AppPreferences& p, bool on) {
            // The stored choice and the client's own flag change together; setting only the
            // preference would leave the running client in its earlier state.
            p.analytics_enabled = on;
            // The client sets its flag before "analytics_opt_in" and clears it after "analytics_opt_out".
            analytics.set_enabled(on);
        }));

    SettingGroup update{tr("settings.group.update"), "", {}};
    update.items.emplace_back(CustomItem{std::string(kUpdatesCard)});
    update.items.emplace_back(switch_item(
        store, tr("settings.update.show_changelog"), tr("settings.update.show_changelog_desc"), true,
        [](const AppPreferences& p) { return p.show_changelog_after_update; },
        [](AppPreferences& p, bool on) { p.show_changelog_after_update = on; }));
    update.items.emplace_back(CustomItem{std::string(kChangelogLinkCard)});

    // Groups appear in the model in this order. Each local group is moved from, so anything added
    // to a group has to come before this point.
    return {.page = SettingsPage::General,
            .title = tr("settings.page.general"),
            .description = tr("settings.page.general_desc"),
            .groups = {std::move(language), std::move(startup), std::move(appearance), std::move(extension),
                       std::move(tour), std::move(privacy), std::move(update)}};
}

}  // namespace halvet::settings
