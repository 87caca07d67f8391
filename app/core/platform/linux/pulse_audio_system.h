// The PulseAudio backend of platform::AudioSystem: one context on a threaded main loop ("halvet-pulse").
//
//   auto pulse = linux_audio::connect_pulse("Halvet");   // fails when no server answers within 3 s
//   auto sinks = (*pulse)->sinks();
//
// Thread-safe: introspection waits on the main loop; stream callbacks run on the main loop thread.
#pragma once

#include <memory>
#include <string>

#include "app/core/platform/audio_system.h"
#include "base/result.h"

namespace halvet::platform::linux_audio {

// Connects to the server named by PULSE_SERVER or the user's default; never starts a server.
Result<std::shared_ptr<AudioSystem>> connect_pulse(const std::string& application_name);

}  // namespace halvet::platform::linux_audio
