// UI thread only. The application's actions, key bindings and menu bar, and the handlers of the actions that concern
// the application and its windows as a whole.
//
//   menus::install(app, *services.prefs);        // once at start-up: handlers, key bindings, the first menu bar
//   menus::attach(*window);                     // every top-level window: key bindings, and the bar of a QMainWindow
//   menus::rebuild(app);                        // after a locale change
//   menus::apply_theme(prefs, app);             // the theme of `prefs`, then the menu bar that marks its mode
//   menus::follow_system_appearance(*window, app);   // re-apply on system light/dark changes while mode is System
//   menus::restore_hidden_windows(app);         // shows again what "Close Window" hid
//   ui::action_registry().on_action(menus::action::kStartRecording, main_view, [...] {...});   // main window
//
// The meeting commands (new meetings, import, export, recording, list, assistant, tour, search, settings) only
// dispatch here; the main window registers their handlers on its own widgets.
#pragma once

#include "app/core/platform/desktop.h"
#include "app/core/support/app_paths.h"
#include "app/core/view_model/config_types.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/menu_model.h"

#include <QtCore/QPointer>

#include <memory>
#include <span>
#include <string_view>
#include <vector>

class QApplication;
class QWidget;

namespace halvet {

class PreferencesStore;
struct AppPreferences;

namespace menus {

namespace action {
inline constexpr std::string_view kAbout = "halvet::About";
inline constexpr std::string_view kOpenSettings = "halvet::OpenSettings";
inline constexpr std::string_view kHideApp = "halvet::HideApp";
inline constexpr std::string_view kHideOthers = "halvet::HideOthers";
inline constexpr std::string_view kShowAll = "halvet::ShowAll";
inline constexpr std::string_view kQuit = "halvet::Quit";
inline constexpr std::string_view kNewRecordOnly = "halvet::NewRecordOnly";
inline constexpr std::string_view kNewSimultaneous = "halvet::NewSimultaneous";
inline constexpr std::string_view kNewFaceToFace = "halvet::NewFaceToFace";
inline constexpr std::string_view kNewPresenter = "halvet::NewPresenter";
inline constexpr std::string_view kImportMeeting = "halvet::ImportMeeting";
inline constexpr std::string_view kExportMeeting = "halvet::ExportMeeting";
inline constexpr std::string_view kHideWindow = "halvet::HideWindow";
inline constexpr std::string_view kStartRecording = "halvet::StartRecording";
inline constexpr std::string_view kEndRecording = "halvet::EndRecording";
inline constexpr std::string_view kTogglePauseRecording = "halvet::TogglePauseRecording";
inline constexpr std::string_view kToggleMeetingList = "halvet::ToggleMeetingList";
inline constexpr std::string_view kToggleAssistant = "halvet::ToggleAssistant";
inline constexpr std::string_view kSetAppearanceSystem = "halvet::SetAppearanceSystem";
inline constexpr std::string_view kSetAppearanceLight = "halvet::SetAppearanceLight";
inline constexpr std::string_view kSetAppearanceDark = "halvet::SetAppearanceDark";
inline constexpr std::string_view kMinimizeWindow = "halvet::MinimizeWindow";
inline constexpr std::string_view kZoomWindow = "halvet::ZoomWindow";
inline constexpr std::string_view kReplayTour = "halvet::ReplayTour";
inline constexpr std::string_view kOpenLogFolder = "halvet::OpenLogFolder";
inline constexpr std::string_view kFocusSearch = "halvet::FocusSearch";
}  // namespace action

// The 26 action names in table order.
std::span<const std::string_view> action_names();

// Registers every action name that `registry` does not know yet.
void register_actions(ui::ActionRegistry& registry);

// The twelve "secondary" bindings, then the two Command-key bindings, in binding order; all without a context.
const std::vector<ui::KeyBinding>& key_bindings_primary();
const std::vector<ui::KeyBinding>& key_bindings_command();

// The seven menus in the current UI locale, with the check mark on `mode`'s appearance item.
std::vector<ui::Menu> menu_bar_model(AppearanceMode mode);

// The windows hidden by "Close Window", in hiding order, each once. A deleted window stays as a null entry until
// the next restore skips it.
struct HiddenWindows {
    std::vector<QPointer<QWidget>> windows;
};

// What the application-level handlers reach outside the widgets; tests pass fakes.
struct Platform {
    std::shared_ptr<platform::FileRevealer> reveal;                          // default: platform::make_file_revealer()
    app_paths::Environment environment = app_paths::Environment::process();  // where the log folder is
};

// Sets up the empty HiddenWindows, the application-level handlers and the key bindings, then builds the first menu
// bar. `prefs` is the preferences store of the application services: the appearance check mark and the appearance
// items read and change it from now on.
void install(QApplication& app, PreferencesStore& prefs, Platform platform = {});

// The menu bar of every attached window, built anew in the current locale with the current appearance mark (System
// before install).
void rebuild(QApplication& app);

// Applies the theme of "color_theme" and "appearance_mode", then rebuilds the menu bar, whose appearance items mark
// the mode.
void apply_theme(const AppPreferences& prefs, QApplication& app);

// While `window` lives: after each change of the system appearance, when the preferences store's mode is System,
// applies the theme again.
void follow_system_appearance(QWidget& window, QApplication& app);

// Makes the key bindings work in `window` and, when it is a QMainWindow, gives it the menu bar.
void attach(QWidget& window);

// Shows every hidden window again in hiding order, the last one in front, and empties the list first.
void restore_hidden_windows(QApplication& app);

// Stores `mode` through the preferences store (saves and announces) and applies the theme with the result; does
// nothing before install.
void set_appearance(AppearanceMode mode, QApplication& app);

// The preferences store given to install, or nullptr before.
PreferencesStore* preferences_store();

// The model of the current menu bar (the last rebuild).
const std::vector<ui::Menu>& current_menus();

}  // namespace menus
}  // namespace halvet
