/*
 * Turns a speaker timeline into per-speaker durations, an attribution for each transcript turn, a
 * fingerprint and a span export. A stored timeline first yields its source from its last revision,
 * then takes the same path as one whose source the caller declares. That path checks the source
 * against the revisions, rebuilds the timeline, computes the totals and attributions, and adds
 * version and export last. Errors come back as values, and the first one ends the work.
 */
#include "diarization/speaker_outputs.h"

#include "base/result.h"
#include "base/sha256.h"
#include "diarization/timeline_codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace halvet {

std::string SpeakerOutputsError::to_string() const {
    switch (kind) {
        case SpeakerOutputsErrorKind::Timeline:
            return fmt::format("invalid speaker timeline: {}", timeline.to_string());
        case SpeakerOutputsErrorKind::EmptyTimeline:
            return "speaker timeline has no authoritative version";
        case SpeakerOutputsErrorKind::MissingTrackClockMetadata:
            return "persisted speaker timeline has no authoritative track/clock metadata";
        case SpeakerOutputsErrorKind::MalformedFinalSource:
            return fmt::format("malformed final timeline source: {}", text);
        case SpeakerOutputsErrorKind::SourceMismatch:
            return fmt::format("declared authoritative source {} does not match timeline source {}",
                               declared.debug_string(), encoded.debug_string());
        case SpeakerOutputsErrorKind::Encode:
            return fmt::format("speaker output fingerprint failed: {}", text);
    }
    // Reached only when kind holds a value outside the enumerators, since each of them returns
    // above.
    return "speaker timeline has no authoritative version";
}

namespace {

SpeakerOutputsError error_of(SpeakerOutputsErrorKind kind) {
    SpeakerOutputsError error;
    error.kind = kind;
    return error;
}

SpeakerOutputsError malformed_source(std::string source) {
    SpeakerOutputsError error = error_of(SpeakerOutputsErrorKind::MalformedFinalSource);
    error.text = std::move(source);
    return error;
}

bool is_final_source(std::string_view source) {
    return source.size() >= kFinalReconciliationPrefix.size() && source.starts_with(kFinalReconciliationPrefix);
}

// Gathers evidence from the spans that overlap the range, then picks one kind by precedence:
// overlap, no ids, pending, several ids, one id. A range that no span touches ends as Unresolved.
TranscriptSpeakerAttribution attribute(const std::vector<SpeakerSpan>& spans, AudioRange range) {
    std::set<std::string> ids;  // sorted in byte order
    bool overlap = false;
    bool pending = false;
    for (const auto& span : spans) {
        // Spans that merely touch the range are left out: a span of 0-1000 ms against a turn of
        // 1000-2000 ms compares 1000 >= 1000 and is skipped.
        if (std::max(span.range.start_ms, range.start_ms) >= std::min(span.range.end_ms, range.end_ms)) {
            continue;
        }
        const size_t count = span.speaker_ids.size();
        const auto quality = span.evidence_quality;
        ids.insert(span.speaker_ids.begin(), span.speaker_ids.end());
        // Mixed evidence without ids still means several voices, so an Overlap can carry an empty
        // id list.
        overlap = overlap || count >= 2 || (count == 0 && quality == EvidenceQuality::Mixed);
        // One doubtful span is enough to mark the whole turn: a span without ids, an uncertain
        // one, or a single id on mixed evidence.
        pending = pending || count == 0 || (count > 0 && quality == EvidenceQuality::Uncertain) ||
                  (count == 1 && quality == EvidenceQuality::Mixed);
    }
    std::vector<std::string> sorted(ids.begin(), ids.end());
    using K = TranscriptAttributionKind;
    // Tested before the empty check; otherwise a turn covered only by mixed, unnamed spans would
    // come out as Unresolved.
    if (overlap) {
        return {K::Overlap, std::move(sorted)};
    }
    if (sorted.empty()) {
        return {K::Unresolved, {}};
    }
    // A turn with one clean span for speaker-1 and one span without ids lands here with speaker-1,
    // not in Single.
    if (pending) {
        return {K::BoundaryPending, std::move(sorted)};
    }
    if (sorted.size() > 1) {
        return {K::Multiple, std::move(sorted)};
    }
    return {K::Single, std::move(sorted)};
}

}  // namespace

// The framing, the order of the three parts and the serialized form all shape the digest, so
// changing any of them gives the same timeline a different fingerprint.
std::string speaker_outputs_fingerprint(ReconciliationTrack track, const SpeakerTimelineSnapshot& snapshot) {
    Sha256 hasher;
    hasher.update_framed(to_string(track));
    hasher.update_framed(to_string(ReconciliationClockBasis::SourceAudio));
    hasher.update_framed(timeline_codec::serialize(snapshot));
    return hasher.hex_digest();
}

// Revisions that are not final are passed over, so a list without final ones succeeds for any
// declared source.
Expected<void, SpeakerOutputsError> SpeakerOutputs::check_declared_source(
    const ReconciliationSource& declared, const std::vector<SpeakerTimelineRevision>& revisions) {
    for (const auto& revision : revisions) {
        if (!is_final_source(revision.source)) {
            continue;
        }
        const auto encoded = ReconciliationSource::from_final_revision_source(revision.source);
        if (!encoded) {
            return std::unexpected(malformed_source(revision.source));
        }
        // Only the tracks are compared, though the error carries both sources whole.
        if (encoded->track != declared.track) {
            SpeakerOutputsError error = error_of(SpeakerOutputsErrorKind::SourceMismatch);
            error.declared = declared;
            error.encoded = *encoded;
            return std::unexpected(error);
        }
    }
    return {};
}

SpeakerOutputs SpeakerOutputs::attributions_of(const ReconciliationSource& declared, const SpeakerTimeline& timeline) {
    SpeakerOutputs outputs;
    std::map<std::string, SpeakerActivityDuration> activity;
    for (const auto& span : timeline.current_spans()) {
        // The subtraction is unsigned and relies on spans whose end is not before their start.
        const uint64_t duration = span.range.end_ms - span.range.start_ms;
        const size_t count = span.speaker_ids.size();
        // Every span lands in either attributed_ms or unattributed_ms, so the two add up to
        // covered_ms. A 1000 ms span with two ids adds 1000 to covered, attributed and overlap,
        // and 1000 to each speaker's total, so speaker totals can exceed attributed_ms.
        outputs.covered_ms += duration;
        if (count > 0) {
            outputs.attributed_ms += duration;
            if (count >= 2) {
                outputs.overlap_ms += duration;
            }
            for (const auto& id : span.speaker_ids) {
                // Creates a zeroed entry on the first sight of an id and returns the existing one
                // afterwards.
                auto& entry = activity.try_emplace(id, SpeakerActivityDuration{id, 0, 0, 0}).first->second;
                entry.total_ms += duration;
                if (count >= 2) {
                    entry.overlapped_ms += duration;
                }
                if (span.evidence_quality == EvidenceQuality::Clean) {
                    entry.clean_ms += duration;
                }
            }
        } else {
            outputs.unattributed_ms += duration;
            if (span.evidence_quality == EvidenceQuality::Mixed) {
                outputs.unattributed_mixed_ms += duration;
                // Mixed, unnamed time counts as overlap as well, matching how attribute judges
                // such a span.
                outputs.overlap_ms += duration;
            }
        }
    }
    outputs.activity.reserve(activity.size());
    for (auto& [id, entry] : activity) {
        outputs.activity.push_back(std::move(entry));
    }

    for (const auto& association : timeline.transcript_associations()) {
        const AudioRange range = association.audio_range;
        outputs.transcript_attributions.push_back(
            {association.turn, attribute(timeline.current_in_range(range.start_ms, range.end_ms), range)});
    }
    // authoritative_attribution_for searches by binary search and needs this order. Stability
    // keeps associations of an equal turn in timeline order, so the lookup finds the earliest of
    // them.
    std::stable_sort(outputs.transcript_attributions.begin(), outputs.transcript_attributions.end(),
                     [](const auto& a, const auto& b) { return a.turn < b.turn; });
    // Without this value the lookup answers none for every turn.
    outputs.authoritative_source = declared;
    return outputs;
}

Expected<SpeakerOutputs, SpeakerOutputsError> SpeakerOutputs::from_authoritative_timeline(
    ReconciliationSource declared, SpeakerTimelineSnapshot snapshot) {
    // Comes before the timeline is rebuilt, so a wrong source is reported even when the snapshot
    // is invalid too.
    if (auto checked = check_declared_source(declared, snapshot.revisions); !checked) {
        return std::unexpected(checked.error());
    }
    auto timeline = SpeakerTimeline::from_snapshot(snapshot);
    if (!timeline) {
        SpeakerOutputsError error = error_of(SpeakerOutputsErrorKind::Timeline);
        error.timeline = timeline.error();
        return std::unexpected(error);
    }
    if (timeline->revisions().empty()) {
        return std::unexpected(error_of(SpeakerOutputsErrorKind::EmptyTimeline));
    }

    SpeakerOutputs outputs = attributions_of(declared, *timeline);
    // The version pairs the last revision's number with a hash of the snapshot as passed in, which
    // is why the snapshot must stay intact until here.
    const SpeakerOutputsVersion version{timeline->revisions().back().revision,
                                        speaker_outputs_fingerprint(declared.track, snapshot)};
    AcousticTimelineExport acoustic{1, declared, version, {}};
    acoustic.spans.reserve(timeline->current_spans().size());
    for (const auto& span : timeline->current_spans()) {
        acoustic.spans.push_back(AcousticSpanExport{declared, span.range, span.speaker_ids, span.dominant_speaker_id,
                                                    span.confidence, span.evidence_quality, span.revision, span.source,
                                                    span.ordinal});
    }
    outputs.version = version;
    outputs.acoustic_export = std::move(acoustic);
    return outputs;
}

Expected<ReconciliationSource, SpeakerOutputsError> SpeakerOutputs::persisted_final_source(
    const std::vector<SpeakerTimelineRevision>& revisions) {
    // The emptiness test must stay first, because back() on an empty vector is undefined.
    if (revisions.empty() || !is_final_source(revisions.back().source)) {
        return std::unexpected(error_of(SpeakerOutputsErrorKind::MissingTrackClockMetadata));
    }
    const std::string& last_source = revisions.back().source;
    const auto declared = ReconciliationSource::from_final_revision_source(last_source);
    if (!declared) {
        return std::unexpected(malformed_source(last_source));
    }
    // The last revision agrees with itself, so this catches earlier final revisions that name
    // another track or are malformed.
    if (auto checked = check_declared_source(*declared, revisions); !checked) {
        return std::unexpected(checked.error());
    }
    return *declared;
}

Expected<SpeakerOutputs, SpeakerOutputsError> SpeakerOutputs::from_persisted_final_timeline(
    SpeakerTimelineSnapshot snapshot) {
    auto declared = persisted_final_source(snapshot.revisions);
    if (!declared) {
        return std::unexpected(declared.error());
    }
    return from_authoritative_timeline(*declared, std::move(snapshot));
}

std::optional<TranscriptSpeakerAttribution> SpeakerOutputs::authoritative_attribution_for(
    const TranscriptTurnRef& turn) const {
    if (!authoritative_source) {
        return std::nullopt;
    }
    // Finds the first entry whose turn is not less than the one asked for; it may be a later turn,
    // hence the equality test below.
    const auto found =
        std::lower_bound(transcript_attributions.begin(), transcript_attributions.end(), turn,
                         [](const TranscriptAttributionOutput& a, const TranscriptTurnRef& t) { return a.turn < t; });
    if (found == transcript_attributions.end() || found->turn != turn) {
        // Differs from none above: a source exists, but this turn has no entry.
        return TranscriptSpeakerAttribution{TranscriptAttributionKind::Unresolved, {}};
    }
    return found->attribution;
}

}  // namespace halvet
