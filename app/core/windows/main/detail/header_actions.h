// A saved meeting's action row (pin, favourite, export, delete and, in the full record, the assistant) and the text
// of the resume guard.
//
//   auto row = action_buttons({.pinned = true, .favorite = false}, /*with_assistant=*/false);   // 4 buttons
//   std::string body = resume_guard_body("Planning", "Standup");
//
// Thread rule: pure functions; any thread (texts read the current locale).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::windows::main::detail {

enum class ActionKind { Pin, Favorite, Export, Delete, Assistant };
enum class ActionAccent { None, Theirs, Favorite };

struct ActionButton {
    ActionKind kind = ActionKind::Pin;
    std::string_view element_id;
    std::string icon_path;    // "icons/flag-fill.svg"
    std::string_view tip_id;  // empty: no tooltip
    std::string_view tip_key;
    ActionAccent accent = ActionAccent::None;
    bool selected = false;
    friend bool operator==(const ActionButton&, const ActionButton&) = default;
};

struct ActionFacts {
    bool pinned = false;
    bool favorite = false;
    bool assistant_open = false;
};

std::vector<ActionButton> action_buttons(const ActionFacts& facts, bool with_assistant);

// The guard's sentence with both titles filled in one pass, so a title holding a placeholder shows as typed.
std::string resume_guard_body(std::string_view resume_title, std::string_view live_title);

}  // namespace halvet::windows::main::detail
