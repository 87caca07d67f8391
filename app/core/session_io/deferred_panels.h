// Stand-ins for the ui's path panels and the file manager, built before the ui is: each forwards to its target
// once one is set.
//
//   DeferredPathPrompt panels;                 // answers "cancelled" until the ui sets a target
//   panels.target = std::make_unique<QtPathPrompt>(...);
//   DeferredFileRevealer revealer;             // reaches the desktop's file manager at the first reveal
//
// UI thread only.
#pragma once

#include "app/core/platform/desktop.h"
#include "app/core/session_io/path_prompt.h"

#include <filesystem>
#include <memory>
#include <string>

namespace halvet {

class DeferredPathPrompt final : public PathPrompt {
public:
    entity::ReplyReceiver<PathAnswer> save_path(const std::filesystem::path& start_dir,
                                                const std::string& suggested_name) override;
    entity::ReplyReceiver<PathAnswer> open_path(const std::string& confirm_label) override;

    std::unique_ptr<PathPrompt> target;
};

// The file manager is reached at the first reveal, not when the window is built.
class DeferredFileRevealer final : public platform::FileRevealer {
public:
    void reveal(const std::filesystem::path& path) override;

    std::unique_ptr<platform::FileRevealer> target;
};

}  // namespace halvet
