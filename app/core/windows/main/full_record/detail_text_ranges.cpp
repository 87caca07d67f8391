/*
 * Divides saved turns among their speakers, leaving out of the map each turn that can't be
 * divided. A caller therefore finds either a turn's ranges or no entry.
 */
#include "app/core/windows/main/full_record/detail_text_ranges.h"

#include "app/core/windows/main/live_view/live_text_ranges.h"

namespace halvet::record {

std::map<std::uint32_t, TurnTextRanges> detail_text_ranges(const DetailTextRangeSources& sources,
                                                           const std::vector<Turn>& rows) {
    std::map<std::uint32_t, TurnTextRanges> ranges;
    if (sources.timeline == nullptr || sources.anchors == nullptr || sources.anchors->empty()) {
        return ranges;
    }
    // Ranges of speakers outside the meeting's list are dropped.
    const live::SpeakerLabelOf key_of = [&sources](std::string_view id) -> std::optional<std::string> {
        if (sources.speakers != nullptr) {
            for (const Speaker& speaker : *sources.speakers) {
                // A speaker with an empty sid is passed over, so an empty timeline id matches
                // nobody.
                if (!speaker.sid.empty() && speaker.sid == id) {
                    return speaker.label;
                }
            }
        }
        return std::nullopt;
    };
    for (const Turn& turn : rows) {
        if (!windows::main::divisible_turn(turn)) {
            continue;
        }
        // Anchors are looked up by segmentation mode and turn number together; a turn without a
        // Source entry is skipped.
        const auto anchors = sources.anchors->find({SegmentationMode::Source, turn.seq});
        if (anchors == sources.anchors->end()) {
            continue;
        }
        if (auto divided = windows::main::divide_turn_text(*sources.timeline, turn, anchors->second, key_of)) {
            ranges[turn.seq] = std::move(*divided);
        }
    }
    return ranges;
}

}  // namespace halvet::record
