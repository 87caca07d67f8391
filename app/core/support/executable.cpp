/*
 * Asks the system for the program's own path and tests whether a path exists; failures come back
 * as none or false.
 */
#include "app/core/support/executable.h"

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace halvet::resources {

std::optional<std::filesystem::path> executable_path() {
    std::string buffer(4096, '\0');
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path silently and adds no NUL, so a completely filled buffer may be a
    // truncated path and is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(length));
    return std::filesystem::path(buffer);
}

bool status_exists(const std::filesystem::path& path) {
    struct stat info {};
    // stat stops at the first NUL and would otherwise test a shorter path.
    return path.native().find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0;
}

}  // namespace halvet::resources
