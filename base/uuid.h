// 128-bit UUIDs: random (version 4) and time-ordered (version 7), written lower-case and hyphenated.
//
//   Uuid id = Uuid::v7();                          // process-wide generator on clock::unix_ms()
//   std::string key = id.to_string();              // "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"
//   Result<Uuid> back = Uuid::parse(key);
//
//   UuidV7Generator ids([&] { return fake_now_ms; });   // tests inject the clock
//   Uuid a = ids.next();
#pragma once

#include "base/result.h"

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace halvet {

// A plain value; safe to copy between threads.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil UUID (all zero).
    constexpr Uuid() = default;
    constexpr explicit Uuid(const Bytes& bytes) : m_bytes(bytes) {}

    // Random UUID from getrandom(2).
    static Uuid v4();
    // Time-ordered UUID from the process-wide generator on the installed clock (clock::unix_ms()).
    static Uuid v7();
    // Reads the 36-character hyphenated form; hex digits in either case.
    // Error: "invalid uuid \"{text}\": {reason}".
    static Result<Uuid> parse(std::string_view text);

    const Bytes& bytes() const { return m_bytes; }
    // The version nibble (4, 7, ...; 0 for nil).
    int version() const { return m_bytes[6] >> 4; }
    bool is_nil() const { return *this == Uuid(); }
    // Lower-case, hyphenated, 36 characters.
    std::string to_string() const;

    // Byte order, which for version 7 is creation order.
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes m_bytes{};
};

// Makes version 7 UUIDs: 48-bit Unix milliseconds, then 74 random bits used as a counter within one millisecond,
// so ids from one generator sort in creation order even when the clock stands still or steps back.
// Thread-safe.
class UuidV7Generator {
public:
    using UnixMsClock = std::function<std::uint64_t()>;

    // Reads clock::unix_ms() (the installed clock, the system wall clock by default).
    UuidV7Generator();
    explicit UuidV7Generator(UnixMsClock clock);

    Uuid next();

private:
    UnixMsClock m_clock;
    std::mutex m_mutex;
    std::uint64_t m_last_ms = 0;
    // The 74 bits after the timestamp (12 of "rand_a", 62 of "rand_b"), as high and low parts.
    std::uint64_t m_counter_high = 0;  // 12 bits
    std::uint64_t m_counter_low = 0;   // 62 bits
    bool m_started = false;
};

// Fills `out` from getrandom(2). Ends the process if the kernel cannot supply randomness.
void fill_random(std::span<std::uint8_t> out);

}  // namespace halvet
