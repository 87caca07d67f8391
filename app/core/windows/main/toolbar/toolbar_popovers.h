// Thread-safe (pure). One popover at a time on the toolbar: the search completions, the warnings, the new-meeting
// menu and the microphone list.
//
//   if (completions_shown({.warnings = warn_open, .new_meeting_menu = menu_open})) show(menu);
//   ToolbarPopovers open = opened(ToolbarPopover::Warnings, before);   // the others closed
#pragma once

namespace halvet::windows::main {

enum class ToolbarPopover { Completions, Warnings, NewMeetingMenu, MicSource };

struct ToolbarPopovers {
    bool completions = false;
    bool warnings = false;
    bool new_meeting_menu = false;
    bool mic_source = false;
    bool operator==(const ToolbarPopovers&) const = default;
};

// The completions yield to any other open popover, including one opened by the window itself (the warnings at a
// meeting's start).
bool completions_shown(const ToolbarPopovers& open);

// `which` open and every other closed.
ToolbarPopovers opened(ToolbarPopover which);

}  // namespace halvet::windows::main
