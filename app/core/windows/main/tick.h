// The main window's UI tick: a one-shot timer re-armed after each wait, 50 ms while something moves (the live
// meeting shown or running, the full-record player playing, loading, fading in or decoding) and 500 ms otherwise. A
// slow wake only decides the next wait; a fast one advances the animation clock, polls the microphone volume every
// 60th tick off the UI thread, moves the full-record view along with playback, ends the tour's playback step, reveals
// the newest beat and may fire the next live beat, then redraws once.
//
// A redraw has two reaches. What moves on its own (speaking bars, level bars, pulsing dots) follows every fast tick
// through the frame notification. The whole window re-syncs every tick only while the full record plays, loads,
// fades or decodes, or the newest beat fades in; in a live meeting otherwise every 10th tick (twice a second), which
// carries time-derived texts such as the timer. What an event changes (a word, a click) notifies the window at once.
//
//   TickController tick(ui_clock, window_port, [audio] { return audio->default_input_volume(); });
//   tick.start();                               // first wait now; the timer ends with the controller
//   GlideStep step = glide_step(target, offset); // the full-record list's follow-scroll, 30 % a tick
//
// Thread rule: UI thread only. The volume is read on the runtime's blocking pool and posted back to the UI thread;
// an answer that arrives after the controller is gone is dropped.
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/core/summaries/beat_state.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvet::rt {
class Runtime;
}

namespace halvet::windows::main {

inline constexpr std::int64_t kFastTickMs = 50;
inline constexpr std::int64_t kSlowTickMs = 500;
// One volume poll every 3 s at the fast rate.
inline constexpr std::uint32_t kVolumePollTicks = 60;
// A list moved further than this from where the follow-scroll left it was scrolled by hand.
inline constexpr float kManualScrollPx = 4.0F;
// The active row stays this many rows below the top of the list.
inline constexpr std::size_t kRowsAboveActive = 3;
// Share of the remaining distance the list glides each fast tick; below the snap distance it jumps.
inline constexpr float kGlideShare = 0.3F;
inline constexpr float kGlideSnapPx = 1.0F;
// The fade-ins' step per fast tick.
inline constexpr float kFadeStep = 0.12F;
// In a live meeting the whole window re-syncs every this many fast ticks; what moves follows every tick.
inline constexpr std::uint32_t kWindowRedrawTicks = 10;

struct TickState {
    float anim_phase = 0;  // 0 to below 60, +0.05 per fast tick
    std::uint32_t tick_count = 0;
};

// What the rate depends on.
struct TickCadence {
    bool listening = false;
    bool paused = false;
    bool live_row_shown = false;  // row 0 is the live meeting and it is selected
    bool full_record_open = false;
    bool fr_playing = false;
    bool fr_loading = false;
    float fr_fade = 1.0F;
    bool decoding = false;  // a player exists whose audio is still being decoded
};

bool tick_is_fast(const TickCadence& cadence);

// Whether fast tick number `tick_count` re-syncs the whole window, not only what moves on its own.
bool tick_redraws_window(const TickCadence& cadence, float beat_reveal, std::uint32_t tick_count);

// The animation clock one fast tick on.
float next_anim_phase(float phase);

// The full-record view's follow state.
struct RecordFollow {
    float fr_fade = 1.0F;
    bool fr_follow = false;
    std::optional<std::size_t> fr_active_turn;
    std::optional<float> fr_scroll_target;  // vertical offset the list glides to
    std::optional<float> fr_scroll_mark;    // the offset right after the last programmatic scroll
};

// The full-record turn list as its view binds it. Offsets are the scroll view's own: 0 at the top, growing downward.
class RecordListPort {
public:
    virtual ~RecordListPort() = default;
    virtual float scroll_offset() const = 0;
    // The offset at which `row` is at the top of the list, without moving it.
    virtual float row_offset(std::size_t row) const = 0;
    virtual void scroll_to(float offset) = 0;
    // Takes the rows the view shows now, before a jump measures them: a jump may come before the view redrew, as
    // right after it opened on another meeting's or another filter's rows.
    virtual void refresh_rows() = 0;
};

// The last turn starting at or before `position_sec` (starts ascending); none before the first.
std::optional<std::size_t> active_turn_index(const std::vector<float>& turn_starts, float position_sec);

// The row put at the top so that `active` shows three rows below it.
std::size_t follow_top_row(std::size_t active);

bool scrolled_by_hand(std::optional<float> mark, float offset);

struct GlideStep {
    float offset = 0;
    bool arrived = false;  // the target is reached and cleared
};

// One step from `offset` toward `target`.
GlideStep glide_step(float target, float offset);

// Steps 5 to 7 of a player tick: stops following after a manual scroll, remembers the active row and, while
// playing and following, aims three rows above it, then glides one step.
void follow_playback(RecordFollow& follow, std::optional<std::size_t> active, bool playing, RecordListPort& list);

// The tour's demo playback has run to its end (within half a second) and stopped.
struct TourPlayback {
    bool tour_plays_demo = false;  // the tour is at its play-demo step
    bool full_record_open = false;
    bool has_player = false;
    bool playing = false;
    // The audio's exact length: the whole seconds the bar counts end up to a second after it.
    double total_sec = 0;
    float position_sec = 0;
};
bool tour_playback_ended(const TourPlayback& playback);

// What the tick reads and drives of its window. UI thread only.
class TickWindow {
public:
    virtual ~TickWindow() = default;
    virtual TickCadence cadence() const = 0;
    virtual bool listening() const = 0;
    virtual void set_input_volume(std::optional<float> volume) = 0;
    // The full-record player's share of a fast tick; nothing without a player.
    virtual void player_tick() = 0;
    // Closes the full-record view and moves the tour on once its demo playback has ended.
    virtual void tour_end_of_playback() = 0;
    virtual halvet::summaries::BeatState& beats() = 0;
    virtual void maybe_generate_summary() = 0;
    // The whole window re-syncs.
    virtual void notify() = 0;
    // Only what moves on its own redraws.
    virtual void notify_frame() = 0;
};

class TickController {
public:
    // `read_volume` runs on `runtime`'s blocking pool (nullptr: the shared runtime).
    TickController(entity::UiClock& clock, TickWindow& window, std::function<std::optional<float>()> read_volume,
                   rt::Runtime* runtime = nullptr);
    ~TickController();
    TickController(const TickController&) = delete;
    TickController& operator=(const TickController&) = delete;

    // Arms the first wait.
    void start();
    // The work of one fast tick, in order.
    void fast_tick();

    const TickState& state() const { return m_state; }

private:
    struct VolumeRead;

    void wait();
    void poll_volume();

    entity::UiTimer m_timer;
    TickWindow& m_window;
    rt::Runtime* m_runtime;
    TickState m_state;
    std::shared_ptr<VolumeRead> m_volume;
};

}  // namespace halvet::windows::main
