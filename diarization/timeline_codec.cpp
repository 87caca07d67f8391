/*
 * Turns speaker timelines into compact JSON text and back by handing each type to the shared JSON
 * layer. The json_description overloads in the header fix the stored form, so changes to it belong
 * there.
 */
#include "diarization/timeline_codec.h"

namespace halvet::timeline_codec {

std::string serialize(const SpeakerTimelineSnapshot& snapshot) {
    return json::write_compact(snapshot);
}

std::string serialize(const SpeakerTimelineRevision& revision) {
    return json::write_compact(revision);
}

Result<SpeakerTimelineSnapshot> deserialize_snapshot(std::string_view text) {
    return json::read<SpeakerTimelineSnapshot>(text);
}

Result<SpeakerTimelineRevision> deserialize_revision(std::string_view text) {
    return json::read<SpeakerTimelineRevision>(text);
}

Result<AudioRange> deserialize_audio_range(const json::Value& value) {
    return json::from_value<AudioRange>(value);
}

}  // namespace halvet::timeline_codec
