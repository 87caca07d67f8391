// The JSON form of a turn's timing anchors, stored per turn exactly as observed: {"anchors":[{"at_ms":..,
// "transcribed_chars":..}]}. Compact, keys in declared order; records also read from arrays of their values.
//
//   std::string text = anchors_codec::serialize(anchors);
//   auto anchors = anchors_codec::deserialize(text);
//
// Thread rule: stateless functions.
#pragma once

#include "base/json/json.h"
#include "base/result.h"
#include "diarization/text_range.h"

#include <string>
#include <string_view>

namespace halvet {

constexpr auto json_description(json::For<TranscriptTimingAnchor>) {
    return json::record<TranscriptTimingAnchor>(
               "TranscriptTimingAnchor", json::field("at_ms", &TranscriptTimingAnchor::at_ms),
               json::field("transcribed_chars", &TranscriptTimingAnchor::transcribed_chars))
        .accept_array();
}

constexpr auto json_description(json::For<TurnTimingAnchors>) {
    return json::record<TurnTimingAnchors>("TurnTimingAnchors", json::field("anchors", &TurnTimingAnchors::anchors))
        .accept_array();
}

namespace anchors_codec {

std::string serialize(const TurnTimingAnchors& anchors);
Result<TurnTimingAnchors> deserialize(std::string_view text);

}  // namespace anchors_codec

}  // namespace halvet
