// The search box's grammar and the matching of one term in a meeting's turns: "#" words filter by tag, "@" words by
// speaker, every other word is a text term.
//
//   ParsedQuery q = search::parse_query("#Work @ann budget");   // tags {"work"}, speakers {"ann"}, terms {"budget"}
//   if (auto at = search::locate(turn.target_text, q.terms[0])) {
//       SnippetSpan span = search::make_span(turn.target_text, at->first, at->second);   // "…20 chars", hit, ...
//   }
//   auto hits = search::find_turn_hits_with_projection(turns, projection, q.terms[0]);   // at most 500
//   bool listed = list::matches_parsed(q, tags, speaker_names, search_text, text::to_lower(title));
//
// Thread rule: pure functions over values; any thread.
#pragma once

#include "app/core/view_model/session.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::speakers {
class SpeakerConsumerProjection;
}  // namespace halvet::speakers

namespace halvet {

// Each list in query order, duplicates kept, every entry lower-cased.
struct ParsedQuery {
    std::vector<std::string> tags;      // "#" words without their first "#"
    std::vector<std::string> speakers;  // "@" words without their first "@"
    std::vector<std::string> terms;     // every other word, whole

    friend bool operator==(const ParsedQuery&, const ParsedQuery&) = default;
};

// An excerpt around one match; `before` and `after` keep at most 20 code points, with "…" where text was cut.
struct SnippetSpan {
    std::string before;
    std::string hit;  // as written in the searched text
    std::string after;

    friend bool operator==(const SnippetSpan&, const SnippetSpan&) = default;
};

struct TurnHit {
    std::string speaker_label;
    SnippetSpan snippet;
    std::size_t turn_index = 0;  // position in the searched list, not the sequence number
    std::uint32_t start_sec = 0;

    friend bool operator==(const TurnHit&, const TurnHit&) = default;
};

namespace search {

inline constexpr std::size_t kSnippetContext = 20;
inline constexpr std::size_t kMaxTurnHits = 500;

ParsedQuery parse_query(std::string_view text);

// Byte range in `text` of the first occurrence of `query` (already lower-cased) in the lower-cased text. The offset
// found in the lower-cased copy is applied to `text` itself, moved down to a character boundary; the range is as
// many characters as the query has.
std::optional<std::pair<std::size_t, std::size_t>> locate(std::string_view text, std::string_view query);

// `start`/`end` as locate returns them.
SnippetSpan make_span(std::string_view text, std::size_t start, std::size_t end);

// One hit per turn containing `query` (translation first, else source), in turn order, at most 500.
std::vector<TurnHit> find_turn_hits_with_projection(const std::vector<Turn>& turns,
                                                    const speakers::SpeakerConsumerProjection& projection,
                                                    std::string_view query);

}  // namespace search

namespace list {

// Whether a meeting passes the query: every tag filter inside some tag (lower-cased, leading "#"s removed), every
// speaker filter inside some lower-cased speaker name, every term inside `search_text` or `title_lower`.
bool matches_parsed(const ParsedQuery& query, const std::vector<std::string>& tags,
                    const std::vector<std::string>& speaker_names, std::string_view search_text,
                    std::string_view title_lower);

}  // namespace list

}  // namespace halvet
