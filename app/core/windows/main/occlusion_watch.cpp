/*
 * Keeps a debounced verdict on whether the main window can be seen, fed by a repeating timer. Each
 * tick reads the context and the probe, visible_sample turns the reading into yes, no or nothing,
 * next_visibility folds that into the streak, and set stores the result and reports a flip.
 * activated bypasses the sampling. The timer is armed only through sync, which start calls once.
 */
#include "app/core/windows/main/occlusion_watch.h"

#include <limits>
#include <utility>

namespace halvet::windows::main {

namespace {

constexpr std::string_view kOcclusionLogTarget = "main_window";

}  // namespace

std::optional<bool> visible_sample(bool window_active, const std::optional<NativeVisibility>& native) {
    if (window_active) {
        return true;
    }
    if (!native) {
        return std::nullopt;
    }
    return native->shown && native->obscured < kHiddenShare;
}

Visibility next_visibility(Visibility current, const OcclusionContext& context, std::optional<bool> sample) {
    // A tick without a sample keeps the streak as well, so it neither breaks nor lengthens a run.
    if (!context.listening || !sample) {
        return current;
    }
    if (!*sample) {
        return Visibility{.main_visible = false, .visibility_streak = 0};
    }
    // The count stays at its maximum instead of wrapping round to 0.
    if (current.visibility_streak < std::numeric_limits<std::uint32_t>::max()) {
        ++current.visibility_streak;
    }
    const bool wait_for_streak = context.hud_open || context.hud_open_pending;
    // With the caption open after a hidden sample, visible samples 1 to 11 leave the verdict false
    // and the 12th turns it true, about 600 ms at 50 ms a tick. A verdict that is already true is
    // not taken back by a short streak.
    if (!wait_for_streak || current.visibility_streak >= kVisibleStreak) {
        current.main_visible = true;
    }
    return current;
}

OcclusionWatch::OcclusionWatch(entity::UiClock& clock, WindowProbe probe, std::function<OcclusionContext()> context,
                               std::function<void()> changed, LogSink* log)
    : m_timer(clock),
      m_probe(std::move(probe)),
      m_context(std::move(context)),
      m_changed(std::move(changed)),
      m_log(log) {}

void OcclusionWatch::start(bool initially_visible) {
    // Sets the first verdict without running m_changed.
    m_visibility = Visibility{.main_visible = initially_visible, .visibility_streak = kVisibleStreak};
    sync();
}

void OcclusionWatch::sync() {
    if (!m_context().listening) {
        m_timer.stop();
    } else if (!m_timer.active()) {
        // Reached only when the timer is idle, so repeated sync calls do not restart a running
        // interval.
        m_timer.start_repeating(kSampleIntervalMs, [this] { sample(); });
    }
}

void OcclusionWatch::sample() {
    const OcclusionContext context = m_context();
    if (!context.listening) {
        m_timer.stop();
        return;
    }
    const bool active = m_probe.active && m_probe.active();
    // An unset native callback counts as no sample and leaves the verdict alone.
    const auto native = active || !m_probe.native ? std::nullopt : m_probe.native();
    set(next_visibility(m_visibility, context, visible_sample(active, native)));
}

void OcclusionWatch::activated() {
    if (m_visibility.main_visible) {
        return;
    }
    m_visibility = Visibility{.main_visible = true, .visibility_streak = kVisibleStreak};
    log_to(sink_or_process(m_log), LogLevel::Info, kOcclusionLogTarget, "main window activated -> visible");
    if (m_changed) {
        m_changed();
    }
}

void OcclusionWatch::set(Visibility next) {
    // The new value is stored before the callback runs, so a callback that reads visibility() sees
    // the new verdict. A change of the streak alone is stored without a log line or a callback.
    const bool was_visible = std::exchange(m_visibility, next).main_visible;
    if (was_visible == next.main_visible) {
        return;
    }
    if (next.main_visible) {
        log_to(sink_or_process(m_log), LogLevel::Info, kOcclusionLogTarget,
               "main window occlusion visibility -> true (streak={})", next.visibility_streak);
    } else {
        log_to(sink_or_process(m_log), LogLevel::Info, kOcclusionLogTarget,
               "main window occlusion visibility -> false");
    }
    if (m_changed) {
        m_changed();
    }
}

}  // namespace halvet::windows::main
