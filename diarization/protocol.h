// The grammar of the diarizer's standard error: bracketed tags, key=value payloads and JSON payloads with their
// "observed_sample" envelope. Pure functions of the payload text (the line after its tag and space).
//
//   auto tagged = protocol::match_tag(line);                          // none: an ordinary diagnostic line
//   if (tagged && tagged->tag == protocol::LineTag::Speaker) {
//       auto speaker = protocol::parse_speaker_line(tagged->payload);  // none: "malformed [speaker] line"
//       auto sample = protocol::parse_observed_sample_token(tagged->payload);
//   }
//   auto decision = protocol::parse_speaker_learning_observation_line(payload);   // "InvalidWeight", or
//                                                                     // "missing field `range` at line 1 column 9"
//
// Thread rule: stateless; any thread.
#pragma once

#include "base/json/json.h"
#include "base/result.h"
#include "diarization/cannot_link.h"
#include "diarization/host_validated_alias_backfill.h"
#include "diarization/learning.h"
#include "diarization/timeline.h"
#include "diarization/timeline_codec.h"
#include "diarization/voiceprint_learning.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halvet::protocol {

enum class LineTag {
    Speaker,
    Relabel,
    TimelineOrigin,
    SpeakerReset,
    SpeakerTimeline,
    SpeakerLearning,
    SpeakerCannotLink,
    SpeakerIdentitySuggestions,
    SpeakerAliasBackfillProposal,
    SpeakerFinalPipelineCheckpoint,
};

// The tag text as it stands on the line: "[speaker]", "[speaker_reset]", ...
std::string_view tag_text(LineTag tag);

struct TaggedLine {
    LineTag tag = LineTag::Speaker;
    std::string_view payload;  // after the tag and its one space; for a reset, whatever follows the tag
};

// Matches a tag as a byte prefix of the line; every tag but "[speaker_reset]" must be followed by one space.
std::optional<TaggedLine> match_tag(std::string_view line);

struct SpeakerLine {
    std::uint64_t ts_ms = 0;
    std::uint64_t end_ms = 0;
    std::string speaker_id;

    friend bool operator==(const SpeakerLine&, const SpeakerLine&) = default;
};

struct RelabelLine {
    std::uint64_t t0_ms = 0;
    std::uint64_t t1_ms = 0;
    std::string to;

    friend bool operator==(const RelabelLine&, const RelabelLine&) = default;
};

// None when a token lacks "=" or a key of the line is missing or its last value is invalid.
std::optional<SpeakerLine> parse_speaker_line(std::string_view payload);
std::optional<RelabelLine> parse_relabel_line(std::string_view payload);
std::optional<std::uint64_t> parse_timeline_origin_line(std::string_view payload);

// An unsigned decimal of at most 64 bits with an optional single leading "+".
std::optional<std::uint64_t> parse_number(std::string_view value);

enum class ObservedSampleKind { Absent, Value, Invalid };

struct ObservedSampleToken {
    ObservedSampleKind kind = ObservedSampleKind::Absent;
    std::uint64_t value = 0;

    friend bool operator==(const ObservedSampleToken&, const ObservedSampleToken&) = default;
};

// The first "observed_sample" token decides; tokens without "=" are skipped.
ObservedSampleToken parse_observed_sample_token(std::string_view payload);

// The envelope beside a JSON record's own keys; null and a missing key both mean absent.
struct ObservationMetadata {
    std::optional<std::uint64_t> observed_sample;

    friend bool operator==(const ObservationMetadata&, const ObservationMetadata&) = default;
};

// The diarizer's final-pipeline timeline at a known audio position; no envelope, "observed_sample" required.
struct FinalPipelineCheckpointPayload {
    SpeakerTimelineSnapshot timeline;
    std::uint64_t observed_sample = 0;

    friend bool operator==(const FinalPipelineCheckpointPayload&, const FinalPipelineCheckpointPayload&) = default;
};

template <typename T>
using Observation = std::pair<T, ObservationMetadata>;

// Record readers: the record, with its check where it has one. JSON errors read "{} at line {} column {}"; a
// failed check gives the rule's name ("InvalidWeight", "InvalidDecision").
Result<LearningDecision> parse_speaker_learning_line(std::string_view json_text);
Result<SpeakerTimelineRevision> parse_speaker_timeline_line(std::string_view json_text);
Result<CannotLinkDecision> parse_speaker_cannot_link_line(std::string_view json_text);

// Envelope readers: the record and its check, then the envelope from the same text. The JSON layer refuses a
// repeated key while parsing, so a duplicate (an envelope key included) is reported before the record's check.
Result<Observation<SpeakerTimelineRevision>> parse_speaker_timeline_observation_line(std::string_view json_text);
Result<Observation<LearningDecision>> parse_speaker_learning_observation_line(std::string_view json_text);
Result<Observation<CannotLinkDecision>> parse_speaker_cannot_link_observation_line(std::string_view json_text);
Result<Observation<IdentitySuggestionRevision>> parse_speaker_identity_suggestions_observation_line(
    std::string_view json_text);
Result<Observation<AcousticAliasBackfillProposal>> parse_speaker_alias_backfill_proposal_observation_line(
    std::string_view json_text);

// The payload as read, once a copy of its snapshot rebuilds a timeline; else the timeline error's text.
Result<FinalPipelineCheckpointPayload> parse_final_pipeline_checkpoint_observation_line(std::string_view json_text);

}  // namespace halvet::protocol

namespace halvet::protocol {

constexpr auto json_description(json::For<ObservationMetadata>) {
    return json::record<ObservationMetadata>(
        "ObservationMetadata", json::field("observed_sample", &ObservationMetadata::observed_sample, json::optional));
}

constexpr auto json_description(json::For<FinalPipelineCheckpointPayload>) {
    return json::record<FinalPipelineCheckpointPayload>(
        "FinalPipelineCheckpointPayload", json::field("timeline", &FinalPipelineCheckpointPayload::timeline),
        json::field("observed_sample", &FinalPipelineCheckpointPayload::observed_sample));
}

}  // namespace halvet::protocol
