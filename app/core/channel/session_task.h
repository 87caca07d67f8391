// The UI task of a channel run, and how a window listens to a channel.
//
//   ChannelSeams seams;
//   seams.start_session_task = run_session_task;       // start_listen hands each run to it
//   subscribe_channel(mic_manager, window, [window](ChannelKind kind, const ChannelEvent& event) {
//       window->handle_channel_event(kind, event);     // kind is always Mic for this manager
//   });
//
// UI thread only.
#pragma once

#include "app/core/channel/channel_manager.h"
#include "app/core/entity/entity.h"
#include "app/core/entity/ui_task.h"

#include <functional>

namespace halvet {

// Waits for the provider session. A failed or abandoned opening leaves the manager Failed with "open {id}: {error}"
// or "session task join: {error}" and one Error event. Otherwise it starts the audio-push (bypassed in fixture mode),
// events-drain and usage tasks, marks the manager Running, and then carries the run's events to the manager until
// they end. Dropping the task while it waits lets the opening finish on the runtime; its session is then released
// unused.
entity::Task run_session_task(SessionTaskArgs args);

using ChannelEventHandler = std::function<void(ChannelKind kind, const ChannelEvent& event)>;

// Calls `handler` with the manager's kind for every event the manager emits, in emission order, until `context` or
// the manager is destroyed.
entity::Subscription subscribe_channel(ChannelManager* manager, QObject* context, ChannelEventHandler handler);

}  // namespace halvet
