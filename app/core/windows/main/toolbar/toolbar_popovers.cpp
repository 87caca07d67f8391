/*
 * Plain flag logic for the toolbar's popovers: opened() builds a fresh set with one flag true for
 * open_only to apply, and completions_shown() judges a set gathered from the current state.
 */
#include "app/core/windows/main/toolbar/toolbar_popovers.h"

namespace halvet::windows::main {

bool completions_shown(const ToolbarPopovers& open) {
    return open.completions && !open.warnings && !open.new_meeting_menu && !open.mic_source;
}

ToolbarPopovers opened(ToolbarPopover which) {
    return ToolbarPopovers{
        .completions = which == ToolbarPopover::Completions,
        .warnings = which == ToolbarPopover::Warnings,
        .new_meeting_menu = which == ToolbarPopover::NewMeetingMenu,
        .mic_source = which == ToolbarPopover::MicSource,
    };
}

}  // namespace halvet::windows::main
