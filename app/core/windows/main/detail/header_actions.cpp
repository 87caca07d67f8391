/*
 * Builds a saved meeting's row of action buttons from a few facts, and the text of the resume
 * guard. Both are made afresh from the arguments and the locale, with no state kept.
 */
#include "app/core/windows/main/detail/header_actions.h"

#include "app/core/i18n/i18n.h"

namespace halvet::windows::main::detail {

std::vector<ActionButton> action_buttons(const ActionFacts& facts, bool with_assistant) {
    // The first four buttons keep a fixed order. Pinned and favourite only swap the outline icon
    // for the filled one, and fields not named keep their defaults, so Delete has an empty tip_id
    // and thus no tooltip.
    std::vector<ActionButton> row = {
        {.kind = ActionKind::Pin,
         .element_id = "hv-detail-pin",
         .icon_path = facts.pinned ? "icons/flag-fill.svg" : "icons/flag.svg",
         .accent = ActionAccent::Theirs},
        {.kind = ActionKind::Favorite,
         .element_id = "hv-detail-star",
         .icon_path = facts.favorite ? "icons/star-fill.svg" : "icons/star.svg",
         .accent = ActionAccent::Favorite},
        {.kind = ActionKind::Export,
         .element_id = "hv-detail-export",
         .icon_path = "icons/upload.svg",
         .tip_id = "hv-detail-export-tip",
         .tip_key = "detail.export_tooltip"},
        {.kind = ActionKind::Delete, .element_id = "hv-detail-delete", .icon_path = "icons/trash.svg"},
    };
    // Appended last, so the other four stay in place. Its open state shows through `selected`
    // rather than through another icon.
    if (with_assistant) {
        row.push_back({.kind = ActionKind::Assistant,
                       .element_id = "hv-detail-asst",
                       .icon_path = "icons/sparkles.svg",
                       .tip_id = "hv-detail-asst-tip",
                       .tip_key = "detail.assistant_tooltip",
                       .selected = facts.assistant_open});
    }
    return row;
}

std::string resume_guard_body(std::string_view resume_title, std::string_view live_title) {
    return i18n::tr_with("detail.resume_guard_body", {{"resume", resume_title}, {"live", live_title}});
}

}  // namespace halvet::windows::main::detail
