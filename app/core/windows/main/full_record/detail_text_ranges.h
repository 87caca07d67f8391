// Which part of each multi-speaker turn of a saved meeting every speaker said: the meeting's timeline laid over the
// turn's text through the stored timing anchors, each range named by the meeting speaker of that timeline id.
//
//   auto ranges = record::detail_text_ranges({.timeline = &*viewed.timeline, .anchors = &viewed.anchors,
//                                             .speakers = &session.speakers}, rows);   // turn id -> ranges
//
// Thread rule: pure over its sources; any thread.
#pragma once

#include "app/core/live/live_seams.h"
#include "app/core/live/speaker_text_display.h"
#include "app/core/view_model/session.h"
#include "diarization/timeline.h"

#include <cstdint>
#include <map>
#include <vector>

namespace halvet::record {

struct DetailTextRangeSources {
    const SpeakerTimeline* timeline = nullptr;  // none: no turn is divided
    const TurnAnchorIndex* anchors = nullptr;   // the stored anchors by turn id; empty: no turn is divided
    const std::vector<Speaker>* speakers = nullptr;
};

std::map<std::uint32_t, TurnTextRanges> detail_text_ranges(const DetailTextRangeSources& sources,
                                                           const std::vector<Turn>& rows);

}  // namespace halvet::record
