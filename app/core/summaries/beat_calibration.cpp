/*
 * Decides whether names and splits proposed by the model agree with what the diarization heard.
 * The helpers take the parsed SummaryOutcome and the speaker projection and keep no state. An
 * empty result from the acoustic checks means there is no objection, not that the proposal is
 * confirmed.
 */
#include "app/core/summaries/beat_calibration.h"

#include "base/text.h"

#include <limits>

namespace halvet::summaries {

// Checks the range before narrowing: 4294967295 passes, while 4294967296 gives none instead of
// wrapping to 0.
std::optional<std::uint32_t> split_seq(std::int64_t start_seq) {
    if (start_seq < 0 || start_seq > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(start_seq);
}

bool heard_several_speakers(const speakers::SpeakerConsumerProjection& projection, SegmentationMode segmentation,
                            std::uint32_t seq) {
    auto attribution = projection.outputs().authoritative_attribution_for(
        TranscriptTurnRef{speakers::transcript_segmentation(segmentation), seq});
    if (!attribution) {
        return false;
    }
    // One after another, or at once within one span.
    return attribution->kind == TranscriptAttributionKind::Multiple ||
           (attribution->kind == TranscriptAttributionKind::Overlap && attribution->speaker_ids.size() > 1);
}

// `turns` and `anchors` must belong to the same `segmentation`, because the turn found by its text
// is looked up in the anchors by (segmentation, seq). Any step that finds nothing ends without an
// objection.
std::optional<std::string> quote_heard_from(const speakers::SpeakerConsumerProjection& projection,
                                            const std::vector<Turn>& turns, SegmentationMode segmentation,
                                            const summaries::TurnAnchorTable& anchors, std::string_view quote,
                                            std::string_view key) {
    if (quote.empty()) {
        return std::nullopt;
    }
    auto quoted = summaries::sole_turn_quoting(turns, quote);
    if (!quoted) {
        return std::nullopt;
    }
    auto anchor = anchors.find({segmentation, quoted->seq});
    if (anchor == anchors.end()) {
        return std::nullopt;
    }
    auto verdict = projection.name_evidence_verdict(quoted->seq, quoted->source_text, anchor->second, quote, key);
    if (verdict.kind != speakers::NameEvidenceVerdict::Kind::HeardFrom) {
        return std::nullopt;
    }
    return verdict.name;
}

std::optional<std::string> split_speaker_name(
    const summaries::SplitProposal& split, const summaries::SummaryOutcome& outcome, const std::string& key,
    const std::function<std::optional<std::string>(const std::string&)>& resolve) {
    if (split.name) {
        return split.name;
    }
    // Answer order decides when several labels resolve to the same key. A label that resolves to
    // none never equals `key`, so it is passed over.
    for (const auto& [label, name] : outcome.speakers) {
        std::string trimmed(text::trim(name));
        if (!trimmed.empty() && resolve(label) == key) {
            return trimmed;
        }
    }
    return std::nullopt;
}

// The label must match the stored key exactly; outcome_from stores its labels trimmed.
std::string trimmed_evidence(const summaries::SummaryOutcome& outcome, const std::string& label) {
    auto evidence = outcome.speaker_evidence.find(label);
    return evidence == outcome.speaker_evidence.end() ? std::string() : std::string(text::trim(evidence->second));
}

}  // namespace halvet::summaries
