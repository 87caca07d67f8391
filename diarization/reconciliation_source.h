// The provenance of a final speaker timeline: which capture track it describes and on which clock.
//
//   auto source = ReconciliationSource::from_final_revision_source(revision.source);  // none for live revisions
//   if (source && source->track == ReconciliationTrack::Mic) ...
//
// Thread rule: plain value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvet {

enum class ReconciliationTrack { System, Mic };

// Times are milliseconds of the source audio; the only basis there is.
enum class ReconciliationClockBasis { SourceAudio };

// "system" / "mic", and "source_audio": the names used in JSON and in revision sources.
std::string_view to_string(ReconciliationTrack track);
std::string_view to_string(ReconciliationClockBasis basis);

// "System" / "Mic", and "SourceAudio": the names inside debug and error texts.
std::string_view debug_name(ReconciliationTrack track);
std::string_view debug_name(ReconciliationClockBasis basis);

// Plain value.
struct ReconciliationSource {
    ReconciliationTrack track = ReconciliationTrack::System;
    ReconciliationClockBasis clock_basis = ReconciliationClockBasis::SourceAudio;

    // "final-session-reconciliation/v1/{track}/source_audio/{run id}" with a non-empty run id; otherwise none.
    static std::optional<ReconciliationSource> from_final_revision_source(std::string_view source);

    // "ReconciliationSource { track: Mic, clock_basis: SourceAudio }".
    std::string debug_string() const;

    friend bool operator==(const ReconciliationSource&, const ReconciliationSource&) = default;
};

// Every final-reconciliation revision source starts with this.
inline constexpr std::string_view kFinalReconciliationPrefix = "final-session-reconciliation/";

}  // namespace halvet
