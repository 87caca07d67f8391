// The revisioned who-spoke-when record of one meeting (or one capture channel of it).
//
//   SpeakerTimeline timeline;                                   // or SpeakerTimeline::from_snapshot(stored)
//   if (auto done = timeline.replace_range(revision); !done) log(done.error().to_string());
//   timeline.associate_transcript_turn(turn, range);
//   auto spans = timeline.speaker_spans_for_turn(turn);
//   SpeakerTimelineSnapshot stored = timeline.snapshot();      // rebuilds an equal timeline
//
// Thread rule: plain values; a timeline is used by one thread at a time (a shared one sits behind its holder's
// mutex, held for each whole operation).
#pragma once

#include "base/result.h"

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvet {

// Half-open range of source audio in milliseconds; valid when start_ms < end_ms.
struct AudioRange {
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;

    bool valid() const { return start_ms < end_ms; }
    friend bool operator==(const AudioRange&, const AudioRange&) = default;
};

// The transcript stream of a turn; source orders before translation.
enum class TranscriptSegmentation { Source, Translation };

std::string_view to_string(TranscriptSegmentation segmentation);

struct TranscriptTurnRef {
    TranscriptSegmentation segmentation = TranscriptSegmentation::Source;
    uint32_t sequence = 0;

    friend bool operator==(const TranscriptTurnRef&, const TranscriptTurnRef&) = default;
    friend std::strong_ordering operator<=>(const TranscriptTurnRef&, const TranscriptTurnRef&) = default;
};

struct TranscriptTurnRefHash {
    size_t operator()(const TranscriptTurnRef& turn) const noexcept {
        return std::hash<uint64_t>{}((static_cast<uint64_t>(turn.segmentation) << 32) | turn.sequence);
    }
};

struct TranscriptAssociation {
    TranscriptTurnRef turn;
    AudioRange audio_range;

    friend bool operator==(const TranscriptAssociation&, const TranscriptAssociation&) = default;
};

enum class EvidenceQuality { Clean, Mixed, Uncertain };

std::string_view to_string(EvidenceQuality quality);

struct SpeakerSpanSpec {
    AudioRange range;
    std::vector<std::string> speaker_ids;
    std::optional<std::string> dominant_speaker_id;
    float confidence = 0.0f;
    EvidenceQuality evidence_quality = EvidenceQuality::Clean;

    friend bool operator==(const SpeakerSpanSpec&, const SpeakerSpanSpec&) = default;
};

struct SpeakerTimelineRevision {
    uint64_t revision = 0;
    AudioRange replace_range;
    std::string source;
    std::vector<SpeakerSpanSpec> spans;

    friend bool operator==(const SpeakerTimelineRevision&, const SpeakerTimelineRevision&) = default;
};

// One span of the current state, with the revision that placed it.
struct SpeakerSpan {
    AudioRange range;
    std::vector<std::string> speaker_ids;
    std::optional<std::string> dominant_speaker_id;
    float confidence = 0.0f;
    EvidenceQuality evidence_quality = EvidenceQuality::Clean;
    uint64_t revision = 0;
    std::string source;
    uint32_t ordinal = 0;  // position in its revision's span list

    friend bool operator==(const SpeakerSpan&, const SpeakerSpan&) = default;
};

struct SpeakerTimelineSnapshot {
    std::vector<SpeakerTimelineRevision> revisions;
    std::vector<TranscriptAssociation> transcript_associations;

    friend bool operator==(const SpeakerTimelineSnapshot&, const SpeakerTimelineSnapshot&) = default;
};

enum class TimelineErrorKind {
    InvalidRange,
    NonIncreasingRevision,
    EmptySource,
    SpanOutsideReplacement,
    OverlappingSpans,
    InvalidConfidence,
    DuplicateSpeaker,
    EmptySpeakerId,
    InvalidDominantSpeaker,
    OverlapMarkedClean,
    DuplicateTranscriptAssociation,
    RevisionOverflow,
};

// Why a revision, an association or a snapshot is refused. Only InvalidRange (start_ms, end_ms) and
// NonIncreasingRevision (revision) carry values; the others leave them 0.
struct TimelineError {
    TimelineErrorKind kind = TimelineErrorKind::InvalidRange;
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
    uint64_t revision = 0;

    static TimelineError invalid_range(AudioRange range) {
        return {TimelineErrorKind::InvalidRange, range.start_ms, range.end_ms, 0};
    }
    static TimelineError non_increasing_revision(uint64_t revision) {
        return {TimelineErrorKind::NonIncreasingRevision, 0, 0, revision};
    }
    static TimelineError of(TimelineErrorKind kind) { return {kind, 0, 0, 0}; }

    // "InvalidRange { start_ms: 1, end_ms: 1 }", "NonIncreasingRevision(7)", or the variant name.
    std::string to_string() const;
    friend bool operator==(const TimelineError&, const TimelineError&) = default;
};

// Checks one revision against the last accepted revision number (none for an empty history), in the fixed check
// order; the first failing check of the first failing span wins.
Expected<void, TimelineError> check_revision(const SpeakerTimelineRevision& revision,
                                             std::optional<uint64_t> last_revision);

// Plain value.
class SpeakerTimeline {
public:
    static Expected<SpeakerTimeline, TimelineError> from_snapshot(SpeakerTimelineSnapshot snapshot);

    // All-or-nothing: every check runs before the first change.
    Expected<void, TimelineError> replace_range(SpeakerTimelineRevision revision);

    // Continues this timeline's numbering with the other snapshot's revisions; unchanged on error.
    Expected<void, TimelineError> append_snapshot(SpeakerTimelineSnapshot other);

    // True when the timeline changed. A range with start_ms >= end_ms is refused with InvalidRange, since a
    // stored snapshot holding it could never be read back.
    Expected<bool, TimelineError> associate_transcript_turn(TranscriptTurnRef turn, AudioRange range);

    std::optional<TranscriptAssociation> association_for_turn(const TranscriptTurnRef& turn) const;

    // Copies of the current spans overlapping [start_ms, end_ms), whole (not cut). With start == end: the span
    // that strictly contains that instant.
    std::vector<SpeakerSpan> current_in_range(uint64_t start_ms, uint64_t end_ms) const;
    // The same spans in place, valid until the timeline changes.
    std::span<const SpeakerSpan> current_spans_in_range(uint64_t start_ms, uint64_t end_ms) const;

    std::vector<SpeakerSpan> speaker_spans_for_turn(const TranscriptTurnRef& turn) const;

    // The dominant speaker with the most overlap; ties go to the smallest id in byte order.
    std::optional<std::string> compatibility_speaker(uint64_t start_ms, uint64_t end_ms) const;

    SpeakerTimelineSnapshot snapshot() const;

    const std::vector<SpeakerTimelineRevision>& revisions() const { return m_revisions; }
    const std::vector<SpeakerSpan>& current_spans() const { return m_spans; }
    const std::vector<TranscriptAssociation>& transcript_associations() const { return m_associations; }

    friend bool operator==(const SpeakerTimeline& a, const SpeakerTimeline& b) {
        return a.m_revisions == b.m_revisions && a.m_spans == b.m_spans && a.m_associations == b.m_associations;
    }

private:
    void apply(SpeakerTimelineRevision revision);
    std::optional<uint64_t> last_revision() const;

    std::vector<SpeakerTimelineRevision> m_revisions;
    std::vector<SpeakerSpan> m_spans;
    std::vector<TranscriptAssociation> m_associations;
    std::unordered_map<TranscriptTurnRef, size_t, TranscriptTurnRefHash> m_association_index;
};

}  // namespace halvet
