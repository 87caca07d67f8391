// A provider's capabilities as one short text, so tests compare them with the per-provider table: the session limit
// ("-" when absent), then the eight flags in their declared order as 1 and 0.
//
//   EXPECT_EQ(testing::capabilities_text(provider.capabilities()), "3600 11110110");
//
// Pure function; safe from any thread.
#pragma once

#include "model-sdk/provider.h"

#include <string>

namespace halvet::testing {

inline std::string capabilities_text(const ProviderCapabilities& caps) {
    std::string text = caps.max_session_secs ? std::to_string(*caps.max_session_secs) : "-";
    text += ' ';
    const CapabilityFlags& f = caps.flags;
    for (bool bit : {f.streaming_audio, f.any_target_language, f.partial_results, f.translation, f.speaker_labels,
                     f.speech_output, f.segment_boundaries, f.regional_endpoints}) {
        text += bit ? '1' : '0';
    }
    return text;
}

}  // namespace halvet::testing
