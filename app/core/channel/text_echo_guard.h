// Recognises a recognised text that only echoes something heard or said a moment earlier: the other channel's
// recognition, a translation this application is about to voice, or the same text recognised again and again on
// one channel. One process-wide list of recent texts serves both channels.
//
//   if (auto echo = text_echo_guard::check(ChannelKind::Mic, final_source)) {
//       mark_suppressed(echo->similarity, echo->age_ms);
//   } else {
//       text_echo_guard::record_entry(ChannelKind::Mic, final_source, false);
//       for (const auto& t : translations) text_echo_guard::record_entry(ChannelKind::Mic, t.text, true);
//   }
//
//   text_echo_guard::TextEchoGuard guard(&manual_clock);     // tests: a fresh list on a clock of their own
//
// Thread-safe: the list's one mutex is held for the whole of each record or check (no other lock is taken inside).
#pragma once

#include "app/core/channel/start_request.h"
#include "base/clock.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::text_echo_guard {

inline constexpr std::size_t kCapacity = 64;
inline constexpr std::uint64_t kWindowMs = 15000;
inline constexpr double kMatchThreshold = 0.8;
inline constexpr double kRepetitionThreshold = 0.85;

// One remembered text.
struct Entry {
    std::string text;  // normalised
    std::uint64_t at_ms = 0;
    ChannelKind kind = ChannelKind::Mic;
    bool is_translation = false;  // about to be voiced by that channel, not a recognised source text

    friend bool operator==(const Entry&, const Entry&) = default;
};

// What a checked text matched.
struct Match {
    double similarity = 0.0;
    std::uint64_t age_ms = 0;

    friend bool operator==(const Match&, const Match&) = default;
};

// Letters and digits only, each lower-cased on its own with the full mapping (one character may become several);
// spaces, punctuation and symbols are dropped. Ill-formed UTF-8 is decoded lossily first.
std::string normalize(std::string_view text);

// 1.0 when the shorter (a when equally long) occurs in the other; else 1 - levenshtein / longer length, over code
// points. 0.0 when both are empty.
double similarity(std::string_view a, std::string_view b);

class TextEchoGuard {
public:
    // Reads monotonic_ms() of `clock`, or of clock::current() when null; the start instant is taken at first use.
    explicit TextEchoGuard(const clock::Clock* clock = nullptr) : m_clock(clock) {}

    // Records the text unless it is too short once normalised (source 8 characters, translation 3; with a CJK
    // character 4 and 2). Drops the oldest beyond the capacity and those older than the window first.
    void record_entry(ChannelKind kind, std::string_view text, bool is_translation);

    // The best match within the window against the other channel or any translation (at least 0.8, newer wins
    // ties); else, when the same channel recognised it at least twice (0.85 each), 1.0 and the newest age.
    std::optional<Match> check(ChannelKind kind, std::string_view text);

    // A copy of the list, oldest first.
    std::deque<Entry> entries() const;

private:
    std::uint64_t elapsed_ms();  // the lock is held

    const clock::Clock* m_clock;
    mutable std::mutex m_mutex;
    std::optional<std::uint64_t> m_start_ms;
    std::deque<Entry> m_entries;
};

// The process-wide guard, on clock::current(); created on first use and kept for the life of the process.
TextEchoGuard& process_guard();

inline void record_entry(ChannelKind kind, std::string_view text, bool is_translation) {
    process_guard().record_entry(kind, text, is_translation);
}
inline std::optional<Match> check(ChannelKind kind, std::string_view text) {
    return process_guard().check(kind, text);
}

}  // namespace halvet::text_echo_guard
