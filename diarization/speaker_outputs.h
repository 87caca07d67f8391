// The read model of a finished speaker timeline: who each turn is attributed to, how long each speaker spoke, an
// acoustic export of the spans, and a fingerprint naming exactly which timeline under which source produced it.
//
//   auto outputs = SpeakerOutputs::from_persisted_final_timeline(stored_snapshot);   // or from_authoritative_timeline
//   if (!outputs) log(outputs.error().to_string());
//   auto who = outputs->authoritative_attribution_for(turn);                       // none for legacy meetings
//
// Thread rule: plain values; building is a pure function of its arguments.
#pragma once

#include "base/result.h"
#include "diarization/reconciliation_source.h"
#include "diarization/timeline.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// Where a stored meeting's speaker attribution comes from ("speaker_spans", "legacy_compatible").
enum class SessionSpeakerAuthorityKind { SpeakerSpans, LegacyCompatible };

struct SpeakerActivityDuration {
    std::string speaker_id;
    uint64_t total_ms = 0;
    uint64_t overlapped_ms = 0;  // spans naming more than one speaker
    uint64_t clean_ms = 0;       // spans of clean evidence

    friend bool operator==(const SpeakerActivityDuration&, const SpeakerActivityDuration&) = default;
};

enum class TranscriptAttributionKind { Single, Multiple, Overlap, BoundaryPending, Unresolved };

// Single: one id. Multiple, Overlap, BoundaryPending: sorted ids (Overlap possibly none). Unresolved: none.
struct TranscriptSpeakerAttribution {
    TranscriptAttributionKind kind = TranscriptAttributionKind::Unresolved;
    std::vector<std::string> speaker_ids;

    friend bool operator==(const TranscriptSpeakerAttribution&, const TranscriptSpeakerAttribution&) = default;
};

struct TranscriptAttributionOutput {
    TranscriptTurnRef turn;
    TranscriptSpeakerAttribution attribution;

    friend bool operator==(const TranscriptAttributionOutput&, const TranscriptAttributionOutput&) = default;
};

struct SpeakerOutputsVersion {
    uint64_t timeline_revision = 0;
    std::string fingerprint;  // 64 lower-case hex digits

    friend bool operator==(const SpeakerOutputsVersion&, const SpeakerOutputsVersion&) = default;
};

struct AcousticSpanExport {
    ReconciliationSource authoritative_source;
    AudioRange source_audio_range;
    std::vector<std::string> speaker_ids;
    std::optional<std::string> dominant_speaker_id;
    float confidence = 0.0f;
    EvidenceQuality evidence_quality = EvidenceQuality::Clean;
    uint64_t revision = 0;
    std::string timeline_source;
    uint32_t ordinal = 0;

    friend bool operator==(const AcousticSpanExport&, const AcousticSpanExport&) = default;
};

struct AcousticTimelineExport {
    uint32_t schema_version = 1;
    ReconciliationSource source;
    SpeakerOutputsVersion version;
    std::vector<AcousticSpanExport> spans;

    friend bool operator==(const AcousticTimelineExport&, const AcousticTimelineExport&) = default;
};

enum class SpeakerOutputsErrorKind {
    Timeline,
    EmptyTimeline,
    MissingTrackClockMetadata,
    MalformedFinalSource,
    SourceMismatch,
    Encode,
};

struct SpeakerOutputsError {
    SpeakerOutputsErrorKind kind = SpeakerOutputsErrorKind::EmptyTimeline;
    TimelineError timeline;         // Timeline
    std::string text;               // MalformedFinalSource: the source; Encode: the encoder's error
    ReconciliationSource declared;  // SourceMismatch
    ReconciliationSource encoded;   // SourceMismatch

    // "invalid speaker timeline: ...", "speaker timeline has no authoritative version", ...
    std::string to_string() const;
    friend bool operator==(const SpeakerOutputsError&, const SpeakerOutputsError&) = default;
};

// Plain value.
struct SpeakerOutputs {
    std::vector<SpeakerActivityDuration> activity;  // by speaker id, byte order
    uint64_t covered_ms = 0;
    uint64_t attributed_ms = 0;
    uint64_t overlap_ms = 0;
    uint64_t unattributed_mixed_ms = 0;
    uint64_t unattributed_ms = 0;
    std::vector<TranscriptAttributionOutput> transcript_attributions;  // by turn
    std::optional<SpeakerOutputsVersion> version;
    std::optional<AcousticTimelineExport> acoustic_export;
    std::optional<ReconciliationSource> authoritative_source;

    static Expected<SpeakerOutputs, SpeakerOutputsError> from_authoritative_timeline(ReconciliationSource declared,
                                                                                     SpeakerTimelineSnapshot snapshot);

    // The last revision must be a final-reconciliation revision naming the source.
    static Expected<SpeakerOutputs, SpeakerOutputsError> from_persisted_final_timeline(
        SpeakerTimelineSnapshot snapshot);

    // The halves of both entry points for readers that only attribute turns and hold a validated timeline: the
    // source checks (every final revision names the declared track; a stored timeline's last revision declares
    // it), and the outputs of the timeline without version and acoustic export (both need the fingerprint over the
    // whole stored form, by far the costliest part of a long meeting). Same checks, errors and remaining values.
    static Expected<void, SpeakerOutputsError> check_declared_source(
        const ReconciliationSource& declared, const std::vector<SpeakerTimelineRevision>& revisions);
    static Expected<ReconciliationSource, SpeakerOutputsError> persisted_final_source(
        const std::vector<SpeakerTimelineRevision>& revisions);
    static SpeakerOutputs attributions_of(const ReconciliationSource& declared, const SpeakerTimeline& timeline);

    // None without an authoritative source; Unresolved for a turn without attribution.
    std::optional<TranscriptSpeakerAttribution> authoritative_attribution_for(const TranscriptTurnRef& turn) const;

    friend bool operator==(const SpeakerOutputs&, const SpeakerOutputs&) = default;
};

// SHA-256 over the framed track name, "source_audio" and the compact JSON of the snapshot, in lower-case hex.
std::string speaker_outputs_fingerprint(ReconciliationTrack track, const SpeakerTimelineSnapshot& snapshot);

}  // namespace halvet
