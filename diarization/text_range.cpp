/*
 * Splits a turn's text among its speakers by converting moments in the audio into character
 * positions. Timing anchors become a time-to-character map, speaker stretches are projected
 * through it into text segments, the borders between segments are moved to nearby punctuation, and
 * the result is gathered per speaker or as shared text. The order matters: the map must have
 * points before anything is interpolated, and its end is pinned to the full text before
 * projection. When the evidence is too thin at some step, the whole trimmed text comes back as one
 * shared range with divided left false.
 */
#include "diarization/text_range.h"

#include "diarization/speaker_text.h"

#include <algorithm>
#include <cmath>

namespace halvet {

// A span whose ids are all unresolved still yields a stretch, with no ids. Projection then marks
// its time as unattributable, so its text ends up in the shared ranges.
SpeakerStretch SpeakerStretch::from_span(const SpeakerSpan& span) {
    SpeakerStretch stretch{{}, span.range.start_ms, span.range.end_ms};
    for (const auto& id : span.speaker_ids) {
        if (speaker_text::is_resolved_speaker_id(id)) {
            stretch.speaker_ids.push_back(id);
        }
    }
    return stretch;
}

namespace text_range {

namespace {

// A single speaker needs this much audio before a stretch can claim text on its own.
constexpr uint64_t kMinSingleSpeakerMs = 500;
// Fewer characters than this for any speaker means the split is not trusted.
constexpr size_t kMinSpeakerChars = 4;
// Share of the shorter neighbour's length by which a boundary may move: neighbours of 10 and 30
// characters give a window of 2.
constexpr double kSnapWindowFraction = 0.2;

// Looks at every stretch passed in, including any outside the turn. With several speakers, one
// heard only outside it gets no characters and so leaves the turn undivided.
std::vector<std::string> distinct_speakers(const std::vector<SpeakerStretch>& stretches) {
    std::vector<std::string> speakers;
    for (const auto& stretch : stretches) {
        for (const auto& id : stretch.speaker_ids) {
            if (std::find(speakers.begin(), speakers.end(), id) == speakers.end()) {
                speakers.push_back(id);
            }
        }
    }
    return speakers;
}

// Sweeps the stretches in time order and fills uncovered time with segments that have no speaker.
// With points {0: 0, 10000: 100}, A at 0-4000 and B at 5000-10000 in a turn of 0-10000 give A
// [0,40), nobody [40,50), B [50,100).
std::vector<ProjectedSegment> project_segments(const AnchorPoints& points, size_t n, uint64_t start_ms, uint64_t end_ms,
                                               const std::vector<SpeakerStretch>& stretches) {
    std::vector<const SpeakerStretch*> overlapping;
    for (const auto& stretch : stretches) {
        if (stretch.start_ms < end_ms && start_ms < stretch.end_ms) {
            overlapping.push_back(&stretch);
        }
    }
    std::stable_sort(overlapping.begin(), overlapping.end(), [](const SpeakerStretch* a, const SpeakerStretch* b) {
        return std::tie(a->start_ms, a->end_ms) < std::tie(b->start_ms, b->end_ms);
    });

    std::vector<ProjectedSegment> segments;
    uint64_t cursor = start_ms;
    for (const SpeakerStretch* stretch : overlapping) {
        const uint64_t cs = std::max(stretch->start_ms, start_ms);
        const uint64_t ce = std::min(stretch->end_ms, end_ms);
        if (cursor < cs) {
            push_segment(segments, {{}, interpolate(points, cursor), interpolate(points, cs), false});
        }
        const size_t count = stretch->speaker_ids.size();
        // Several speakers at once pass at any length, while a lone one is measured after
        // clipping: a 700 ms stretch with 300 ms inside the turn does not qualify.
        const bool attributable = count >= 2 || (count == 1 && ce - cs >= kMinSingleSpeakerMs);
        push_segment(segments, {stretch->speaker_ids, interpolate(points, cs), interpolate(points, ce), attributable});
        // A stretch nested in an earlier one must not pull the cursor back, or time already
        // covered would be taken for a gap.
        cursor = std::max(cursor, ce);
    }
    if (cursor < end_ms) {
        push_segment(segments, {{}, interpolate(points, cursor), n, false});
    }
    // Interpolation clamps to the first point, so with a first anchor at character 10 the sweep
    // would begin there. Stretching the outer segments gives them the uncovered text at both ends.
    if (!segments.empty()) {
        segments.front().start = 0;
        segments.back().end = n;
    }
    return segments;
}

// Moves each border to just after the closest mark within the window. With a border at 50 between
// two segments of 50 characters the window is 10; marks at 44 and 57 offer 45 and 58, and 45 wins
// with distance 5.
void snap_boundaries(std::vector<ProjectedSegment>& segments, std::u32string_view chars) {
    // Signed, because b - w - 1 can fall below zero near the start of the text.
    const auto n = static_cast<int64_t>(chars.size());
    for (size_t i = 1; i < segments.size(); ++i) {
        ProjectedSegment& previous = segments[i - 1];
        ProjectedSegment& segment = segments[i];
        const auto b = static_cast<int64_t>(segment.start);
        const int64_t previous_length = static_cast<int64_t>(previous.end) - static_cast<int64_t>(previous.start);
        const int64_t length = static_cast<int64_t>(segment.end) - static_cast<int64_t>(segment.start);
        const auto w = static_cast<int64_t>(
            std::round(kSnapWindowFraction * static_cast<double>(std::min(previous_length, length))));
        // A neighbour of one or two characters rounds to a window of zero, so the border stays
        // put.
        if (w <= 0) {
            continue;
        }
        std::optional<int64_t> best;
        int64_t best_distance = 0;
        for (int64_t p = std::max<int64_t>(0, b - w - 1); p < std::min(n, b + w); ++p) {
            if (!is_sentence_mark(chars[static_cast<size_t>(p)])) {
                continue;
            }
            const int64_t distance = std::abs(p + 1 - b);
            if (distance > w) {
                continue;
            }
            // The strict comparison keeps the earlier mark when two are equally near.
            if (!best || distance < best_distance) {
                best = p + 1;
                best_distance = distance;
            }
        }
        // Leaves at least one character on each side of the border, so snapping cannot empty a
        // segment.
        if (best && *best >= static_cast<int64_t>(previous.start) + 1 &&
            *best <= static_cast<int64_t>(segment.end) - 1) {
            previous.end = static_cast<size_t>(*best);
            segment.start = static_cast<size_t>(*best);
        }
    }
}

// Joins ranges that touch, such as [0,5) and [5,9). This happens when a speaker talks alone and
// then together with another: two segments, but one continuous range for that speaker.
void add_range(std::vector<CharRange>& list, CharRange range) {
    if (!list.empty() && list.back().end == range.start) {
        list.back().end = range.end;
    } else {
        list.push_back(range);
    }
}

}  // namespace

bool is_sentence_mark(char32_t c) {
    switch (c) {
        case U'!':
        case U',':
        case U'.':
        case U':':
        case U';':
        case U'?':
        case U'\uFF01':
        case U'\uFF0C':
        case U'\uFF1A':
        case U'\uFF1B':
        case U'\uFF1F':
        case U'\u3001':
        case U'\u3002':
            return true;
        default:
            return false;
    }
}

// Counts are compared in list order, while the map sorts by time, so anchors should arrive in time
// order for counts to rise along the map. Counts 10, 8, 20 keep 10 and 20.
AnchorPoints anchor_points(const TurnTimingAnchors& anchors, size_t char_count, uint64_t start_ms, uint64_t end_ms) {
    AnchorPoints points;
    size_t last_chars = 0;
    for (const auto& anchor : anchors.anchors) {
        const size_t chars = anchor.transcribed_chars;
        if (chars <= char_count && anchor.at_ms >= start_ms && anchor.at_ms <= end_ms && chars >= last_chars) {
            points[anchor.at_ms] = chars;
            last_chars = chars;
        }
    }
    return points;
}

// Times outside the points clamp to the nearest end. With {1000: 10, 3000: 30}, 1500 ms lies a
// quarter of the way along and gives 10 + 5 = 15.
size_t interpolate(const AnchorPoints& points, uint64_t t_ms) {
    const auto& [first_time, first_chars] = *points.begin();
    const auto& [last_time, last_chars] = *points.rbegin();
    if (t_ms <= first_time) {
        return first_chars;
    }
    if (t_ms >= last_time) {
        return last_chars;
    }
    // The returns above leave a time strictly between the first and last points, so p has a
    // predecessor, and distinct map keys keep the divisor above zero.
    const auto p = points.lower_bound(t_ms);
    const auto q = std::prev(p);
    const double fraction = static_cast<double>(t_ms - q->first) / static_cast<double>(p->first - q->first);
    const double delta = static_cast<double>(p->second) - static_cast<double>(q->second);
    return static_cast<size_t>(static_cast<int64_t>(q->second) + static_cast<int64_t>(std::round(fraction * delta)));
}

// Gives nullopt for a range that is empty, blank or starts past the text, so callers add no empty
// ranges.
std::optional<CharRange> trim_range(std::u32string_view chars, CharRange range) {
    size_t start = range.start;
    size_t end = std::min(range.end, chars.size());
    while (start < end && speaker_text::is_white_space(chars[start])) {
        ++start;
    }
    while (end > start && speaker_text::is_white_space(chars[end - 1])) {
        --end;
    }
    if (start >= end) {
        return std::nullopt;
    }
    return CharRange{start, end};
}

TurnTextAttribution undivided(std::vector<std::string> speakers, std::u32string_view chars) {
    TurnTextAttribution result{std::move(speakers), {}, {}, false};
    if (auto whole = trim_range(chars, {0, chars.size()})) {
        result.shared_ranges.push_back(*whole);
    }
    return result;
}

// Since empty segments are dropped before the comparison, a gap that maps to no characters does
// not keep two segments of the same speaker apart.
void push_segment(std::vector<ProjectedSegment>& segments, ProjectedSegment segment) {
    if (segment.start >= segment.end) {
        return;
    }
    if (!segments.empty() && segments.back().speaker_ids == segment.speaker_ids &&
        segments.back().attributable == segment.attributable) {
        segments.back().end = segment.end;
        return;
    }
    segments.push_back(std::move(segment));
}

TurnTextAttribution attribute_turn_text(std::string_view text, uint64_t start_ms, uint64_t end_ms,
                                        const std::vector<SpeakerStretch>& stretches,
                                        const TurnTimingAnchors& anchors) {
    const std::u32string chars = speaker_text::decode(text);
    const size_t n = chars.size();
    std::vector<std::string> speakers = distinct_speakers(stretches);
    if (n == 0 || speakers.empty()) {
        return TurnTextAttribution{std::move(speakers), {}, {}, false};
    }
    // A single speaker gets the whole text without any anchors, however short the stretch. Blank
    // text still counts as divided, with no range.
    if (speakers.size() == 1) {
        TurnTextAttribution result{speakers, {}, {}, true};
        if (auto whole = trim_range(chars, {0, n})) {
            result.speaker_ranges.push_back({speakers.front(), whole->start, whole->end});
        }
        return result;
    }

    AnchorPoints points = anchor_points(anchors, n, start_ms, end_ms);
    // One point would map every moment to the same character.
    if (points.size() < 2) {
        return undivided(std::move(speakers), chars);
    }
    // The last character is skipped because a mark there separates nothing. "Hi. Yes." has one
    // inner mark, enough for two speakers but not for three.
    const auto marks = static_cast<size_t>(std::count_if(chars.begin(), chars.end() - 1, is_sentence_mark));
    if (marks < speakers.size() - 1) {
        return undivided(std::move(speakers), chars);
    }
    // Kept anchors lie no later than end_ms, so the else branch means the last one sits exactly
    // there. With a last anchor of 80 characters at 8000 ms, 100 characters and an end of 10000
    // ms, 9000 ms now maps to 90.
    if (points.rbegin()->first < end_ms) {
        points[end_ms] = n;
    } else {
        points.rbegin()->second = n;
    }

    std::vector<ProjectedSegment> segments = project_segments(points, n, start_ms, end_ms, stretches);
    if (segments.empty()) {
        // Every projection collapsed to nothing (anchors claiming all text before the stretches began).
        return undivided(std::move(speakers), chars);
    }
    snap_boundaries(segments, chars);

    std::map<std::string, std::vector<CharRange>> per_speaker;
    std::vector<CharRange> shared;
    for (const auto& segment : segments) {
        if (segment.attributable) {
            for (const auto& id : segment.speaker_ids) {
                add_range(per_speaker[id], {segment.start, segment.end});
            }
        } else {
            add_range(shared, {segment.start, segment.end});
        }
    }

    TurnTextAttribution result{speakers, {}, {}, true};
    for (const auto& id : speakers) {
        size_t total = 0;
        if (auto found = per_speaker.find(id); found != per_speaker.end()) {
            for (const auto& range : found->second) {
                if (auto trimmed = trim_range(chars, range)) {
                    result.speaker_ranges.push_back({id, trimmed->start, trimmed->end});
                    total += trimmed->end - trimmed->start;
                }
            }
        }
        // Counts trimmed characters over all of the speaker's ranges. One speaker with just "Yes"
        // undoes the split for everybody. Moving speakers invalidates id, so the return must
        // follow at once.
        if (total < kMinSpeakerChars) {
            return undivided(std::move(speakers), chars);
        }
    }
    if (result.speaker_ranges.empty()) {
        return undivided(std::move(speakers), chars);
    }
    for (const auto& range : shared) {
        if (auto trimmed = trim_range(chars, range)) {
            result.shared_ranges.push_back(*trimmed);
        }
    }
    return result;
}

}  // namespace text_range

}  // namespace halvet
