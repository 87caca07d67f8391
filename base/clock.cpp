/*
 * Keeps one process-wide atomic pointer to the installed clock. A reading goes through current(),
 * which follows that pointer or falls back to the system clock when it is null. install() and
 * ScopedClock only swap the pointer; they never own the clock behind it.
 */
#include "base/clock.h"

#include <time.h>

namespace halvet::clock {

namespace {

std::chrono::steady_clock::time_point process_start() {
    // A local static is initialised once even when threads race for the first call, so every
    // caller measures from the same instant.
    static const auto start = std::chrono::steady_clock::now();
    return start;
}

// Pins the start instant at static initialisation, before anything can ask for it.
[[maybe_unused]] const auto kPinStart = process_start();

std::atomic<const Clock*> g_installed{nullptr};

}  // namespace

std::int64_t SystemClock::unix_ms() const {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::uint64_t SystemClock::monotonic_ms() const {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return 0;
    }
    // Both parts are cut to whole milliseconds: 5 s and 250,900,000 ns give 5000 + 250 = 5250.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000U + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000U;
}

std::uint64_t SystemClock::now_ms() const {
    auto elapsed = std::chrono::steady_clock::now() - process_start();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

ManualClock::ManualClock(std::int64_t unix_ms, std::uint64_t monotonic_ms, std::uint64_t now_ms)
    : m_unix_ms(unix_ms), m_monotonic_ms(monotonic_ms), m_now_ms(now_ms) {}

std::int64_t ManualClock::unix_ms() const {
    return m_unix_ms.load();
}

std::uint64_t ManualClock::monotonic_ms() const {
    return m_monotonic_ms.load();
}

std::uint64_t ManualClock::now_ms() const {
    return m_now_ms.load();
}

void ManualClock::advance(std::chrono::milliseconds step) {
    // A negative step would become a huge unsigned number below, so zero and negative steps change
    // nothing.
    if (step.count() <= 0) {
        return;
    }
    auto ms = static_cast<std::uint64_t>(step.count());
    m_unix_ms.fetch_add(static_cast<std::int64_t>(ms));
    m_monotonic_ms.fetch_add(ms);
    m_now_ms.fetch_add(ms);
}

void ManualClock::set_unix_ms(std::int64_t unix_ms) {
    m_unix_ms.store(unix_ms);
}

SystemClock& system_clock() {
    static SystemClock clock;
    return clock;
}

const Clock& current() {
    // Acquire pairs with the release in install(), so a thread that sees the pointer also sees the
    // clock's construction.
    const Clock* installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : system_clock();
}

void install(const Clock* clock) {
    g_installed.store(clock, std::memory_order_release);
}

// Exchange reads the old pointer and sets the new one in one step, so no install can slip in
// between.
ScopedClock::ScopedClock(const Clock& clock) : m_previous(g_installed.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() {
    g_installed.store(m_previous, std::memory_order_release);
}

}  // namespace halvet::clock
