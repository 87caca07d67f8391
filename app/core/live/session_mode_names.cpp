#include "app/core/live/session_mode_names.h"

#include "app/core/i18n/i18n.h"

namespace halvet {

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
    switch (mode) {
        case SessionMode::Translate:
            return i18n::tr("list.translate");
        case SessionMode::RecordOnly:
            return i18n::tr("list.record_only");
        case SessionMode::Presenter:
            return i18n::tr("list.presenter");
        case SessionMode::FaceToFace:
            return i18n::tr("list.face_to_face");
    }
    return i18n::tr("list.translate");
}

}  // namespace halvet
