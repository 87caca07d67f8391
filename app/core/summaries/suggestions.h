// Which titles are still the default one, and what the AI suggestions block of a saved meeting offers: the
// extracted title and the matched tags the meeting does not carry yet.
//
//   bool untitled = summaries::is_default_session_title(record.title);          // "新会议" counts in every UI locale
//   std::optional<AiSuggestions> offer = summaries::ai_suggestions_for(shown, record);
//
// Thread rule: pure functions; any thread.
#pragma once

#include "app/core/store/persisted_session.h"
#include "app/core/view_model/session.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::summaries {

// True when `title` is byte for byte the default meeting title of zh-CN, zh-TW, en-US or ja-JP.
bool is_default_session_title(std::string_view title);

struct SuggestedTag {
    std::string name;  // as the model wrote it, without leading '#'
    bool checked = false;
    friend bool operator==(const SuggestedTag&, const SuggestedTag&) = default;
};

struct AiSuggestions {
    std::vector<SuggestedTag> tags;  // highest confidence first
    std::optional<std::string> title;
    bool title_checked = false;
    friend bool operator==(const AiSuggestions&, const AiSuggestions&) = default;
};

inline constexpr std::size_t kMaxCheckedTags = 5;

// None when the shown meeting has no extracted content, the block was dismissed, or nothing is left to offer.
// `record` is the shown meeting's loaded stored record.
std::optional<AiSuggestions> ai_suggestions_for(const Session& shown, const PersistedSession& record);

}  // namespace halvet::summaries
