/*
 * Joins a base address and a path, appending the path unchanged.
 */
#include "base/url_path.h"

namespace halvet::url_path {

std::string_view trimmed(std::string_view base) {
    // A base of slashes alone ends up empty.
    while (base.ends_with('/')) {
        base.remove_suffix(1);
    }
    return base;
}

std::string join(std::string_view base, std::string_view path) {
    std::string out(trimmed(base));
    out += path;
    return out;
}

}  // namespace halvet::url_path
