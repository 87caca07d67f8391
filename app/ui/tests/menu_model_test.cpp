/*
 * Turns a small sample menu model into real Qt menu bars and checks what a user would see and
 * trigger. The tests pass the sample through MenuBarHost, which builds a bar on each attached
 * window, and flatten that bar into text lines for comparison. The fixture's ActionRegistry
 * supplies the keystroke hints and receives the triggered items, so its names and bindings are in
 * place before the menus are set.
 */
#include "app/ui/shared/menu_model.h"

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::ui {
namespace {

// One line per entry, indented per level: "-" separator, "[x]" checked, "> " submenu.
void describe(const QList<QAction*>& actions, int depth, std::vector<std::string>& out) {
    for (QAction* action : actions) {
        std::string line(static_cast<std::size_t>(depth) * 2, ' ');
        if (action->isSeparator()) {
            out.push_back(line + "-");
            continue;
        }
        // A submenu's title is itself a QAction with a menu attached; it is written first and its
        // entries follow one level deeper, so the lines keep the order on screen.
        if (action->menu() != nullptr) {
            out.push_back(line + "> " + action->text().toStdString());
            describe(action->menu()->actions(), depth + 1, out);
            continue;
        }
        out.push_back(line + (action->isChecked() ? "[x] " : "") + action->text().toStdString());
    }
}

std::vector<std::string> describe(QMenuBar& bar) {
    std::vector<std::string> out;
    describe(bar.actions(), 0, out);
    return out;
}

// Only "System" and "Dark" tick an item; any other string leaves both unchecked. The Services
// entry has no counterpart in the built bar, which leaves its two separators next to each other in
// the expected lines.
std::vector<Menu> sample_menus(const std::string& appearance) {
    return {
        {"Halvet",
         {action_item("About Halvet", "halvet::About"), separator(), system_submenu("Services"), separator(),
          action_item("Quit Halvet", "halvet::Quit")}},
        {"View",
         {submenu("Appearance", {action_item("Follow System", "halvet::SetAppearanceSystem", appearance == "System"),
                                 action_item("Dark", "halvet::SetAppearanceDark", appearance == "Dark")})}},
        {"Edit", {edit_item("Select All", kit::EditRole::SelectAll)}},
    };
}

class MenuFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"halvet::About", "halvet::Quit", "halvet::SetAppearanceSystem", "halvet::SetAppearanceDark"}) {
            ASSERT_TRUE(registry.register_action(name));
        }
        ASSERT_TRUE(registry.bind_keys({{"secondary-q", "halvet::Quit", ""}}));
    }

    // Declared before the host that is built from it, so it is destroyed after both the window and
    // the host.
    ActionRegistry registry;
    MenuBarHost host{registry};
    QMainWindow window;
};

TEST_F(MenuFixture, ModelBecomesTheMenuBarWithKeystrokeHintsAndCheckMarks) {
    host.attach(window);
    host.set_menus(sample_menus("Dark"));
    // The hint is built through Qt in native form rather than spelt out, since the text of a
    // shortcut differs between platforms.
    const std::string quit_hint = QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText).toStdString();
    const std::string select_all_hint =
        QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText).toStdString();
    EXPECT_EQ(describe(*window.menuBar()), (std::vector<std::string>{
                                               "> Halvet",
                                               "  About Halvet",
                                               "  -",
                                               "  -",
                                               "  Quit Halvet\t" + quit_hint,
                                               "> View",
                                               "  > Appearance",
                                               "    Follow System",
                                               "    [x] Dark",
                                               "> Edit",
                                               "  Select All\t" + select_all_hint,
                                           }));
    // Unchecked items are not checkable, so they draw no empty check box.
    const auto system_items = window.menuBar()->findChildren<QAction*>("halvet::SetAppearanceSystem");
    ASSERT_EQ(system_items.size(), 1);
    EXPECT_FALSE(system_items[0]->isCheckable());
}

TEST_F(MenuFixture, RebuildReplacesTheBarOnEveryAttachedWindow) {
    QMainWindow second;
    host.set_menus(sample_menus("Dark"));
    host.attach(window);
    host.attach(second);
    host.set_menus(sample_menus("System"));
    for (QMainWindow* each : {&window, &second}) {
        const auto lines = describe(*each->menuBar());
        // Eleven is a whole bar of the sample: five lines for Halvet, four for View, two for Edit.
        // Old entries left beside the new ones would raise it.
        EXPECT_EQ(lines.size(), 11u);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "    [x] Follow System"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "    Dark"), lines.end());
    }
    // Replaced menus go by deferred deletion, which only happens when its events are delivered.
    // Looking at direct children alone leaves out the nested Appearance menu, so the three are
    // Halvet, View and Edit.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
}

TEST_F(MenuFixture, ItemsDispatchThroughTheRegistry) {
    std::vector<std::string> log;
    QObject app_context;
    ASSERT_TRUE(registry.on_action("halvet::Quit", &app_context, [&] { log.push_back("quit"); }));
    ASSERT_TRUE(registry.on_action("halvet::SetAppearanceDark", &app_context, [&] { log.push_back("dark"); }));
    host.attach(window);
    host.set_menus(sample_menus("System"));
    window.menuBar()->findChildren<QAction*>("halvet::Quit").at(0)->trigger();
    window.menuBar()->findChildren<QAction*>("halvet::SetAppearanceDark").at(0)->trigger();
    EXPECT_EQ(log, (std::vector<std::string>{"quit", "dark"}));
}

TEST_F(MenuFixture, EditRoleRunsTheFocusedInputsCommand) {
    auto* input = new QLineEdit(&window);
    window.setCentralWidget(input);
    input->setText("meeting notes");
    window.show();
    // The edit item carries a role instead of an action name and works on the input that has
    // focus, so the input is focused, and that is asserted, before the item is triggered.
    input->setFocus();
    QApplication::setActiveWindow(&window);
    ASSERT_EQ(window.focusWidget(), input);
    host.attach(window);
    host.set_menus(sample_menus("System"));

    const auto bar = describe(*window.menuBar());
    QAction* select_all = window.menuBar()->actions().last()->menu()->actions().first();
    select_all->trigger();
    EXPECT_EQ(input->selectedText(), "meeting notes");
}

}  // namespace
}  // namespace halvet::ui
