/*
 * Builds the application's menu bar and default shortcuts and handles the actions that concern
 * windows, appearance, the about panel, the log folder and quitting. Menu items, key bindings and
 * handlers meet by action name in the shared registry, so install() registers the names first,
 * then handlers and bindings, and builds the menus last; attach() then gives a window its
 * shortcuts and, if it is a main window, the bar. The state is one per process and is reached
 * through menu_state(). An appearance change goes to the preferences store, then to the theme,
 * then to rebuild(), which moves the check mark. Windows hidden by an action are kept in a global
 * list until restore_hidden_windows() shows them again.
 */
#include "app/ui/menus.h"

#include "app/core/entity/globals.h"
#include "app/core/i18n/i18n.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/support/app_info.h"
#include "app/core/windows/running_window.h"
#include "app/ui/kit/dialog.h"
#include "app/ui/shared/theme.h"
#include "base/file_io.h"

#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QWidget>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <tuple>
#include <utility>

namespace halvet::menus {
namespace {

// The count is written out: an entry too many does not compile, but a count too high leaves empty
// names at the end, which register_actions() would then try to register.
constexpr std::array<std::string_view, 26> kActionNames = {
    action::kAbout,
    action::kOpenSettings,
    action::kHideApp,
    action::kHideOthers,
    action::kShowAll,
    action::kQuit,
    action::kNewRecordOnly,
    action::kNewSimultaneous,
    action::kNewFaceToFace,
    action::kNewPresenter,
    action::kImportMeeting,
    action::kExportMeeting,
    action::kHideWindow,
    action::kStartRecording,
    action::kEndRecording,
    action::kTogglePauseRecording,
    action::kToggleMeetingList,
    action::kToggleAssistant,
    action::kSetAppearanceSystem,
    action::kSetAppearanceLight,
    action::kSetAppearanceDark,
    action::kMinimizeWindow,
    action::kZoomWindow,
    action::kReplayTour,
    action::kOpenLogFolder,
    action::kFocusSearch,
};

struct MenuState {
    // Becomes null by itself when the store is destroyed. rebuild() then falls back to the System
    // mode, and set_appearance() does nothing.
    QPointer<PreferencesStore> prefs;
    Platform platform;
    ui::MenuBarHost host{ui::action_registry()};
};

MenuState& menu_state() {
    // Made on first use, so attach() can be called before install(). It lives on after main()
    // returns, which is why release_platform() clears the platform part earlier.
    static MenuState state;
    return state;
}

// The file manager's D-Bus connection must go before the application does.
void release_platform() {
    menu_state().platform = Platform{};
}

ui::KeyBinding binding(std::string keystroke, std::string_view action) {
    return ui::KeyBinding{std::move(keystroke), std::string(action), {}};
}

ui::MenuItem item(std::string_view key, std::string_view action, bool checked = false) {
    // The label is looked up when the item is built, so a shown menu takes on new text only
    // through rebuild().
    return ui::action_item(i18n::tr(key), std::string(action), checked);
}

// Work on the active window runs after the current dispatch returns, and not at all once the window is gone.
void with_active_window(std::function<void(QWidget&)> work) {
    // The window is chosen now and not when the timer fires, so a change of focus in between does
    // not send the work to another one. When no window of the application is active, the action is
    // dropped.
    QWidget* window = QApplication::activeWindow();
    if (window == nullptr) {
        return;
    }
    QPointer<QWidget> handle(window);
    QTimer::singleShot(0, window, [handle, work = std::move(work)] {
        if (!handle.isNull()) {
            work(*handle);
        }
    });
}

void hide_window(QWidget& window) {
    window.hide();
    // install() sets this list before it registers the handlers, so it exists when one of them
    // gets here.
    auto& hidden = entity::globals::get<HiddenWindows>().windows;
    // A window hidden several times is listed once, so restoring shows and raises it once.
    if (std::find(hidden.begin(), hidden.end(), &window) == hidden.end()) {
        hidden.emplace_back(&window);
    }
}

// The application's own top-level windows that are on screen (not menus, tooltips or other popups).
std::vector<QWidget*> shown_windows() {
    std::vector<QWidget*> out;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const auto type = widget->windowType();
        // isVisible() stays true for a minimised window, so kShowAll can find it through this
        // list. Windows hidden by hide_window() are not visible and are left out.
        if (widget->isVisible() && (type == Qt::Window || type == Qt::Dialog)) {
            out.push_back(widget);
        }
    }
    return out;
}

// As wide as the window's overlay dialogs: the title bar holds the whole title beside its buttons.
constexpr int kAboutWidth = 380;

void show_about(QApplication& app) {
    // Widgets may be touched only on the application's thread; a call from another one is ignored.
    if (QThread::currentThread() != app.thread()) {
        return;
    }
    // One panel, brought to the front when it is already open.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The object name is the only link to a panel that is already open, so it must stay equal
        // to the one set below.
        if (widget->objectName() == QLatin1String("hv-about")) {
            widget->show();
            widget->raise();
            widget->activateWindow();
            return;
        }
    }
    // A kit dialog takes the theme's colours like every other window; the platform's message box does not.
    auto* box = new kit::Dialog(nullptr);
    box->setObjectName(QStringLiteral("hv-about"));
    // The panel has no parent that would delete it, so it deletes itself on closing, and the next
    // call builds a new one.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    // The button's label comes from Qt's own translation context, not from the application's
    // texts; without a Qt translation it reads "OK".
    box->sync({.title = i18n::tr("menu.about"),
               .message = fmt::format("{}\n{}", app_info::kName, app_info::kVersion),
               .accept = QCoreApplication::translate("QPlatformTheme", "OK").toStdString()});
    box->set_title_icon(app.windowIcon());
    box->setFixedWidth(kAboutWidth);
    box->show();
}

void open_log_folder() {
    const auto& platform = menu_state().platform;
    auto folder = app_paths::log_dir(platform.environment);
    // When no log folder can be determined, the action ends silently.
    if (!folder) {
        return;
    }
    // Revealed also when it cannot be made: the file manager then says what is wrong.
    std::ignore = file_io::create_folders(*folder);
    // There is no revealer before install() has run, nor after release_platform().
    if (platform.reveal) {
        platform.reveal->reveal(*folder);
    }
}

}  // namespace

std::span<const std::string_view> action_names() {
    return kActionNames;
}

void register_actions(ui::ActionRegistry& registry) {
    for (const auto name : kActionNames) {
        // Names already present are skipped, so install() and each attach() can call this in
        // either order and as often as they like.
        if (!registry.contains(name)) {
            std::ignore = registry.register_action(std::string(name));  // not registered yet: cannot fail
        }
    }
}

const std::vector<ui::KeyBinding>& key_bindings_primary() {
    // Built once, on first use; the reference stays good until the program exits, and install()
    // relies on that when it takes its address.
    static const std::vector<ui::KeyBinding> bindings = {
        binding("secondary-q", action::kQuit),
        binding("secondary-w", action::kHideWindow),
        binding("secondary-m", action::kMinimizeWindow),
        binding("secondary-,", action::kOpenSettings),
        binding("secondary-n", action::kNewRecordOnly),
        binding("secondary-shift-n", action::kNewSimultaneous),
        binding("secondary-k", action::kFocusSearch),
        binding("secondary-o", action::kImportMeeting),
        binding("secondary-shift-e", action::kExportMeeting),
        binding("secondary-r", action::kStartRecording),
        binding("secondary-shift-r", action::kEndRecording),
        binding("secondary-alt-p", action::kTogglePauseRecording),
    };
    return bindings;
}

const std::vector<ui::KeyBinding>& key_bindings_command() {
    static const std::vector<ui::KeyBinding> bindings = {
        binding("cmd-h", action::kHideApp),
        binding("cmd-alt-h", action::kHideOthers),
    };
    return bindings;
}

std::vector<ui::Menu> menu_bar_model(AppearanceMode mode) {
    using ui::separator;
    // Each call builds the whole model anew. The check marks are plain values computed from
    // `mode`: Dark gives false, false, true for the three appearance items, so a later change
    // shows only in a new model. The editing entries carry a role in place of an action name, and
    // therefore have no counterpart in kActionNames.
    return {
        {std::string(app_info::kName),
         {item("menu.about", action::kAbout), separator(), item("menu.settings", action::kOpenSettings), separator(),
          ui::system_submenu(i18n::tr("menu.services")), separator(), item("menu.hide", action::kHideApp),
          item("menu.hide_others", action::kHideOthers), item("menu.show_all", action::kShowAll), separator(),
          item("menu.quit", action::kQuit)}},
        {i18n::tr("menu.file"),
         {item("menu.new_record_only", action::kNewRecordOnly), item("menu.new_simultaneous", action::kNewSimultaneous),
          item("menu.new_face_to_face", action::kNewFaceToFace), separator(),
          item("menu.import", action::kImportMeeting), item("menu.export", action::kExportMeeting), separator(),
          item("menu.close_window", action::kHideWindow)}},
        {i18n::tr("menu.recording"),
         {item("menu.start_recording", action::kStartRecording), item("menu.end_recording", action::kEndRecording),
          separator(), item("menu.pause_resume", action::kTogglePauseRecording)}},
        {i18n::tr("menu.edit"),
         {ui::edit_item(i18n::tr("menu.undo"), kit::EditRole::Undo),
          ui::edit_item(i18n::tr("menu.redo"), kit::EditRole::Redo), separator(),
          ui::edit_item(i18n::tr("menu.cut"), kit::EditRole::Cut),
          ui::edit_item(i18n::tr("menu.copy"), kit::EditRole::Copy),
          ui::edit_item(i18n::tr("menu.paste"), kit::EditRole::Paste),
          ui::edit_item(i18n::tr("menu.select_all"), kit::EditRole::SelectAll)}},
        {i18n::tr("menu.view"),
         {item("menu.view_list", action::kToggleMeetingList), item("menu.view_assistant", action::kToggleAssistant),
          separator(),
          ui::submenu(i18n::tr("menu.appearance"),
                      {item("menu.appearance_system", action::kSetAppearanceSystem, mode == AppearanceMode::System),
                       item("menu.appearance_light", action::kSetAppearanceLight, mode == AppearanceMode::Light),
                       item("menu.appearance_dark", action::kSetAppearanceDark, mode == AppearanceMode::Dark)})}},
        {i18n::tr("menu.window"),
         {item("menu.minimize", action::kMinimizeWindow), item("menu.zoom", action::kZoomWindow)}},
        {i18n::tr("menu.help"),
         {item("menu.replay_tour", action::kReplayTour), separator(), item("menu.open_logs", action::kOpenLogFolder)}},
    };
}

void install(QApplication& app, PreferencesStore& prefs, Platform platform) {
    auto& state = menu_state();
    // Has to precede the handlers, since hide_window() reads the list without testing that it is
    // there.
    entity::globals::set(HiddenWindows{});
    state.prefs = &prefs;
    // A revealer passed in by the caller is kept; the platform's own is made only when there is
    // none.
    if (!platform.reveal) {
        platform.reveal = platform::make_file_revealer();
    }
    state.platform = std::move(platform);
    // The initialiser of a static runs once per process, so calling install() again does not add
    // the routine twice. Qt runs it from the application object's destructor, while that object
    // still exists.
    static const bool released_on_exit = [] {
        qAddPostRoutine(release_platform);
        return true;
    }();
    (void)released_on_exit;

    auto& registry = ui::action_registry();
    register_actions(registry);
    QApplication* context = &app;
    // The size is fixed at 11 and must follow the list. Quitting waits for a later turn of the
    // event loop, so that the menu or shortcut dispatch that asked for it has returned by then.
    const std::array<std::pair<std::string_view, std::function<void()>>, 11> handlers = {{
        {action::kQuit, [context] { QTimer::singleShot(0, context, [] { quit_application(); }); }},
        {action::kHideWindow, [] { with_active_window(hide_window); }},
        {action::kMinimizeWindow, [] { with_active_window([](QWidget& window) { window.showMinimized(); }); }},
        {action::kZoomWindow,
         [] {
             with_active_window([](QWidget& window) {
                 // One action for both directions: a maximised window goes back to its normal
                 // size, and any other is maximised.
                 if (window.isMaximized()) {
                     window.showNormal();
                 } else {
                     window.showMaximized();
                 }
             });
         }},
        // Linux desktops cannot hide an application; minimising its windows is the nearest.
        {action::kHideApp,
         [] {
             for (QWidget* window : shown_windows()) {
                 window->showMinimized();
             }
         }},
        {action::kShowAll,
         [] {
             for (QWidget* window : shown_windows()) {
                 if (window->isMinimized()) {
                     window->showNormal();
                 }
             }
         }},
        {action::kAbout, [context] { show_about(*context); }},
        {action::kOpenLogFolder, [] { open_log_folder(); }},
        {action::kSetAppearanceSystem, [context] { set_appearance(AppearanceMode::System, *context); }},
        {action::kSetAppearanceLight, [context] { set_appearance(AppearanceMode::Light, *context); }},
        {action::kSetAppearanceDark, [context] { set_appearance(AppearanceMode::Dark, *context); }},
    }};
    for (const auto& [name, handler] : handlers) {
        // Every name here is registered with the menu model, before the handlers.
        (void)registry.on_action(name, &app, handler);
    }

    // A second install must not bind a keystroke twice: two shortcuts for one key make both ambiguous.
    for (const auto* group : {&key_bindings_primary(), &key_bindings_command()}) {
        std::vector<ui::KeyBinding> missing;
        for (const auto& each : *group) {
            // The test goes by action, not by key: an action that already has some keystroke keeps
            // it, and its default is left out. On a second install() the defaults bound by the
            // first are found here.
            if (!registry.keystroke_for(each.action)) {
                missing.push_back(each);
            }
        }
        // The default bindings name registered actions with keystrokes that parse.
        (void)registry.bind_keys(missing);
    }
    // Comes last, when the store is set and the names and keystrokes are in the registry.
    rebuild(app);
}

void rebuild(QApplication& /*app*/) {
    auto& state = menu_state();
    // Without a store the System item gets the check mark.
    const AppearanceMode mode = state.prefs.isNull() ? AppearanceMode::System : state.prefs->prefs().appearance_mode;
    state.host.set_menus(menu_bar_model(mode));
}

void attach(QWidget& window) {
    // Repeated here so that a window attached before install() finds the names registered.
    register_actions(ui::action_registry());
    ui::action_registry().install_shortcuts(window);
    // Other kinds of window get the shortcuts but no menu bar.
    if (auto* main_window = qobject_cast<QMainWindow*>(&window)) {
        menu_state().host.attach(*main_window);
    }
}

void restore_hidden_windows(QApplication& /*app*/) {
    auto* hidden = entity::globals::try_get<HiddenWindows>();
    // The list does not exist until install() has run, and then there is nothing to restore.
    if (hidden == nullptr) {
        return;
    }
    // Emptied before any window is touched, so a window hidden again while showing is recorded anew.
    const auto windows = std::exchange(hidden->windows, {});
    for (const auto& window : windows) {
        // The window was destroyed while it was hidden.
        if (window.isNull()) {
            continue;
        }
        // Windows return in the order in which they were hidden, so the one hidden last is raised
        // and activated last.
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void set_appearance(AppearanceMode mode, QApplication& app) {
    PreferencesStore* store = preferences_store();
    if (store == nullptr) {
        return;
    }
    store->update([mode](AppPreferences& prefs) { prefs.appearance_mode = mode; });
    // Read back after the update, because the theme takes the full set of preferences and not just
    // the mode.
    apply_theme(store->prefs().clone(), app);
}

void apply_theme(const AppPreferences& prefs, QApplication& app) {
    windows::theme::apply_theme(prefs, app);
    // The check mark is fixed when the model is built, so it would stay on the old appearance
    // without this.
    rebuild(app);
}

void follow_system_appearance(QWidget& window, QApplication& app) {
    // The callback keeps a reference to `app`, which must therefore outlive it. The store is
    // looked up at each change, as it may have gone or been replaced since.
    windows::theme::on_system_appearance_change(window, [&app] {
        PreferencesStore* store = preferences_store();
        if (store == nullptr) {
            return;
        }
        const AppPreferences prefs = store->prefs().clone();
        // A user who chose Light or Dark keeps it when the system's appearance changes.
        if (prefs.appearance_mode == AppearanceMode::System) {
            apply_theme(prefs, app);
        }
    });
}

PreferencesStore* preferences_store() {
    // Null before install() and again once the store is destroyed, so callers have to test it.
    return menu_state().prefs.data();
}

const std::vector<ui::Menu>& current_menus() {
    // Leads into the shared host, so what it shows can change with the next rebuild(); copy
    // whatever must last longer.
    return menu_state().host.menus();
}

}  // namespace halvet::menus
