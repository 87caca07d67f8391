// The platform's prompts for paths: a save panel for a new file and an open panel for one existing file. The
// answer arrives later on the UI thread; an empty answer means the user cancelled or the panel failed.
//
//   auto answer = co_await prompt.save_path(start_dir, "Q1- plan 2026-12-12.halvet");
//   if (answer && *answer) write_to(**answer);
//
// UI thread only.
#pragma once

#include "app/core/entity/reply.h"

#include <filesystem>
#include <optional>
#include <string>

namespace halvet {

using PathAnswer = std::optional<std::filesystem::path>;

class PathPrompt {
public:
    virtual ~PathPrompt() = default;
    // A new path, starting in `start_dir` with `suggested_name` filled in.
    virtual entity::ReplyReceiver<PathAnswer> save_path(const std::filesystem::path& start_dir,
                                                        const std::string& suggested_name) = 0;
    // One existing file (no folders); `confirm_label` names the panel's confirm button.
    virtual entity::ReplyReceiver<PathAnswer> open_path(const std::string& confirm_label) = 0;
};

}  // namespace halvet
