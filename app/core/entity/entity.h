// UI thread only. Entities: plain state on the UI thread that views observe and other entities subscribe to.
//
//   struct PreferencesEvent {};
//   class PreferencesStore : public entity::EventEmitter<PreferencesEvent> {
//       Q_OBJECT
//   public:
//       void update(...) { m_prefs = ...; emit_event(PreferencesEvent{}); notify(); }
//   };
//
//   entity::subscribe(store, this, [this](const PreferencesEvent&) { ... });   // ends when `this` or `store` dies
//   entity::observe(store, view, [view] { view->sync(); });                    // after each notify()
//   entity::Weak<PreferencesStore> weak(store);  if (auto* s = weak.upgrade()) { ... }
//
// Events and notifications are effects: they reach subscribers after the current update returns, in emission order,
// never inside the emitter's call. Several notify() calls before delivery reach observers once.
#pragma once

#include "app/core/entity/effects.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace halvet::entity {

class Entity;

// A handle to one subscription; dropping it keeps the subscription (it ends with its context or its emitter).
class Subscription {
public:
    Subscription() = default;
    Subscription(Entity* emitter, std::uint64_t id);

    // Ends the subscription now; later events are not delivered to it.
    void cancel();

private:
    QPointer<Entity> m_emitter;
    std::uint64_t m_id = 0;
};

class Entity : public QObject {
    Q_OBJECT
public:
    explicit Entity(QObject* parent = nullptr);
    ~Entity() override;

    // Asks observers (views) to re-sync after the current update.
    void notify();

signals:
    // Emitted from the effect queue, once per batch of notify() calls.
    void notified();

protected:
    void queue_event(std::type_index type, std::shared_ptr<const void> event);

private:
    struct Listener {
        std::uint64_t id = 0;
        std::type_index type = typeid(void);
        QPointer<QObject> context;
        std::function<void(const void*)> fn;
    };

    std::uint64_t add_listener(std::type_index type, QObject* context, std::function<void(const void*)> fn);
    void remove_listener(std::uint64_t id);
    void deliver(std::type_index type, const void* event);

    std::vector<Listener> m_listeners;
    std::uint64_t m_next_listener_id = 1;
    bool m_notify_pending = false;

    friend class Subscription;
    template <typename E>
    friend class EventEmitter;
};

// An entity that emits events of type E.
template <typename E>
class EventEmitter : public Entity {
public:
    using Event = E;
    using Entity::Entity;

    // Queues `event` for the subscribers; it is delivered after the current update returns.
    void emit_event(E event) { queue_event(typeid(E), std::make_shared<const E>(std::move(event))); }

    std::uint64_t add_subscriber(QObject* context, std::function<void(const E&)> fn) {
        return add_listener(typeid(E), context,
                            [fn = std::move(fn)](const void* event) { fn(*static_cast<const E*>(event)); });
    }
};

// Calls fn(const Event&) for every event of `emitter` until `context` or `emitter` is destroyed.
template <typename T, typename F>
Subscription subscribe(T* emitter, QObject* context, F fn) {
    using E = typename T::Event;
    const auto id = emitter->add_subscriber(context, std::function<void(const E&)>(std::move(fn)));
    return Subscription(emitter, id);
}

// Calls fn() after every (coalesced) notify() of `entity` until `context` or `entity` is destroyed.
template <typename F>
QMetaObject::Connection observe(Entity* entity, QObject* context, F fn) {
    return QObject::connect(entity, &Entity::notified, context, std::move(fn));
}

// A weak handle: does not keep the entity alive; upgrade() gives nullptr once it is destroyed.
template <typename T>
class Weak {
public:
    Weak() = default;
    explicit Weak(T* target) : m_target(target) {}

    T* upgrade() const { return m_target.data(); }
    bool expired() const { return m_target.isNull(); }

    // Runs fn(T&) when the entity still exists; returns whether it did.
    template <typename F>
    bool update(F&& fn) const {
        if (T* target = upgrade()) {
            std::forward<F>(fn)(*target);
            return true;
        }
        return false;
    }

private:
    QPointer<T> m_target;
};

template <typename T>
Weak<T> weak(T* target) {
    return Weak<T>(target);
}

}  // namespace halvet::entity
