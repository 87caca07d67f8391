// Per-user folders of the application on the XDG layout. Lookups never create folders; a writer creates them first
// with file_io::create_folders (0700).
//
//   auto dir = app_paths::app_data_dir();                       // $XDG_DATA_HOME/<bundle id>
//   if (!dir) return err(dir.error());                          // "could not resolve user data directory"
//   if (auto made = file_io::create_folders(*dir); !made) return errf("create app data dir {}: {}", ...);
#pragma once

#include "base/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::app_paths {

// Where folder lookups read the process environment; tests pass their own. Thread rule: the functions are called
// from any thread, so the process one only reads.
struct Environment {
    std::function<std::optional<std::string>(std::string_view name)> variable;
    // The home folder of the real user id in the user database, when it has one.
    std::function<std::optional<std::string>()> user_db_home;

    static Environment process();
};

// HOME when set and not empty, else the user database's home; none when both are missing or empty. Logs, data and
// documents all resolve the home folder here.
std::optional<std::filesystem::path> home_dir(const Environment& env);

// $XDG_DATA_HOME/<bundle id>, default ~/.local/share/<bundle id>.
Result<std::filesystem::path> app_data_dir(const Environment& env = Environment::process());
// <app data dir>/live-files: the per-user owner-only folder for the files a live meeting shares with its helper
// programs (voiceprint seed and exports, speaker clusters). Kept out of the shared temporary folder, and not in
// the runtime folder, which is emptied at logout while these files may outlive the session.
Result<std::filesystem::path> live_files_dir(const Environment& env = Environment::process());
// The XDG documents folder (user-dirs.dirs, default ~/Documents) joined with "Halvet".
Result<std::filesystem::path> documents_dir(const Environment& env = Environment::process());
// $XDG_STATE_HOME/Halvet/logs, default ~/.local/state/Halvet/logs.
Result<std::filesystem::path> log_dir(const Environment& env = Environment::process());
// $XDG_CONFIG_HOME/autostart, default ~/.config/autostart.
Result<std::filesystem::path> autostart_dir(const Environment& env = Environment::process());

}  // namespace halvet::app_paths
