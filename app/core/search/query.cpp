/*
 * Splits search text into filters and terms, finds a term in a text and cuts the excerpt around
 * it. Matching is plain substring search on lower-cased text, while the ranges are byte offsets
 * into the text as written. The turn search chains the locating and the cutting for each turn; the
 * list filter takes the same parsed query but only answers whether a whole meeting passes.
 */
#include "app/core/search/query.h"

#include "app/core/speakers/speaker_consumers.h"
#include "base/text.h"

#include <algorithm>

namespace halvet {

namespace {

// Whitespace-separated words; empty words never appear.
std::vector<std::string_view> split_words(std::string_view text) {
    // The words are views into `text` and hold only as long as it does.
    std::vector<std::string_view> words;
    std::size_t word_start = std::string_view::npos;
    std::size_t at = 0;
    while (at < text.size()) {
        const text::DecodedCodePoint cp = text::decode_at(text, at);
        // Bytes that don't decode count as part of a word, not as a separator.
        const bool space = cp.valid && text::is_white_space(cp.code_point);
        if (space && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
        } else if (!space && word_start == std::string_view::npos) {
            word_start = at;
        }
        at += cp.length;
    }
    // The last word has no whitespace after it to close it, so it is added here.
    if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start));
    }
    return words;
}

// UTF-8 continuation bytes have the form 10xxxxxx. The end of the text counts as a boundary.
bool is_continuation(std::string_view text, std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// Byte offset `count` code points after `at`, or the end of the text.
std::size_t advance_code_points(std::string_view text, std::size_t at, std::size_t count) {
    for (std::size_t i = 0; i < count && at < text.size(); ++i) {
        at += text::decode_at(text, at).length;
    }
    return at;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

namespace search {

ParsedQuery parse_query(std::string_view text) {
    ParsedQuery query;
    for (std::string_view word : split_words(text)) {
        if (word.front() == '@' || word.front() == '#') {
            // A lone sign adds no filter, as an empty one would be contained in every name. Only
            // one sign is taken off: "##a" gives the tag filter "#a".
            if (word.size() > 1) {
                (word.front() == '@' ? query.speakers : query.tags).push_back(text::to_lower(word.substr(1)));
            }
        } else {
            query.terms.push_back(text::to_lower(word));
        }
    }
    return query;
}

std::optional<std::pair<std::size_t, std::size_t>> locate(std::string_view text, std::string_view query) {
    // An empty string is found at offset 0 of every text, so it is ruled out first.
    if (query.empty()) {
        return std::nullopt;
    }
    const std::string lower = text::to_lower(text);
    const std::size_t found = lower.find(query);
    if (found == std::string::npos) {
        return std::nullopt;
    }
    // Lower-casing may change byte lengths before the match; the offset is kept and put back on a boundary.
    std::size_t start = std::min(found, text.size());
    // An offset inside a multi-byte character moves back to its first byte, so the hit doesn't
    // begin with half a character.
    while (start > 0 && is_continuation(text, start)) {
        --start;
    }
    // Measured in code points because a letter's two cases may differ in byte length. For "budget"
    // in "The Budget" the start is 4 and six code points on gives the end, 10.
    const std::size_t end = advance_code_points(text, start, text::code_point_count(query));
    return std::pair{start, end};
}

// Both offsets must lie within `text`, since substr throws past its end, and `start` must not
// exceed `end`, or the unsigned length wraps and the hit runs to the end of the text.
SnippetSpan make_span(std::string_view text, std::size_t start, std::size_t end) {
    SnippetSpan span;
    const std::string_view before = text.substr(0, start);
    const std::size_t before_count = text::code_point_count(before);
    // With 50 code points before the hit, the slice starts at the 30th and the ellipsis stands for
    // what was dropped.
    if (before_count > kSnippetContext) {
        span.before = "\u2026";
        span.before += text::slice_code_points(before, before_count - kSnippetContext);
    } else {
        span.before = before;
    }
    span.hit = text.substr(start, end - start);
    const std::string_view after = text.substr(end);
    const std::string_view kept = text::slice_code_points(after, 0, kSnippetContext);
    span.after = kept;
    // Comparing byte sizes shows whether anything was cut without counting the rest of a long
    // text.
    if (kept.size() < after.size()) {
        span.after += "\u2026";
    }
    return span;
}

std::vector<TurnHit> find_turn_hits_with_projection(const std::vector<Turn>& turns,
                                                    const speakers::SpeakerConsumerProjection& projection,
                                                    std::string_view query) {
    std::vector<TurnHit> hits;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        if (hits.size() >= kMaxTurnHits) {
            break;
        }
        const Turn& turn = turns[i];
        // Remembers which text the range belongs to, as the offsets mean nothing in the other one.
        // The source is tried only when the translation has no match.
        const std::string* searched = &turn.target_text;
        auto range = locate(*searched, query);
        if (!range) {
            searched = &turn.source_text;
            range = locate(*searched, query);
        }
        if (!range) {
            continue;
        }
        hits.push_back(TurnHit{
            .speaker_label = projection.export_speaker_label(turn.seq, turn.speaker),  // as the window names them
            .snippet = make_span(*searched, range->first, range->second),
            .turn_index = i,
            .start_sec = turn.start_sec,
        });
    }
    return hits;
}

}  // namespace search

namespace list {

// `search_text` and `title_lower` are compared as given, so the caller lower-cases them; tags and
// names are lower-cased here.
bool matches_parsed(const ParsedQuery& query, const std::vector<std::string>& tags,
                    const std::vector<std::string>& speaker_names, std::string_view search_text,
                    std::string_view title_lower) {
    if (!query.tags.empty()) {
        std::vector<std::string> bare_tags;
        bare_tags.reserve(tags.size());
        for (const std::string& tag : tags) {
            std::string lower = text::to_lower(tag);
            // For a tag made only of "#" the search gives npos, which min turns into the full
            // length, leaving an empty string.
            lower.erase(0, std::min(lower.find_first_not_of('#'), lower.size()));
            bare_tags.push_back(std::move(lower));
        }
        for (const std::string& filter : query.tags) {
            // The filter "wor" accepts the tag "work", and two filters may be met by two different
            // tags.
            if (std::ranges::none_of(bare_tags, [&](const std::string& tag) { return contains(tag, filter); })) {
                return false;
            }
        }
    }
    if (!query.speakers.empty()) {
        std::vector<std::string> names;
        names.reserve(speaker_names.size());
        for (const std::string& name : speaker_names) {
            names.push_back(text::to_lower(name));
        }
        for (const std::string& filter : query.speakers) {
            if (std::ranges::none_of(names, [&](const std::string& name) { return contains(name, filter); })) {
                return false;
            }
        }
    }
    // True for a query without terms, so filters alone can pass a meeting. One term may be found
    // in the text and another in the title.
    return std::ranges::all_of(query.terms, [&](const std::string& term) {
        return contains(search_text, term) || contains(title_lower, term);
    });
}

}  // namespace list

}  // namespace halvet
