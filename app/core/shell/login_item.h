// Launch at login as an XDG autostart desktop file ($XDG_CONFIG_HOME/autostart/<bundle id>.desktop).
//
//   if (auto done = login_item::set_enabled(on); !done) log::warn("settings", "launch at login: {}", done.error());
//   bool on = login_item::is_enabled();           // the file alone keeps the state
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>

namespace halvet::login_item {

// The desktop entry that starts `executable`, its Exec value quoted and escaped as the desktop entry format asks.
std::string desktop_entry(const std::filesystem::path& executable);
std::filesystem::path desktop_file(const std::filesystem::path& autostart_dir);

// Enabling writes the entry (replacing the file atomically); disabling removes it, and a missing file is fine.
// Errors: "mkdir {}: {}", "write {}: {}", "rename {}: {}", "remove {}: {}".
Result<Ok> set_enabled_at(const std::filesystem::path& autostart_dir, const std::filesystem::path& executable,
                          bool enabled);
// True when the file exists and does not switch itself off (Hidden=true, X-GNOME-Autostart-enabled=false).
bool is_enabled_at(const std::filesystem::path& autostart_dir);

// The same for the running executable and the user's autostart folder. UI thread.
Result<Ok> set_enabled(bool enabled);
bool is_enabled();

}  // namespace halvet::login_item
