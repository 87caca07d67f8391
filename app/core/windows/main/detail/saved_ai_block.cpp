/*
 * Maps optional suggestions to the block to draw, keeping the tags' order and passing absence
 * through as nullopt.
 */
#include "app/core/windows/main/detail/saved_ai_block.h"

namespace halvet::history {

std::optional<AiBlock> ai_block(const std::optional<summaries::AiSuggestions>& suggestions) {
    if (!suggestions) {
        return std::nullopt;
    }
    // A checked flag without a title does not count; the loop below can still turn adopt_all on.
    AiBlock block{.title = suggestions->title, .adopt_all = suggestions->title && suggestions->title_checked};
    block.chips.reserve(suggestions->tags.size());
    for (const summaries::SuggestedTag& tag : suggestions->tags) {
        block.chips.push_back({.name = tag.name, .recommended = tag.checked});
        block.adopt_all = block.adopt_all || tag.checked;
    }
    return block;
}

}  // namespace halvet::history
