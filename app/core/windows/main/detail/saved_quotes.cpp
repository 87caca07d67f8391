/*
 * Computes the quote card's contents from a cursor, a quote and the speaker list, holding no state
 * of its own: the move functions return the new cursor.
 */
#include "app/core/windows/main/detail/saved_quotes.h"

#include "app/core/i18n/speaker_names.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvet::history {

// With no quotes the result is 0, which is not a valid index; count - 1 would wrap around there.
std::size_t shown_quote(std::size_t cursor, std::size_t count) {
    return count == 0 ? 0 : std::min(cursor, count - 1);
}

std::size_t previous_quote(std::size_t cursor, std::size_t count) {
    // Adding count before subtracting keeps the unsigned value from wrapping: from 0 of 3, (0 + 2)
    // % 3 = 2.
    return count < 2 ? cursor : (cursor % count + count - 1) % count;
}

std::size_t next_quote(std::size_t cursor, std::size_t count) {
    return count < 2 ? cursor : (cursor % count + 1) % count;
}

QuoteTexts quote_texts(const KeyQuote& quote, bool translation_first) {
    if (text::trim(quote.target).empty()) {
        return {.primary = quote.source, .secondary = std::nullopt};
    }
    QuoteTexts texts =
        translation_first ? QuoteTexts{quote.target, quote.source} : QuoteTexts{quote.source, quote.target};
    const std::string_view secondary = text::trim(*texts.secondary);
    // The translation is not blank here, so a blank secondary means an empty original behind a
    // leading translation.
    if (secondary.empty() || secondary == text::trim(texts.primary)) {
        texts.secondary.reset();
    }
    return texts;
}

std::string quote_clock(std::uint32_t sec) {
    // Widened to 64 bits so that a large sec cannot overflow the sum.
    const std::uint64_t t = std::uint64_t{sec} + kQuoteClockBaseSec;
    return fmt::format("{:02}:{:02}", t / 3600, (t / 60) % 60);
}

std::string quote_meta(const std::vector<Speaker>& speakers, const KeyQuote& quote) {
    return fmt::format("{} · {}", model::speaker_display_name(speakers, quote.speaker), quote_clock(quote.sec));
}

}  // namespace halvet::history
