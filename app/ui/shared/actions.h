// UI thread only. Named actions, their handlers and their key bindings: menus, keystrokes, toolbar buttons and control
// commands all dispatch through one registry.
//
//   auto& actions = ui::action_registry();
//   actions.register_action("halvet::Quit");                               // once, at program load
//   actions.on_action("halvet::Quit", app, [] { QApplication::quit(); });  // application-level handler
//   actions.on_action("halvet::FocusSearch", main_view, [...] {...});     // handler of main_view's widget subtree
//   actions.bind_keys({{"secondary-q", "halvet::Quit"}});
//   actions.install_shortcuts(*window);                                  // the keystrokes work in that window
//   actions.dispatch("halvet::NewPresenter", main_view);                  // by name, as the control server does
//
// Dispatch walks from the target widget (default: the focused widget, else the active window) up to its window and
// runs the nearest widget handler; without one it runs the newest application-level handler. A handler ends with its
// context object.
#pragma once

#include "base/result.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QKeySequence>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QWidget;

namespace halvet::ui {

// A keystroke text bound to an action. An empty context applies in every window; a named context applies inside the
// widgets installed with that context.
struct KeyBinding {
    std::string keystroke;
    std::string action;
    std::string context;
};

class ActionRegistry {
public:
    using Handler = std::function<void()>;

    // Names are "namespace::Type"; a name can be registered once.
    Result<Ok> register_action(std::string name);
    bool contains(std::string_view name) const;
    // In registration order.
    const std::vector<std::string>& names() const { return m_names; }

    // Adds a handler that lives as long as `context`. A QWidget context handles dispatches that pass through it;
    // any other QObject makes an application-level handler.
    Result<Ok> on_action(std::string_view name, QObject* context, Handler handler);
    // The same, with a test of whether the handler would act now; menus show its item disabled while it would not.
    Result<Ok> on_action(std::string_view name, QObject* context, Handler handler, std::function<bool()> enabled);

    Result<Ok> dispatch(std::string_view name, QWidget* target = nullptr);
    // Whether the handler a dispatch from `target` would reach reports that it would not act now. An action without a
    // handler there is not refused by this: its item keeps its look.
    bool refused(std::string_view name, QWidget* target = nullptr) const;

    // A QAction owned by `owner` (a toolbar button, a context menu) that dispatches `name` from `owner`; its tooltip
    // names the action's keystroke.
    Result<QAction*> create_action(std::string_view name, const QString& text, QWidget& owner);

    // Parses and appends bindings, all or none; then refreshes the shortcuts of every installed window.
    Result<Ok> bind_keys(const std::vector<KeyBinding>& bindings);
    // The first binding of `action` without a context, for menu hints.
    std::optional<QKeySequence> keystroke_for(std::string_view action) const;

    // Makes the bindings of `context` work inside `scope` (the whole window for the empty context). Installing again
    // replaces the previous shortcuts; later bind_keys calls refresh them.
    void install_shortcuts(QWidget& scope, std::string context = {});

private:
    struct HandlerEntry {
        std::string name;
        QPointer<QObject> context;
        bool widget = false;
        std::uint64_t order = 0;
        Handler handler;
        std::function<bool()> enabled;
    };
    struct Bound {
        QKeySequence keys;
        std::string action;
        std::string context;
    };
    struct Scope {
        QPointer<QWidget> widget;
        std::string context;
        QPointer<QObject> holder;
    };

    void refresh(Scope& scope);
    const HandlerEntry* handler_for(std::string_view name, QWidget* target) const;

    std::vector<std::string> m_names;
    std::vector<HandlerEntry> m_handlers;
    std::uint64_t m_next_order = 1;
    std::vector<Bound> m_bindings;
    std::vector<Scope> m_scopes;
};

// The application's registry.
ActionRegistry& action_registry();

}  // namespace halvet::ui
