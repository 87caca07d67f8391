/*
 * Runs an action registry against a real widget tree and checks which names it takes, which
 * handler a dispatch reaches and how key bindings turn into QActions. Each test starts with a new
 * registry that knows the same three names and has no handlers or bindings. Handlers append a tag
 * to a shared log, so the log's content and order show who ran. Refusals are compared by their
 * full error text, so rewording a message in the registry breaks these tests.
 */
#include "app/ui/shared/actions.h"

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halvet::ui {
namespace {

// A window with a root view and a search field inside it, and a registry that knows three actions.
class ActionsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The first test compares names() with this list in this order, so a name added or moved
        // here must change there too.
        for (const char* name : {"halvet::Quit", "halvet::FocusSearch", "halvet::NewPresenter"}) {
            ASSERT_TRUE(registry.register_action(name));
        }
        root = new QWidget(&window);
        search = new QLineEdit(root);
        window.setCentralWidget(root);
    }

    // The handler captures the fixture, so it must not be called after the test ends; the registry
    // that holds it belongs to the same fixture.
    std::function<void()> record(std::string what) {
        return [this, what] { log.push_back(what); };
    }

    // Members are destroyed in reverse order, so the registry outlives the window and the context
    // object its handlers are tied to.
    ActionRegistry registry;
    QMainWindow window;
    QWidget* root = nullptr;
    QLineEdit* search = nullptr;
    // A plain QObject rather than a widget: a handler tied to it acts for the whole application
    // and is reached when no widget on the way up has one.
    QObject app_context;
    std::vector<std::string> log;
};

TEST_F(ActionsFixture, RegistersEachNameOnceAndRefusesUnknownNames) {
    EXPECT_EQ(registry.register_action("halvet::Quit").error(), "register action halvet::Quit: already registered");
    EXPECT_EQ(registry.names(),
              (std::vector<std::string>{"halvet::Quit", "halvet::FocusSearch", "halvet::NewPresenter"}));
    EXPECT_EQ(registry.dispatch("halvet::Nope", root).error(), "dispatch halvet::Nope: unknown action");
    EXPECT_EQ(registry.on_action("halvet::Nope", &app_context, [] {}).error(),
              "handle action halvet::Nope: unknown action");
    // A registered name without a handler is an error of its own, distinct from an unknown name.
    EXPECT_EQ(registry.dispatch("halvet::Quit", root).error(), "dispatch halvet::Quit: no handler");
}

TEST_F(ActionsFixture, DispatchPrefersTheNearestWidgetHandlerThenTheApplication) {
    ASSERT_TRUE(registry.on_action("halvet::NewPresenter", &app_context, record("app")));
    ASSERT_TRUE(registry.dispatch("halvet::NewPresenter", search));
    ASSERT_TRUE(registry.on_action("halvet::NewPresenter", &window, record("window")));
    ASSERT_TRUE(registry.on_action("halvet::NewPresenter", root, record("root")));
    // The walk goes search, root, window and stops at the first handler, so this logs "root"
    // alone; the next dispatch starts at the window and never looks down at root.
    ASSERT_TRUE(registry.dispatch("halvet::NewPresenter", search));
    ASSERT_TRUE(registry.dispatch("halvet::NewPresenter", &window));

    // A target outside the window never reaches the window's handlers.
    QWidget elsewhere;
    ASSERT_TRUE(registry.dispatch("halvet::NewPresenter", &elsewhere));
    EXPECT_EQ(log, (std::vector<std::string>{"app", "root", "window", "app"}));
}

TEST_F(ActionsFixture, CreatedActionsDispatchFromTheirOwner) {
    ASSERT_TRUE(registry.bind_keys({{"secondary-shift-n", "halvet::NewPresenter", ""}}));
    ASSERT_TRUE(registry.on_action("halvet::NewPresenter", root, record("root")));
    // Registered after root's handler and still not chosen: nearness decides, not the order of
    // registration.
    ASSERT_TRUE(registry.on_action("halvet::NewPresenter", &app_context, record("app")));
    // The owner has no handler itself, so the triggered action has to climb to root.
    auto* button_owner = new QWidget(root);
    auto action = registry.create_action("halvet::NewPresenter", "New", *button_owner);
    ASSERT_TRUE(action);
    EXPECT_EQ((*action)->toolTip(),
              "New (" + QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N).toString(QKeySequence::NativeText) + ")");
    (*action)->trigger();
    EXPECT_EQ(log, std::vector<std::string>{"root"});
    EXPECT_EQ(registry.create_action("halvet::Nope", "x", *root).error(), "create action halvet::Nope: unknown action");
}

TEST_F(ActionsFixture, HandlersEndWithTheirContext) {
    auto owner = std::make_unique<QObject>();
    ASSERT_TRUE(registry.on_action("halvet::Quit", &app_context, record("first")));
    // Both contexts are plain objects, so both handlers stand at application level; the later one
    // wins while its context lives, and the earlier one takes over again after the reset.
    ASSERT_TRUE(registry.on_action("halvet::Quit", owner.get(), record("second")));
    ASSERT_TRUE(registry.dispatch("halvet::Quit", root));
    owner.reset();
    ASSERT_TRUE(registry.dispatch("halvet::Quit", root));
    EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));
}

TEST_F(ActionsFixture, KeyBindingsBecomeWindowShortcutsThatDispatchFromTheFocus) {
    ASSERT_TRUE(registry.on_action("halvet::FocusSearch", root, record("focus-search")));
    window.show();
    search->setFocus();
    QApplication::setActiveWindow(&window);
    ASSERT_EQ(window.focusWidget(), search);
    // Installed before the key is bound, so the test also covers a binding that has to reach a
    // window already set up.
    registry.install_shortcuts(window);
    ASSERT_TRUE(registry.bind_keys({{"secondary-k", "halvet::FocusSearch", ""}}));

    const auto actions = window.findChildren<QAction*>("halvet::FocusSearch");
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
    EXPECT_EQ(actions[0]->shortcutContext(), Qt::WindowShortcut);
    EXPECT_TRUE(window.actions().contains(actions[0]));
    actions[0]->trigger();
    EXPECT_EQ(log, std::vector<std::string>{"focus-search"});
    EXPECT_EQ(registry.keystroke_for("halvet::FocusSearch"), QKeySequence(Qt::CTRL | Qt::Key_K));

    // Installing again replaces instead of doubling.
    registry.install_shortcuts(window);
    // Delivers deferred deletions now, so that a replaced action still waiting for its deletion is
    // not counted beside the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChildren<QAction*>("halvet::FocusSearch").size(), 1);
}

TEST_F(ActionsFixture, BindingIsAllOrNothing) {
    // The first binding is valid and the second fails on its capital Q; the last check shows that
    // the first was not kept either.
    const auto result = registry.bind_keys({{"secondary-q", "halvet::Quit", ""}, {"secondary-Q", "halvet::Quit", ""}});
    EXPECT_EQ(result.error(), "bind: keystroke \"secondary-Q\": unknown key \"Q\"");
    EXPECT_EQ(registry.bind_keys({{"secondary-w", "halvet::HideWindow", ""}}).error(),
              "bind \"secondary-w\": unknown action halvet::HideWindow");
    EXPECT_FALSE(registry.keystroke_for("halvet::Quit").has_value());
}

TEST_F(ActionsFixture, ContextBindingsApplyOnlyInsideTheirScope) {
    ASSERT_TRUE(registry.on_action("halvet::Quit", &app_context, record("quit")));
    ASSERT_TRUE(registry.bind_keys({{"escape", "halvet::Quit", "Editor"}}));
    registry.install_shortcuts(window);
    // A binding with a context is skipped by an install without one, and keystroke_for does not
    // report it.
    EXPECT_TRUE(window.findChildren<QAction*>("halvet::Quit").isEmpty());
    EXPECT_FALSE(registry.keystroke_for("halvet::Quit").has_value());

    registry.install_shortcuts(*search, "Editor");
    const auto actions = search->findChildren<QAction*>("halvet::Quit");
    ASSERT_EQ(actions.size(), 1);
    // This shortcut context limits the key to focus in the search field or its children, where a
    // window shortcut would fire anywhere in the window.
    EXPECT_EQ(actions[0]->shortcutContext(), Qt::WidgetWithChildrenShortcut);
    actions[0]->trigger();
    EXPECT_EQ(log, std::vector<std::string>{"quit"});
}

}  // namespace
}  // namespace halvet::ui
