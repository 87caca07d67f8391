// The building blocks of the settings pages as values the widgets bind: switch and dropdown rows over one
// preference, custom rows the window draws itself, titled groups, pages; a card's status (`Feedback`) and its line;
// badges. Rows are made afresh at every sync from the live preferences; their write goes through
// PreferencesStore::update (save, log, event, notify; a failed save keeps the value and is announced).
//
//   auto row = settings::switch_item(store, tr("settings.audio.sim_peer"), tr("settings.audio.sim_peer_desc"), true,
//       [](const AppPreferences& p) { return p.sim_peer; }, [](AppPreferences& p, bool on) { p.sim_peer = on; });
//   row.write(false);                                       // the user flipped it
//   TextLine line = settings::feedback_line_custom(feedback, tr("settings.blackhole.idle"));
//
// Thread rule: UI thread only (the rows' writes change the store).
#pragma once

#include "app/core/live/engine_gate.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/shell/secrets.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvet::settings {

// The theme role a text is drawn in.
enum class ColorRole { Foreground, Muted, Success, Warning, Danger };

enum class FeedbackKind { Idle, Working, Success, Error };

// The status of one card; the text is fixed when it is set and does not follow a later language change.
struct Feedback {
    FeedbackKind kind = FeedbackKind::Idle;
    std::string text;

    friend bool operator==(const Feedback&, const Feedback&) = default;
};

struct TextLine {
    std::string text;
    ColorRole color = ColorRole::Foreground;
    double opacity = 1.0;

    friend bool operator==(const TextLine&, const TextLine&) = default;
};

struct BadgeModel {
    ColorRole color = ColorRole::Foreground;
    std::string text;

    friend bool operator==(const BadgeModel&, const BadgeModel&) = default;
};

// A card's status line: the idle hint muted at 70 %, the progress text muted, the result in success or danger.
TextLine feedback_line_custom(const Feedback& feedback, std::string_view idle_hint);
BadgeModel badge(ColorRole color, std::string text);
// "••••" and the last characters in success; "Set" in success when they are unknown; "Not set" in warning.
BadgeModel status_badge(const ApiKeyStatus& status);

struct SettingOption {
    std::string value;  // the preference's stored code
    std::string label;

    friend bool operator==(const SettingOption&, const SettingOption&) = default;
};

struct SwitchItem {
    std::string title;
    std::string description;
    bool default_on = false;
    bool value = false;
    std::function<void(bool)> write;
};

struct DropdownItem {
    std::string title;
    std::string description;
    std::vector<SettingOption> options;
    std::string default_value;
    std::string value;  // may match no option: shown as it reads
    std::function<void(const std::string&)> write;
};

// A row the window draws with a widget of its own, found by `kind` ("blackhole", "voiceprint-registry", ...).
struct CustomItem {
    std::string kind;
};

using SettingItem = std::variant<SwitchItem, DropdownItem, CustomItem>;

struct SettingGroup {
    std::string title;
    std::string description;
    std::vector<SettingItem> items;
};

struct PageModel {
    SettingsPage page = SettingsPage::General;
    std::string title;
    std::string description;
    std::vector<SettingGroup> groups;
};

// The toast of a preferences save that failed: the words of its log line.
std::string save_failed_text(std::string_view error);

// A switch over one preference: `read` gives its value now, `apply` sets it inside the store's update.
SwitchItem switch_item(PreferencesStore& store, std::string title, std::string description, bool default_on,
                       const std::function<bool(const AppPreferences&)>& read,
                       std::function<void(AppPreferences&, bool)> apply);

// A dropdown over one preference: `read` gives the stored code, `apply` maps a chosen code back into the record.
DropdownItem dropdown_item(PreferencesStore& store, std::string title, std::string description,
                           std::vector<SettingOption> options, std::string default_value,
                           const std::function<std::string(const AppPreferences&)>& read,
                           std::function<void(AppPreferences&, const std::string&)> apply);

}  // namespace halvet::settings
