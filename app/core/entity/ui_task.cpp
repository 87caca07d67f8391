#include "app/core/entity/ui_task.h"

#include <unordered_set>
#include <utility>

namespace halvet::entity {

namespace {

// The detached tasks that have not finished (UI thread only). A detached frame owns its state, so the pointer is
// good until the frame ends, which takes it out first.
std::unordered_set<Task::State*>& detached_tasks() {
    // Leaked on purpose: tasks may end during static destruction.
    static auto* tasks = new std::unordered_set<Task::State*>();
    return *tasks;
}

}  // namespace

Task Task::promise_type::get_return_object() {
    state->handle = std::coroutine_handle<promise_type>::from_promise(*this);
    // The first step runs from the event loop, never inside the caller.
    system_ui_clock().schedule(0, [state = state] { Task::resume(state); });
    return Task(state);
}

bool Task::FinalAwaiter::await_ready() noexcept {
    state->finished = true;
    // Without an owner the frame frees itself at the end; otherwise the owner frees it.
    if (state->detached) {
        detached_tasks().erase(state.get());
    }
    if (state->dropped || state->detached) {
        state->handle = {};
        return true;
    }
    return false;
}

Task::Task(Task&& other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}

Task& Task::operator=(Task&& other) noexcept {
    if (this != &other) {
        cancel();
        m_state = std::exchange(other.m_state, nullptr);
    }
    return *this;
}

Task::~Task() {
    cancel();
}

void Task::cancel() {
    auto state = std::exchange(m_state, nullptr);
    if (!state || !state->handle) {
        return;
    }
    if (state->running) {
        state->dropped = true;
        return;
    }
    state->finished = true;
    std::exchange(state->handle, {}).destroy();
}

void Task::detach() {
    auto state = std::exchange(m_state, nullptr);
    if (!state || !state->handle) {
        return;
    }
    state->detached = true;
    if (state->finished) {
        std::exchange(state->handle, {}).destroy();
        return;
    }
    detached_tasks().insert(state.get());
}

void Task::end_detached() {
    // A frame's end may detach another task: each round takes what is left.
    while (!detached_tasks().empty()) {
        for (State* state : std::exchange(detached_tasks(), {})) {
            if (state->handle && !state->running) {
                state->finished = true;
                std::exchange(state->handle, {}).destroy();
            }
        }
    }
}

void Task::resume(const std::shared_ptr<State>& state) {
    if (!state->handle || state->finished || state->running) {
        return;
    }
    const auto keep = state;
    keep->running = true;
    keep->handle.resume();
    keep->running = false;
    if (keep->dropped && keep->handle) {
        keep->finished = true;
        std::exchange(keep->handle, {}).destroy();
    }
}

SleepFor::~SleepFor() {
    if (m_id != 0) {
        m_clock.cancel(m_id);
    }
}

void SleepFor::await_suspend(std::coroutine_handle<Task::promise_type> handle) {
    m_id = m_clock.schedule(m_delay_ms, [this, state = handle.promise().state] {
        m_id = 0;
        Task::resume(state);
    });
}

}  // namespace halvet::entity
