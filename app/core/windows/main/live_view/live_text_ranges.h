// Which part of each shown live turn every speaker said: for final turns of the other side that name two speakers
// or more, the timeline's spans of the turn are laid over its text through the channel's timing anchors.
//
//   auto ranges = live_text_ranges({.timeline = &timeline, .committed = &source_set, .anchors = anchors_of,
//                                   .label_of = label_of}, rows);   // turn id -> TurnTextRanges
//
// Pure over its sources; UI thread (the anchors lookup takes the channel's own lock).
#pragma once

#include "app/core/live/live_turns.h"
#include "app/core/live/speaker_text_display.h"
#include "diarization/timeline.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvet::windows::main {

struct LiveTextRangeSources {
    const SpeakerTimeline* timeline = nullptr;  // none: no turn is divided
    const LiveSet* committed = nullptr;         // the shown set's committed turns and their segment keys
    // The speaker channel's timing anchors of a segment key.
    std::function<std::optional<TurnTimingAnchors>(const std::string& segment_key)> anchors;
    live::SpeakerLabelOf label_of;
};

std::map<std::uint32_t, TurnTextRanges> live_text_ranges(const LiveTextRangeSources& sources,
                                                         const std::vector<Turn>& rows);

// A final turn of the other side that names two speakers or more: the only kind whose text is divided.
bool divisible_turn(const Turn& turn);
// The turn's text divided by the timeline's spans through its timing anchors; none when the timeline has no
// association for it.
std::optional<TurnTextRanges> divide_turn_text(const SpeakerTimeline& timeline, const Turn& turn,
                                               const TurnTimingAnchors& anchors, const live::SpeakerLabelOf& label_of);

}  // namespace halvet::windows::main
