#include "base/uuid.h"

#include "base/clock.h"
#include "base/hex.h"
#include "base/sha256.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/random.h>

namespace halvet {
namespace {

constexpr std::uint64_t kLowMask = (std::uint64_t{1} << 62) - 1;
constexpr std::uint64_t kHighMask = (std::uint64_t{1} << 12) - 1;
constexpr std::uint64_t kMaxUnixMs = (std::uint64_t{1} << 48) - 1;

// The process clock, so that an installed test or virtual clock also stamps the ids.
std::uint64_t clock_unix_ms() {
    std::int64_t ms = clock::unix_ms();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t random_u64() {
    std::array<std::uint8_t, 8> bytes{};
    fill_random(bytes);
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) {
        value = (value << 8) | byte;
    }
    return value;
}

bool is_hyphen_position(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

void fill_random(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Without randomness no id can be trusted to be unique; continuing would corrupt stored data.
            std::fprintf(stderr, "getrandom failed: errno %d\n", errno);
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
}

Uuid Uuid::v4() {
    Bytes bytes{};
    fill_random(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return Uuid(bytes);
}

Uuid Uuid::v7() {
    static UuidV7Generator generator;
    return generator.next();
}

Result<Uuid> Uuid::parse(std::string_view text) {
    auto fail = [&](std::string_view reason) { return errf("invalid uuid \"{}\": {}", text, reason); };
    if (text.size() != 36) {
        return fail("expected 36 characters");
    }
    Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_hyphen_position(i)) {
            if (text[i] != '-') {
                return fail("expected '-' at offset " + std::to_string(i));
            }
            continue;
        }
        int value = hex_digit_value(text[i]);
        if (value < 0) {
            return fail("invalid hex digit at offset " + std::to_string(i));
        }
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (value << (nibble % 2 == 0 ? 4 : 0)));
        ++nibble;
    }
    return Uuid(bytes);
}

std::string Uuid::to_string() const {
    std::string hex = to_hex(m_bytes);
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) {
            out.push_back('-');
        }
        out.push_back(hex[i]);
    }
    return out;
}

UuidV7Generator::UuidV7Generator() : UuidV7Generator(clock_unix_ms) {}

UuidV7Generator::UuidV7Generator(UnixMsClock clock) : m_clock(std::move(clock)) {}

Uuid UuidV7Generator::next() {
    std::uint64_t now_ms = std::min(m_clock(), kMaxUnixMs);
    std::uint64_t random = random_u64();

    std::lock_guard lock(m_mutex);
    if (!m_started || now_ms > m_last_ms) {
        // New millisecond: fresh random counter with its top bit clear, leaving room to count up.
        m_last_ms = now_ms;
        m_counter_high = (random >> 52) & (kHighMask >> 1);
        m_counter_low = random & kLowMask;
        m_started = true;
    } else {
        // Same millisecond, or the clock stepped back: stay on the last timestamp and count up by a random
        // step (1 to 2^32), so the next id is still greater and still hard to guess.
        std::uint64_t step = (random >> 32) + 1;
        m_counter_low += step;
        if (m_counter_low > kLowMask) {
            m_counter_low &= kLowMask;
            if (++m_counter_high > kHighMask) {
                // Counter exhausted: borrow the next millisecond.
                m_counter_high = 0;
                m_last_ms = std::min(m_last_ms + 1, kMaxUnixMs);
            }
        }
    }

    Uuid::Bytes bytes{};
    for (int i = 0; i < 6; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m_last_ms >> (8 * (5 - i)));
    }
    bytes[6] = static_cast<std::uint8_t>(0x70 | (m_counter_high >> 8));
    bytes[7] = static_cast<std::uint8_t>(m_counter_high);
    bytes[8] = static_cast<std::uint8_t>(0x80 | (m_counter_low >> 56));
    for (int i = 9; i < 16; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m_counter_low >> (8 * (15 - i)));
    }
    return Uuid(bytes);
}

}  // namespace halvet
