/*
 * Reduces the main window's configuration to a text scale and an optional flag, then expands them
 * into menu rows. An unset flag means that no priority choice is offered, and it hides that group
 * and its separator together. Clicks are judged from the same reduced state as the checked rows,
 * so the two agree on what leads now.
 */
#include "app/core/windows/hud/display_menu.h"

#include "app/core/i18n/i18n.h"

#include <algorithm>
#include <cmath>

namespace halvet::windows::hud {
namespace {

struct SizeChoice {
    const char* key;
    float value;
};
constexpr SizeChoice kSizes[] = {
    {"hud.font_scale_value_std", 1.0f},
    {"hud.font_scale_value_large", 1.2f},
    {"hud.font_scale_value_xlarge", 1.45f},
};

}  // namespace

std::vector<ValueRow<bool>> DisplayMenuState::priority_rows() const {
    if (!translation_first) {
        return {};
    }
    return {
        {.label = i18n::tr("hud.priority_value_source"), .checked = !*translation_first, .value = false},
        {.label = i18n::tr("hud.priority_value_translation"), .checked = *translation_first, .value = true},
    };
}

std::vector<ValueRow<float>> DisplayMenuState::size_rows() const {
    std::vector<ValueRow<float>> rows;
    for (const SizeChoice& size : kSizes) {
        // A scale between the choices checks no row: 1.3 is 0.1 from Large and 0.15 from XL.
        rows.push_back(
            {.label = i18n::tr(size.key), .checked = std::fabs(font_scale - size.value) < 0.01f, .value = size.value});
    }
    return rows;
}

DisplayMenuState display_menu_state(const MainConfig& config) {
    DisplayMenuState state{.font_scale = config.font_scale};
    switch (config.mode) {
        case SessionMode::Translate:
        case SessionMode::Presenter:
            state.translation_first = config.priority == SegmentationMode::Translation;
            break;
        case SessionMode::RecordOnly:
            // Without recording languages the flag stays unset, which removes the priority group
            // and makes priority clicks do nothing.
            if (!config.record_langs.empty()) {
                state.translation_first = config.dual_display;
            }
            break;
        case SessionMode::FaceToFace:
            state.translation_first = config.dual_display;
            break;
    }
    return state;
}

std::vector<DisplayMenuItem> display_menu_items(const DisplayMenuState& state) {
    std::vector<DisplayMenuItem> items;
    if (state.translation_first) {
        items.emplace_back(GroupTitle{i18n::tr("hud.display_priority_item")});
        for (ValueRow<bool>& row : state.priority_rows()) {
            items.emplace_back(std::move(row));
        }
        items.emplace_back(Separator{});
    }
    items.emplace_back(GroupTitle{i18n::tr("hud.display_font_scale_item")});
    for (ValueRow<float>& row : state.size_rows()) {
        items.emplace_back(std::move(row));
    }
    return items;
}

double menu_height_limit(double window_height) {
    // A height of 400 gives 348; a height of 150 would give 98, so the floor of 120 applies.
    return std::max(window_height - 52.0, 120.0);
}

bool priority_click_toggles(const MainConfig& config, bool translation_first) {
    const std::optional<bool> now = display_menu_state(config).translation_first;
    // With translation leading, choosing Translation gives false and choosing Source gives true;
    // an unset flag gives false for both.
    return now && *now != translation_first;
}

}  // namespace halvet::windows::hud
