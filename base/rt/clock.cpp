/*
 * Timers find their clock through a service stored on their executor's execution context, and fall
 * back to the real steady clock when none is bound. Real waits are asio timers. Virtual waits sit
 * in a map ordered by deadline until advance() or a cancellation takes them out. Both do so under
 * the mutex, and whichever removes an entry completes it, after unlocking.
 */
#include "base/rt/clock.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <vector>

namespace halvet::rt {

namespace {

// Carries the clock of one execution context, so timers find it from their coroutine's executor.
class ClockService : public asio::execution_context::service {
public:
    using key_type = ClockService;
    // asio looks a service up by the identity of this object.
    static asio::execution_context::id id;

    explicit ClockService(asio::execution_context& context) : asio::execution_context::service(context) {}

    void shutdown() override {}

    // Borrowed, not owned; null until bind_clock() stores a clock.
    std::atomic<Clock*> clock{nullptr};
};

asio::execution_context::id ClockService::id;

}  // namespace

TimePoint SteadyClock::now() const {
    return std::chrono::steady_clock::now();
}

void SteadyClock::wait_until(TimePoint deadline, detail::Waiter<ErrorCode> waiter, asio::cancellation_slot slot) {
    auto timer = std::make_shared<asio::steady_timer>(waiter.executor(), deadline);
    // The slot's handler points into the timer until the waiting coroutine resumes: a race's other branch may cancel
    // in between (a timeout whose operation finishes as the deadline fires), so the timer lives until then.
    timer->async_wait(asio::bind_cancellation_slot(slot, [timer, waiter = std::move(waiter)](ErrorCode error) mutable {
        std::move(waiter).complete_holding(std::move(timer), error);
    }));
}

SteadyClock& steady_clock() {
    static SteadyClock clock;
    return clock;
}

VirtualClock::VirtualClock() : VirtualClock(Start{}) {}

VirtualClock::VirtualClock(Start start) : m_start(start) {}

TimePoint VirtualClock::now() const {
    // Read without m_mutex, because wait_until() calls this while holding it.
    return TimePoint(Duration(m_elapsed.load()));
}

void VirtualClock::wait_until(TimePoint deadline, detail::Waiter<ErrorCode> waiter, asio::cancellation_slot slot) {
    std::unique_lock lock(m_mutex);
    // Checked under the lock that advance() moves time under, so time cannot pass the deadline
    // between this check and the insertion.
    if (deadline <= now()) {
        lock.unlock();
        std::move(waiter).complete(ErrorCode());
        return;
    }
    // The sequence number keeps equal deadlines distinct and in parking order.
    Key key{deadline, m_next_sequence++};
    m_waits.emplace(key, std::move(waiter));
    if (slot.is_connected()) {
        // Captures the key, not an iterator, since advance() may erase the entry before the
        // cancellation arrives.
        slot.assign([this, key](asio::cancellation_type_t) { cancel(key); });
    }
    lock.unlock();
    m_parked.notify_all();
}

void VirtualClock::cancel(Key key) {
    std::unique_lock lock(m_mutex);
    auto found = m_waits.find(key);
    if (found == m_waits.end()) {
        return;  // already fired
    }
    auto waiter = std::move(found->second);
    m_waits.erase(found);
    lock.unlock();
    std::move(waiter).complete(asio::error::operation_aborted);
}

void VirtualClock::advance(Duration step, const std::function<void()>& settle) {
    if (step <= Duration::zero()) {
        return;
    }
    // Fixed once, as now() moves during the loop. With waits at 2 s and 4 s, a 5 s step from zero
    // stops at 2, 4 and 5, settling at each; a 3 s wait parked while settling at 2 gets its own
    // stop.
    const TimePoint target = now() + step;
    for (;;) {
        std::vector<detail::Waiter<ErrorCode>> due;
        {
            std::lock_guard lock(m_mutex);
            if (m_waits.empty() || m_waits.begin()->first.first > target) {
                m_elapsed.store(target.time_since_epoch().count());
                break;
            }
            const TimePoint instant = m_waits.begin()->first.first;
            m_elapsed.store(instant.time_since_epoch().count());
            while (!m_waits.empty() && m_waits.begin()->first.first == instant) {
                due.push_back(std::move(m_waits.begin()->second));
                m_waits.erase(m_waits.begin());
            }
        }
        // Completed outside the lock; a late cancel() no longer finds these entries.
        for (auto& waiter : due) {
            std::move(waiter).complete(ErrorCode());
        }
        if (settle) {
            settle();
        }
    }
    // Runs at the target time even if no wait fell due.
    if (settle) {
        settle();
    }
}

std::size_t VirtualClock::pending() const {
    std::lock_guard lock(m_mutex);
    return m_waits.size();
}

void VirtualClock::wait_for_pending(std::size_t count) const {
    std::unique_lock lock(m_mutex);
    // Only parking notifies, since removing waits cannot make this condition true; a count of zero
    // returns at once.
    m_parked.wait(lock, [&] { return m_waits.size() >= count; });
}

std::chrono::milliseconds VirtualClock::elapsed_ms() const {
    // Truncates: 1.9 ms elapsed reads as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Duration(m_elapsed.load()));
}

std::int64_t VirtualClock::unix_ms() const {
    return m_start.unix_ms + elapsed_ms().count();
}

std::uint64_t VirtualClock::monotonic_ms() const {
    return m_start.monotonic_ms + static_cast<std::uint64_t>(elapsed_ms().count());
}

std::uint64_t VirtualClock::now_ms() const {
    return m_start.now_ms + static_cast<std::uint64_t>(elapsed_ms().count());
}

Clock& clock_of(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context);
    // Asked first because use_service() would create a missing service.
    if (asio::has_service<ClockService>(context)) {
        if (Clock* clock = asio::use_service<ClockService>(context).clock.load()) {
            return *clock;
        }
    }
    return steady_clock();
}

void bind_clock(asio::execution_context& context, Clock& clock) {
    // Creates the service on first use; binding again replaces the pointer, and the clock must
    // outlive its use here.
    asio::use_service<ClockService>(context).clock.store(&clock);
}

}  // namespace halvet::rt
