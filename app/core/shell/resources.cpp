/*
 * Finds shipped files from the executable's folder. The public pair without "_in" looks up that
 * folder and passes it to the "_in" pair, which does the path work and can be given any folder. A
 * returned path may name something that does not exist.
 */
#include "app/core/shell/resources.h"

#include <string>

namespace halvet::resources {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChromeExtension = "chrome-extension";

Result<fs::path> executable_dir(std::string_view name) {
    auto executable = executable_path();
    if (!executable || !executable->has_parent_path()) {
        return errf("resource {}: executable folder unknown", name);
    }
    return executable->parent_path();
}

}  // namespace

Result<fs::path> resource_path_in(const fs::path& executable_dir, std::string_view name) {
    fs::path relative{std::string(name)};
    bool climbs = false;
    for (const auto& part : relative) {
        // Compares whole components: "a..b" passes, while "x/../y" is refused although it would
        // stay inside the folder.
        climbs = climbs || part == "..";
    }
    if (name.empty() || relative.is_absolute() || climbs) {
        return errf("resource {}: not a relative name inside the resources folder", name);
    }
    // For /opt/halvet/bin the first candidate is /opt/halvet/bin/../share/halvet/resources/<name>,
    // its ".." left in place. The installed layout wins when both exist.
    const fs::path candidates[] = {
        executable_dir / "../share/halvet/resources" / relative,
        executable_dir / "resources" / relative,
    };
    for (const auto& candidate : candidates) {
        if (status_exists(candidate)) {
            return candidate;
        }
    }
    return candidates[0];
}

Result<fs::path> chrome_extension_dir_in(const fs::path& executable_dir) {
    auto candidate = resource_path_in(executable_dir, kChromeExtension);
    // canonical() fails on a missing path, so an absent folder is returned in its plain form.
    if (!candidate || !status_exists(*candidate)) {
        return candidate;
    }
    // The error_code overload reports a failure without throwing; the plain path is then returned.
    std::error_code error;
    auto canonical = fs::canonical(*candidate, error);
    return error ? *candidate : canonical;
}

Result<fs::path> resource_path(std::string_view name) {
    auto dir = executable_dir(name);
    if (!dir) {
        return err(dir.error());
    }
    return resource_path_in(*dir, name);
}

Result<fs::path> chrome_extension_dir() {
    auto dir = executable_dir(kChromeExtension);
    if (!dir) {
        return err(dir.error());
    }
    return chrome_extension_dir_in(*dir);
}

}  // namespace halvet::resources
