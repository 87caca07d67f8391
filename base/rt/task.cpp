#include "base/rt/task.h"

#include <fmt/format.h>

namespace halvet::rt {

std::string JoinError::text() const {
    if (kind == JoinErrorKind::Cancelled) {
        return "task was cancelled";
    }
    return fmt::format("task failed: {}", message);
}

namespace detail {

bool TaskCore::is_finished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

void TaskCore::wait_finished() const {
    std::unique_lock lock(m_mutex);
    m_finished_cv.wait(lock, [&] { return m_finished; });
}

void TaskCore::park_joiner(Waiter<ErrorCode> waiter, asio::cancellation_slot slot) {
    std::unique_lock lock(m_mutex);
    if (m_finished) {
        lock.unlock();
        std::move(waiter).complete(ErrorCode());
        return;
    }
    m_joiner.emplace(std::move(waiter));
    if (slot.is_connected()) {
        // The join coroutine holds the state while parked.
        slot.assign([this](asio::cancellation_type_t) { cancel_joiner(); });
    }
}

void TaskCore::cancel_joiner() {
    std::unique_lock lock(m_mutex);
    auto joiner = std::exchange(m_joiner, std::nullopt);
    lock.unlock();
    if (joiner) {
        std::move(*joiner).complete(asio::error::operation_aborted);
    }
}

void TaskCore::abort() {
    if (m_abort_requested.exchange(true)) {
        return;
    }
    std::unique_lock lock(m_mutex);
    if (m_finished || !m_executor) {
        return;
    }
    auto executor = *m_executor;
    lock.unlock();
    // The signal belongs to the task's executor: emitting it anywhere else would race the task's own awaits.
    asio::post(executor, [self = shared_from_this()] { self->m_cancel.emit(asio::cancellation_type::terminal); });
}

void TaskCore::finish(const std::function<void()>& store) {
    std::unique_lock lock(m_mutex);
    if (m_finished) {
        return;
    }
    store();
    m_finished = true;
    auto joiner = std::exchange(m_joiner, std::nullopt);
    // A handle may outlive its runtime: nothing in it may keep the task's strand (it would touch the runtime's freed
    // state when dropped). Runs on that strand, or while the runtime tears down, so no emit races this.
    auto executor = std::exchange(m_executor, std::nullopt);
    lock.unlock();
    m_cancel.slot().clear();
    m_finished_cv.notify_all();
    if (joiner) {
        std::move(*joiner).complete(ErrorCode());
    }
}

}  // namespace detail

}  // namespace halvet::rt
