// The General page: the two languages, launch at login, the look of the windows, the browser extension, the tour,
// usage statistics and the About & updates group. Its rows edit the live preferences (launch at login excepted,
// which is the autostart file itself); its cards are custom rows the window draws (extension_cards.h,
// update_element.h and the two small cards here).
//
//   GeneralServices services{.color_presets = presets};          // the ui side hands in theme::preset_options()
//   PageModel page = settings::general_page(store, prefs.provider == ProviderKind::DoubaoAst, services);
//   settings::reset_tour(store);                                 // "Show again": the main window starts the tour
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/services/analytics.h"
#include "app/core/settings/setting_rows.h"
#include "app/core/view_model/config_types.h"
#include "base/log_sink.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::settings {

// The custom rows of the page, by kind.
inline constexpr std::string_view kExtensionInstallCard = "extension-install";
inline constexpr std::string_view kExtensionPairingCard = "extension-pairing";
inline constexpr std::string_view kResetTourCard = "reset-tour";
inline constexpr std::string_view kUpdatesCard = "updates";
inline constexpr std::string_view kChangelogLinkCard = "changelog-link";

struct GeneralServices {
    // The colour presets as (key, label) in their order; the theme lives on the ui side.
    std::vector<SettingOption> color_presets;
    // The analytics client the page talks to, none while analytics is not initialised. Unset: the process's.
    std::function<analytics::Client*()> analytics;
    // Called after a launch-at-login change, so the switch is drawn again from the system's state.
    std::function<void()> login_item_changed;
    LogSink* log = nullptr;  // nullptr: the application log
};

// The four target languages ranked zh-CN, zh-TW, en-US, ja-JP, each labelled with its endonym.
std::vector<SettingOption> lang_options();

// My language: ui_locale and peer_target_lang := code; a peer's language now equal to it moves away.
void apply_my_language(AppPreferences& prefs, const std::string& code);

// "system", "light", "dark"; any other code gives System.
std::string appearance_code(AppearanceMode mode);
AppearanceMode appearance_from_code(std::string_view code);
// "compact", "regular", "comfy"; any other code gives Regular.
std::string density_code(Density density);
Density density_from_code(std::string_view code);
// "sans", "serif"; any other code gives Sans.
std::string title_font_code(TitleFont font);
TitleFont title_font_from_code(std::string_view code);

// The extension switch: on with no token creates one (a random v4 UUID); off, or on with a token, keeps it.
void apply_extension_control(AppPreferences& prefs, bool on);
// A new pairing token whatever the old one was; saved and announced.
void regenerate_token(PreferencesStore& store);

// Clears has_completed_tour_v2; saved and announced.
void reset_tour(PreferencesStore& store);

// The autostart file's state; a change writes or removes it, and a refusal only logs
// "launch-at-login {register|unregister}: {}".
SwitchItem launch_at_login_item(const GeneralServices& services);

struct ResetTourCard {
    std::string description;
    std::string button_id;
    std::string button_label;

    friend bool operator==(const ResetTourCard&, const ResetTourCard&) = default;
};
ResetTourCard reset_tour_element();

struct ChangelogLinkCard {
    std::string description;
    std::string button_id;
    std::string button_label;

    friend bool operator==(const ChangelogLinkCard&, const ChangelogLinkCard&) = default;
};
ChangelogLinkCard changelog_link_element();

PageModel general_page(PreferencesStore& store, bool doubao, const GeneralServices& services);

}  // namespace halvet::settings
