#include "app/core/entity/entity.h"

#include <algorithm>

namespace halvet::entity {

Subscription::Subscription(Entity* emitter, std::uint64_t id) : m_emitter(emitter), m_id(id) {}

void Subscription::cancel() {
    if (m_emitter) {
        m_emitter->remove_listener(m_id);
    }
    m_emitter = nullptr;
}

Entity::Entity(QObject* parent) : QObject(parent) {}

Entity::~Entity() = default;

void Entity::notify() {
    if (m_notify_pending) {
        return;
    }
    m_notify_pending = true;
    detail::queue_effect([self = QPointer<Entity>(this)] {
        if (self) {
            self->m_notify_pending = false;
            emit self->notified();
        }
    });
}

void Entity::queue_event(std::type_index type, std::shared_ptr<const void> event) {
    detail::queue_effect([self = QPointer<Entity>(this), type, event = std::move(event)] {
        if (self) {
            self->deliver(type, event.get());
        }
    });
}

std::uint64_t Entity::add_listener(std::type_index type, QObject* context, std::function<void(const void*)> fn) {
    const auto id = m_next_listener_id++;
    // Without a context the subscription lives as long as the emitter.
    QObject* owner = context != nullptr ? context : this;
    m_listeners.push_back(Listener{id, type, QPointer<QObject>(owner), std::move(fn)});
    // Drop the entry with its context, so a long-lived emitter does not collect dead listeners.
    if (owner != this) {
        connect(owner, &QObject::destroyed, this, [this, id] { remove_listener(id); });
    }
    return id;
}

void Entity::remove_listener(std::uint64_t id) {
    std::erase_if(m_listeners, [id](const Listener& listener) { return listener.id == id; });
}

void Entity::deliver(std::type_index type, const void* event) {
    // Handlers may subscribe, cancel or destroy this entity; walk a snapshot of ids and re-check each one.
    std::vector<std::uint64_t> ids;
    ids.reserve(m_listeners.size());
    for (const auto& listener : m_listeners) {
        if (listener.type == type) {
            ids.push_back(listener.id);
        }
    }
    const QPointer<Entity> self(this);
    for (const auto id : ids) {
        if (!self) {
            return;
        }
        auto found = std::find_if(m_listeners.begin(), m_listeners.end(),
                                  [id](const Listener& listener) { return listener.id == id; });
        if (found == m_listeners.end() || found->context.isNull()) {
            continue;
        }
        // Copy: the handler may remove its own entry and invalidate the vector slot.
        auto fn = found->fn;
        fn(event);
    }
}

}  // namespace halvet::entity
