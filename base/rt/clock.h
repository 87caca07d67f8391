// The clock behind every rt timer (sleep, interval, timeout). A runtime is built with one; production code gets the
// real steady clock, tests a VirtualClock they advance by hand, so timer rules are tested without real waiting.
//
//   rt::VirtualClock clock;
//   auto runtime = rt::Runtime::start({.worker_threads = 0, .clock = &clock});
//   auto task = (*runtime)->spawn(work_that_sleeps());
//   clock.advance(std::chrono::seconds(5), [&] { (*runtime)->run_until_idle(); });
#pragma once

#include "base/clock.h"
#include "base/rt/waiter.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace halvet::rt {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// Thread-safe.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Completes `waiter` once `deadline` is reached (no error), or with operation_aborted when `slot` is cancelled
    // first. Called on the waiting coroutine's executor.
    virtual void wait_until(TimePoint deadline, detail::Waiter<ErrorCode> waiter, asio::cancellation_slot slot) = 0;
};

// Thread-safe. The real monotonic clock, waited on with asio steady timers.
class SteadyClock final : public Clock {
public:
    TimePoint now() const override;
    void wait_until(TimePoint deadline, detail::Waiter<ErrorCode> waiter, asio::cancellation_slot slot) override;
};

// The process-wide real clock; the default of every runtime.
SteadyClock& steady_clock();

// Thread-safe. Time stands still until advance(); then the waits that fall due complete in deadline order (equal
// deadlines in the order they were parked). It also serves the millisecond clocks of base/clock.h, moving with the
// same virtual time, so one clock drives both kinds of time rule in a test. Must outlive every wait parked on it.
class VirtualClock final : public Clock, public clock::Clock {
public:
    struct Start {
        std::int64_t unix_ms = clock::ManualClock::kDefaultUnixMs;
        std::uint64_t monotonic_ms = clock::ManualClock::kDefaultMonotonicMs;
        std::uint64_t now_ms = 0;
    };

    VirtualClock();
    explicit VirtualClock(Start start);

    TimePoint now() const override;
    void wait_until(TimePoint deadline, detail::Waiter<ErrorCode> waiter, asio::cancellation_slot slot) override;

    // Moves time forward by `step`, stopping at each due deadline to complete its waits and then to call `settle`
    // (typically Runtime::run_until_idle of a caller-driven runtime), so work woken at one instant can park new
    // waits that fall due later within the same step.
    void advance(Duration step, const std::function<void()>& settle = {});

    // Number of parked waits.
    std::size_t pending() const;
    // Blocks until at least `count` waits are parked: lets a test on a threaded runtime advance only once the
    // tasks it drives have reached their timers.
    void wait_for_pending(std::size_t count) const;

    std::int64_t unix_ms() const override;
    std::uint64_t monotonic_ms() const override;
    std::uint64_t now_ms() const override;

private:
    using Key = std::pair<TimePoint, std::uint64_t>;

    void cancel(Key key);
    std::chrono::milliseconds elapsed_ms() const;

    Start m_start;
    std::atomic<Duration::rep> m_elapsed{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_parked;
    std::map<Key, detail::Waiter<ErrorCode>> m_waits;
    std::uint64_t m_next_sequence = 0;
};

// The clock of the runtime that owns `executor`; the steady clock for an executor outside any runtime.
Clock& clock_of(const asio::any_io_executor& executor);

// Makes `clock` the clock of every timer on `context` (done by Runtime).
void bind_clock(asio::execution_context& context, Clock& clock);

}  // namespace halvet::rt
