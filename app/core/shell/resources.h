// Files shipped with the application, found from the running executable's folder: the installed layout
// <prefix>/bin/halvet-app -> <prefix>/share/halvet/resources, and in the build tree a "resources" folder beside the
// executable. Nothing is ever resolved against the working directory.
//
//   auto path = resources::resource_path("virtual-mic.conf");   // Result<path>: fails only without an executable
//   auto dir = resources::chrome_extension_dir();                // canonical when it exists
#pragma once

#include "app/core/support/executable.h"
#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace halvet::resources {

// The first of <exe_dir>/../share/halvet/resources/<name> and <exe_dir>/resources/<name> that exists (following
// links; a name holding NUL never exists), else the first. Error for a name that is not a plain relative path.
Result<std::filesystem::path> resource_path_in(const std::filesystem::path& executable_dir, std::string_view name);
// resource_path_in(.., "chrome-extension"), made canonical when it exists.
Result<std::filesystem::path> chrome_extension_dir_in(const std::filesystem::path& executable_dir);

// The same for the running executable; error "resource {}: executable folder unknown" without one.
Result<std::filesystem::path> resource_path(std::string_view name);
Result<std::filesystem::path> chrome_extension_dir();

}  // namespace halvet::resources
