/*
 * Maps a meeting's mode to a fixed identifier for reports and to a translated label for display.
 * Any value outside the listed modes is treated as translation in both.
 */
#include "app/core/live/session_mode_names.h"

#include "app/core/i18n/i18n.h"

namespace halvet {

// These strings do not depend on the locale, so reports stay comparable between languages.
std::string_view analytics_mode_name(SessionMode mode) {
    switch (mode) {
        case SessionMode::Translate:
            return "translate";
        case SessionMode::RecordOnly:
            return "record_only";
        case SessionMode::Presenter:
            return "presenter";
        case SessionMode::FaceToFace:
            return "face_to_face";
    }
    return "translate";
}

std::string mode_label(SessionMode mode) {
    // The locale is read on every call, so a language change shows at the next one.
    return mode_label(mode, i18n::current_locale_code());
}

std::string mode_label(SessionMode mode, std::string_view locale) {
    switch (mode) {
        // Leaves the switch to share the last return with unlisted values.
        case SessionMode::Translate:
            break;
        case SessionMode::RecordOnly:
            return i18n::tr_in(locale, "list.record_only");
        case SessionMode::Presenter:
            return i18n::tr_in(locale, "list.presenter");
        case SessionMode::FaceToFace:
            return i18n::tr_in(locale, "list.face_to_face");
    }
    return i18n::tr_in(locale, "list.translate");
}

}  // namespace halvet
