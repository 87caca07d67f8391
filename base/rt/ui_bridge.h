// The hook through which runtime and worker threads hand work to the UI thread. base knows no UI toolkit: the UI
// layer installs its executor at start-up (Qt: a queued invoke on the application object) and removes it before the
// event loop ends.
//
//   rt::set_ui_executor([app](std::function<void()> fn) { post_queued(app, std::move(fn)); });   // UI layer, once
//   rt::post_to_ui([weak] { if (auto entity = weak.lock()) entity->update(); });                // any thread
//   rt::set_ui_executor({});                                                                     // at shutdown
//
// The executor must queue, never run inline: work posted from the UI thread itself runs after the current event.
#pragma once

#include <functional>

namespace halvet::rt {

using UiExecutor = std::function<void(std::function<void()>)>;

// Thread-safe. Installs (or, with an empty function, removes) the UI executor.
void set_ui_executor(UiExecutor executor);

// Thread-safe. Hands `fn` to the UI executor; false when none is installed (`fn` is dropped unrun).
bool post_to_ui(std::function<void()> fn);

}  // namespace halvet::rt
