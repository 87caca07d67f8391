// The async runtime in one include: Runtime and spawn (runtime.h), join handles (task.h), Channel (channel.h),
// OneShot (oneshot.h), Mutex (mutex.h), sleep/interval/timeout (time.h), clocks (clock.h) and the UI hook
// (ui_bridge.h).
//
//   auto [tx, rx] = rt::channel<Event>();
//   auto drain = rt::spawn([](rt::Receiver<Event> rx) -> asio::awaitable<void> {
//       while (auto event = co_await rx.recv()) { ... }
//   }(std::move(rx)));
//   (void)tx.send(event);
//
// g++ 12 fault: a temporary made by aggregate initialisation (a lambda with captures, `Struct{...}`) that appears in
// an expression containing co_await can be destroyed twice (a captured shared_ptr then frees what it still shares).
// Bind such values to a named local first:
//   co_await rt::spawn_blocking([db] { ... }).join();                 // wrong
//   auto job = rt::spawn_blocking([db] { ... }); co_await job.join();  // right
#pragma once

#include "base/rt/channel.h"
#include "base/rt/clock.h"
#include "base/rt/mutex.h"
#include "base/rt/oneshot.h"
#include "base/rt/runtime.h"
#include "base/rt/task.h"
#include "base/rt/time.h"
#include "base/rt/ui_bridge.h"
