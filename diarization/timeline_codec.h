// The one stored and exchanged JSON form of speaker timelines: snapshots, single revisions (the diarizer's
// "[speaker_timeline]" lines) and audio ranges. Compact, keys in declared order, so equal snapshots give equal
// bytes (fingerprints hash them). Readers check shape and types only; SpeakerTimeline::from_snapshot and
// replace_range decide validity.
//
//   std::string text = timeline_codec::serialize(timeline.snapshot());
//   auto snapshot = timeline_codec::deserialize_snapshot(text);      // "missing field `revisions` at line 1 ..."
//   auto timeline = SpeakerTimeline::from_snapshot(std::move(*snapshot));
//
// Thread rule: stateless functions.
#pragma once

#include "base/json/json.h"
#include "base/result.h"
#include "diarization/timeline.h"

#include <string>
#include <string_view>

namespace halvet {

// Every record is also read from an array of its values in key order.
constexpr auto json_description(json::For<AudioRange>) {
    return json::record<AudioRange>("AudioRange", json::field("start_ms", &AudioRange::start_ms),
                                    json::field("end_ms", &AudioRange::end_ms))
        .accept_array();
}

constexpr auto json_description(json::For<TranscriptSegmentation>) {
    return json::enumeration<TranscriptSegmentation>(
        "TranscriptSegmentation",
        {{TranscriptSegmentation::Source, "source"}, {TranscriptSegmentation::Translation, "translation"}});
}

constexpr auto json_description(json::For<TranscriptTurnRef>) {
    return json::record<TranscriptTurnRef>("TranscriptTurnRef",
                                           json::field("segmentation", &TranscriptTurnRef::segmentation),
                                           json::field("sequence", &TranscriptTurnRef::sequence))
        .accept_array();
}

constexpr auto json_description(json::For<TranscriptAssociation>) {
    return json::record<TranscriptAssociation>("TranscriptAssociation",
                                               json::field("turn", &TranscriptAssociation::turn),
                                               json::field("audio_range", &TranscriptAssociation::audio_range))
        .accept_array();
}

constexpr auto json_description(json::For<EvidenceQuality>) {
    return json::enumeration<EvidenceQuality>("EvidenceQuality", {{EvidenceQuality::Clean, "clean"},
                                                                  {EvidenceQuality::Mixed, "mixed"},
                                                                  {EvidenceQuality::Uncertain, "uncertain"}});
}

// "dominant_speaker_id" may be absent or null on reading; it is always written, as null when there is none.
constexpr auto json_description(json::For<SpeakerSpanSpec>) {
    return json::record<SpeakerSpanSpec>(
               "SpeakerSpanSpec", json::field("range", &SpeakerSpanSpec::range),
               json::field("speaker_ids", &SpeakerSpanSpec::speaker_ids),
               json::field("dominant_speaker_id", &SpeakerSpanSpec::dominant_speaker_id, json::optional),
               json::field("confidence", &SpeakerSpanSpec::confidence),
               json::field("evidence_quality", &SpeakerSpanSpec::evidence_quality))
        .accept_array();
}

constexpr auto json_description(json::For<SpeakerTimelineRevision>) {
    return json::record<SpeakerTimelineRevision>("SpeakerTimelineRevision",
                                                 json::field("revision", &SpeakerTimelineRevision::revision),
                                                 json::field("replace_range", &SpeakerTimelineRevision::replace_range),
                                                 json::field("source", &SpeakerTimelineRevision::source),
                                                 json::field("spans", &SpeakerTimelineRevision::spans))
        .accept_array();
}

// A snapshot without "transcript_associations" (or an array form ending after the revisions) has none.
constexpr auto json_description(json::For<SpeakerTimelineSnapshot>) {
    return json::record<SpeakerTimelineSnapshot>(
               "SpeakerTimelineSnapshot", json::field("revisions", &SpeakerTimelineSnapshot::revisions),
               json::field("transcript_associations", &SpeakerTimelineSnapshot::transcript_associations,
                           json::optional))
        .accept_array(1);
}

namespace timeline_codec {

std::string serialize(const SpeakerTimelineSnapshot& snapshot);
std::string serialize(const SpeakerTimelineRevision& revision);

Result<SpeakerTimelineSnapshot> deserialize_snapshot(std::string_view text);
Result<SpeakerTimelineRevision> deserialize_revision(std::string_view text);

// From an already parsed value (the diarizer's voiceprint export files).
Result<AudioRange> deserialize_audio_range(const json::Value& value);

}  // namespace timeline_codec

}  // namespace halvet
