// UI thread only. Time for UI timers, injectable so that time rules are tested with a virtual clock.
//
//   entity::UiTimer tick(entity::system_ui_clock());
//   tick.start_once(50, [this] { ...; tick.start_once(next_delay(), ...); });   // a re-armed one-shot tick
//   entity::UiTimer loop;  loop.start_repeating(2000, [this] { save_bounds(); });
//
//   entity::ManualUiClock clock;  UiTimer t(clock);  ...;  clock.advance(500);   // fires due timers in time order
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

class QTimer;

namespace halvet::entity {

using TimerId = std::uint64_t;

class UiClock {
public:
    virtual ~UiClock() = default;

    // Milliseconds on a monotonic scale.
    virtual std::int64_t now_ms() const = 0;

    // Runs fn once, from the event loop, after delay_ms (0 and negative delays mean "on a later turn").
    virtual TimerId schedule(std::int64_t delay_ms, std::function<void()> fn) = 0;

    // Forgets a scheduled call; unknown or finished ids are ignored.
    virtual void cancel(TimerId id) = 0;
};

// The real clock: QElapsedTimer time, QTimer scheduling.
UiClock& system_ui_clock();

// A virtual clock that tests drive: nothing fires until advance().
class ManualUiClock : public UiClock {
public:
    std::int64_t now_ms() const override { return m_now_ms; }
    TimerId schedule(std::int64_t delay_ms, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    // Moves time forward, firing every call that falls due, in due-time then scheduling order. Calls scheduled while
    // advancing fire too when they fall inside the window.
    void advance(std::int64_t ms);

    std::size_t pending() const { return m_queue.size(); }

private:
    std::int64_t m_now_ms = 0;
    TimerId m_next_id = 1;
    // (due, id) -> call; id breaks ties in scheduling order.
    std::map<std::pair<std::int64_t, TimerId>, std::function<void()>> m_queue;
    std::unordered_map<TimerId, std::int64_t> m_due;
};

// A one-shot or repeating timer that stops when it is destroyed.
class UiTimer {
public:
    explicit UiTimer(UiClock& clock = system_ui_clock());
    ~UiTimer();
    UiTimer(const UiTimer&) = delete;
    UiTimer& operator=(const UiTimer&) = delete;

    // Replaces any running schedule. The callback may restart, stop or destroy the timer.
    void start_once(std::int64_t delay_ms, std::function<void()> fn);

    // Fires every interval_ms, the first time one interval from now; the next interval starts after each run, so a
    // late run never causes a burst of catch-up runs.
    void start_repeating(std::int64_t interval_ms, std::function<void()> fn);

    void stop();
    bool active() const { return m_id != 0; }
    UiClock& clock() const { return m_clock; }

private:
    void arm(std::int64_t delay_ms);

    UiClock& m_clock;
    TimerId m_id = 0;
    std::int64_t m_interval_ms = 0;
    bool m_repeating = false;
    std::uint64_t m_generation = 0;
    std::shared_ptr<std::function<void()>> m_fn;
    std::shared_ptr<bool> m_alive;
};

}  // namespace halvet::entity
