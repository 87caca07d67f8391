// The bridge from a channel run's runtime-event queue to its entity on the UI thread, and the usage tick task.
//
//   auto [events_tx, events_rx] = rt::channel<RuntimeEvent>();
//   spawn_usage_tick_task(runtime, "mic", usage, events_tx, std::move(usage_stop_rx));
//   // ends with the queue, the entity, or the handle
//   entity::Task bridge = drive_bridge(entity::weak(manager), std::move(events_rx));
//
// The entity type is any entity::EventEmitter<ChannelEvent> that exposes its ChannelBridgeFields as bridge_fields().
// drive_bridge runs on the UI thread; the usage tick on the runtime.
#pragma once

#include "app/core/channel/channel_events.h"
#include "app/core/entity/entity.h"
#include "app/core/entity/runtime_await.h"
#include "app/core/entity/ui_task.h"
#include "base/rt/channel.h"
#include "base/rt/oneshot.h"
#include "base/rt/runtime.h"

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace halvet {

// What one runtime event does to the entity.
struct BridgeStep {
    std::optional<ChannelEvent> event;
    bool notify = false;
    bool notify_first = false;  // a transcript append notifies before its event is emitted
};

// Applies `event` to the entity's fields by the bridge's table and says what to emit and whether the entity changed.
// UI thread only.
BridgeStep bridge_step(ChannelBridgeFields& fields, RuntimeEvent event);

template <typename Channel>
concept BridgedChannel = requires(Channel& channel, ChannelEvent event) {
    { channel.bridge_fields() } -> std::same_as<ChannelBridgeFields&>;
    channel.emit_event(std::move(event));
    channel.notify();
};

// Applies one runtime event to the entity: its fields change, the matching ChannelEvent is emitted, and observers
// are notified (before the event for a transcript append, after it otherwise). UI thread only.
template <BridgedChannel Channel>
void apply_runtime_event(Channel& entity, RuntimeEvent event) {
    BridgeStep step = bridge_step(entity.bridge_fields(), std::move(event));
    if (step.notify && step.notify_first) {
        entity.notify();
    }
    if (step.event) {
        entity.emit_event(std::move(*step.event));
    }
    if (step.notify && !step.notify_first) {
        entity.notify();
    }
}

// Takes the run's runtime events one at a time and re-emits each as a ChannelEvent of the entity, until the queue
// ends or the entity is gone (the event in hand and every later one are then dropped). Dropping the returned task
// ends it at once. UI thread only.
template <BridgedChannel Channel>
entity::Task drive_bridge(entity::Weak<Channel> channel, rt::Receiver<RuntimeEvent> events) {
    // A local, not the parameter: it is dropped when the bridge ends (later sends fail), not with the task handle.
    rt::Receiver<RuntimeEvent> queue = std::move(events);
    while (true) {
        std::optional<RuntimeEvent> event = co_await entity::recv(queue);
        if (!event) {
            co_return;
        }
        Channel* entity = channel.upgrade();
        if (entity == nullptr) {
            co_return;
        }
        apply_runtime_event(*entity, std::move(*event));
    }
}

// Starts the usage tick on `runtime`: one second after the start, and every second after that, it sends
// RuntimeEvent Usage with both counts in seconds; it ends when `stop` receives a value or its sender is dropped,
// logging "[{label}] usage tick ended". A closed event queue drops the report silently.
void spawn_usage_tick_task(rt::Runtime& runtime, std::string label, std::shared_ptr<UsageCounter> usage,
                           rt::Sender<RuntimeEvent> events, rt::OneShotReceiver<std::monostate> stop);

}  // namespace halvet
