#include "app/core/services/updater.h"

#include "app/core/support/logging.h"

namespace halvet {

void Updater::check() {
    ++m_checks_started;
    log::debug("updater", "no release feed in this build; update check {} skipped", m_checks_started);
}

namespace updater {

std::optional<std::string> read_own_build_string() {
    return std::nullopt;
}

}  // namespace updater

}  // namespace halvet
