// Transcript text rules shared by the live list, the full-record list and the caption window: punctuation that opens
// a turn but closes the one before it moves back to it, and a text made only of language-labelled lines is split.
//
//   live::reflow_leading_punct(rows);                        // "Hello" ", world." -> "Hello," "world."
//   auto lines = live::parse_lang_labeled_lines("EN Hi\nZH 你好");   // [("EN", "Hi"), ("ZH", "你好")]
//
// Pure functions; any thread.
#pragma once

#include "app/core/view_model/session.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::live {

// Source texts first, then translations, each on its own: every turn after the first loses its leading whitespace,
// and its leading punctuation goes to the end of the turn before it. Fewer than two turns stay as they are.
void reflow_leading_punct(std::span<Turn> turns);
// One turn of such a list as its reflow leaves it, from the turn as it came (`first`: it opens the list) and the
// next one as it came (none: the last).
void reflow_row(Turn& row, bool first, const Turn* next);

struct LabeledLine {
    std::string label;
    std::string text;
    friend bool operator==(const LabeledLine&, const LabeledLine&) = default;
};

// Every non-blank line is "LABEL text" with a two- or three-capital label or one of the language characters;
// one line that is not makes the whole result none, as does a text without lines.
std::optional<std::vector<LabeledLine>> parse_lang_labeled_lines(std::string_view text);

}  // namespace halvet::live
