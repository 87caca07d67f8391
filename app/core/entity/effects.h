// UI thread only. The deferred-effect queue behind entity events, notifications and `defer`.
//
//   entity::defer(this, [this] { ... });   // runs after the current update returns
//
// Effects run from the Qt event loop in the order they were queued. An effect queued while effects run joins the back
// of the same queue, so handlers never run inside one another (no re-entrancy) and emission order is kept.
#pragma once

#include <QtCore/QPointer>

#include <functional>

class QObject;

namespace halvet::entity {

// Runs `fn` after the current update, in queue order; dropped when `context` is destroyed first.
void defer(QObject* context, std::function<void()> fn);

namespace detail {

// Queues an effect without a context (the caller guards its own lifetimes).
void queue_effect(std::function<void()> effect);

// True while the queue is being drained (an effect is running).
bool effects_running();

}  // namespace detail
}  // namespace halvet::entity
