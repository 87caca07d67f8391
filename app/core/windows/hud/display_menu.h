// The caption window's display menu, decided without widgets: which text leads ("Subtitles", offered by mode) and
// the text size ("Text size": Std, Large, XL), each row with its checked flag and value, in the menu's order.
//
//   DisplayMenuState menu = display_menu_state(config);
//   for (const DisplayMenuItem& item : display_menu_items(menu)) add(item);   // titles, rows, the separator
//   if (priority_click_toggles(config, row.value)) window.toggle_display_priority();
//
// Pure functions; any thread (texts come from the current UI locale).
#pragma once

#include "app/core/view_model/main_config.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvet::windows::hud {

template <typename T>
struct ValueRow {
    std::string label;
    bool checked = false;
    T value{};
    friend bool operator==(const ValueRow&, const ValueRow&) = default;
};

struct DisplayMenuState {
    // None: the priority group is not offered.
    std::optional<bool> translation_first;
    float font_scale = 1.0f;

    // "Source" (false) then "Translation" (true); nothing when the priority is not offered.
    std::vector<ValueRow<bool>> priority_rows() const;
    // Std 1.0, Large 1.2, XL 1.45, each checked within 0.01 of the scale.
    std::vector<ValueRow<float>> size_rows() const;
};

DisplayMenuState display_menu_state(const MainConfig& config);

struct GroupTitle {
    std::string label;
    friend bool operator==(const GroupTitle&, const GroupTitle&) = default;
};
struct Separator {
    friend bool operator==(const Separator&, const Separator&) = default;
};
using DisplayMenuItem = std::variant<GroupTitle, ValueRow<bool>, Separator, ValueRow<float>>;

// The menu's items in order: the priority group and a separator when offered, then the size group.
std::vector<DisplayMenuItem> display_menu_items(const DisplayMenuState& state);

// The menu never reaches higher than the caption window less 52, but is at least 120 high.
double menu_height_limit(double window_height);

// Whether choosing the priority row `translation_first` changes what leads (the checked row changes nothing).
bool priority_click_toggles(const MainConfig& config, bool translation_first);

}  // namespace halvet::windows::hud
