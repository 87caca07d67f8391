// The small decisions of channel event handling: which failures block reconnection, which channel leads the
// meeting, when a level is voiced and how voiced runs continue, and when the live list follows its end.
//
//   if (blocking_channel_error(message)) block_auto_reconnect(kind); else begin_auto_reconnect(kind, false);
//   if (voiced_level(level)) note_voiced(state.voice[kind], now);
//   bool follow = follows_end({.content_height = h, .view_height = v, .distance_to_end = d});
//
// Pure; UI thread by convention.
#pragma once

#include "app/core/channel/start_request.h"
#include "app/core/view_model/config_types.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace halvet {

// The failure needs the user (a credential, a permission or the output device): no automatic reconnection.
bool blocking_channel_error(std::string_view message);

// The channel whose usage is the meeting's: System in Translate and RecordOnly, Mic in Presenter and FaceToFace.
ChannelKind leading_channel(SessionMode mode);

// Above 0.3.
bool voiced_level(double level);

// One channel's voiced run.
struct VoicedRun {
    std::optional<std::chrono::steady_clock::time_point> last_voiced_at;
    std::optional<std::chrono::steady_clock::time_point> voiced_since;
};
// A voiced frame at `now`: the run goes on when the last voiced frame is at most 1.5 s old (a clock that went
// backwards counts as no time), else a new run starts.
void note_voiced(VoicedRun& run, std::chrono::steady_clock::time_point now);

// The live list follows its end when its content fits the view or the view's bottom is under 100 px from the end.
struct ListExtent {
    double content_height = 0;
    double view_height = 0;
    double distance_to_end = 0;
};
bool follows_end(const ListExtent& extent);

}  // namespace halvet
