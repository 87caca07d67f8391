// The AI suggestions block of a stored meeting: the suggested title, the tag chips in their ranked order and whether
// the adopt-all button shows.
//
//   std::optional<history::AiBlock> block = history::ai_block(window.viewed_ai_suggestions());   // none: no block
//
// Thread rule: pure function; any thread.
#pragma once

#include "app/core/summaries/suggestions.h"

#include <optional>
#include <string>
#include <vector>

namespace halvet::history {

struct AiChip {
    std::string name;
    bool recommended = false;  // drawn in the mine accent
    friend bool operator==(const AiChip&, const AiChip&) = default;
};

struct AiBlock {
    std::optional<std::string> title;
    std::vector<AiChip> chips;
    bool adopt_all = false;  // the title is adoptable or a tag is recommended
    friend bool operator==(const AiBlock&, const AiBlock&) = default;
};

std::optional<AiBlock> ai_block(const std::optional<summaries::AiSuggestions>& suggestions);

}  // namespace halvet::history
