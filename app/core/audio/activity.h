// The process millisecond clock and the spoken-translation activity windows: deadlines on that clock through which
// output lanes, capture and the live channel tasks tell each other that speech was recently audible.
//
//   auto now = audio_output::now_ms();
//   auto& windows = audio_output::activity();
//   ActivityWindows::raise(windows.peer_tts_audible_until_ms, now + 600);   // a lane played audible speech
//   windows.skip_self_tts(now);                                             // the user skipped a translation
//   audio_output::peer_tts_recently_active();
//
// Thread-safe: lock-free atomics, readable from real-time threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace halvet {

struct ActivityWindows {
    std::atomic<std::uint64_t> presenter_speaking_until_ms{0};
    std::atomic<std::uint64_t> hold_waiting_until_ms{0};
    std::atomic<std::uint64_t> peer_tts_audible_until_ms{0};
    std::atomic<std::uint64_t> self_tts_audible_until_ms{0};
    std::atomic<std::uint64_t> self_tts_last_audible_ms{0};
    std::atomic<std::uint64_t> system_audio_active_until_ms{0};

    // Atomic maximum / minimum, without ordering.
    static void raise(std::atomic<std::uint64_t>& value, std::uint64_t to) {
        std::uint64_t seen = value.load(std::memory_order_relaxed);
        while (seen < to && !value.compare_exchange_weak(seen, to, std::memory_order_relaxed)) {
        }
    }
    static void lower(std::atomic<std::uint64_t>& value, std::uint64_t to) {
        std::uint64_t seen = value.load(std::memory_order_relaxed);
        while (seen > to && !value.compare_exchange_weak(seen, to, std::memory_order_relaxed)) {
        }
    }

    bool peer_tts_recently_active(std::uint64_t now) const {
        return now < peer_tts_audible_until_ms.load(std::memory_order_relaxed);
    }
    bool system_audio_recently_active(std::uint64_t now) const {
        return now < system_audio_active_until_ms.load(std::memory_order_relaxed);
    }
    // Skipping the current self translation closes its window 200 ms ahead (never extends it).
    void skip_self_tts(std::uint64_t now) { lower(self_tts_audible_until_ms, now + 200); }
};

namespace audio_output {

// Whole milliseconds since the process-wide start instant (the shared clock's now_ms).
std::uint64_t now_ms();

ActivityWindows& activity();

// The self spoken-output deadline (the self-direction audible window).
inline std::atomic<std::uint64_t>& self_tts_deadline() {
    return activity().self_tts_audible_until_ms;
}

inline bool peer_tts_recently_active() {
    return activity().peer_tts_recently_active(now_ms());
}
inline bool system_audio_recently_active() {
    return activity().system_audio_recently_active(now_ms());
}

}  // namespace audio_output
}  // namespace halvet
