// The main window's frame as numbers: which toolbar cells there are, how wide the sliding list and assistant panels
// are drawn at their slide progress, and what the centre pane shows. The widgets only apply the result.
//
//   FrameFacts facts{.panels = frame.panels(), .frame = frame.state(), .row_count = rows.size(), ...};
//   FrameLayout layout = frame_layout(facts, window_width);
//   list_clip->setFixedWidth(layout.list ? layout.list->clip_width : 0);
//
// Thread rule: pure functions over values; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace halvet::windows::main {

// Points.
inline constexpr double kToolbarHeight = 34;
inline constexpr double kRailWidth = 56;
inline constexpr double kListPanelWidth = 344;
inline constexpr double kAssistantMinWidth = 300;
inline constexpr double kAssistantMaxWidth = 600;
inline constexpr double kResizeHandleWidth = 6;
// The window's least width; only a smaller screen makes it narrower.
inline constexpr double kWindowLeastWidth = 980;
// The toolbar's cell over the list at its narrowest: the list toggle and the cell's padding.
inline constexpr double kChromeLeastWidth = 58;
// A panel is drawn while its progress is above this (or while it is to be shown).
inline constexpr float kPanelDrawnAbove = 0.001f;
// The resize handle appears once the assistant has (almost) finished sliding in.
inline constexpr float kPanelOpenAt = 0.999f;

// The two sliding panels: where they are going and how far they have come (0 hidden, 1 shown).
struct PanelState {
    bool list_shown = true;
    bool list_shown_before_assistant = true;  // the list's target when the assistant opened, restored when it closes
    bool assistant_shown = false;
    float list_slide = 1;
    float assistant_slide = 0;
    std::uint64_t slide_generation = 0;  // slides started; a slide runs only while it is the newest
    friend bool operator==(const PanelState&, const PanelState&) = default;
};

// The assistant's resize drag.
struct FrameState {
    std::optional<float> assistant_drag_width;
    bool assistant_resizing = false;
    friend bool operator==(const FrameState&, const FrameState&) = default;
};

// What the frame is drawn from.
struct FrameFacts {
    PanelState panels;
    FrameState frame;
    bool full_record_open = false;
    bool listening = false;
    std::size_t row_count = 0;
    bool live_row_selected = false;  // the selection is row 0, the live meeting's row
    bool viewed_is_sample = false;   // the viewed meeting is the built-in sample, which is never stored
    bool tour_shows_sample = false;  // the tour's step spotlights a button of the saved-meeting view
    float chat_panel_width = 372;    // the saved preference
};

// `Unselected`: meetings are listed but none is open (the sample stands in for none); a blank page, since neither
// "No meetings yet" nor the sample would be true there.
enum class CentrePane { FullRecord, Live, Empty, History, Unselected };

// A sliding panel: a clip of `clip_width` over content laid out at its full `content_width`.
struct PanelBox {
    double clip_width = 0;
    double content_width = 0;
    friend bool operator==(const PanelBox&, const PanelBox&) = default;
};

struct FrameLayout {
    // The toolbar row after its empty cell above the rail: with the list shown, a 344 cell for the list's chrome and
    // a flexible one for the detail controls; otherwise one flexible cell for both.
    bool toolbar_split = false;
    // The split's first cell, in line with the list's right edge. In a window narrower than its least width (a small
    // screen caps it) this cell, which holds only the list toggle, gives up the difference, so that the detail
    // controls keep the room they have at the least width and the recording capsules keep their whole labels.
    double chrome_width = 0;
    std::optional<PanelBox> list;
    CentrePane centre = CentrePane::Empty;
    double centre_width = 0;
    std::optional<PanelBox> assistant;
    bool resize_handle = false;
    friend bool operator==(const FrameLayout&, const FrameLayout&) = default;
};

// Quadratic ease-in-out of a slide's progress.
double ease(double p);

// The assistant's width: the drag's while one runs, else the saved one, within 300 to 600.
double assistant_width(const FrameState& frame, float chat_panel_width);

// The drag's width for a pointer at `pointer_x` of a window `viewport_width` wide.
float drag_width(double viewport_width, double pointer_x);

// The toolbar's cell over the list in a window `width` wide.
double chrome_width(double width);

FrameLayout frame_layout(const FrameFacts& facts, double width);

}  // namespace halvet::windows::main
