// Whether the main window can be seen while a meeting records: the caption window stands in for it when it cannot.
// One hidden sample turns the verdict false; while the caption window is open (or about to open) it takes 12
// visible samples in a row to turn it true again, so a window flickering into view does not close the caption.
//
//   windows::main::OcclusionWatch watch(clock, probe, [&] { return context(); }, [&] { window.notify(); });
//   watch.start(initially_visible);
//   entity::observe(&window, &window, [&] { watch.sync(); });   // samples every 50 ms on `clock` while listening
//   watch.activated();                       // the window became active: visible at once
//   if (!watch.visibility().main_visible) { ... }
#pragma once

#include "app/core/entity/ui_clock.h"
#include "base/log_sink.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace halvet::windows::main {

// Visible samples in a row that make a hidden window visible while the caption window is open or opening.
inline constexpr std::uint32_t kVisibleStreak = 12;
// A window at least this much covered or off-screen is hidden.
inline constexpr float kHiddenShare = 0.8F;
// The UI tick of a recording window.
inline constexpr std::int64_t kSampleIntervalMs = 50;

struct Visibility {
    bool main_visible = true;
    std::uint32_t visibility_streak = kVisibleStreak;
    friend bool operator==(const Visibility&, const Visibility&) = default;
};

// What the platform window says: shown (mapped, not minimized) and the share of it the user cannot see.
struct NativeVisibility {
    bool shown = true;
    float obscured = 0;
};

// The window fields the verdict reads besides the sample.
struct OcclusionContext {
    bool listening = false;
    bool hud_open = false;
    bool hud_open_pending = false;
};

// One sample: visible when active; else from the native window; nothing without a native window.
std::optional<bool> visible_sample(bool window_active, const std::optional<NativeVisibility>& native);

// The verdict after one sample; unchanged when not listening or when no sample was taken.
Visibility next_visibility(Visibility current, const OcclusionContext& context, std::optional<bool> sample);

// Reads of the platform window, made on the UI thread at each sample; `native` only when the window is not active.
struct WindowProbe {
    std::function<bool()> active;
    std::function<std::optional<NativeVisibility>()> native;  // nothing: no native window
};

class OcclusionWatch {
public:
    // `changed` runs after `main_visible` flips.
    OcclusionWatch(entity::UiClock& clock, WindowProbe probe, std::function<OcclusionContext()> context,
                   std::function<void()> changed, LogSink* log = nullptr);

    void start(bool initially_visible);
    // Samples only while a meeting records: arms the timer when one has started and stops it when none runs, so an
    // idle window never wakes for it. Call after every change that may start or end a meeting.
    void sync();
    // One sample now (what each tick does); a tick that finds no meeting recording stops the timer.
    void sample();
    // The window became active: it is visible without waiting for a streak.
    void activated();

    const Visibility& visibility() const { return m_visibility; }

private:
    void set(Visibility next);

    entity::UiTimer m_timer;
    WindowProbe m_probe;
    std::function<OcclusionContext()> m_context;
    std::function<void()> m_changed;
    LogSink* m_log;
    Visibility m_visibility;
};

}  // namespace halvet::windows::main
