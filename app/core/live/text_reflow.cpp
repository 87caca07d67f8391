/*
 * Moves punctuation between neighbouring turns and splits language-labelled text into lines. The
 * list reflow and the single-row reflow share leading_punct, so a row worked out from its
 * untouched neighbour matches the same row of a reflowed list. The label parser stands apart and
 * gives up at the first line that does not fit.
 */
#include "app/core/live/text_reflow.h"

#include "base/text.h"

#include <algorithm>
#include <array>

namespace halvet::live {
namespace {

constexpr std::array<char32_t, 15> kClosingPunct = {
    U'!',      U',',      U'.',      U':',      U';',      U'?',      U'\u00B7', U'\u2026',
    U'\u3001', U'\u3002', U'\uFF01', U'\uFF0C', U'\uFF1A', U'\uFF1B', U'\uFF1F',
};

bool is_closing_punct(char32_t code_point) {
    return std::ranges::find(kClosingPunct, code_point) != kClosingPunct.end();
}

// Bytes from `at` while `keep` holds for each code point.
template <typename Keep>
std::size_t skip_while(std::string_view text, std::size_t at, Keep keep) {
    // Works on whole code points, so the result does not cut a character. Invalid UTF-8 ends the
    // run and stays in the text.
    while (at < text.size()) {
        const text::DecodedCodePoint decoded = text::decode_at(text, at);
        if (!decoded.valid || !keep(decoded.code_point)) {
            break;
        }
        at += decoded.length;
    }
    return at;
}

// A text's leading whitespace and closing punctuation as reflow moves them: the punctuation, and where the rest of
// the text begins (0: the text keeps its head).
struct LeadingPunct {
    std::string_view punct;
    std::size_t rest = 0;
};

// For " , world" the scans stop at 1, 2 and 3: "," moves and "world" stays. Only whitespace gives
// empty punctuation and a rest at the end, which empties the text. The returned view points into
// the argument.
LeadingPunct leading_punct(std::string_view all) {
    const std::size_t body = skip_while(all, 0, text::is_white_space);
    const std::size_t punct_end = skip_while(all, body, is_closing_punct);
    if (body == 0 && punct_end == 0) {
        return {};
    }
    return {.punct = all.substr(body, punct_end - body), .rest = skip_while(all, punct_end, text::is_white_space)};
}

void reflow_texts(std::span<Turn> turns, std::string Turn::*field) {
    // Punctuation moves back one turn at most: "a", ",", ".b" become "a,", ".", "b".
    for (std::size_t i = 1; i < turns.size(); ++i) {
        const std::string& current = turns[i].*field;
        const LeadingPunct lead = leading_punct(current);
        if (lead.rest == 0) {
            continue;
        }
        (turns[i - 1].*field).append(lead.punct);
        // The copy is built before the assignment because the view points into the string being
        // replaced.
        turns[i].*field = std::string(std::string_view(current).substr(lead.rest));
    }
}

bool is_language_character(std::string_view label) {
    static constexpr std::array<std::string_view, 11> kCharacters = {"中", "繁", "英", "日", "韩", "西",
                                                                     "法", "德", "意", "葡", "俄"};
    return std::ranges::find(kCharacters, label) != kCharacters.end();
}

bool is_capitals(std::string_view label) {
    return std::ranges::all_of(label, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Sizes are bytes: each listed character takes three in UTF-8, so it shares the branch with
// three-capital labels.
bool is_language_label(std::string_view label) {
    if (label.size() == 2) {
        return is_capitals(label);
    }
    if (label.size() == 3) {
        return is_capitals(label) || is_language_character(label);
    }
    return false;
}

std::optional<LabeledLine> parse_line(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view label = line.substr(0, space);
    const std::string_view text = text::trim(line.substr(space + 1));
    if (!is_language_label(label) || text.empty()) {
        return std::nullopt;
    }
    return LabeledLine{.label = std::string(label), .text = std::string(text)};
}

}  // namespace

void reflow_leading_punct(std::span<Turn> turns) {
    if (turns.size() < 2) {
        return;
    }
    reflow_texts(turns, &Turn::source_text);
    reflow_texts(turns, &Turn::target_text);
}

// Strips before appending; the other way round, a row "," followed by ".b" would lose the "." it
// has just received. `next` must not be reflowed yet, or its punctuation is already gone.
void reflow_row(Turn& row, bool first, const Turn* next) {
    for (std::string Turn::*field : {&Turn::source_text, &Turn::target_text}) {
        std::string& text = row.*field;
        if (!first) {
            if (const LeadingPunct lead = leading_punct(text); lead.rest != 0) {
                text.erase(0, lead.rest);
            }
        }
        if (next != nullptr) {
            text.append(leading_punct(next->*field).punct);
        }
    }
}

std::optional<std::vector<LabeledLine>> parse_lang_labeled_lines(std::string_view text) {
    std::vector<LabeledLine> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        end = end == std::string_view::npos ? text.size() : end;
        const std::string_view line = text::trim(text.substr(at, end - at));
        at = next;
        if (line.empty()) {
            continue;
        }
        std::optional<LabeledLine> parsed = parse_line(line);
        // Lines collected so far are discarded, so callers never get a partly split text.
        if (!parsed) {
            return std::nullopt;
        }
        lines.push_back(std::move(*parsed));
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    return lines;
}

}  // namespace halvet::live
