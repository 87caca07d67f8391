// The JSON form of the speaker override layer, stored per meeting and in meeting bundles. Compact, keys in
// declared order; "automatic" and "manual_overrides" may be absent on reading (empty) and are always written.
// SpeakerOverrideLayer::from_snapshot decides validity.
//
//   std::string text = override_codec::serialize(layer.snapshot());
//   auto snapshot = override_codec::deserialize(text);
//   auto layer = SpeakerOverrideLayer::from_snapshot(std::move(*snapshot));
//
// Thread rule: stateless functions.
#pragma once

#include "base/json/json.h"
#include "base/result.h"
#include "diarization/override_layer.h"
#include "diarization/timeline_codec.h"

#include <string>
#include <string_view>

namespace halvet {

constexpr auto json_description(json::For<AutomaticSpeakerAttribution>) {
    return json::record<AutomaticSpeakerAttribution>(
               "AutomaticSpeakerAttribution", json::field("turn", &AutomaticSpeakerAttribution::turn),
               json::field("speaker_id", &AutomaticSpeakerAttribution::speaker_id),
               json::field("revised_at_ms", &AutomaticSpeakerAttribution::revised_at_ms),
               json::field("revision_source", &AutomaticSpeakerAttribution::revision_source))
        .accept_array();
}

constexpr auto json_description(json::For<ManualSpeakerOverride>) {
    return json::record<ManualSpeakerOverride>("ManualSpeakerOverride",
                                               json::field("turn", &ManualSpeakerOverride::turn),
                                               json::field("speaker_id", &ManualSpeakerOverride::speaker_id),
                                               json::field("created_at_ms", &ManualSpeakerOverride::created_at_ms),
                                               json::field("revision_source", &ManualSpeakerOverride::revision_source),
                                               json::field("operation_id", &ManualSpeakerOverride::operation_id))
        .accept_array();
}

constexpr auto json_description(json::For<SpeakerOverrideSnapshot>) {
    return json::record<SpeakerOverrideSnapshot>(
               "SpeakerOverrideSnapshot", json::field("version", &SpeakerOverrideSnapshot::version),
               json::field("automatic", &SpeakerOverrideSnapshot::automatic, json::optional),
               json::field("manual_overrides", &SpeakerOverrideSnapshot::manual_overrides, json::optional))
        .accept_array(1);
}

namespace override_codec {

std::string serialize(const SpeakerOverrideSnapshot& snapshot);
Result<SpeakerOverrideSnapshot> deserialize(std::string_view text);

}  // namespace override_codec

}  // namespace halvet
