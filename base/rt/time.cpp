/*
 * Suspends a coroutine until a clock reaches a deadline, and builds periodic ticks on that. The
 * sleeps and ticks that wait go through the first sleep_until(), which parks the coroutine and
 * hands its waiter to the clock. Overloads without a clock argument look it up from the running
 * coroutine's executor.
 */
#include "base/rt/time.h"

namespace halvet::rt {

asio::awaitable<void> sleep_until(Clock& clock, TimePoint deadline) {
    auto parked =
        detail::park<ErrorCode>([&clock, deadline](detail::Waiter<ErrorCode> waiter, asio::cancellation_slot slot) {
            clock.wait_until(deadline, std::move(waiter), slot);
        });
    co_await std::move(parked);
}

asio::awaitable<void> sleep(Clock& clock, Duration duration) {
    co_await sleep_until(clock, clock.now() + duration);
}

asio::awaitable<void> sleep_until(TimePoint deadline) {
    Clock& clock = clock_of(co_await asio::this_coro::executor);
    co_await sleep_until(clock, deadline);
}

asio::awaitable<void> sleep(Duration duration) {
    Clock& clock = clock_of(co_await asio::this_coro::executor);
    co_await sleep_until(clock, clock.now() + duration);
}

Interval::Interval(Clock& clock, Duration period) : m_clock(&clock), m_period(period), m_next(clock.now()) {
    if (m_period <= Duration::zero()) {
        // Keeps the division in tick() from being by zero.
        m_period = Duration(1);
    }
}

asio::awaitable<TimePoint> Interval::tick() {
    if (m_clock->now() < m_next) {
        co_await sleep_until(*m_clock, m_next);
    }
    const TimePoint fired = m_next;
    const TimePoint now = m_clock->now();
    m_next = fired + m_period;
    if (m_next <= now) {
        // Drops missed ticks but stays on the original grid: with period 10, due at 20 and now 47,
        // it returns 20 and sets 20 + 10 * (27 / 10 + 1) = 50.
        m_next = fired + m_period * ((now - fired) / m_period + 1);
    }
    co_return fired;
}

void Interval::reset() {
    // Starts a new grid, with the next tick a full period away rather than due at once as after
    // construction.
    m_next = m_clock->now() + m_period;
}

asio::awaitable<Interval> interval(Duration period) {
    Clock& clock = clock_of(co_await asio::this_coro::executor);
    co_return Interval(clock, period);
}

}  // namespace halvet::rt
