// The PulseAudio backend of platform::AudioSystem: one context on a threaded main loop ("halvet-pulse").
//
//   auto pulse = linux_audio::connect_pulse("Halvet");   // fails when no server answers within 5 s
//   auto sinks = (*pulse)->sinks();
//
// Thread-safe: introspection waits on the main loop; stream callbacks run on the main loop thread.
#pragma once

#include "app/core/platform/audio_system.h"
#include "base/result.h"

#include <chrono>
#include <memory>
#include <string>

namespace halvet::platform::linux_audio {

struct PulseOptions {
    std::string server;  // empty: PULSE_SERVER or the user's default
    // Every call (connecting, each query, opening a stream) that gets no answer in this time fails with "the sound
    // server did not answer within {} ms": a hung but connected server must not hang its caller.
    std::chrono::milliseconds timeout{5000};
};

// Connects to the server; never starts one.
Result<std::shared_ptr<AudioSystem>> connect_pulse(const std::string& application_name,
                                                   const PulseOptions& options = {});

}  // namespace halvet::platform::linux_audio
