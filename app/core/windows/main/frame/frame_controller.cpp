/*
 * Animates the two side panels, follows the assistant's resize drag and saves the window's bounds,
 * all over one shared Inner. A panel change sets the target flags first and then starts a slide,
 * whose coroutine writes the progress values and notifies until it arrives. The coroutine and the
 * bounds timer hold Inner weakly between runs, so neither keeps it alive past the controller.
 * begin_frame fills the warnings that frame_warnings hands out, so it has to run first in a frame.
 */
#include "app/core/windows/main/frame/frame_controller.h"

#include <algorithm>
#include <array>
#include <utility>

namespace halvet::windows::main {

struct FrameController::Inner {
    explicit Inner(FrameServices s) : services(std::move(s)), bounds_loop(services.clock) {}

    void notify() const {
        if (services.notify) {
            services.notify();
        }
    }

    // Has to stay above bounds_loop: members are initialised in declaration order, and the timer
    // is built from services.clock.
    FrameServices services;
    PanelState panels;
    FrameState frame;
    std::vector<WarningBanner> warnings;
    entity::Task slide;
    entity::UiTimer bounds_loop;
};

namespace {

float along(float from, float to, double t) {
    return static_cast<float>(from + (to - from) * t);
}

std::array<float, 4> as_bounds(const WindowFrame& frame) {
    return {static_cast<float>(frame.x), static_cast<float>(frame.y), static_cast<float>(frame.width),
            static_cast<float>(frame.height)};
}

}  // namespace

// Progress comes from the clock, not from a count of frames, so a late wake-up skips ahead instead
// of lengthening the slide. At 45 ms of 180, t is 0.25, and a list going from 1 to 0 stands at
// 0.75.
entity::Task FrameController::run_slide(std::weak_ptr<Inner> weak, SlideRun slide) {
    while (true) {
        auto inner = weak.lock();
        // Tested after each wake-up: drive_slide and close_assistant_now raise the generation, and
        // an older slide going on would overwrite the progress they set.
        if (!inner || inner->panels.slide_generation != slide.generation) {
            co_return;
        }
        entity::UiClock& clock = inner->services.clock;
        // A clock reading before the start counts as 0 elapsed, which keeps t within 0 to 1.
        const std::int64_t elapsed = std::max<std::int64_t>(0, clock.now_ms() - slide.start_ms);
        const double t = std::min(1.0, static_cast<double>(elapsed) / kSlideMs);
        inner->panels.list_slide = along(slide.list_from, slide.list_to, t);
        inner->panels.assistant_slide = along(slide.assistant_from, slide.assistant_to, t);
        if (inner->panels.assistant_slide > 0 && inner->services.keep_chat_at_end) {
            inner->services.keep_chat_at_end();
        }
        inner->notify();
        if (t >= 1.0) {
            co_return;
        }
        // The strong reference is dropped before the sleep, or the suspended coroutine would keep
        // Inner alive. `clock` stays usable because it refers to an object outside Inner.
        inner.reset();
        co_await entity::sleep_for(clock, kSlideFrameMs);
    }
}

FrameController::FrameController(FrameServices services) : m_inner(std::make_shared<Inner>(std::move(services))) {}

FrameController::~FrameController() = default;

PanelState& FrameController::panels() {
    return m_inner->panels;
}

const PanelState& FrameController::panels() const {
    return m_inner->panels;
}

const FrameState& FrameController::state() const {
    return m_inner->frame;
}

const std::vector<WarningBanner>& FrameController::begin_frame() {
    m_inner->services.guards.forget_cleared_dismissals();
    m_inner->warnings = m_inner->services.guards.warnings();
    return m_inner->warnings;
}

const std::vector<WarningBanner>& FrameController::frame_warnings() const {
    return m_inner->warnings;
}

void FrameController::drive_slide() {
    PanelState& panels = m_inner->panels;
    // Starting from the present progress lets a reversal halfway run on without a jump: closing at
    // 0.4 slides from 0.4 to 0, still over the full 180 ms.
    const SlideRun slide{
        .generation = ++panels.slide_generation,
        .list_from = panels.list_slide,
        .list_to = panels.list_shown ? 1.0f : 0.0f,
        .assistant_from = panels.assistant_slide,
        .assistant_to = panels.assistant_shown ? 1.0f : 0.0f,
        .start_ms = m_inner->services.clock.now_ms(),
    };
    m_inner->notify();
    m_inner->slide = run_slide(m_inner, slide);
}

void FrameController::show_list() {
    m_inner->panels.assistant_shown = false;
    m_inner->panels.list_shown = true;
    drive_slide();
}

bool FrameController::toggle_assistant() {
    PanelState& panels = m_inner->panels;
    panels.assistant_shown = !panels.assistant_shown;
    if (panels.assistant_shown) {
        panels.list_shown_before_assistant = panels.list_shown;
        panels.list_shown = false;
    } else {
        panels.list_shown = panels.list_shown_before_assistant;
    }
    drive_slide();
    return panels.assistant_shown;
}

void FrameController::close_assistant_now() {
    PanelState& panels = m_inner->panels;
    if (!panels.assistant_shown) {
        return;
    }
    // A running slide would move the panels on from where they were.
    ++panels.slide_generation;
    panels.assistant_shown = false;
    panels.assistant_slide = 0;
    panels.list_shown = panels.list_shown_before_assistant;
    panels.list_slide = panels.list_shown ? 1.0f : 0.0f;
}

void FrameController::begin_assistant_resize() {
    m_inner->frame.assistant_resizing = true;
    m_inner->notify();
}

void FrameController::drag_assistant(double viewport_width, double pointer_x) {
    if (!m_inner->frame.assistant_resizing) {
        return;
    }
    m_inner->frame.assistant_drag_width = drag_width(viewport_width, pointer_x);
    m_inner->notify();
}

void FrameController::end_assistant_resize() {
    FrameState& frame = m_inner->frame;
    if (!frame.assistant_resizing) {
        return;
    }
    frame.assistant_resizing = false;
    // Taking the drag width out makes the layout fall back to the saved preference. A press
    // released without a move leaves no width here, so nothing is saved.
    const std::optional<float> width = std::exchange(frame.assistant_drag_width, std::nullopt);
    if (width && m_inner->services.prefs) {
        m_inner->services.prefs->update([&](AppPreferences& p) { p.chat_panel_width = *width; });
    }
    m_inner->notify();
}

void FrameController::start_bounds_loop() {
    // Inner owns this timer, so a strong capture would form a cycle and Inner would never be
    // freed.
    m_inner->bounds_loop.start_repeating(kBoundsLoopMs, [weak = std::weak_ptr<Inner>(m_inner)] {
        if (auto inner = weak.lock()) {
            FrameController::persist(*inner);
        }
    });
}

void FrameController::persist_main_window_bounds() {
    persist(*m_inner);
}

void FrameController::persist(Inner& inner) {
    const FrameServices& services = inner.services;
    // Bounds of a window in any other state are skipped, so the last normal frame stays stored.
    if (!services.prefs || services.window.state() != WindowState::Normal) {
        return;
    }
    const std::array<float, 4> bounds = as_bounds(services.window.frame());
    // The store keeps a value whose save failed: it is written again until a save succeeds.
    if (services.prefs->prefs().main_window_bounds == bounds && !services.prefs->save_error()) {
        return;
    }
    services.prefs->update([&](AppPreferences& p) { p.main_window_bounds = bounds; });
}

}  // namespace halvet::windows::main
