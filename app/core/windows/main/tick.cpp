/*
 * Drives the window's periodic work with a chain of one-shot timers: each wait takes its rate from
 * the window's cadence, and when it fires it does the fast work if the rate was fast, then arms
 * the next wait. The rate, redraw, glide and follow decisions are free functions over passed-in
 * values, while the controller keeps the phase, the tick count and the volume slot. Volume reads
 * leave the UI thread and return as a posted task.
 */
#include "app/core/windows/main/tick.h"

#include "app/core/entity/ui_executor.h"
#include "base/rt/runtime.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace halvet::windows::main {

bool tick_is_fast(const TickCadence& c) {
    if (c.listening && c.live_row_shown) {
        return true;
    }
    if (c.full_record_open && (c.fr_playing || c.fr_loading || c.fr_fade < 1.0F || c.decoding)) {
        return true;
    }
    // A running meeting ticks fast even with another row selected; a paused one does so only
    // through the two cases above.
    return c.listening && !c.paused;
}

bool tick_redraws_window(const TickCadence& c, float beat_reveal, std::uint32_t tick_count) {
    const bool record_moves = c.full_record_open && (c.fr_playing || c.fr_loading || c.fr_fade < 1.0F || c.decoding);
    return record_moves || beat_reveal < 1.0F || tick_count % kWindowRedrawTicks == 0;
}

float next_anim_phase(float phase) {
    // The phase wraps near 60, so 59.97 becomes about 0.02. fmod keeps the sign of its input,
    // hence the correction for a negative phase.
    const float next = std::fmod(phase + 0.05F, 60.0F);
    return next < 0 ? next + 60.0F : next;
}

std::optional<std::size_t> active_turn_index(const std::vector<float>& turn_starts, float position_sec) {
    // Finds the first start after the position, and the turn before it is active: starts 0, 4, 9
    // at position 4 give index 1. Of equal starts the last wins.
    const auto after = std::ranges::upper_bound(turn_starts, position_sec);
    if (after == turn_starts.begin()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(after - turn_starts.begin()) - 1;
}

std::size_t follow_top_row(std::size_t active) {
    // The comparison comes first because the subtraction is unsigned and would wrap for rows 0 to
    // 2.
    return active < kRowsAboveActive ? 0 : active - kRowsAboveActive;
}

bool scrolled_by_hand(std::optional<float> mark, float offset) {
    return mark && std::abs(*mark - offset) > kManualScrollPx;
}

GlideStep glide_step(float target, float offset) {
    const float remaining = target - offset;
    // Each step covers only a share of the distance, so without the snap the glide would creep on.
    // From 0 to 10 it goes 3, 5.1, 6.57 and so on.
    if (std::abs(remaining) < kGlideSnapPx) {
        return {.offset = target, .arrived = true};
    }
    return {.offset = offset + remaining * kGlideShare, .arrived = false};
}

void follow_playback(RecordFollow& follow, std::optional<std::size_t> active, bool playing, RecordListPort& list) {
    // Must run before the glide below, while the mark still holds the offset left by the previous
    // step. Once following is off, nothing here turns it on again.
    if (scrolled_by_hand(follow.fr_scroll_mark, list.scroll_offset())) {
        follow.fr_follow = false;
    }
    if (active) {
        // A target is set only when the active turn changes, so a list being glided is not
        // measured again on each tick.
        if (follow.fr_active_turn != active) {
            follow.fr_active_turn = active;
            if (playing && follow.fr_follow) {
                follow.fr_scroll_target = list.row_offset(follow_top_row(*active));
            }
        }
    } else {
        follow.fr_active_turn.reset();
    }
    if (follow.fr_follow && follow.fr_scroll_target) {
        const GlideStep step = glide_step(*follow.fr_scroll_target, list.scroll_offset());
        list.scroll_to(step.offset);
        if (step.arrived) {
            follow.fr_scroll_target.reset();
        }
        // Reads the offset back instead of storing the requested one: if the list stops short at
        // its end, the difference must not count as a manual scroll.
        follow.fr_scroll_mark = list.scroll_offset();
    }
}

bool tour_playback_ended(const TourPlayback& p) {
    // A total of 0 is excluded because position 0 would already lie past the threshold of -0.5.
    // With 120 s the end counts from 119.5.
    return p.tour_plays_demo && p.full_record_open && p.has_player && !p.playing && p.total_sec > 0 &&
           static_cast<double>(p.position_sec) >= p.total_sec - 0.5;
}

// One read at a time; the answer reaches the window only while the controller lives.
struct TickController::VolumeRead {
    std::function<std::optional<float>()> read;
    std::function<void(std::optional<float>)> deliver;
    bool in_flight = false;
};

TickController::TickController(entity::UiClock& clock, TickWindow& window,
                               std::function<std::optional<float>()> read_volume, rt::Runtime* runtime)
    : m_timer(clock), m_window(window), m_runtime(runtime), m_volume(std::make_shared<VolumeRead>()) {
    m_volume->read = std::move(read_volume);
    m_volume->deliver = [this](std::optional<float> volume) { m_window.set_input_volume(volume); };
}

TickController::~TickController() = default;

void TickController::start() {
    wait();
}

void TickController::wait() {
    // The rate is fixed when the wait is armed, so activity starting during a slow wait may go
    // unnoticed for up to 500 ms.
    const bool fast = tick_is_fast(m_window.cadence());
    m_timer.start_once(fast ? kFastTickMs : kSlowTickMs, [this, fast] {
        if (fast) {
            fast_tick();
        }
        wait();
    });
}

void TickController::fast_tick() {
    m_state.anim_phase = next_anim_phase(m_state.anim_phase);
    ++m_state.tick_count;
    if (m_state.tick_count % kVolumePollTicks == 0 && m_window.listening()) {
        poll_volume();
    }
    m_window.player_tick();
    m_window.tour_end_of_playback();
    halvet::summaries::BeatState& beats = m_window.beats();
    // The last step of a fade still redraws the window.
    const float reveal = beats.reveal;
    // A fade from 0 takes nine ticks: eight reach 0.96 and the ninth is capped at 1.
    if (beats.reveal < 1.0F) {
        beats.reveal = std::min(beats.reveal + kFadeStep, 1.0F);
    }
    if (!beats.beat_in_flight) {
        m_window.maybe_generate_summary();
    }
    // The cadence is read afresh because the player and tour calls above may have changed it.
    if (tick_redraws_window(m_window.cadence(), reveal, m_state.tick_count)) {
        m_window.notify();
    }
    m_window.notify_frame();
}

void TickController::poll_volume() {
    if (m_volume->in_flight || !m_volume->read) {
        return;
    }
    // Set and cleared on the UI thread only, so a plain bool is enough. A read slower than the
    // poll interval makes later polls skip.
    m_volume->in_flight = true;
    rt::Runtime& runtime = m_runtime != nullptr ? *m_runtime : rt::shared();
    // The task takes its own copy of the reader and only a weak slot, so it neither keeps the slot
    // alive nor touches it off the UI thread.
    std::weak_ptr<VolumeRead> weak = m_volume;
    // Detached: nothing waits for the task to end.
    (void)runtime.spawn_blocking([read = m_volume->read, weak] {
        std::optional<float> volume = read();
        // Nothing to run once its context is gone.
        (void)entity::post([weak, volume] {
            if (auto slot = weak.lock()) {
                slot->in_flight = false;
                slot->deliver(volume);
            }
        });
    });
}

}  // namespace halvet::windows::main
