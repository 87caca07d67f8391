// Desktop services that the shell asks of the session: revealing a folder in the file manager and the system's
// light or dark preference.
//
//   auto reveal = platform::make_file_revealer();          // the file manager over D-Bus, else xdg-open
//   reveal->reveal("/home/a/.local/state/Halvet/logs");
//
//   auto appearance = platform::make_system_appearance();  // xdg-desktop-portal Settings
//   if (auto scheme = appearance->color_scheme()) { ... }  // none when the portal cannot be read
//   appearance->on_change(window, [] { reapply(); });      // ends with `window`
//
//   auto opener = platform::make_url_opener();             // the desktop's handler for the link: xdg-open
//   opener->open("https://example.org/");
//
// UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;

namespace halvet::platform {

class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // Shows `path` in the file manager; fire and forget.
    virtual void reveal(const std::filesystem::path& path) = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands the link to the desktop's handler for its scheme; fire and forget. Callers check the link first.
    virtual void open(const std::string& url) = 0;
};

// The portal's "color-scheme" values.
enum class ColorScheme { NoPreference, Dark, Light };

// 0, 1 and 2 as the portal defines them; any other value is unknown.
std::optional<ColorScheme> color_scheme_from_portal(std::uint32_t value);

class SystemAppearance {
public:
    virtual ~SystemAppearance() = default;
    // The current preference; none when it cannot be read.
    virtual std::optional<ColorScheme> color_scheme() = 0;
    // Calls `changed` after each change of the preference while `context` lives.
    virtual void on_change(QObject* context, std::function<void()> changed) = 0;
};

std::unique_ptr<FileRevealer> make_file_revealer();
std::unique_ptr<SystemAppearance> make_system_appearance();
std::unique_ptr<UrlOpener> make_url_opener();

}  // namespace halvet::platform
