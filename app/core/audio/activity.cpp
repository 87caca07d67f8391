#include "app/core/audio/activity.h"

#include <chrono>

namespace halvet::audio_output {
namespace {

std::chrono::steady_clock::time_point process_epoch() {
    static const auto epoch = std::chrono::steady_clock::now();
    return epoch;
}

}  // namespace

std::uint64_t now_ms() {
    const auto epoch = process_epoch();
    const auto now = std::chrono::steady_clock::now();
    if (now < epoch) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - epoch).count());
}

ActivityWindows& activity() {
    static ActivityWindows windows;
    return windows;
}

}  // namespace halvet::audio_output
