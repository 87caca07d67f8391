/*
 * Keeps at most one caption window in step with the main window, from a small state: the open
 * window's id, a pending-open flag, the dismissal and the followed screen. sync() compares fresh
 * facts with that state and queues an open, closes, or keeps what is there, so it can be called
 * repeatedly. Because the work it queues runs later, each later step checks again what may have
 * changed: the facts before an open, the window's existence before it is shown or framed. A close
 * by the user arrives through user_closed() instead and also ends the meeting.
 */
#include "app/core/windows/hud/caption_window_controller.h"

#include "app/core/entity/effects.h"
#include "app/core/windows/hud/hud_position.h"

#include <utility>

namespace halvet::windows::hud {
namespace {}  // namespace

bool hud_wanted(const HudFacts& facts, bool dismissed) {
    // A visible main window on another meeting (main_visible true, live_view false) still wants
    // captions; only both together rule them out. Whether a meeting is listening is not tested
    // here, so callers check that first.
    return facts.hud_enabled && !dismissed && !(facts.main_visible && facts.live_view);
}

// The shared token stores this object's address, so the controller must stay where it was built:
// queued calls of a copy would reach the original.
CaptionWindowController::CaptionWindowController(CaptionWindowServices services)
    : m_services(std::move(services)), m_self(std::make_shared<CaptionWindowController*>(this)) {}

LogSink& CaptionWindowController::log() const {
    return sink_or_process(m_services.log);
}

HudWidthMode CaptionWindowController::width_mode() const {
    return m_services.prefs && m_services.prefs->prefs().hud_wide ? HudWidthMode::Wide : HudWidthMode::Narrow;
}

bool CaptionWindowController::dismiss() {
    // True on the first call, false while the flag is still set. Only the flag changes here; the
    // window goes at the next sync().
    return !std::exchange(m_state.hud_dismissed, true);
}

void CaptionWindowController::sync() {
    if (!m_services.windows) {
        return;
    }
    HudState& state = m_state;
    const HudFacts facts = m_services.facts();
    if (!facts.listening) {
        // Clearing the flag when listening stops keeps a dismissal from carrying over into the
        // next recording.
        state.hud_dismissed = false;
        close(facts);
        return;
    }
    // Seeing the live meeting in the main window also ends a dismissal: once the user leaves that
    // view, the next sync() may open captions again.
    if (state.hud_dismissed && facts.main_visible && facts.live_view) {
        state.hud_dismissed = false;
    }
    if (!hud_wanted(facts, state.hud_dismissed)) {
        close(facts);
    } else if (!state.hud_window && !state.hud_open_pending) {
        // Set before the deferral, so another sync() ahead of the queued open does not queue a
        // second window.
        state.hud_open_pending = true;
        entity::defer(m_services.owner, [self = std::weak_ptr(m_self)] {
            if (auto alive = self.lock()) {
                (*alive)->open_queued();
            }
        });
    }
    // A close above has already emptied the id and a queued open has not filled it yet, so this
    // follows only a window that was kept.
    if (state.hud_window) {
        track_screen_of_window();
    }
}

void CaptionWindowController::open_queued() {
    HudState& state = m_state;
    const HudFacts facts = m_services.facts();
    // The facts are read anew because the user may have returned to the meeting, or it may have
    // ended, since the open was queued. The pending flag must be cleared on this way out too, or
    // no later sync() could queue an open.
    if (!facts.listening || (facts.main_visible && facts.live_view) || !facts.hud_enabled || state.hud_dismissed) {
        log_to(log(), LogLevel::Info, kHudLogTarget, "HUD open aborted (state flipped back in queue)");
        state.hud_open_pending = false;
        return;
    }
    const std::optional<std::array<float, 2>> last_origin =
        m_services.prefs ? m_services.prefs->prefs().hud_last_origin : std::nullopt;
    const HudTarget target = hud_target(m_services.windows->screens(), last_origin, width_mode(), m_services.layout());
    if (target.origin) {
        if (target.remembered) {
            log_to(log(), LogLevel::Debug, kHudLogTarget, "HUD target: remembered origin -> clamped ({:.1f}, {:.1f})",
                   target.origin->x, target.origin->y);
        } else {
            log_to(log(), LogLevel::Debug, kHudLogTarget, "HUD target: default top-right ({:.1f}, {:.1f})",
                   target.origin->x, target.origin->y);
        }
    }
    const std::optional<CaptionWindowId> id =
        m_services.windows->open(target.width, target.height, [self = std::weak_ptr(m_self)](CaptionWindowId closed) {
            if (auto alive = self.lock()) {
                (*alive)->user_closed(closed);
            }
        });
    if (!id) {
        log_to(log(), LogLevel::Error, kHudLogTarget, "HUD open FAILED (open_window error)");
    }
    // Cleared on failure as well, with the id left empty, so the next sync() that wants the window
    // tries again.
    state.hud_open_pending = false;
    state.hud_window = id;
    clear_screen_tracking(state);
    if (!id) {
        return;
    }
    // The window system has finished with the new window by the next turn.
    m_services.clock.schedule(
        0, [self = std::weak_ptr(m_self), windows = m_services.windows, id = *id, origin = target.origin] {
            // The window may have been removed before this turn. The captured `windows` is the one
            // that opened it, even if set_windows() has replaced the member since.
            if (!self.expired() && windows->exists(id)) {
                windows->show(id, origin);
            }
        });
}

void CaptionWindowController::close(const HudFacts& facts) {
    HudState& state = m_state;
    // Taking the id out first makes a repeated close() return at once, while the removal is still
    // queued.
    const std::optional<CaptionWindowId> id = std::exchange(state.hud_window, std::nullopt);
    if (!id) {
        return;
    }
    clear_screen_tracking(state);
    log_to(log(), LogLevel::Info, kHudLogTarget, "HUD closing (listening={}, main_visible={}, live_view={})",
           facts.listening, facts.main_visible, facts.listening && facts.live_view);
    if (!m_services.windows->exists(*id)) {
        return;
    }
    // Read now, since the position can no longer be had once the window is removed.
    const std::optional<std::array<float, 2>> origin = read_position(*m_services.windows, *id);
    // No weak self is held here, so the removal does not depend on the controller still existing.
    // The log is a plain pointer and must outlive the effect.
    entity::defer(m_services.owner,
                  [windows = m_services.windows, prefs = m_services.prefs, log = &log(), id = *id, origin] {
                      windows->remove(id);
                      if (origin && prefs) {
                          write_position(*prefs, *origin, *log);
                      }
                  });
}

void CaptionWindowController::track_screen_of_window() {
    const CaptionWindowId id = *m_state.hud_window;
    const std::optional<main::WindowFrame> frame = m_services.windows->frame(id);
    const std::optional<HudScreen> screen = m_services.windows->screen_of(id);
    if (!frame || !screen) {
        return;
    }
    if (track_screen(m_state, {frame->x, frame->y}, screen->visible)) {
        log_to(log(), LogLevel::Debug, kHudLogTarget, "HUD moved to a screen {} wide: refitted", screen->visible.width);
        resize_hud_to_cfg(m_services.layout());
    }
}

void CaptionWindowController::resize_hud_to_cfg(const main::CaptionLayout& layout) {
    const std::optional<CaptionWindowId> id = m_state.hud_window;
    if (!id || !m_services.windows) {
        return;
    }
    // The id is fixed at the time of the request: if that window goes before the effect runs,
    // resize_anchored() finds no frame and stops.
    entity::defer(m_services.owner, [self = std::weak_ptr(m_self), id = *id, layout] {
        if (auto alive = self.lock()) {
            (*alive)->resize_anchored(id, layout);
        }
    });
}

void CaptionWindowController::resize_anchored(CaptionWindowId id, const main::CaptionLayout& layout) {
    CaptionWindows& windows = *m_services.windows;
    const std::optional<main::WindowFrame> frame = windows.frame(id);
    if (!frame) {
        return;
    }
    std::optional<HudScreen> screen = windows.screen_of(id);
    // A window on no screen is fitted to the main one; without that either, the width is worked
    // out with no screen width to go by.
    if (!screen) {
        screen = windows.screens().main;
    }
    std::optional<main::WindowFrame> visible;
    if (screen) {
        visible = screen->visible;
    }
    const main::WindowFrame next =
        anchored_frame(*frame, visible, hud_width(visible ? std::optional(visible->width) : std::nullopt, width_mode()),
                       hud_height(layout));
    m_services.clock.schedule(0, [self = std::weak_ptr(m_self), windows = m_services.windows, id, next] {
        if (!self.expired() && windows->exists(id)) {
            windows->set_frame(id, next);
        }
    });
}

void CaptionWindowController::user_closed(CaptionWindowId id) {
    // The window still exists during this callback, so its position is read here and only the
    // saving is deferred.
    if (const std::optional<std::array<float, 2>> origin = read_position(*m_services.windows, id);
        origin && m_services.prefs) {
        entity::defer(m_services.owner, [prefs = m_services.prefs, log = &log(), origin = *origin] {
            write_position(*prefs, origin, *log);
        });
    }
    HudState& state = m_state;
    // Cleared before the meeting is ended, so a sync() that follows finds no window to close.
    // Another window's id leaves the state alone.
    if (state.hud_window == id) {
        state.hud_window.reset();
        clear_screen_tracking(state);
    }
    m_services.end_and_save();
}

}  // namespace halvet::windows::hud
