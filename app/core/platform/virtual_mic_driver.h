// The virtual-microphone device: a sink that our speech is played into and a microphone source that carries it, so
// meeting programs can pick it as their microphone.
//
//   auto driver = platform::make_virtual_mic_driver(system);   // pactl on Linux
//   if (auto done = driver->install(); !done) report(done.error());
//
// Thread-safe; install and uninstall block on child processes and are called from background work.
#pragma once

#include "app/core/platform/audio_system.h"
#include "base/result.h"

#include <memory>
#include <string>

namespace halvet::platform {

// What the device is called: the sink the meeting audio is played into and the microphone source built on it.
inline constexpr std::string_view kVirtualMicSinkName = "BlackHole_2ch";
inline constexpr std::string_view kVirtualMicSourceName = "BlackHole_2ch_mic";
inline constexpr std::string_view kVirtualMicDescription = "BlackHole 2ch";

class VirtualMicDriver {
public:
    virtual ~VirtualMicDriver() = default;
    // Whether any part of the device is loaded.
    virtual bool installed() = 0;
    // Error: the tool's trimmed standard error.
    virtual Result<Ok> install() = 0;
    virtual Result<Ok> uninstall() = 0;
};

std::unique_ptr<VirtualMicDriver> make_virtual_mic_driver(std::shared_ptr<AudioSystem> system);

}  // namespace halvet::platform
