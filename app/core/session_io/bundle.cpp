/*
 * Small rules that shape a meeting for its bundle: which timelines yield an acoustic export, which
 * track names count, and which speaker fields must be left out.
 */
#include "app/core/session_io/bundle.h"

#include <algorithm>
#include <utility>

namespace halvet {

namespace session_io {

Result<std::optional<AcousticTimelineExport>> final_acoustic_export(
    SessionSpeakerAuthorityKind authority, const std::optional<SpeakerTimelineSnapshot>& timeline) {
    if (authority == SessionSpeakerAuthorityKind::LegacyCompatible || !timeline || timeline->revisions.empty()) {
        return std::optional<AcousticTimelineExport>{};
    }
    // Only the last revision counts, so a later revision of another kind means no export. The
    // emptiness test above is what lets back() be called.
    if (!timeline->revisions.back().source.starts_with(kFinalRevisionPrefix)) {
        return std::optional<AcousticTimelineExport>{};
    }
    auto outputs = SpeakerOutputs::from_persisted_final_timeline(*timeline);
    if (!outputs) {
        return errf("derive {}: {}", kAcousticMember, outputs.error().to_string());
    }
    return std::move(outputs->acoustic_export);
}

bool is_audio_name(std::string_view name) {
    return std::ranges::find(kAudioNames, name) != kAudioNames.end();
}

// Takes the list by value, so a caller that passes a copy keeps its own provenance.
std::vector<PersistedSpeaker> bundle_speakers(std::vector<PersistedSpeaker> speakers) {
    for (auto& speaker : speakers) {
        speaker.provenance_kind.reset();
        speaker.provenance_evidence.reset();
        speaker.origin_sid.reset();
    }
    return speakers;
}

}  // namespace session_io
}  // namespace halvet
