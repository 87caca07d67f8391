/*
 * Assembles the SavedView of one meeting from the stats, AI, summary and quote helpers. Whether
 * the summary is empty and how its extraction stands are settled first, since the placeholder, the
 * TL;DR and the to-do card depend on them. An empty summary gets a placeholder; one with content
 * gets either the working row or the TL;DR. Fields that do not apply keep their defaults.
 */
#include "app/core/windows/main/detail/saved_view_model.h"

#include <fmt/format.h>

namespace halvet::history {

namespace {

std::optional<QuoteCard> quote_card(const Session& viewed, std::size_t cursor, bool translation_first) {
    const std::vector<KeyQuote>& quotes = viewed.summary.quotes;
    if (quotes.empty()) {
        return std::nullopt;
    }
    // The result indexes the list unchecked, so it must be below the size; an empty list has no
    // such index and has already returned.
    const std::size_t k = shown_quote(cursor, quotes.size());
    const KeyQuote& quote = quotes[k];
    return QuoteCard{
        .index = k,
        .count = quotes.size(),
        .counter = quotes.size() >= 2 ? std::optional(fmt::format("{} / {}", k + 1, quotes.size())) : std::nullopt,
        .texts = quote_texts(quote, translation_first),
        .meta = quote_meta(viewed.speakers, quote),
        .sec = quote.sec,
    };
}

}  // namespace

SavedView build_saved_view(const SavedViewInputs& in) {
    const Summary& summary = in.viewed.summary;
    SavedView view;
    view.id = in.viewed.id;
    view.stats = stat_tiles({.viewed = in.viewed,
                             .record = in.record,
                             .mode = in.mode,
                             .lang_codes = in.lang_codes,
                             .config_record_langs = in.config_record_langs});
    view.ai = ai_block(in.ai);
    view.empty = summary_empty(summary);
    view.extraction = extraction_status(in.jobs, in.viewed.id);
    if (view.empty) {
        view.summary_block = history::summary_block(view.extraction);
        if (view.extraction.failed && *view.summary_block == SummaryBlock::Failed) {
            view.failed_text = extraction_failed_text(*view.extraction.failed);
        }
    } else {
        // Only a running job hides an existing TL;DR; after a failed one it stays shown.
        view.tldr_working = view.extraction.running;
        view.tldr_shown = !view.extraction.running;
    }
    if (view.tldr_shown) {
        view.tldr = summary.tldr;
        view.tldr_copy_text = tldr_clipboard_text(summary.tldr);
        view.presets = extract_presets(in.user_presets);
        // Counts the resolved list, not the user's: no user presets means the two built-in ones
        // and so a Popover.
        view.reextract = reextract_control(view.presets.size());
    }
    view.next_steps = summary.next_steps;
    // The card appears even when a non-empty summary has no to-dos; it then has no rows and no
    // counter.
    view.todos_card = !view.empty;
    if (view.todos_card) {
        view.todos = todo_rows(summary.todos);
        view.todo_counter = todo_counter(summary.todos);
    }
    view.quote = quote_card(in.viewed, in.quote_cursor, in.translation_first);
    return view;
}

}  // namespace halvet::history
