/*
 * Turns a speaker override snapshot into compact JSON and back, leaving its validity to
 * SpeakerOverrideLayer::from_snapshot.
 */
#include "diarization/override_codec.h"

namespace halvet::override_codec {

std::string serialize(const SpeakerOverrideSnapshot& snapshot) {
    return json::write_compact(snapshot);
}

Result<SpeakerOverrideSnapshot> deserialize(std::string_view text) {
    return json::read<SpeakerOverrideSnapshot>(text);
}

}  // namespace halvet::override_codec
