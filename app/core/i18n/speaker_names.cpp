#include "app/core/i18n/speaker_names.h"

#include "app/core/i18n/i18n.h"
#include "app/core/view_model/session.h"
#include "base/text.h"

namespace halvet::model {

std::string resolved_speaker_display_name(std::string_view key, std::optional<std::string_view> name, bool onsite) {
    if (key == kSelfSpeakerKey)
        return i18n::tr("speaker.self");
    const std::string_view trimmed = name ? text::trim(*name) : std::string_view{};
    if (!trimmed.empty()) {
        if (trimmed == kSelfSpeakerKey)
            return i18n::tr("speaker.self");
        if (trimmed != automatic_speaker_name(key))
            return std::string(trimmed);
    }
    return i18n::tr_with(onsite ? "speaker.onsite_name" : "speaker.default_name", {{"key", key}});
}

}  // namespace halvet::model
