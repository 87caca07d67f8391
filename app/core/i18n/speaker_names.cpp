/*
 * Chooses the text shown for a speaker from its key, its stored name and whether it was heard on
 * the microphone. speaker_display_name finds the entry and passes a non-blank name on to
 * resolved_speaker_display_name, which falls back to default_speaker_display. The self key is
 * tested first in both, so it wins over any stored name.
 */
#include "app/core/i18n/speaker_names.h"

#include "app/core/i18n/i18n.h"
#include "base/text.h"

#include <algorithm>

namespace halvet::model {

namespace {

// Keys this short are labels ("A", "3") that read better with their "Speaker" prefix.
constexpr std::size_t kBareKeyMinChars = 3;

}  // namespace

std::string resolved_speaker_display_name(std::string_view key, std::optional<std::string_view> name, bool onsite) {
    if (key == kSelfSpeakerKey) {
        return i18n::tr("speaker.self");
    }
    const std::string_view trimmed = name ? text::trim(*name) : std::string_view{};
    if (!trimmed.empty()) {
        if (trimmed == kSelfSpeakerKey) {
            return i18n::tr("speaker.self");
        }
        // A name equal to the automatic one counts as no name, so the default below is built in
        // the current UI language instead of the language it was stored in.
        if (trimmed != automatic_speaker_name(key)) {
            return std::string(trimmed);
        }
    }
    return default_speaker_display(onsite, key);
}

std::string default_speaker_display(bool onsite, std::string_view key) {
    return i18n::tr_with(onsite ? "speaker.onsite_name" : "speaker.default_name", {{"key", key}});
}

std::string speaker_display_name(const std::vector<Speaker>& speakers, std::string_view key) {
    if (key == kSelfSpeakerKey) {
        return i18n::tr("speaker.self");
    }
    auto first = std::ranges::find(speakers, key, &Speaker::label);
    if (first != speakers.end() && !text::trim(first->name).empty()) {
        return resolved_speaker_display_name(key, first->name, first->is_mic);
    }
    // Counts code points, not bytes: a key of two Chinese characters takes six bytes in UTF-8 but
    // still gets the prefix.
    if (text::code_point_count(key) >= kBareKeyMinChars) {
        return std::string(key);
    }
    return default_speaker_display(false, key);
}

std::vector<Speaker> stable_session_speakers(const std::vector<Speaker>& speakers) {
    return speakers;
}

}  // namespace halvet::model
