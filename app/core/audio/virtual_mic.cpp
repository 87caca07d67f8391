/*
 * Installs or removes the virtual microphone driver and then polls the sound server until the
 * device list agrees. Both operations first check whether there is anything to do, pass a driver
 * error on with a prefix, and report success once the device has appeared or gone. All waiting
 * goes through the PollClock, so a test can run the loops without real time passing.
 */
#include "app/core/audio/virtual_mic.h"

#include "app/core/audio/audio_log.h"
#include "app/core/audio/output_devices.h"

#include <thread>

namespace halvet::virtual_mic {
namespace {

bool visible(platform::AudioSystem& system) {
    return audio_output::find_output_device(system, kVirtualMicDeviceName).has_value();
}

}  // namespace

PollClock PollClock::real() {
    return {[] {
                // A steady clock keeps changes of the system time from stretching or cutting the
                // wait. Its start point does not matter, since only differences are used.
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            },
            [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

Result<Ok> install_blackhole(platform::AudioSystem& system, platform::VirtualMicDriver& driver,
                             const PollClock& clock) {
    if (visible(system)) {
        // Loading it again would make a second device of the same name.
        audio_log::info("BlackHole detected after {}ms", 0);
        return Ok{};
    }
    audio_log::info("installing {} (null sink {} and microphone {})", kVirtualMicDeviceName,
                    platform::kVirtualMicSinkName, platform::kVirtualMicSourceName);
    if (auto done = driver.install(); !done) {
        return errf("installer failed: {}", done.error());
    }
    audio_log::info("BlackHole installer finished, polling for the device");
    // Timing starts after the driver returns, so a slow installation does not use up the 15 s.
    const std::int64_t start = clock.now_ms();
    while (true) {
        const std::int64_t elapsed = clock.now_ms() - start;
        // Compares whole seconds: 14999 ms counts as 14 and goes on, 15000 ms ends the wait
        // without another look. If the looks take no time, they fall at 0, 500 and so on up to
        // 14500 ms, 30 in all.
        if (elapsed / 1000 >= kPollLimitMs / 1000) {
            audio_log::warn("BlackHole installer reported success but device not visible within 15s");
            return err(
                "BlackHole 已安装成功，但系统暂未识别到设备。请重启 Halvet（或运行 `sudo killall "
                "coreaudiod`），它就会出现");
        }
        if (visible(system)) {
            audio_log::info("BlackHole detected after {}ms", elapsed);
            return Ok{};
        }
        clock.sleep_ms(kPollIntervalMs);
    }
}

Result<Ok> uninstall_blackhole(platform::AudioSystem& system, platform::VirtualMicDriver& driver,
                               const PollClock& clock) {
    // Either sign is enough to go on: a driver that is installed but not visible still gets
    // removed, and so does a visible device whose driver reports nothing installed.
    if (!visible(system) && !driver.installed()) {
        audio_log::info("BlackHole not installed; nothing to uninstall");
        return Ok{};
    }
    audio_log::info("removing BlackHole driver at {}", platform::kVirtualMicSinkName);
    if (auto done = driver.uninstall(); !done) {
        return errf("uninstall failed: {}", done.error());
    }
    const std::int64_t start = clock.now_ms();
    while (true) {
        const std::int64_t elapsed = clock.now_ms() - start;
        if (elapsed / 1000 >= kPollLimitMs / 1000) {
            audio_log::warn("BlackHole removal reported success but device still visible after 15s");
            return err(
                "BlackHole 已移除，但系统暂未刷新设备列表。请重启 Halvet（或运行 `sudo killall "
                "coreaudiod`）后即会消失");
        }
        // Looking before the first sleep lets a removal that shows at once return without delay.
        if (!visible(system)) {
            audio_log::info("BlackHole removed after {}ms", elapsed);
            return Ok{};
        }
        clock.sleep_ms(kPollIntervalMs);
    }
}

}  // namespace halvet::virtual_mic
