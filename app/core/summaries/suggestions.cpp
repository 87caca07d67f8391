/*
 * Decides what a saved meeting can still be offered from its extraction. Titles and tags are
 * compared with what the page shows, while the tag matches and the user's earlier decisions come
 * from the stored record. Nothing is changed here; the result is a fresh copy.
 */
#include "app/core/summaries/suggestions.h"

#include "app/core/i18n/i18n.h"
#include "app/core/store/tags.h"
#include "base/text.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace halvet::summaries {

// A locale without a translation falls back to the key itself, so a title equal to the raw key
// also counts as default.
bool is_default_session_title(std::string_view title) {
    constexpr std::string_view kKey = "main.default_session_title";
    constexpr std::array<std::string_view, 4> kLocales = {"zh-CN", "zh-TW", "en-US", "ja-JP"};
    return std::ranges::any_of(
        kLocales, [&](std::string_view locale) { return title == i18n::try_translate(locale, kKey).value_or(kKey); });
}

namespace {

// A title or tags alone do not count as content.
bool has_extracted_content(const Summary& s) {
    return !s.tldr.empty() || !s.todos.empty() || !s.decisions.empty() || !s.next_steps.empty() ||
           !s.chapters.empty() || !s.quotes.empty() || !s.people.empty() || !s.orgs.empty() || !s.places.empty() ||
           !s.numbers.empty();
}

std::string tag_key(std::string_view name) {
    return text::to_lower(db::normalize_tag_name(name));
}

}  // namespace

std::optional<AiSuggestions> ai_suggestions_for(const Session& shown, const PersistedSession& record) {
    if (!has_extracted_content(shown.summary) || record.ai_suggestions_dismissed) {
        return std::nullopt;
    }
    AiSuggestions out;
    if (shown.suggested_title && !text::trim(*shown.suggested_title).empty() && *shown.suggested_title != shown.title &&
        !record.title_user_set) {
        out.title = *shown.suggested_title;
        out.title_checked = true;
    }

    // Starts with the tags already carried, so one failed insert drops both those and repeats
    // among the matches; the first of the repeats stays.
    std::set<std::string, std::less<>> taken;
    for (const std::string& tag : shown.tags) {
        taken.insert(tag_key(tag));
    }
    std::vector<const TagMatch*> kept;
    for (const TagMatch& match : record.products.tag_matches) {
        std::string key = tag_key(match.name);
        if (!key.empty() && taken.insert(std::move(key)).second) {
            kept.push_back(&match);
        }
    }
    std::ranges::stable_sort(kept, std::ranges::greater{}, &TagMatch::confidence);
    std::size_t checked = 0;
    for (const TagMatch* match : kept) {
        // A known tag needs 0.5 and a new one 0.7: at 0.6 only the known tag is ticked. Beyond
        // kMaxCheckedTags, tags are still offered, but unticked.
        bool confident = match->confidence >= (match->existing ? 0.5F : 0.7F);
        bool check = confident && checked < kMaxCheckedTags;
        checked += check ? 1 : 0;
        out.tags.push_back({db::normalize_tag_name(match->name), check});
    }
    if (!out.title && out.tags.empty()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace halvet::summaries
