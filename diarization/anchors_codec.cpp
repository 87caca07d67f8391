/*
 * Turns a turn's timing anchors into compact JSON text and back, using the shared record
 * descriptions.
 */
#include "diarization/anchors_codec.h"

namespace halvet::anchors_codec {

std::string serialize(const TurnTimingAnchors& anchors) {
    return json::write_compact(anchors);
}

Result<TurnTimingAnchors> deserialize(std::string_view text) {
    return json::read<TurnTimingAnchors>(text);
}

}  // namespace halvet::anchors_codec
