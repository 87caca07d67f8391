// The key-quote card of a stored meeting: which quote a cursor shows, where Previous and Next move it, the quote's
// primary and secondary texts and its meta line.
//
//   std::size_t k = history::shown_quote(cursor, quotes.size());          // a stale cursor shows the last quote
//   cursor = history::next_quote(cursor, quotes.size());                   // wraps; nothing below two quotes
//   history::quote_clock(3600);                                            // "14:15"
//
// Thread rule: pure functions; any thread.
#pragma once

#include "app/core/view_model/session.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet::history {

// The quote clock's fixed base (13:15), not the meeting's start.
inline constexpr std::uint32_t kQuoteClockBaseSec = 47'700;

std::size_t shown_quote(std::size_t cursor, std::size_t count);
// From the stored cursor, wrapping; the cursor unchanged with fewer than two quotes.
std::size_t previous_quote(std::size_t cursor, std::size_t count);
std::size_t next_quote(std::size_t cursor, std::size_t count);

struct QuoteTexts {
    std::string primary;
    std::optional<std::string> secondary;
    friend bool operator==(const QuoteTexts&, const QuoteTexts&) = default;
};

// The translation leads when `translation_first`; a blank translation, or one equal to the original after
// trimming, leaves the original alone.
QuoteTexts quote_texts(const KeyQuote& quote, bool translation_first);
// "HH:MM" of `sec` after the fixed base; hours not wrapped at 24.
std::string quote_clock(std::uint32_t sec);
// "{speaker} · {clock}".
std::string quote_meta(const std::vector<Speaker>& speakers, const KeyQuote& quote);

}  // namespace halvet::history
