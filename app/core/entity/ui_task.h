// UI thread only. Foreground tasks: coroutines that run on the UI thread between event-loop turns.
//
//   entity::Task tick_loop(entity::Weak<MainWindow> weak, entity::UiClock& clock) {   // parameters by value
//       while (true) {
//           co_await entity::sleep_for(clock, 50);
//           auto* window = weak.upgrade();
//           if (window == nullptr) co_return;
//           window->tick();
//       }
//   }
//   m_tick = tick_loop(entity::weak(this), clock);   // starts on the next turn; dropping m_tick cancels it
//   tick_loop(...).detach();                     // runs until it returns
//
// Cancelling destroys the coroutine frame at its current wait (its pending timer is cancelled with it); a task that
// drops its own handle while running is destroyed when it next waits. Detached tasks still waiting when the UI
// executor shuts down are cancelled then.
#pragma once

#include "app/core/entity/ui_clock.h"

#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>

namespace halvet::entity {

class Task {
public:
    struct State {
        std::coroutine_handle<> handle;
        bool running = false;
        bool finished = false;
        bool dropped = false;
        bool detached = false;
    };

    struct FinalAwaiter {
        std::shared_ptr<State> state;
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<>) noexcept {}
        void await_resume() noexcept {}
    };

    struct promise_type {
        std::shared_ptr<State> state = std::make_shared<State>();

        Task get_return_object();
        std::suspend_always initial_suspend() noexcept { return {}; }
        FinalAwaiter final_suspend() noexcept { return FinalAwaiter{state}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };

    Task() = default;
    Task(Task&& other) noexcept;
    Task& operator=(Task&& other) noexcept;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task();

    // Lets the task run to its end without a handle.
    void detach();
    // Cancels the task now (same as dropping the handle).
    void cancel();

    bool done() const { return !m_state || m_state->finished; }

    // Resumes the suspended task of `state` (used by awaiters).
    static void resume(const std::shared_ptr<State>& state);

    // Cancels every detached task that has not finished. The UI executor calls this as it shuts down: no later turn
    // can resume them, and a frame left at its wait would hold what it waits with for ever (a reply whose delivery
    // was dropped with the event queue, say).
    static void end_detached();

private:
    explicit Task(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    std::shared_ptr<State> m_state;
};

// Awaitable: resumes the task after delay_ms on `clock`.
class SleepFor {
public:
    SleepFor(UiClock& clock, std::int64_t delay_ms) : m_clock(clock), m_delay_ms(delay_ms) {}
    SleepFor(const SleepFor&) = delete;
    SleepFor& operator=(const SleepFor&) = delete;
    ~SleepFor();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<Task::promise_type> handle);
    void await_resume() noexcept {}

private:
    UiClock& m_clock;
    std::int64_t m_delay_ms = 0;
    TimerId m_id = 0;
};

inline SleepFor sleep_for(UiClock& clock, std::int64_t delay_ms) {
    return SleepFor(clock, delay_ms);
}

// Awaitable: resumes the task on a later turn of the event loop.
inline SleepFor next_turn() {
    return SleepFor(system_ui_clock(), 0);
}

}  // namespace halvet::entity
