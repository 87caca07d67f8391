#include "app/core/diarizer_launch/sidecar.h"

#include "app/core/support/executable.h"

#include <string>

namespace halvet::sidecar {

namespace fs = std::filesystem;

std::string_view target_triple() {
    return HALVET_TARGET_TRIPLE;
}

Folders default_folders() {
    Folders folders;
    if (auto executable = resources::executable_path(); executable && executable->has_parent_path()) {
        folders.executable_dir = executable->parent_path();
    }
#ifdef HALVET_DEV_SIDECAR_DIR
    folders.development_dir = fs::path(HALVET_DEV_SIDECAR_DIR);
#endif
    return folders;
}

fs::path sidecar_path(std::string_view name, const Folders& folders) {
    const std::string plain(name);
    const std::string suffixed = plain + "-" + std::string(target_triple());
    for (const auto* dir : {&folders.executable_dir, &folders.development_dir}) {
        if (!*dir) {
            continue;
        }
        for (const auto& file : {suffixed, plain}) {
            if (resources::status_exists(**dir / file)) {
                return **dir / file;
            }
        }
    }
    // Reported missing by the launch. A bare name would be looked up in the working folder, so with no folder at
    // all the name is placed under the root, where it is reported missing too.
    const fs::path& home = folders.executable_dir    ? *folders.executable_dir
                           : folders.development_dir ? *folders.development_dir
                                                     : fs::path("/");
    return home / plain;
}

}  // namespace halvet::sidecar
