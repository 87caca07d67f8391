// Millisecond clocks every time rule reads, behind one injectable interface.
//
//   auto stamp = clock::monotonic_ms();       // audio frame stamps, on every audio path
//   auto deadline = clock::now_ms() + 800;    // activity deadlines, since the process start instant
//   auto created = clock::unix_ms();          // stored records, provider events
//
//   // in a test:
//   clock::ManualClock manual;
//   clock::ScopedClock scoped(manual);
//   manual.advance(std::chrono::seconds(2));
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace halvet::clock {

// Thread-safe: every implementation may be read from any thread, audio callbacks included (no lock, no allocation).
class Clock {
public:
    virtual ~Clock() = default;
    // Wall clock: milliseconds since the Unix epoch. May jump when the system time is set.
    virtual std::int64_t unix_ms() const = 0;
    // Uptime clock in milliseconds (CLOCK_MONOTONIC: one origin for the whole machine, so every audio path and every
    // process stamps frames on the same scale; it stops while the machine sleeps).
    virtual std::uint64_t monotonic_ms() const = 0;
    // Milliseconds since the process-wide start instant; never goes back.
    virtual std::uint64_t now_ms() const = 0;
};

// Thread-safe. The real clocks of this machine.
class SystemClock final : public Clock {
public:
    std::int64_t unix_ms() const override;
    std::uint64_t monotonic_ms() const override;
    std::uint64_t now_ms() const override;
};

// Thread-safe. A clock that only moves when told to; advance() moves all three readings together.
class ManualClock final : public Clock {
public:
    static constexpr std::int64_t kDefaultUnixMs = 1'700'000'000'000;
    static constexpr std::uint64_t kDefaultMonotonicMs = 1'000'000;

    explicit ManualClock(std::int64_t unix_ms = kDefaultUnixMs, std::uint64_t monotonic_ms = kDefaultMonotonicMs,
                         std::uint64_t now_ms = 0);

    std::int64_t unix_ms() const override;
    std::uint64_t monotonic_ms() const override;
    std::uint64_t now_ms() const override;

    void advance(std::chrono::milliseconds step);
    // The wall clock alone can be set (the user changes the system time); the other two never go back.
    void set_unix_ms(std::int64_t unix_ms);

private:
    std::atomic<std::int64_t> m_unix_ms;
    std::atomic<std::uint64_t> m_monotonic_ms;
    std::atomic<std::uint64_t> m_now_ms;
};

// The process-wide real clock.
SystemClock& system_clock();

// The clock the free functions below read: the installed one, or the system clock.
const Clock& current();

// Installs `clock` for the whole process (nullptr restores the system clock). Meant for tests and the composition
// root; the clock must outlive its installation.
void install(const Clock* clock);

// Installs a clock for the life of this object, then restores the previous one. Scopes nest; the thread that made
// the scope ends it.
class ScopedClock {
public:
    explicit ScopedClock(const Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    const Clock* m_previous = nullptr;
};

inline std::int64_t unix_ms() {
    return current().unix_ms();
}
inline std::uint64_t monotonic_ms() {
    return current().monotonic_ms();
}
inline std::uint64_t now_ms() {
    return current().now_ms();
}

}  // namespace halvet::clock
