// Capture frames for provider tests.
//
//   PcmFrame frame = testing::constant_frame(1000);   // 50 ms at 24 kHz, every sample 1000
//
// Pure function; safe from any thread.
#pragma once

#include "types/pcm_frame.h"

#include <cstdint>
#include <vector>

namespace halvet::testing {

// One 50 ms capture frame (1200 samples, 24 kHz mono) whose samples all equal `value`.
inline PcmFrame constant_frame(std::int16_t value) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2400);
    for (int i = 0; i < 1200; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
        bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
    }
    return PcmFrame{SharedBytes::from(std::move(bytes)), 24000, 1, 16, 0};
}

}  // namespace halvet::testing
