// The JSON forms of the speaker outputs: the reconciliation source and the acoustic timeline export written into
// meeting bundles. Compact, keys in declared order.
//
//   std::string text = speaker_outputs_codec::serialize(*outputs.acoustic_export);
//
// Thread rule: stateless functions.
#pragma once

#include "base/json/json.h"
#include "base/result.h"
#include "diarization/reconciliation_source.h"
#include "diarization/speaker_outputs.h"
#include "diarization/timeline_codec.h"

#include <string>
#include <string_view>

namespace halvet {

// The json::For tag selects the overload. Its template argument lives in halvet, so
// argument-dependent lookup can find these functions from the json namespace. A new track needs
// its own pair here.
constexpr auto json_description(json::For<ReconciliationTrack>) {
    return json::enumeration<ReconciliationTrack>(
        "ReconciliationTrack", {{ReconciliationTrack::System, "system"}, {ReconciliationTrack::Mic, "mic"}});
}

// Lists the one clock basis, the same one speaker_outputs_fingerprint hashes.
constexpr auto json_description(json::For<ReconciliationClockBasis>) {
    return json::enumeration<ReconciliationClockBasis>("ReconciliationClockBasis",
                                                       {{ReconciliationClockBasis::SourceAudio, "source_audio"}});
}

// Nested in the export twice over: once at the top and once in each span.
constexpr auto json_description(json::For<ReconciliationSource>) {
    return json::record<ReconciliationSource>("ReconciliationSource",
                                              json::field("track", &ReconciliationSource::track),
                                              json::field("clock_basis", &ReconciliationSource::clock_basis));
}

// Not reached from AcousticTimelineExport; it describes a separate value.
constexpr auto json_description(json::For<SessionSpeakerAuthorityKind>) {
    return json::enumeration<SessionSpeakerAuthorityKind>(
        "SessionSpeakerAuthorityKind", {{SessionSpeakerAuthorityKind::SpeakerSpans, "speaker_spans"},
                                        {SessionSpeakerAuthorityKind::LegacyCompatible, "legacy_compatible"}});
}

// The fingerprint covers the timeline snapshot, not this JSON, so a change to the export's layout
// leaves it as it was.
constexpr auto json_description(json::For<SpeakerOutputsVersion>) {
    return json::record<SpeakerOutputsVersion>(
        "SpeakerOutputsVersion", json::field("timeline_revision", &SpeakerOutputsVersion::timeline_revision),
        json::field("fingerprint", &SpeakerOutputsVersion::fingerprint));
}

// The order of the fields is the order of the keys in the output, so moving one changes the
// written text. The keys are spelled out apart from the members: renaming a member leaves the JSON
// alone, while editing a string changes the format.
constexpr auto json_description(json::For<AcousticSpanExport>) {
    return json::record<AcousticSpanExport>(
        "AcousticSpanExport", json::field("authoritative_source", &AcousticSpanExport::authoritative_source),
        json::field("source_audio_range", &AcousticSpanExport::source_audio_range),
        json::field("speaker_ids", &AcousticSpanExport::speaker_ids),
        json::field("dominant_speaker_id", &AcousticSpanExport::dominant_speaker_id, json::optional),
        json::field("confidence", &AcousticSpanExport::confidence),
        json::field("evidence_quality", &AcousticSpanExport::evidence_quality),
        json::field("revision", &AcousticSpanExport::revision),
        json::field("timeline_source", &AcousticSpanExport::timeline_source),
        json::field("ordinal", &AcousticSpanExport::ordinal));
}

// from_authoritative_timeline sets schema_version to 1; the spans are written through the
// description above.
constexpr auto json_description(json::For<AcousticTimelineExport>) {
    return json::record<AcousticTimelineExport>(
        "AcousticTimelineExport", json::field("schema_version", &AcousticTimelineExport::schema_version),
        json::field("source", &AcousticTimelineExport::source),
        json::field("version", &AcousticTimelineExport::version), json::field("spans", &AcousticTimelineExport::spans));
}

namespace speaker_outputs_codec {

// The acoustic_export of SpeakerOutputs is optional and stays empty after attributions_of alone,
// so test it before dereferencing it for this call.
std::string serialize(const AcousticTimelineExport& acoustic_export);
// Failure arrives in the Result, to be checked before the value is used.
Result<AcousticTimelineExport> deserialize(std::string_view text);

}  // namespace speaker_outputs_codec

}  // namespace halvet
