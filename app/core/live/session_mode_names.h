// The names of a meeting's mode: in usage reports and in the session list. Pure.
#pragma once

#include "app/core/view_model/config_types.h"

#include <string>
#include <string_view>

namespace halvet {

// "translate", "record_only", "presenter", "face_to_face".
std::string_view analytics_mode_name(SessionMode mode);
// The session list's localized mode label, in the current locale or in `locale`.
std::string mode_label(SessionMode mode);
std::string mode_label(SessionMode mode, std::string_view locale);

}  // namespace halvet
