// Installs and removes the virtual microphone ("BlackHole 2ch") and waits until the sound server shows it (or stops
// showing it): polls every 500 ms for up to 15 s.
//
//   auto driver = platform::make_virtual_mic_driver(system);
//   auto done = virtual_mic::install_blackhole(*system, *driver);     // background thread: blocks
//   if (!done) show(done.error());
//
// Thread-safe; blocks the calling thread (child processes, sleeps). Callers run one install or removal at a time.
#pragma once

#include "app/core/platform/audio_system.h"
#include "app/core/platform/virtual_mic_driver.h"
#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace halvet::virtual_mic {

inline constexpr std::string_view kVirtualMicDeviceName = "BlackHole 2ch";
inline constexpr std::int64_t kPollIntervalMs = 500;
inline constexpr std::int64_t kPollLimitMs = 15'000;

// The poll's time: a stopwatch and a sleep. Tests pass a virtual one.
struct PollClock {
    std::function<std::int64_t()> now_ms;
    std::function<void(std::int64_t)> sleep_ms;

    static PollClock real();
};

Result<Ok> install_blackhole(platform::AudioSystem& system, platform::VirtualMicDriver& driver,
                             const PollClock& clock = PollClock::real());
Result<Ok> uninstall_blackhole(platform::AudioSystem& system, platform::VirtualMicDriver& driver,
                               const PollClock& clock = PollClock::real());

}  // namespace halvet::virtual_mic
