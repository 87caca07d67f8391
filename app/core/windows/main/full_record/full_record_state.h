// The full-record view's state: the one copy that the view, the UI tick, the session list and the search act on.
//
// Thread rule: plain values; owned and changed on the UI thread.
#pragma once

#include "app/core/recording/play_state.h"
#include "app/core/search/search_controller.h"
#include "app/core/view_model/session.h"
#include "app/core/windows/main/tick.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet::windows::main {

struct FullRecordState {
    bool full_record_open = false;
    float fr_position_sec = 0.0F;  // the view's position
    float fr_speed = 1.0F;
    std::uint32_t fr_duration_sec = 0;  // whole seconds; the player sets the exact length
    float fr_tts_gain = 1.0F;
    bool fr_playing = false;  // playing, or asked to once the player is built
    bool fr_source_first = false;
    bool fr_filter_open = false;
    std::uint8_t fr_mix_mode = kMixBoth;
    bool fr_summary_open = false;
    std::optional<std::string> fr_filter;  // the speaker key chosen in the filter bar
    // fr_fade, fr_follow, fr_active_turn (a visible row), fr_scroll_target, fr_scroll_mark.
    RecordFollow follow;
    std::vector<Turn> fr_turns;
    // The meeting whose turns fr_turns holds: another meeting's turns are never shown under this one's title.
    std::string fr_turns_of;
};

}  // namespace halvet::windows::main
