// What a provider needs to open one session. Moved into the provider's opening operation.
//
//   TranslateConfig config{.target_langs = {Lang::EnUs}, .silence_ms = 800, .speech_output = true};
//   auto session = co_await provider.open_translate_session(std::move(config));
//
// Plain values; safe to move between threads.
#pragma once

#include "types/lang.h"
#include "types/segmentation_mode.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace halvet {

inline constexpr std::uint32_t kMinSilenceMs = 500;
inline constexpr std::uint32_t kMaxSilenceMs = 5000;

struct TranslateConfig {
    std::vector<Lang> target_langs;  // providers use the first
    std::uint32_t silence_ms = 800;  // end-of-utterance silence; see clamp_silence_ms
    bool speech_output = false;
    bool source_transcript = false;
    SegmentationMode segmentation = SegmentationMode::Translation;
    bool transcribe_only = false;
};

constexpr std::uint32_t clamp_silence_ms(std::uint32_t silence_ms) {
    return std::clamp(silence_ms, kMinSilenceMs, kMaxSilenceMs);
}

}  // namespace halvet
