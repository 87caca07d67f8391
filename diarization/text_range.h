// Splitting a turn's text among the speakers that the timeline places in its audio, through the turn's timing
// anchors (how many characters had been transcribed at given moments). Thin evidence leaves the text undivided.
//
//   std::vector<SpeakerStretch> stretches;
//   for (const auto& span : timeline.speaker_spans_for_turn(turn))
//   stretches.push_back(SpeakerStretch::from_span(span)); TurnTextAttribution split =
//   text_range::attribute_turn_text(text, range.start_ms, range.end_ms, stretches, anchors);
//
// Text positions are indices of Unicode scalar values, never bytes; ranges are half-open.
//
// Thread rule: pure functions over plain values.
#pragma once

#include "diarization/timeline.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

struct TranscriptTimingAnchor {
    uint64_t at_ms = 0;
    uint32_t transcribed_chars = 0;

    friend bool operator==(const TranscriptTimingAnchor&, const TranscriptTimingAnchor&) = default;
};

struct TurnTimingAnchors {
    std::vector<TranscriptTimingAnchor> anchors;

    friend bool operator==(const TurnTimingAnchors&, const TurnTimingAnchors&) = default;
};

struct SpeakerStretch {
    std::vector<std::string> speaker_ids;
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;

    // Keeps the span's range and its resolved speaker ids (untrimmed, in order).
    static SpeakerStretch from_span(const SpeakerSpan& span);

    friend bool operator==(const SpeakerStretch&, const SpeakerStretch&) = default;
};

struct CharRange {
    size_t start = 0;
    size_t end = 0;

    friend bool operator==(const CharRange&, const CharRange&) = default;
};

struct SpeakerTextRange {
    std::string speaker_id;
    size_t start = 0;
    size_t end = 0;

    friend bool operator==(const SpeakerTextRange&, const SpeakerTextRange&) = default;
};

struct ProjectedSegment {
    std::vector<std::string> speaker_ids;
    size_t start = 0;
    size_t end = 0;
    bool attributable = false;

    friend bool operator==(const ProjectedSegment&, const ProjectedSegment&) = default;
};

struct TurnTextAttribution {
    std::vector<std::string> speakers;             // distinct ids in order of first appearance
    std::vector<SpeakerTextRange> speaker_ranges;  // grouped by speaker, in text order; may overlap across speakers
    std::vector<CharRange> shared_ranges;
    bool divided = false;

    friend bool operator==(const TurnTextAttribution&, const TurnTextAttribution&) = default;
};

namespace text_range {

bool is_sentence_mark(char32_t c);

// Anchor time -> characters transcribed, from the anchors that fit the text and the turn's range.
using AnchorPoints = std::map<uint64_t, size_t>;

AnchorPoints anchor_points(const TurnTimingAnchors& anchors, size_t char_count, uint64_t start_ms, uint64_t end_ms);

// Character index of a moment, interpolated linearly between points (halves round away from zero). The points
// must not be empty.
size_t interpolate(const AnchorPoints& points, uint64_t t_ms);

std::optional<CharRange> trim_range(std::u32string_view chars, CharRange range);

TurnTextAttribution undivided(std::vector<std::string> speakers, std::u32string_view chars);

// Drops an empty segment; extends the last one when speakers and attributability match.
void push_segment(std::vector<ProjectedSegment>& segments, ProjectedSegment segment);

TurnTextAttribution attribute_turn_text(std::string_view text, uint64_t start_ms, uint64_t end_ms,
                                        const std::vector<SpeakerStretch>& stretches, const TurnTimingAnchors& anchors);

}  // namespace text_range

}  // namespace halvet
