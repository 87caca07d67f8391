/*
 * Passes the acoustic timeline export to the shared JSON writer and reader, which work from the
 * header's descriptions.
 */
#include "diarization/speaker_outputs_codec.h"

namespace halvet::speaker_outputs_codec {

std::string serialize(const AcousticTimelineExport& acoustic_export) {
    return json::write_compact(acoustic_export);
}

Result<AcousticTimelineExport> deserialize(std::string_view text) {
    return json::read<AcousticTimelineExport>(text);
}

}  // namespace halvet::speaker_outputs_codec
