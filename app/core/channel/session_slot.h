// The open provider session of a run, shared by the run's tasks: the audio-push task pushes audio through it, the
// events drain takes the event stream, asks for segment boundaries and mode changes, and at its end takes the
// session out and closes it.
//
//   SessionSlot slot(std::move(session));
//   {
//       auto held = co_await slot.lock();                 // asynchronous: may be held across an awaited call
//       if (*held) (*held)->request_segment_boundary();
//   }
//   auto last = std::move(*co_await slot.lock());         // the drain's exit: the slot is empty from now on
//
// Thread-safe: copies share one slot; the lock is an rt::Mutex, taken by one task at a time.
#pragma once

#include "base/rt/mutex.h"
#include "model-sdk/provider.h"

#include <memory>

namespace halvet {

// Empty once the events drain has taken and closed the session.
using SessionSlot = rt::Mutex<std::unique_ptr<TranslateSession>>;

}  // namespace halvet
