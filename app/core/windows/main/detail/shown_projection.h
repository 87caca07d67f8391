// The shown meeting's speaker attribution as the detail views project it: its own override layer and timeline, as
// the selection loaded them.
//
//   auto projection = shown_meeting_projection(list.stored_sessions, sessions, config.mode, config.priority);
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/live/window_sessions.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/sessions.h"

#include <vector>

namespace halvet::windows::main::detail {

speakers::SpeakerConsumerProjection shown_meeting_projection(const std::vector<PersistedSession>& stored,
                                                             const WindowSessions& window, SessionMode mode,
                                                             SegmentationMode set);

}  // namespace halvet::windows::main::detail
