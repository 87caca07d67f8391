// The window's side of the face-to-face worker: the pair of a meeting and the application of the worker's items to
// the live turns.
//
//   auto pair = face_pair(config, log);                 // none: no worker for this meeting
//   FaceApplied applied = apply_face_item(state, item);
//   for (auto& [turn, set] : applied.to_persist) persist_live_turn(turn, set);
//   if (applied.redraw) redraw();
//
// Pure functions over the window's plain state; UI thread by convention.
#pragma once

#include "app/core/live/face_worker.h"
#include "app/core/live/live_state.h"
#include "app/core/view_model/main_config.h"
#include "base/log_sink.h"

#include <optional>
#include <utility>
#include <vector>

namespace halvet {

// Whether the meeting translates its transcripts itself: FaceToFace, or RecordOnly with recording languages.
bool face_worker_wanted(const MainConfig& config);

// FaceToFace: the self and the peer language ("zh-CN" and "en-US" when unparseable). RecordOnly: the first two
// recording languages that parse (the first twice when one does); none, with a warning, when none parses.
std::optional<PairLangs> face_pair(const MainConfig& config, LogSink& log);

struct FaceApplied {
    bool redraw = false;
    std::vector<std::pair<Turn, SegmentationMode>> to_persist;  // final turns that took the result
};

// An error counts a failure (the warning shows at exactly two in a row); an outcome clears it and writes its
// translation and language into the matching committed turn of each segmentation (when the text is still the
// one translated, or a final finds no translation yet) and into the channel's pending partial of that segment.
FaceApplied apply_face_item(LiveSessionState& state, const TranslateItem& item);

}  // namespace halvet
