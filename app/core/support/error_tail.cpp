/*
 * Cuts out the bracketed suffix by searching from the right, so "slow [a] [b]" gives " [b]".
 */
#include "app/core/support/error_tail.h"

namespace halvet::support {

std::string bracket_tail_at(std::string_view raw, std::size_t space_pos) {
    std::string tail = " ";
    tail.append(raw.substr(space_pos + 1));
    return tail;
}

std::string bracket_tail(std::string_view raw) {
    const std::size_t pos = raw.rfind(" [");
    return pos == std::string_view::npos ? std::string{} : bracket_tail_at(raw, pos);
}

}  // namespace halvet::support
