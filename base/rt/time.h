// Timers for tasks, all on the clock of the runtime the task runs on (see rt/clock.h), or on a clock passed in.
//
//   co_await rt::sleep(std::chrono::milliseconds(200));
//   auto ticks = co_await rt::interval(std::chrono::seconds(1));
//   for (;;) { co_await ticks.tick(); ... }            // first tick at once; missed ticks are skipped
//   auto opened = co_await rt::timeout(std::chrono::seconds(10), open_session());
//   if (!opened) { /* elapsed: open_session() was cancelled */ }
//
// Every wait here can be cancelled (task abort, or the losing side of an awaitable_operators race).
#pragma once

#include "base/result.h"
#include "base/rt/clock.h"
#include "base/rt/waiter.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <expected>
#include <utility>
#include <variant>

namespace halvet::rt {

asio::awaitable<void> sleep_until(Clock& clock, TimePoint deadline);
asio::awaitable<void> sleep(Clock& clock, Duration duration);
asio::awaitable<void> sleep_until(TimePoint deadline);
asio::awaitable<void> sleep(Duration duration);

// One task at a time. Ticks at start, start + period, start + 2 * period, ...; a tick that is already late fires at
// once, and the ticks missed meanwhile are dropped rather than fired in a burst (the next one is the next multiple of
// the period after now). Cancelling tick() while it waits loses nothing: the next call waits for the same instant.
// A tick() whose wake-up was already posted when the cancel came has moved on: race next() instead.
class Interval {
public:
    // `period` must be positive.
    Interval(Clock& clock, Duration period);

    // Waits for the next tick; returns its scheduled instant.
    asio::awaitable<TimePoint> tick();
    // The next tick falls one period from now.
    void reset();
    // tick() would complete at once.
    bool due() const { return m_clock->now() >= m_next; }
    // The instant of the next tick. Waiting for it instead of tick() lets a race be lost without using a tick up.
    TimePoint next() const { return m_next; }

    Duration period() const { return m_period; }

private:
    Clock* m_clock;
    Duration m_period;
    TimePoint m_next;
};

// An interval on the clock of the calling task's runtime.
asio::awaitable<Interval> interval(Duration period);

// The deadline passed before the operation completed.
struct Elapsed {
    static constexpr const char* kText = "deadline has elapsed";
    friend bool operator==(Elapsed, Elapsed) = default;
};

template <typename T>
using Timed = Expected<T, Elapsed>;

// Runs `operation` until it completes or `duration` passes; on expiry the operation is cancelled (it must honour
// asio cancellation, as every rt wait does) and the result is Elapsed.
template <typename T>
asio::awaitable<Timed<T>> timeout(Clock& clock, Duration duration, asio::awaitable<T> operation) {
    using namespace asio::experimental::awaitable_operators;
    auto race = std::move(operation) || sleep(clock, duration);
    auto raced = co_await std::move(race);
    if (raced.index() == 1) {
        co_return std::unexpected(Elapsed{});
    }
    if constexpr (std::is_void_v<T>) {
        co_return Timed<void>();
    } else {
        co_return std::move(std::get<0>(raced));
    }
}

template <typename T>
asio::awaitable<Timed<T>> timeout(Duration duration, asio::awaitable<T> operation) {
    Clock& clock = clock_of(co_await asio::this_coro::executor);
    co_return co_await timeout(clock, duration, std::move(operation));
}

}  // namespace halvet::rt
