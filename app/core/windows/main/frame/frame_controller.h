// The main window's frame: the two sliding panels and their slide, the assistant's resize drag and its saved width,
// the work done before each frame (the guards' dismissals, then their warnings once) and the window's bounds, saved
// every 2 s while the window is a normal one.
//
//   FrameController frame(FrameServices{.clock = clock, .window = port, .prefs = prefs, .guards = guards, ...});
//   frame.start_bounds_loop();
//   frame.panels().assistant_shown = true;  frame.drive_slide();   // 180 ms, a frame every 8 ms
//   frame.begin_assistant_resize();  frame.drag_assistant(width, x);  frame.end_assistant_resize();
//   FrameLayout layout = frame_layout(facts_with(frame.panels(), frame.state()), width);
//
// Thread rule: UI thread only. The slide is a UI task and the bounds loop a UI timer, both ending with the controller.
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/core/entity/ui_task.h"
#include "app/core/live/live_seams.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/windows/main/frame/frame_layout.h"
#include "app/core/windows/main/window_port.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace halvet::windows::main {

inline constexpr std::int64_t kSlideMs = 180;
inline constexpr std::int64_t kSlideFrameMs = 8;
inline constexpr std::int64_t kBoundsLoopMs = 2000;

// The warning banners' part of each frame: dismissals whose condition has gone are forgotten, then the banners are
// read once for the frame.
class FrameGuards {
public:
    virtual ~FrameGuards() = default;
    virtual void forget_cleared_dismissals() = 0;
    virtual std::vector<WarningBanner> warnings() = 0;
};

struct FrameServices {
    entity::UiClock& clock;
    WindowPort& window;
    std::shared_ptr<PreferencesStore> prefs;  // none: nothing is saved
    FrameGuards& guards;
    // Keeps the assistant's conversation scrolled to its end while the assistant slides.
    std::function<void()> keep_chat_at_end;
    std::function<void()> notify;
};

class FrameController {
public:
    explicit FrameController(FrameServices services);
    ~FrameController();
    FrameController(const FrameController&) = delete;
    FrameController& operator=(const FrameController&) = delete;

    PanelState& panels();
    const PanelState& panels() const;
    const FrameState& state() const;

    // Before each frame: forgets the cleared dismissals, then reads the warnings once; they are the frame's.
    const std::vector<WarningBanner>& begin_frame();
    const std::vector<WarningBanner>& frame_warnings() const;

    // Slides both panels linearly from where they are to their targets over 180 ms; a newer slide stops this one.
    void drive_slide();
    // The rail's choice: the assistant hides and the list shows, with a slide.
    void show_list();
    // The assistant opens (the list's target kept for its return, the list hidden) or closes (the list's target
    // back), with a slide; true when it opened.
    bool toggle_assistant();
    // The assistant goes at once and the list returns to what it was before the assistant opened (a deletion of the
    // shown meeting); nothing while the assistant is hidden.
    void close_assistant_now();

    // The resize drag of the assistant: a press on the handle, the pointer moving over the root, the release,
    // which saves the width as "chat_panel_width".
    void begin_assistant_resize();
    void drag_assistant(double viewport_width, double pointer_x);
    void end_assistant_resize();

    // Saves the window's frame every 2 s, from now until the controller goes.
    void start_bounds_loop();
    // A normal window's frame as "main_window_bounds", unless it is stored already; a failed save is tried again.
    void persist_main_window_bounds();

private:
    struct Inner;
    // One slide: both panels from where they were to their targets.
    struct SlideRun {
        std::uint64_t generation = 0;
        float list_from = 0;
        float list_to = 0;
        float assistant_from = 0;
        float assistant_to = 0;
        std::int64_t start_ms = 0;
    };

    static entity::Task run_slide(std::weak_ptr<Inner> weak, SlideRun slide);
    static void persist(Inner& inner);

    std::shared_ptr<Inner> m_inner;
};

}  // namespace halvet::windows::main
