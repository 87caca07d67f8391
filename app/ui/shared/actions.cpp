/*
 * Maps action names to handlers and key bindings. A name must be registered before it can be
 * handled, dispatched, bound or turned into a QAction. Menu actions and shortcuts both end in
 * dispatch(), which picks one handler by walking up from a target widget and then falls back to
 * handlers whose context is not a widget. Contexts and scopes are held as guarded pointers, so
 * entries of deleted objects stop matching and are swept out on later registrations.
 */
#include "app/ui/shared/actions.h"

#include "app/ui/shared/keystroke.h"

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <tuple>

namespace halvet::ui {

Result<Ok> ActionRegistry::register_action(std::string name) {
    if (name.empty()) {
        return err("register action: empty name");
    }
    if (contains(name)) {
        return errf("register action {}: already registered", name);
    }
    m_names.push_back(std::move(name));
    return Ok{};
}

bool ActionRegistry::contains(std::string_view name) const {
    return std::find(m_names.begin(), m_names.end(), name) != m_names.end();
}

Result<Ok> ActionRegistry::on_action(std::string_view name, QObject* context, Handler handler) {
    return on_action(name, context, std::move(handler), {});
}

Result<Ok> ActionRegistry::on_action(std::string_view name, QObject* context, Handler handler,
                                     std::function<bool()> enabled) {
    if (!contains(name)) {
        return errf("handle action {}: unknown action", name);
    }
    if (context == nullptr) {
        return errf("handle action {}: no context object", name);
    }
    // Sweeps entries whose context has been deleted, so the list does not keep growing as windows
    // come and go.
    std::erase_if(m_handlers, [](const HandlerEntry& entry) { return entry.context.isNull(); });
    // The widget flag is stored now because it decides which of the two lookups in handler_for()
    // considers the entry. The rising order number makes a later registration win over an earlier
    // one on equal footing.
    m_handlers.push_back(HandlerEntry{std::string(name), QPointer<QObject>(context), context->isWidgetType(),
                                      m_next_order++, std::move(handler), std::move(enabled)});
    return Ok{};
}

// Reports an error for an unknown name or when no handler applies. The handler's enabled test is
// not consulted here; refused() answers that question.
Result<Ok> ActionRegistry::dispatch(std::string_view name, QWidget* target) {
    if (!contains(name)) {
        return errf("dispatch {}: unknown action", name);
    }
    const HandlerEntry* chosen = handler_for(name, target);
    if (chosen == nullptr) {
        return errf("dispatch {}: no handler", name);
    }
    // Copy: the handler may add or remove handlers.
    auto handler = chosen->handler;
    handler();
    return Ok{};
}

// True only when a handler is found, it has an enabled test and that test says no. A missing
// handler or a missing test gives false.
bool ActionRegistry::refused(std::string_view name, QWidget* target) const {
    const HandlerEntry* chosen = handler_for(name, target);
    return chosen != nullptr && chosen->enabled && !chosen->enabled();
}

const ActionRegistry::HandlerEntry* ActionRegistry::handler_for(std::string_view name, QWidget* target) const {
    if (target == nullptr) {
        // Without a target the search starts at the focused widget, else at the active window. If
        // both are null, only the handlers without a widget remain.
        target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : QApplication::activeWindow();
    }
    const HandlerEntry* chosen = nullptr;
    // Nearest widget handler on the path from the target up to its window.
    for (QWidget* widget = target; widget != nullptr && chosen == nullptr; widget = widget->parentWidget()) {
        for (const auto& entry : m_handlers) {
            // Distance decides first and order second: a handler on an inner widget beats a newer
            // one on its parent, while of two on the same widget with orders 3 and 7 the one with
            // 7 is chosen.
            if (entry.widget && entry.name == name && entry.context == widget &&
                (chosen == nullptr || entry.order > chosen->order)) {
                chosen = &entry;
            }
        }
        // The window itself has been searched by now. Stopping here keeps a dialog from reaching
        // handlers of the window that is its parent.
        if (widget->isWindow()) {
            break;
        }
    }
    if (chosen == nullptr) {
        for (const auto& entry : m_handlers) {
            // The null check matters here because, unlike in the loop above, the context is not
            // compared with a live widget, so a deleted one would still match by name.
            if (!entry.widget && entry.name == name && !entry.context.isNull() &&
                (chosen == nullptr || entry.order > chosen->order)) {
                chosen = &entry;
            }
        }
    }
    return chosen;
}

Result<QAction*> ActionRegistry::create_action(std::string_view name, const QString& text, QWidget& owner) {
    if (!contains(name)) {
        return errf("create action {}: unknown action", name);
    }
    auto* action = new QAction(text, &owner);
    action->setObjectName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    // The keystroke only goes into the tooltip and is not set as a shortcut. It is looked up once,
    // so bindings added later do not change this text.
    if (const auto keys = keystroke_for(name)) {
        action->setToolTip(QStringLiteral("%1 (%2)").arg(text, keys->toString(QKeySequence::NativeText)));
    }
    // The search for a handler starts at the owner, wherever the keyboard focus is when the action
    // triggers.
    QWidget* target = &owner;
    QObject::connect(action, &QAction::triggered, &owner,
                     [this, target, name = std::string(name)] { std::ignore = dispatch(name, target); });
    return action;
}

Result<Ok> ActionRegistry::bind_keys(const std::vector<KeyBinding>& bindings) {
    // Bindings are collected here first, so an unknown action or a bad keystroke anywhere in the
    // list returns with m_bindings untouched. If the third of three fails, the first two are not
    // added either.
    std::vector<Bound> parsed;
    for (const auto& binding : bindings) {
        if (!contains(binding.action)) {
            return errf("bind \"{}\": unknown action {}", binding.keystroke, binding.action);
        }
        auto keys = parse_keystroke(binding.keystroke);
        if (!keys) {
            return err(with_context("bind", keys.error()));
        }
        parsed.push_back(Bound{*keys, binding.action, binding.context});
    }
    m_bindings.insert(m_bindings.end(), parsed.begin(), parsed.end());
    // Dead scopes must go before the loop, since refresh() uses the scope's widget without
    // checking it.
    std::erase_if(m_scopes, [](const Scope& scope) { return scope.widget.isNull(); });
    for (auto& scope : m_scopes) {
        refresh(scope);
    }
    return Ok{};
}

std::optional<QKeySequence> ActionRegistry::keystroke_for(std::string_view action) const {
    for (const auto& bound : m_bindings) {
        // Only bindings without a context count, and the first one added wins when an action has
        // several.
        if (bound.action == action && bound.context.empty()) {
            return bound.keys;
        }
    }
    return std::nullopt;
}

void ActionRegistry::install_shortcuts(QWidget& scope, std::string context) {
    std::erase_if(m_scopes, [&](const Scope& entry) { return entry.widget.isNull(); });
    // A scope is identified by widget and context together. Installing the same pair again
    // refreshes its shortcuts instead of doubling them, while one widget may have several
    // contexts.
    auto found = std::find_if(m_scopes.begin(), m_scopes.end(),
                              [&](const Scope& entry) { return entry.widget == &scope && entry.context == context; });
    if (found == m_scopes.end()) {
        m_scopes.push_back(Scope{QPointer<QWidget>(&scope), std::move(context), {}});
        // Taken again because push_back may reallocate and invalidate earlier iterators.
        found = std::prev(m_scopes.end());
    }
    refresh(*found);
}

// Rebuilds the shortcuts of one scope from the bindings with exactly its context. The widget must
// be alive. Deleting the holder deletes its child actions, and Qt removes a deleted action from
// its widget.
void ActionRegistry::refresh(Scope& scope) {
    // The shortcuts of one scope hang off one holder object, so replacing them is deleting the holder.
    delete scope.holder.data();
    auto* holder = new QObject(scope.widget);
    holder->setObjectName("hv-key-bindings");
    scope.holder = holder;
    QWidget* widget = scope.widget;
    for (const auto& bound : m_bindings) {
        if (bound.context != scope.context) {
            continue;
        }
        auto* action = new QAction(holder);
        action->setObjectName(QString::fromStdString(bound.action));
        action->setShortcut(bound.keys);
        // A scope without a context answers its keys anywhere in the window; a named one only
        // while the focus is in its widget or a descendant.
        action->setShortcutContext(scope.context.empty() ? Qt::WindowShortcut : Qt::WidgetWithChildrenShortcut);
        const std::string name = bound.action;
        QObject::connect(action, &QAction::triggered, widget, [this, widget, name] {
            // Starts at the focused widget if it lies within the scope, so its nearer handlers
            // come first. When the focus is elsewhere in the window, the scope's own widget is the
            // target.
            QWidget* focus = widget->window()->focusWidget();
            // A key whose action nobody handles here does nothing.
            std::ignore =
                dispatch(name, focus != nullptr && (focus == widget || widget->isAncestorOf(focus)) ? focus : widget);
        });
        widget->addAction(action);
    }
}

ActionRegistry& action_registry() {
    // Created on the first call and shared by all callers. The connected lambdas keep a pointer to
    // their registry, so it has to outlive the actions it made.
    static ActionRegistry registry;
    return registry;
}

}  // namespace halvet::ui
