/*
 * Gives the whole process one millisecond clock and one shared set of activity deadlines.
 */
#include "app/core/audio/activity.h"

#include "base/clock.h"

namespace halvet::audio_output {

std::uint64_t now_ms() {
    return clock::now_ms();
}

ActivityWindows& activity() {
    static ActivityWindows windows;
    return windows;
}

}  // namespace halvet::audio_output
