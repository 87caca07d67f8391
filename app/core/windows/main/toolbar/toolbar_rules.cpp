/*
 * Decides, without touching the window, what the toolbar shows and what a search key means.
 * Callers pass in a snapshot of facts and carry out the returned layout, action or target
 * themselves. The highlight functions share one clamp, so the row drawn, the row moved from and
 * the row applied agree.
 */
#include "app/core/windows/main/toolbar/toolbar_rules.h"

#include "app/core/i18n/i18n.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <variant>

namespace halvet::windows::main {

ToolbarLayout toolbar_layout(const ToolbarFacts& facts) {
    ToolbarLayout layout;
    layout.search_box = facts.list_shown;
    if (facts.toolbar_warnings > 0) {
        layout.warn_count = facts.toolbar_warnings;
    }
    // The early return leaves update_pill and new_meeting false for a live meeting, even when
    // another row is selected and the recording group is hidden too. Listening, selected and
    // paused gives the recording group without the microphone control.
    if (facts.listening) {
        layout.recording_group = facts.live_row_selected;
        layout.mic_control = facts.live_row_selected && !facts.paused;
        return layout;
    }
    layout.update_pill = facts.update_pill;
    layout.new_meeting = true;
    return layout;
}

// The menu is tested before the modifier, so Up and Down move the highlight even with a modifier
// held. Enter and Escape ignore modifiers altogether.
SearchKeyAction search_key_action(const SearchKeyFacts& facts) {
    const bool menu = facts.suggestions > 0;
    switch (facts.key) {
        case SearchKey::Up:
            if (menu) {
                return SearchKeyAction::HighlightUp;
            }
            return facts.modified ? SearchKeyAction::Pass : SearchKeyAction::CaretToStart;
        case SearchKey::Down:
            if (menu) {
                return SearchKeyAction::HighlightDown;
            }
            return facts.modified ? SearchKeyAction::Pass : SearchKeyAction::CaretToEnd;
        case SearchKey::Enter:
            return menu ? SearchKeyAction::ApplySuggestion : SearchKeyAction::Commit;
        // Escape undoes one thing at a time: the open menu first, then the text, and only with a
        // blank box does the focus leave.
        case SearchKey::Escape:
            if (menu) {
                return SearchKeyAction::DismissSuggestions;
            }
            return facts.text_blank ? SearchKeyAction::FocusRoot : SearchKeyAction::ClearSearch;
        case SearchKey::Other:
            break;
    }
    return SearchKeyAction::Pass;
}

std::size_t shown_highlight(std::size_t highlight, std::size_t count) {
    // The zero test comes first because count - 1 would wrap around for an unsigned 0.
    return count == 0 ? 0 : std::min(highlight, count - 1);
}

std::size_t moved_highlight(std::size_t highlight, std::size_t count, SearchKeyAction move) {
    // Moves start from the visible row and stop at the ends without wrapping. A highlight of 7
    // over 3 rows counts as 2, so Up gives 1 and Down stays at 2.
    const std::size_t shown = shown_highlight(highlight, count);
    if (move == SearchKeyAction::HighlightUp) {
        return shown == 0 ? 0 : shown - 1;
    }
    if (move == SearchKeyAction::HighlightDown) {
        return shown_highlight(shown + 1, count);
    }
    return highlight;
}

std::optional<CommitTarget> commit_target(const ListBuckets& buckets) {
    for (const auto& group : buckets) {
        if (group.empty()) {
            continue;
        }
        const std::optional<std::size_t> position = list::flat_row_position(buckets, group.front());
        // The fallback of 1 matches the normal result: the group's title takes position 0 and its
        // first row position 1.
        return CommitTarget{.id = group.front(), .position = position.value_or(1)};
    }
    return std::nullopt;
}

std::optional<UpdatePill> update_pill(const UpdateStatus& status) {
    return std::visit(
        [](const auto& state) -> std::optional<UpdatePill> {
            using S = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<S, update_status::Available>) {
                return UpdatePill{UpdatePillKind::Install, i18n::tr("toolbar.update_available")};
            } else if constexpr (std::is_same_v<S, update_status::Downloading>) {
                // A download without a known percentage still gets a progress pill, with a text
                // that has no number.
                if (state.percent) {
                    const std::string pct = std::to_string(*state.percent);
                    return UpdatePill{UpdatePillKind::Progress,
                                      i18n::tr_with("toolbar.update_downloading_pct", {{"pct", pct}})};
                }
                return UpdatePill{UpdatePillKind::Progress, i18n::tr("toolbar.update_downloading")};
            } else if constexpr (std::is_same_v<S, update_status::Installing>) {
                return UpdatePill{UpdatePillKind::Progress, i18n::tr("toolbar.update_installing")};
            } else if constexpr (std::is_same_v<S, update_status::Ready>) {
                return UpdatePill{UpdatePillKind::Restart, i18n::tr("toolbar.update_restart")};
            } else {
                return std::nullopt;
            }
        },
        status);
}

// Example: 0xFF8000FF has r = 1, g = 0.502 and b = 0, so l = 0.5, s = 1, the sector is 0.502 and h
// is about 0.084.
Hsla rgba_to_hsla(std::uint32_t rgba) {
    const auto channel = [rgba](int shift) { return static_cast<float>((rgba >> shift) & 0xffU) / 255.0F; };
    const float r = channel(24);
    const float g = channel(16);
    const float b = channel(8);
    Hsla out{.a = channel(0)};
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float delta = max - min;
    out.l = (max + min) / 2;
    // At lightness 0 or 1 the divisor below would be 0; black and white keep saturation 0.
    if (out.l > 0 && out.l < 1) {
        out.s = delta / (1 - std::fabs(2 * out.l - 1));
    }
    // Greys have no hue, and the sector formulas would divide by 0.
    if (delta == 0) {
        return out;
    }
    float sector = 0;
    if (max == r) {
        sector = std::fmod((g - b) / delta, 6.0F);
    } else if (max == g) {
        sector = (b - r) / delta + 2;
    } else {
        sector = (r - g) / delta + 4;
    }
    // fmod keeps the sign, so a red with more blue than green comes out negative. 0xFF0080FF gives
    // -0.502, which becomes 5.498 and a hue of about 0.916.
    if (sector < 0) {
        sector += 6;
    }
    out.h = sector / 6;
    return out;
}

// The views point at string literals, so the rows may outlive this call. Only the Translate row
// depends on the argument.
std::array<NewMeetingRow, 3> new_meeting_rows(std::uint32_t peer_accent) {
    return {{
        {"hv-new-record-only",
         "record-list",
         "toolbar.mode_record_only",
         "toolbar.mode_record_only_sub",
         {},
         SessionMode::RecordOnly},
        {"hv-new-translate",
         "repeat",
         "toolbar.mode_translate",
         "toolbar.mode_translate_sub",
         {rgba_to_hsla(peer_accent)},
         SessionMode::Translate},
        {"hv-new-face-to-face",
         "users",
         "toolbar.mode_face_to_face",
         "toolbar.mode_face_to_face_sub",
         {Hsla{.h = 0.374F, .s = 0.636F, .l = 0.504F, .a = 1.0F}},
         SessionMode::FaceToFace},
    }};
}

}  // namespace halvet::windows::main
