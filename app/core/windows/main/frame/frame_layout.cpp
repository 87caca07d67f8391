/*
 * Computes the frame's widths and the centre pane's kind from plain values, keeping no state
 * between calls. Slide progress arrives linear and is eased here, when frame_layout turns it into
 * clip widths. The centre then gets what the rail and both clips leave.
 */
#include "app/core/windows/main/frame/frame_layout.h"

#include <algorithm>

namespace halvet::windows::main {

// Two parabolas that meet at 0.5: 0.25 gives 0.125, so a list a quarter of the way in is clipped
// to 43 of 344.
double ease(double p) {
    if (p < 0.5) {
        return 2 * p * p;
    }
    const double rest = 2 - 2 * p;
    return 1 - rest * rest / 2;
}

double assistant_width(const FrameState& frame, float chat_panel_width) {
    return std::clamp(static_cast<double>(frame.assistant_drag_width.value_or(chat_panel_width)), kAssistantMinWidth,
                      kAssistantMaxWidth);
}

// Measured from the right edge: in a window of 1200, a pointer at 800 gives 400, while one at 1000
// gives 200, raised to 300.
float drag_width(double viewport_width, double pointer_x) {
    return static_cast<float>(std::clamp(viewport_width - pointer_x, kAssistantMinWidth, kAssistantMaxWidth));
}

namespace {

CentrePane centre_pane(const FrameFacts& facts) {
    if (facts.full_record_open) {
        return CentrePane::FullRecord;
    }
    if (facts.listening && facts.row_count > 0 && facts.live_row_selected) {
        return CentrePane::Live;
    }
    if (facts.row_count == 0) {
        return facts.viewed_is_sample && facts.tour_shows_sample ? CentrePane::History : CentrePane::Empty;
    }
    // The sample never passes for a stored meeting: it shows only for a tour step that points into the saved view.
    // Beside listed meetings it stands for "none opened", which is neither "No meetings yet" nor a meeting.
    return facts.viewed_is_sample && !facts.tour_shows_sample ? CentrePane::Unselected : CentrePane::History;
}

}  // namespace

// At a width of 900, 80 are missing and the cell shrinks from 344 to 264; below 694 it stays at
// 58.
double chrome_width(double width) {
    const double missing = std::max(0.0, kWindowLeastWidth - width);
    return std::max(kChromeLeastWidth, kListPanelWidth - missing);
}

FrameLayout frame_layout(const FrameFacts& facts, double width) {
    const PanelState& panels = facts.panels;
    FrameLayout layout;
    layout.toolbar_split = panels.list_shown;
    layout.chrome_width = panels.list_shown ? chrome_width(width) : 0;
    if (panels.list_slide > kPanelDrawnAbove || panels.list_shown) {
        layout.list =
            PanelBox{.clip_width = kListPanelWidth * ease(panels.list_slide), .content_width = kListPanelWidth};
    }
    layout.centre = centre_pane(facts);
    if (panels.assistant_slide > kPanelDrawnAbove || panels.assistant_shown) {
        const double full = assistant_width(facts.frame, facts.chat_panel_width);
        layout.assistant = PanelBox{.clip_width = full * ease(panels.assistant_slide), .content_width = full};
        // The handle goes as soon as closing starts, since the target flag flips before the
        // progress moves.
        layout.resize_handle = panels.assistant_shown && panels.assistant_slide >= kPanelOpenAt;
    }
    const double panels_width =
        (layout.list ? layout.list->clip_width : 0) + (layout.assistant ? layout.assistant->clip_width : 0);
    layout.centre_width = std::max(0.0, width - kRailWidth - panels_width);
    return layout;
}

}  // namespace halvet::windows::main
