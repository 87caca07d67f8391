/*
 * Formats two short labels; minutes are not folded into hours, so 90 gives "90m".
 */
#include "app/core/view_model/session.h"

#include <fmt/format.h>

namespace halvet::model {

std::string duration_label(std::uint32_t minutes) {
    return minutes == 0 ? std::string("<1m") : fmt::format("{}m", minutes);
}

std::string automatic_speaker_name(std::string_view key) {
    return fmt::format("发言人 {}", key);
}

}  // namespace halvet::model
