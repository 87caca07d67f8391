/*
 * Keeps the test of the characters in one function; check_element_id turns a refusal into an error
 * for callers, set_element_id into a log line.
 */
#include "app/ui/shared/element_id.h"

#include "base/log_sink.h"

#include <algorithm>

namespace halvet::ui {

bool is_element_id(std::string_view id) {
    if (!id.starts_with("hv-") || id.size() == 3) {
        return false;
    }
    // Only characters count here, not the parts: "hv-toolbar" passes without a second hyphen,
    // "hv-Toolbar" fails.
    return std::all_of(id.begin() + 3, id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

Result<Ok> check_element_id(std::string_view id) {
    if (!is_element_id(id)) {
        return errf("element id \"{}\": not of the form hv-<area>-<name>", id);
    }
    return Ok{};
}

void set_element_id(QObject& element, std::string_view id) {
    if (auto valid = check_element_id(id); !valid) {
        log::warn("ui", "{}", valid.error());
        return;
    }
    element.setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
}

}  // namespace halvet::ui
