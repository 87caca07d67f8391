/*
 * Turns the source string of a revision into a track and a clock, and names both for JSON and for
 * debug text. The parser peels the string from the left, one slash at a time, and a mismatch at
 * any step yields none rather than a default track.
 */
#include "diarization/reconciliation_source.h"

#include <fmt/format.h>

namespace halvet {

std::string_view to_string(ReconciliationTrack track) {
    return track == ReconciliationTrack::Mic ? "mic" : "system";
}

std::string_view to_string(ReconciliationClockBasis) {
    return "source_audio";
}

std::string_view debug_name(ReconciliationTrack track) {
    return track == ReconciliationTrack::Mic ? "Mic" : "System";
}

std::string_view debug_name(ReconciliationClockBasis) {
    return "SourceAudio";
}

std::optional<ReconciliationSource> ReconciliationSource::from_final_revision_source(std::string_view source) {
    constexpr std::string_view kVersionedPrefix = "final-session-reconciliation/v1/";
    if (!source.starts_with(kVersionedPrefix)) {
        return std::nullopt;
    }
    std::string_view rest = source.substr(kVersionedPrefix.size());
    const size_t track_end = rest.find('/');
    if (track_end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view track_name = rest.substr(0, track_end);
    ReconciliationTrack track;
    if (track_name == "mic") {
        track = ReconciliationTrack::Mic;
    } else if (track_name == "system") {
        track = ReconciliationTrack::System;
    } else {
        return std::nullopt;
    }
    rest = rest.substr(track_end + 1);
    const size_t clock_end = rest.find('/');
    // With "source_audio/run7" left, the slash is at 12 and 13 is below the length 17, so it
    // parses. "source_audio/" has length 13 and is refused for its empty run id. The text of the
    // run id is not checked, so it may hold further slashes.
    if (clock_end == std::string_view::npos || rest.substr(0, clock_end) != "source_audio" ||
        clock_end + 1 >= rest.size()) {
        return std::nullopt;
    }
    return ReconciliationSource{track, ReconciliationClockBasis::SourceAudio};
}

std::string ReconciliationSource::debug_string() const {
    return fmt::format("ReconciliationSource {{ track: {}, clock_basis: {} }}", debug_name(track),
                       debug_name(clock_basis));
}

}  // namespace halvet
