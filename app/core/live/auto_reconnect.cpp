/*
 * Keeps one channel's retry record and turns it into pauses and poll verdicts. Starting and
 * cancelling a series both raise the generation, so a timer step holding an older number can be
 * recognised as lapsed. Failed tries raise the attempt count, which lengthens the next pause up to
 * a ceiling.
 */
#include "app/core/live/auto_reconnect.h"

#include <algorithm>
#include <limits>

namespace halvet {

std::uint64_t begin_series(AutoReconnect& entry, bool from_stall) {
    ++entry.generation;
    entry.attempts = 0;
    entry.active = true;
    entry.blocked = false;
    entry.from_stall = from_stall;
    return entry.generation;
}

void block_series(AutoReconnect& entry) {
    cancel_series(entry);
    entry.blocked = true;
}

void cancel_series(AutoReconnect& entry) {
    ++entry.generation;
    entry.attempts = 0;
    entry.active = false;
}

void count_failed_try(AutoReconnect& entry) {
    if (entry.attempts < std::numeric_limits<std::uint32_t>::max()) {
        ++entry.attempts;
    }
}

std::uint64_t reconnect_pause_ms(std::uint32_t attempts, std::int64_t unix_ns) {
    constexpr std::uint64_t kFirstMs = 1000;
    constexpr std::uint64_t kLongestMs = 30'000;
    // 2^5 s already passes the ceiling; larger shifts would overflow.
    const std::uint64_t backoff = attempts >= 5 ? kLongestMs : std::min(kFirstMs << attempts, kLongestMs);
    // A negative remainder cast to unsigned would become a huge pause, hence the zero. Example: 2
    // attempts and a nanosecond part of 1000 give 4000 + 1000 % 501 = 4499 ms.
    const std::uint64_t jitter = unix_ns < 0 ? 0 : static_cast<std::uint64_t>(unix_ns % 1'000'000'000) % 501;
    return backoff + jitter;
}

PollVerdict poll_verdict(const ChannelState& state, std::uint64_t waited_ms) {
    switch (state.kind) {
        case ChannelState::Kind::Running:
            return PollVerdict::Recovered;
        case ChannelState::Kind::Starting:
            return waited_ms < kReconnectStartingLimitMs ? PollVerdict::Waiting : PollVerdict::Failed;
        case ChannelState::Kind::Idle:
        case ChannelState::Kind::Failed:
            break;
    }
    return PollVerdict::Failed;
}

}  // namespace halvet
