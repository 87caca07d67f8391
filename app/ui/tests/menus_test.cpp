/*
 * Checks the application's menus from the model up to their effect on real windows. The MenuModel
 * tests flatten the result of menu_bar_model into text lines and compare titles, actions and check
 * marks. The InstalledMenus tests install the menus on the running application, attach windows,
 * dispatch actions by name and look at the windows, the saved preferences, the theme and the log.
 * Locale, hidden-window list and active theme are shared by the whole process, so the fixture
 * installs afresh for each test. Hiding a single window is queued by its dispatch, so those tests
 * process events before looking at the result.
 */
#include "app/ui/menus.h"

#include "app/core/entity/globals.h"
#include "app/core/i18n/i18n.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/testing/fake_desktop.h"
#include "app/ui/kit/dialog.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/theme.h"
#include "app/ui/tests/kit_test_support.h"
#include "testing/recording_log_sink.h"
#include "testing/temp_dir.h"

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvet::menus {
namespace {

// One line per entry, indented per level: "-" separator, "title -> action", "[x]" for a check mark, "(role)" for an
// edit role, "title >" for a submenu, "title (system)" for a platform-filled submenu.
void describe(const std::vector<ui::MenuItem>& items, int depth, std::vector<std::string>& out) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const auto& item : items) {
        if (std::holds_alternative<ui::Separator>(item.kind)) {
            out.push_back(indent + "-");
        } else if (const auto* action = std::get_if<ui::ActionItem>(&item.kind)) {
            // The role is printed as the number of its enumerator, so reordering kit::EditRole
            // changes the expected lines even if the menu stays the same. An item with a role
            // shows no action name.
            std::string line = indent + (action->checked ? "[x] " : "") + action->title;
            line += action->role != kit::EditRole::None
                        ? " (role " + std::to_string(static_cast<int>(action->role)) + ")"
                        : " -> " + action->action;
            if (action->disabled) {
                line += " disabled";
            }
            out.push_back(line);
        } else if (const auto* sub = std::get_if<ui::Submenu>(&item.kind)) {
            out.push_back(indent + sub->menu.title + " >");
            describe(sub->menu.items, depth + 1, out);
        } else if (const auto* system = std::get_if<ui::SystemSubmenu>(&item.kind)) {
            out.push_back(indent + system->title + " (system)");
        }
    }
}

// Menu titles stand at the margin and items start at depth 1, so an entry of a submenu such as
// Appearance is indented by four spaces.
std::vector<std::string> describe(const std::vector<ui::Menu>& menus) {
    std::vector<std::string> out;
    for (const auto& menu : menus) {
        out.push_back(menu.title + (menu.disabled ? " disabled" : "") + ":");
        describe(menu.items, 1, out);
    }
    return out;
}

std::vector<std::string> top_titles(const std::vector<ui::Menu>& menus) {
    std::vector<std::string> out;
    for (const auto& menu : menus) {
        out.push_back(menu.title);
    }
    return out;
}

// Restores the UI locale the other tests expect.
struct LocaleGuard {
    // Runs on every way out of a test, including the early return of a failed ASSERT, so a later
    // test does not inherit the locale.
    ~LocaleGuard() { i18n::set_locale("en-US"); }
};

TEST(MenuModel, EnglishMenuBarHasEveryMenuItemAndMarkInOrder) {
    LocaleGuard guard;
    i18n::set_locale("en-US");
    // No line ends in " disabled": the model offers End & Save without knowing of any meeting, and
    // whether an item can act is worked out when its menu opens. System mode puts the single check
    // mark on Follow System.
    EXPECT_EQ(describe(menu_bar_model(AppearanceMode::System)),
              (std::vector<std::string>{
                  "Halvet:",
                  "  About Halvet -> halvet::About",
                  "  -",
                  "  Settings… -> halvet::OpenSettings",
                  "  -",
                  "  Services (system)",
                  "  -",
                  "  Hide Halvet -> halvet::HideApp",
                  "  Hide Others -> halvet::HideOthers",
                  "  Show All -> halvet::ShowAll",
                  "  -",
                  "  Quit Halvet -> halvet::Quit",
                  "File:",
                  "  New Record-Only Meeting -> halvet::NewRecordOnly",
                  "  New Interpretation Meeting -> halvet::NewSimultaneous",
                  "  New Face-to-Face Meeting -> halvet::NewFaceToFace",
                  "  -",
                  "  Import Meeting… -> halvet::ImportMeeting",
                  "  Export Meeting… -> halvet::ExportMeeting",
                  "  -",
                  "  Close Window -> halvet::HideWindow",
                  "Recording:",
                  "  Start Recording -> halvet::StartRecording",
                  "  End & Save -> halvet::EndRecording",
                  "  -",
                  "  Pause / Resume -> halvet::TogglePauseRecording",
                  "Edit:",
                  "  Undo (role 1)",
                  "  Redo (role 2)",
                  "  -",
                  "  Cut (role 3)",
                  "  Copy (role 4)",
                  "  Paste (role 5)",
                  "  Select All (role 6)",
                  "View:",
                  "  Meeting List -> halvet::ToggleMeetingList",
                  "  Voice Assistant -> halvet::ToggleAssistant",
                  "  -",
                  "  Appearance >",
                  "    [x] Follow System -> halvet::SetAppearanceSystem",
                  "    Light -> halvet::SetAppearanceLight",
                  "    Dark -> halvet::SetAppearanceDark",
                  "Window:",
                  "  Minimize -> halvet::MinimizeWindow",
                  "  Zoom -> halvet::ZoomWindow",
                  "Help:",
                  "  Replay Guided Tour -> halvet::ReplayTour",
                  "  -",
                  "  Open Log Folder -> halvet::OpenLogFolder",
              }));
}

TEST(MenuModel, TitlesFollowTheLocaleExceptTheApplicationMenu) {
    LocaleGuard guard;
    const std::map<std::string, std::vector<std::string>> cases = {
        {"ja-JP", {"Halvet", "ファイル", "録音", "編集", "表示", "ウインドウ", "ヘルプ"}},
        {"zh-CN", {"Halvet", "文件", "录音", "编辑", "显示", "窗口", "帮助"}},
        {"zh-TW", {"Halvet", "檔案", "錄音", "編輯", "顯示方式", "視窗", "說明"}},
        {"en-US", {"Halvet", "File", "Recording", "Edit", "View", "Window", "Help"}},
    };
    for (const auto& [locale, titles] : cases) {
        SCOPED_TRACE(locale);
        i18n::set_locale(locale);
        const auto menus = menu_bar_model(AppearanceMode::Dark);
        EXPECT_EQ(top_titles(menus), titles);
        // Every item of every locale is looked up: no title falls back to its key.
        for (const auto& line : describe(menus)) {
            EXPECT_EQ(line.find("menu."), std::string::npos) << line;
        }
    }
    i18n::set_locale("ja-JP");
    const auto lines = describe(menu_bar_model(AppearanceMode::Dark));
    EXPECT_EQ(lines[1], "  Halvet について -> halvet::About");
    EXPECT_EQ(lines.back(), "  ログフォルダを開く -> halvet::OpenLogFolder");
}

TEST(MenuModel, OnlyTheAppearanceItemOfTheModeIsChecked) {
    LocaleGuard guard;
    i18n::set_locale("en-US");
    const std::vector<std::pair<AppearanceMode, std::string>> cases = {
        {AppearanceMode::System, "    [x] Follow System -> halvet::SetAppearanceSystem"},
        {AppearanceMode::Light, "    [x] Light -> halvet::SetAppearanceLight"},
        {AppearanceMode::Dark, "    [x] Dark -> halvet::SetAppearanceDark"},
    };
    for (const auto& [mode, checked_line] : cases) {
        std::vector<std::string> checked;
        for (const auto& line : describe(menu_bar_model(mode))) {
            if (line.find("[x]") != std::string::npos) {
                checked.push_back(line);
            }
        }
        // Comparing the whole list fails both when no item is ticked and when a second one is, not
        // only when the wrong one is.
        EXPECT_EQ(checked, std::vector<std::string>{checked_line});
    }
}

TEST(MenuModel, EveryActionIsRegisteredAndOnlyPresenterAndSearchHaveNoItem) {
    // A registry local to the test starts empty, so the count is not affected by what install puts
    // into the application's own.
    ui::ActionRegistry registry;
    register_actions(registry);
    register_actions(registry);  // a second time adds nothing
    ASSERT_EQ(registry.names().size(), 26u);
    for (const auto& name : registry.names()) {
        EXPECT_TRUE(name.starts_with("halvet::")) << name;
    }
    std::vector<std::string> without_item;
    const auto lines = describe(menu_bar_model(AppearanceMode::System));
    for (const auto& name : registry.names()) {
        // The arrow is part of the match so that a line counts only if the full action name
        // follows it. It also relies on enabled items, since a trailing " disabled" would defeat
        // ends_with.
        const bool in_menu = std::any_of(lines.begin(), lines.end(),
                                         [&](const std::string& line) { return line.ends_with("-> " + name); });
        if (!in_menu) {
            without_item.push_back(name);
        }
    }
    EXPECT_EQ(without_item, (std::vector<std::string>{"halvet::NewPresenter", "halvet::FocusSearch"}));
}

// The application's registry and menu state with a preferences store whose saves are recorded, a fake file manager
// and a log folder inside a temporary folder.
class InstalledMenus : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::set_locale("en-US");
        // A fake system appearance drives the theme, so the tests do not depend on the desktop's
        // own light or dark setting.
        windows::theme::load_all_themes(*qApp, {.appearance = appearance});
        PreferencesStore::Options options;
        options.save = [this](const AppPreferences& prefs) -> Result<Ok> {
            // The flag is read at every save, so a test can install with a working store and make
            // saving fail later. A failed save records nothing in saved.
            if (fail_saves) {
                return err("write preferences.json: disk full");
            }
            saved.push_back(prefs);
            return Ok{};
        };
        options.log = &log;
        options.stderr_fd = -1;
        store = std::make_unique<PreferencesStore>(AppPreferences::defaults(), std::move(options));
        Platform platform;
        // The platform is moved away at the end, but reveal is a shared pointer, so the test still
        // sees what the fake was asked to show.
        platform.reveal = reveal;
        platform.environment.variable = [this](std::string_view name) -> std::optional<std::string> {
            // HOME is the only variable ever set, and user_db_home gives no home either. Clearing
            // has_home therefore leaves no home at all, even after install, because the flag is
            // read at each lookup.
            if (name == "HOME" && has_home) {
                return temp.string();
            }
            return std::nullopt;
        };
        platform.environment.user_db_home = [] { return std::optional<std::string>(); };
        install(*qApp, *store, std::move(platform));
    }

    // Runs the calls that a dispatch has queued. Deferred deletions are a separate matter: the
    // test that waits for one sends the DeferredDelete events itself.
    static void run_deferred() { QCoreApplication::processEvents(); }

    std::shared_ptr<platform::FakeSystemAppearance> appearance =
        std::make_shared<platform::FakeSystemAppearance>(platform::ColorScheme::Light);
    std::shared_ptr<platform::FakeFileRevealer> reveal = std::make_shared<platform::FakeFileRevealer>();
    testing::RecordingLogSink log;
    bool fail_saves = false;
    bool has_home = true;
    std::vector<AppPreferences> saved;
    // Declared after log, fail_saves and saved, so it is destroyed before the members its callback
    // and its log pointer reach.
    std::unique_ptr<PreferencesStore> store;
    testing::TempDir temp_dir;
    // Takes its value from temp_dir, so it has to stay declared after it.
    std::filesystem::path temp = temp_dir.path();
};

TEST_F(InstalledMenus, FourteenKeystrokesBecomeShortcutsOfEveryAttachedWindow) {
    QMainWindow window;
    attach(window);
    // The order matters here, not just the pairs: it becomes expected_order and is compared with
    // the order in which the bindings were created.
    const std::vector<std::pair<std::string, QKeySequence>> cases = {
        {"halvet::Quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"halvet::HideWindow", QKeySequence(Qt::CTRL | Qt::Key_W)},
        {"halvet::MinimizeWindow", QKeySequence(Qt::CTRL | Qt::Key_M)},
        {"halvet::OpenSettings", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {"halvet::NewRecordOnly", QKeySequence(Qt::CTRL | Qt::Key_N)},
        {"halvet::NewSimultaneous", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
        {"halvet::FocusSearch", QKeySequence(Qt::CTRL | Qt::Key_K)},
        {"halvet::ImportMeeting", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"halvet::ExportMeeting", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)},
        {"halvet::StartRecording", QKeySequence(Qt::CTRL | Qt::Key_R)},
        {"halvet::EndRecording", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
        {"halvet::TogglePauseRecording", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P)},
        {"halvet::HideApp", QKeySequence(Qt::META | Qt::Key_H)},
        {"halvet::HideOthers", QKeySequence(Qt::META | Qt::ALT | Qt::Key_H)},
    };
    std::vector<std::string> bound_order;
    // Shortcuts live as actions under a holder object in the window, apart from the menu items. A
    // second holder, or an install adding its bindings again, would make bound_order longer than
    // the fourteen names.
    for (auto* holder : window.findChildren<QObject*>("hv-key-bindings")) {
        for (auto* action : holder->findChildren<QAction*>()) {
            bound_order.push_back(action->objectName().toStdString());
        }
    }
    std::vector<std::string> expected_order;
    for (const auto& [name, keys] : cases) {
        SCOPED_TRACE(name);
        expected_order.push_back(name);
        EXPECT_EQ(ui::action_registry().keystroke_for(name), keys);
        // The name finds the shortcut's action and the menu item alike. Just one of them may carry
        // a real shortcut, as Qt treats a key sequence set on two active actions as ambiguous and
        // triggers neither.
        const auto shortcuts = window.findChildren<QAction*>(QString::fromStdString(name));
        ASSERT_EQ(
            std::count_if(shortcuts.begin(), shortcuts.end(), [](QAction* a) { return !a->shortcut().isEmpty(); }), 1);
    }
    // Bound once each, in binding order, even though every test installs again.
    EXPECT_EQ(bound_order, expected_order);
    // Menu items show the keystroke as a hint.
    const auto quit_items = window.menuBar()->findChildren<QAction*>("halvet::Quit");
    ASSERT_FALSE(quit_items.isEmpty());
    EXPECT_TRUE(
        quit_items.back()->text().endsWith(QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText)));
}

// Every item and menu of every locale's bar shows its catalogue text as it stands ("End & Save"), with no letter
// taken for a shortcut.
TEST_F(InstalledMenus, EveryMenuTitleShowsItsAmpersandsAndTakesNoMnemonic) {
    LocaleGuard guard;
    for (const char* locale : {"en-US", "ja-JP", "zh-CN", "zh-TW"}) {
        SCOPED_TRACE(locale);
        i18n::set_locale(locale);
        // The rebuild comes after the locale switch and before attach, so that the new window gets
        // its bar in this locale.
        rebuild(*qApp);
        QMainWindow window;
        attach(window);
        std::vector<std::string> expected;
        std::vector<std::string> titles;
        // Walks the model depth first, each submenu's title before its items, the same order in
        // which bar walks the actions below, so the two lists can be compared directly. Separators
        // and the platform-filled submenu add nothing, as the bar shows no title for them. A
        // std::function is used because the lambda calls itself.
        std::function<void(const std::vector<ui::MenuItem>&)> model = [&](const std::vector<ui::MenuItem>& items) {
            for (const auto& item : items) {
                if (const auto* action = std::get_if<ui::ActionItem>(&item.kind)) {
                    expected.push_back(action->title);
                } else if (const auto* sub = std::get_if<ui::Submenu>(&item.kind)) {
                    expected.push_back(sub->menu.title);
                    model(sub->menu.items);
                }
            }
        };
        for (const auto& menu : menu_bar_model(AppearanceMode::System)) {
            expected.push_back(menu.title);
            model(menu.items);
        }
        std::function<void(const QList<QAction*>&)> bar = [&](const QList<QAction*>& actions) {
            for (QAction* action : actions) {
                if (action->isSeparator()) {
                    continue;
                }
                // The text holds the title and, for a bound action, a tab and the keystroke hint;
                // only the part before the tab is the title.
                const QString label = action->text().section('\t', 0, 0);
                // Qt takes a single ampersand in a label as the mark of a mnemonic and a doubled
                // one as the character itself. This check looks at the raw label, while the title
                // is compared in the form it is shown.
                EXPECT_TRUE(QKeySequence::mnemonic(label).isEmpty()) << label.toStdString();
                titles.push_back(kit::shown_label(label));
                if (action->menu() != nullptr) {
                    bar(action->menu()->actions());
                }
            }
        };
        bar(window.menuBar()->actions());
        EXPECT_EQ(titles, expected);
        if (std::string_view(locale) == "en-US") {
            EXPECT_NE(std::ranges::find(titles, std::string("End & Save")), titles.end());
        }
    }
}

TEST_F(InstalledMenus, MeetingCommandsDispatchByNameToTheMainWindowsHandlers) {
    QMainWindow window;
    auto* root = new QWidget(&window);
    window.setCentralWidget(root);
    std::vector<std::string> calls;
    // The handlers run after the loop has ended, so each captures its own copy of name and only
    // calls by reference.
    for (const auto name : {action::kNewPresenter, action::kStartRecording}) {
        ASSERT_TRUE(ui::action_registry().on_action(name, root, [&calls, name] { calls.emplace_back(name); }));
    }
    ASSERT_TRUE(ui::action_registry().dispatch(action::kNewPresenter, root));
    ASSERT_TRUE(ui::action_registry().dispatch(action::kStartRecording, root));
    EXPECT_EQ(calls, (std::vector<std::string>{"halvet::NewPresenter", "halvet::StartRecording"}));
    // Without a main window nothing handles them; the dispatch says so instead of doing something else.
    QWidget elsewhere;
    EXPECT_EQ(ui::action_registry().dispatch(action::kReplayTour, &elsewhere).error(),
              "dispatch halvet::ReplayTour: no handler");
}

// An item whose handler would do nothing now (End & Save and Pause / Resume with no meeting) shows disabled when its
// menu opens, and enabled again once it would act; items of handlers without such a test keep their look.
TEST_F(InstalledMenus, ItemsOfActionsThatWouldDoNothingShowDisabledWhenTheirMenuOpens) {
    QMainWindow window;
    attach(window);
    auto* root = new QWidget(&window);
    window.setCentralWidget(root);
    root->setFocusPolicy(Qt::StrongFocus);
    root->setFocus();
    bool meeting = false;
    for (const auto name : {action::kEndRecording, action::kTogglePauseRecording}) {
        // The fourth argument is asked whether the handler would act. It captures meeting by
        // reference, so switching the flag later changes its answer.
        ASSERT_TRUE(ui::action_registry().on_action(
            name, root, [] {}, [&meeting] { return meeting; }));
    }
    ASSERT_TRUE(ui::action_registry().on_action(action::kStartRecording, root, [] {}));
    QMenu* recording = nullptr;
    for (QAction* top : window.menuBar()->actions()) {
        if (top->text() == "Recording") {
            recording = top->menu();
        }
    }
    ASSERT_NE(recording, nullptr);
    const auto enabled = [&](std::string_view name) {
        // Emitting aboutToShow has the effect of opening the menu. The enabled state is refreshed
        // at that moment, so each query emits it again before reading the item.
        emit recording->aboutToShow();
        for (QAction* item : recording->actions()) {
            if (item->objectName().toStdString() == name) {
                return item->isEnabled();
            }
        }
        // Without this failure a missing item would read as disabled and satisfy the EXPECT_FALSE
        // checks below.
        ADD_FAILURE() << "no item " << name;
        return false;
    };
    EXPECT_FALSE(enabled(action::kEndRecording));
    EXPECT_FALSE(enabled(action::kTogglePauseRecording));
    EXPECT_TRUE(enabled(action::kStartRecording));
    meeting = true;
    EXPECT_TRUE(enabled(action::kEndRecording));
    EXPECT_TRUE(enabled(action::kTogglePauseRecording));
}

TEST_F(InstalledMenus, AppearanceItemsSaveTheModeApplyTheThemeAndMoveTheMark) {
    QMainWindow window;
    attach(window);
    store->update([](AppPreferences& p) { p.color_theme = "gruvbox"; });
    // The update above has already been saved, so clearing makes the next size of 1 count the
    // dispatch alone.
    saved.clear();

    ASSERT_TRUE(ui::action_registry().dispatch(action::kSetAppearanceDark, &window));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].appearance_mode, AppearanceMode::Dark);
    EXPECT_EQ(log.lines().back(), "preferences saved (provider=OpenAIRealtime)");
    EXPECT_TRUE(windows::theme::active_theme().dark_mode);
    // The stored family and the mode together pick the theme: "gruvbox" with Dark gives "Gruvbox
    // Dark", and the palette of the application follows it.
    EXPECT_EQ(windows::theme::active_theme().dark, "Gruvbox Dark");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#1d2021"));
    auto checked = window.menuBar()->findChildren<QAction*>("halvet::SetAppearanceDark");
    ASSERT_FALSE(checked.isEmpty());
    // Items of a replaced bar can stay among the children until their deferred deletion runs, so
    // the last one found is taken as the current one.
    EXPECT_TRUE(checked.back()->isChecked());
    EXPECT_FALSE(window.menuBar()->findChildren<QAction*>("halvet::SetAppearanceSystem").back()->isChecked());

    // The portal says light, so following the system shows the light theme.
    ASSERT_TRUE(ui::action_registry().dispatch(action::kSetAppearanceSystem, &window));
    EXPECT_EQ(saved.back().appearance_mode, AppearanceMode::System);
    EXPECT_FALSE(windows::theme::active_theme().dark_mode);
    EXPECT_TRUE(window.menuBar()->findChildren<QAction*>("halvet::SetAppearanceSystem").back()->isChecked());
}

TEST_F(InstalledMenus, AFailedSaveStillAppliesAndAnnouncesTheAppearance) {
    int events = 0;
    QObject observer;
    entity::subscribe(store.get(), &observer, [&events](const PreferencesEvent&) { ++events; });
    store->update([](AppPreferences& p) { p.appearance_mode = AppearanceMode::Dark; });
    fail_saves = true;
    set_appearance(AppearanceMode::Light, *qApp);
    EXPECT_FALSE(windows::theme::active_theme().dark_mode);
    // The store keeps the new mode in memory although it could not be written, and holds the
    // reason in save_error.
    EXPECT_EQ(store->prefs().appearance_mode, AppearanceMode::Light);
    EXPECT_EQ(store->save_error(), "write preferences.json: disk full");
    EXPECT_EQ(log.lines().back(), "failed to persist preferences: write preferences.json: disk full");
    QCoreApplication::processEvents();
    // One event comes from the update to Dark and one from set_appearance, whose failed save does
    // not hold its event back. Events are processed first so that both have been delivered.
    EXPECT_EQ(events, 2);
}

TEST_F(InstalledMenus, CloseWindowHidesAndTheDockClickBringsBackInHidingOrder) {
    QMainWindow main_window;
    QWidget settings;
    for (QWidget* window : {static_cast<QWidget*>(&main_window), &settings}) {
        window->show();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(ui::action_registry().dispatch(action::kHideWindow, window));
        EXPECT_TRUE(window->isVisible()) << "hidden only after the dispatch has returned";
        run_deferred();
        EXPECT_FALSE(window->isVisible());
    }
    auto& hidden = entity::globals::get<HiddenWindows>().windows;
    ASSERT_EQ(hidden.size(), 2u);
    EXPECT_EQ(hidden[0], &main_window);
    EXPECT_EQ(hidden[1], &settings);

    restore_hidden_windows(*qApp);
    EXPECT_TRUE(hidden.empty());
    EXPECT_TRUE(main_window.isVisible());
    EXPECT_TRUE(settings.isVisible());
    // Windows come back in the order in which they were hidden, main_window and then settings, so
    // the one hidden last ends up active.
    EXPECT_EQ(QApplication::activeWindow(), &settings);
}

TEST_F(InstalledMenus, AWindowShownByOtherMeansAndHiddenAgainIsListedOnce) {
    QWidget window;
    // The second round shows the window directly, not through a restore, so its entry from the
    // first round is still in the list. Hiding it again must leave one entry, not two.
    for (int round = 0; round < 2; ++round) {
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(ui::action_registry().dispatch(action::kHideWindow, &window));
        run_deferred();
    }
    EXPECT_EQ(entity::globals::get<HiddenWindows>().windows.size(), 1u);
}

TEST_F(InstalledMenus, RestoreSkipsClosedWindowsAndEmptiesTheList) {
    QWidget kept;
    auto closed = std::make_unique<QWidget>();
    for (QWidget* window : {closed.get(), &kept}) {
        window->show();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(ui::action_registry().dispatch(action::kHideWindow, window));
        run_deferred();
    }
    // The list does not own its windows: the entry of the deleted one stays in place and turns
    // null, so the size is still 2 until the restore clears it.
    closed.reset();
    auto& hidden = entity::globals::get<HiddenWindows>().windows;
    ASSERT_EQ(hidden.size(), 2u);
    EXPECT_TRUE(hidden[0].isNull());
    restore_hidden_windows(*qApp);
    EXPECT_TRUE(hidden.empty());
    EXPECT_TRUE(kept.isVisible());

    // With nothing hidden a restore shows nothing.
    QWidget other;
    restore_hidden_windows(*qApp);
    EXPECT_FALSE(other.isVisible());
}

TEST_F(InstalledMenus, WindowCommandsSkipAWindowDeletedBeforeTheDeferredCall) {
    auto window = std::make_unique<QWidget>();
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(ui::action_registry().dispatch(action::kHideWindow, window.get()));
    ASSERT_TRUE(ui::action_registry().dispatch(action::kMinimizeWindow, window.get()));
    // Both commands are still queued when the window goes. The deferred calls have to notice that;
    // the empty list shows that the hide did not record a dead window.
    window.reset();
    run_deferred();
    EXPECT_TRUE(entity::globals::get<HiddenWindows>().windows.empty());
}

TEST_F(InstalledMenus, MinimizeAndZoomActOnTheActiveWindow) {
    QWidget window;
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(ui::action_registry().dispatch(action::kZoomWindow, &window));
    run_deferred();
    EXPECT_TRUE(window.isMaximized());
    ASSERT_TRUE(ui::action_registry().dispatch(action::kZoomWindow, &window));
    run_deferred();
    EXPECT_FALSE(window.isMaximized());
    ASSERT_TRUE(ui::action_registry().dispatch(action::kMinimizeWindow, &window));
    run_deferred();
    EXPECT_TRUE(window.isMinimized());
}

TEST_F(InstalledMenus, HideAppMinimisesEveryShownWindowAndShowAllRestoresThem) {
    QWidget first;
    QWidget second;
    QWidget never_shown;
    first.show();
    second.show();
    ASSERT_TRUE(ui::action_registry().dispatch(action::kHideApp, &first));
    // Unlike hiding a single window, this takes effect during the dispatch, so no events are
    // processed in between.
    EXPECT_TRUE(first.isMinimized());
    EXPECT_TRUE(second.isMinimized());
    EXPECT_FALSE(never_shown.isVisible());
    ASSERT_TRUE(ui::action_registry().dispatch(action::kShowAll, &first));
    EXPECT_FALSE(first.isMinimized());
    EXPECT_FALSE(second.isMinimized());
    // A window that was never on screen stays out of it: Show All brings back the minimised ones
    // only.
    EXPECT_FALSE(never_shown.isVisible());
}

TEST_F(InstalledMenus, OpenLogFolderCreatesAndRevealsTheFolderAndNeedsAHome) {
    const auto folder = temp / ".local/state/Halvet/logs";
    // With HOME set to the temporary folder the path ends up below it, and the folder does not
    // exist until this dispatch creates it.
    ASSERT_TRUE(ui::action_registry().dispatch(action::kOpenLogFolder));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(reveal->revealed, std::vector<std::filesystem::path>{folder});

    has_home = false;
    // Without a home the action still counts as handled, so the dispatch succeeds, but nothing
    // more is revealed and the count stays at 1.
    ASSERT_TRUE(ui::action_registry().dispatch(action::kOpenLogFolder));
    EXPECT_EQ(reveal->revealed.size(), 1u);
}

TEST_F(InstalledMenus, AboutShowsNameAndVersionInOneThemedPanel) {
    ASSERT_TRUE(ui::action_registry().dispatch(action::kAbout));
    ASSERT_TRUE(ui::action_registry().dispatch(action::kAbout));
    std::vector<kit::Dialog*> panels;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "hv-about") {
            panels.push_back(qobject_cast<kit::Dialog*>(widget));
        }
    }
    ASSERT_EQ(panels.size(), 1u);
    ASSERT_NE(panels[0], nullptr) << "a kit dialog, painted in the theme's colours";
    kit::Dialog& about = *panels[0];
    EXPECT_EQ(about.windowTitle(), "About Halvet");
    QStringList texts;
    for (const QLabel* label : about.findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    EXPECT_EQ(texts, (QStringList{"About Halvet", "Halvet\n0.8.5"}));
    // Wide enough for its title in a title bar beside the window's buttons.
    EXPECT_GT(about.width(), about.fontMetrics().horizontalAdvance(about.windowTitle()) + 150);
    EXPECT_EQ(about.accept_button()->text(), "OK");
    EXPECT_TRUE(about.accept_button()->icon().isNull()) << "OK shows no icon of the platform's";
    EXPECT_FALSE(about.cancel_button()->isVisible());
    // A window of its own meets the window below on no frame of the window manager's: its edge is its own.
    for (const AppearanceMode mode : {AppearanceMode::Light, AppearanceMode::Dark}) {
        AppPreferences prefs;
        prefs.appearance_mode = mode;
        windows::theme::apply_theme(prefs, *qApp);
        const QImage picture = about.grab().toImage();
        const QString edge = kit::role("border").name();
        const QString ground = kit::role({"popover.background", "background"}).name();
        // If edge and ground had the same colour, the pixel checks below would pass without
        // proving that an edge is drawn.
        ASSERT_NE(edge, ground);
        const int w = picture.width();
        const int h = picture.height();
        // The middle of each side, away from the corners. For a picture of 300 by 200 that is
        // (0,100), (299,100), (150,0) and (150,199).
        for (const QPoint at : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)}) {
            EXPECT_EQ(picture.pixelColor(at).name(), edge) << "edge at " << at.x() << "," << at.y();
        }
        // Two pixels in from the left the edge must be over, so it may cover columns 0 and 1 at
        // most.
        EXPECT_EQ(picture.pixelColor(2, h / 2).name(), ground) << "the panel's own ground inside its edge";
    }

    QPointer<QWidget> guard(&about);
    QTest::mouseClick(about.accept_button(), Qt::LeftButton);
    // The panel is deleted by a posted event, which has to be delivered before the guard turns
    // null. The reference about must not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull()) << "OK closes the panel and it goes";
}

TEST_F(InstalledMenus, LocaleChangeAndRebuildTranslateEveryAttachedBar) {
    LocaleGuard guard;
    QMainWindow window;
    attach(window);
    i18n::set_locale("ja-JP");
    // The window was attached before the switch, so this shows that a rebuild changes existing
    // bars and not just those attached later.
    rebuild(*qApp);
    QStringList titles;
    for (QAction* top : window.menuBar()->actions()) {
        titles << top->text();
    }
    EXPECT_EQ(titles, (QStringList{"Halvet", "ファイル", "録音", "編集", "表示", "ウインドウ", "ヘルプ"}));
}

}  // namespace
}  // namespace halvet::menus
