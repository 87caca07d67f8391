/*
 * Works out, for the rows given, which speaker said which part of a turn's text. Rows are first
 * narrowed to those that can be divided, then matched by turn id to the segment key of a committed
 * turn, whose timing anchors tie the text to the audio. The timeline's spans are then laid over
 * that text and labelled. A row that drops out at one of these steps has no entry in the result.
 */
#include "app/core/windows/main/live_view/live_text_ranges.h"

#include "diarization/text_range.h"

#include <algorithm>

namespace halvet::windows::main {

std::map<std::uint32_t, TurnTextRanges> live_text_ranges(const LiveTextRangeSources& sources,
                                                         const std::vector<Turn>& rows) {
    std::map<std::uint32_t, TurnTextRanges> ranges;
    // The lookup is tested as well because calling an empty `std::function` throws.
    if (sources.timeline == nullptr || sources.committed == nullptr || !sources.anchors) {
        return ranges;
    }
    std::map<std::uint32_t, const std::string*> keys;
    const LiveSet& committed = *sources.committed;
    // Turns and keys are paired by index, so the shorter list sets the limit.
    for (std::size_t i = 0; i < std::min(committed.turns.size(), committed.segment_keys.size()); ++i) {
        keys[committed.turns[i].seq] = &committed.segment_keys[i];
    }
    for (const Turn& turn : rows) {
        // This test needs the turn alone, so the anchors are looked up just for rows that pass it.
        if (!divisible_turn(turn)) {
            continue;
        }
        const auto key = keys.find(turn.seq);
        if (key == keys.end()) {
            continue;
        }
        const std::optional<TurnTimingAnchors> anchors = sources.anchors(*key->second);
        if (!anchors) {
            continue;
        }
        if (auto divided = divide_turn_text(*sources.timeline, turn, *anchors, sources.label_of)) {
            ranges[turn.seq] = std::move(*divided);
        }
    }
    return ranges;
}

bool divisible_turn(const Turn& turn) {
    return !turn.provisional && turn.role != Role::Me && !turn.self && turn.shown_speakers.size() >= 2;
}

std::optional<TurnTextRanges> divide_turn_text(const SpeakerTimeline& timeline, const Turn& turn,
                                               const TurnTimingAnchors& anchors, const live::SpeakerLabelOf& label_of) {
    // The id is looked up among source turns, matching the source text that is divided below.
    const TranscriptTurnRef ref{TranscriptSegmentation::Source, turn.seq};
    const std::optional<TranscriptAssociation> association = timeline.association_for_turn(ref);
    if (!association) {
        return std::nullopt;
    }
    std::vector<SpeakerStretch> stretches;
    for (const SpeakerSpan& span : timeline.speaker_spans_for_turn(ref)) {
        stretches.push_back(SpeakerStretch::from_span(span));
    }
    // The association's audio range gives the start and end, in milliseconds, between which the
    // text is spread.
    const TurnTextAttribution attribution = text_range::attribute_turn_text(
        turn.source_text, association->audio_range.start_ms, association->audio_range.end_ms, stretches, anchors);
    return live::label_text_ranges(attribution, label_of);
}

}  // namespace halvet::windows::main
