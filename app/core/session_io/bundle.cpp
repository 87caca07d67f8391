#include "app/core/session_io/bundle.h"

#include <algorithm>
#include <utility>

namespace halvet {

BundleTurn BundleTurn::from_turn(const Turn& turn) {
    return BundleTurn{
        .seq = turn.seq,
        .speaker_key = turn.speaker,
        .role = turn.role == Role::Me ? "me" : "peer",
        .start_sec = turn.start_sec,
        .tts_sec = turn.tts_sec,
        .dur_sec = turn.dur_sec,
        .source_text = turn.source_text,
        .target_text = turn.target_text,
        .lang_code = turn.lang_code,
        .chapter_id = turn.chapter_id,
        .key = turn.key,
        .decision = turn.decision,
        .typed = turn.typed,
    };
}

Turn BundleTurn::into_turn() const {
    Turn turn;
    turn.seq = seq;
    turn.speaker = speaker_key;
    turn.role = role == "me" ? Role::Me : Role::Peer;
    turn.start_sec = start_sec;
    turn.tts_sec = tts_sec;
    turn.dur_sec = dur_sec;
    turn.source_text = source_text;
    turn.target_text = target_text;
    turn.lang_code = lang_code;
    turn.chapter_id = chapter_id;
    turn.key = key;
    turn.decision = decision;
    turn.typed = typed;
    return turn;
}

namespace session_io {

Result<std::optional<AcousticTimelineExport>> final_acoustic_export(
    SessionSpeakerAuthorityKind authority, const std::optional<SpeakerTimelineSnapshot>& timeline) {
    if (authority == SessionSpeakerAuthorityKind::LegacyCompatible || !timeline || timeline->revisions.empty()) {
        return std::optional<AcousticTimelineExport>{};
    }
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
