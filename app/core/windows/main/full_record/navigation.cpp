/*
 * Decides rows, jumps, seeks and opening settings without touching any view state. Turn starts are
 * whole seconds, so the cursor is truncated before it is compared with them. The row and jump
 * rules scan a list of visible turn indices, which is how a speaker filter reaches them; each
 * index must lie within the turns, and jumps find the nearest turn only if starts rise along that
 * list.
 */
#include "app/core/windows/main/full_record/navigation.h"

#include "app/core/recording/play_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvet::record {

std::uint32_t whole_secs(float secs) {
    // Written as a negation so that NaN also gives 0; casting NaN to an integer is undefined.
    if (!(secs > 0.0F)) {
        return 0;
    }
    // As a float the limit rounds up to 2^32, and values from there on don't fit the cast below.
    if (secs >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(secs);
}

std::vector<std::size_t> visible_turn_ix(const std::vector<Turn>& turns, const std::vector<std::string>* group) {
    std::vector<std::size_t> rows;
    rows.reserve(turns.size());
    for (std::size_t i = 0; i < turns.size(); ++i) {
        if (group == nullptr || std::find(group->begin(), group->end(), turns[i].speaker) != group->end()) {
            rows.push_back(i);
        }
    }
    return rows;
}

std::optional<std::size_t> active_idx(const std::vector<Turn>& turns, const std::vector<std::size_t>& visible,
                                      float cursor_secs) {
    const std::uint32_t c = whole_secs(cursor_secs);
    std::optional<std::size_t> active;
    for (std::size_t row = 0; row < visible.size(); ++row) {
        if (turns[visible[row]].start_sec <= c) {
            // Later matches overwrite earlier ones, and the result is a position in visible, not a
            // turn index.
            active = row;
        }
    }
    return active;
}

std::optional<std::uint32_t> filter_jump_target(const std::vector<Turn>& turns, const std::vector<std::size_t>& visible,
                                                float cursor_secs, bool forward) {
    const std::uint32_t c = whole_secs(cursor_secs);
    if (forward) {
        for (std::size_t ix : visible) {
            if (turns[ix].start_sec > c) {
                return turns[ix].start_sec;
            }
        }
        return std::nullopt;
    }
    for (auto it = visible.rbegin(); it != visible.rend(); ++it) {
        const std::uint32_t start = turns[*it].start_sec;
        // The added second lets repeated backward jumps move on: at 31.5 s a turn begun at 30 is
        // passed over and one begun at 29 is taken. The largest start is left alone, as adding 1
        // would wrap it to 0.
        const std::uint32_t next = start == std::numeric_limits<std::uint32_t>::max() ? start : start + 1;
        if (next < c) {
            return start;
        }
    }
    return std::nullopt;
}

float seek_clamp(float secs, std::uint32_t total_secs) {
    const float limit = static_cast<float>(std::max<std::uint32_t>(total_secs, 1));
    if (!(secs > 0.0F)) {
        return 0.0F;
    }
    return std::min(secs, limit);
}

std::uint8_t opening_mix_mode(SessionMode mode) {
    return mode == SessionMode::RecordOnly ? kMixSource : kMixBoth;
}

bool opening_source_first(SessionMode mode, std::optional<SegmentationMode> stored, SegmentationMode fallback) {
    if (mode == SessionMode::RecordOnly || mode == SessionMode::FaceToFace) {
        return true;
    }
    return stored.value_or(fallback) == SegmentationMode::Source;
}

}  // namespace halvet::record
