/*
 * Turns launch at login on and off through a desktop entry in the autostart folder. The file
 * itself is the only state: enabling writes it, disabling removes it, and the query reads it back.
 * The functions that take a folder do the work, and the plain ones supply the user's folder and
 * the running executable.
 */
#include "app/core/shell/login_item.h"

#include "app/core/shell/resources.h"
#include "app/core/support/app_info.h"
#include "app/core/support/app_paths.h"
#include "base/fd.h"
#include "base/file_io.h"

#include <cerrno>
#include <string_view>

#include <unistd.h>

namespace halvet::login_item {

namespace fs = std::filesystem;

namespace {

// One Exec argument: quoted when it holds a reserved character, then escaped as a string value.
std::string exec_argument(std::string_view argument) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (argument.find_first_of(kReserved) == std::string_view::npos) {
        quoted = argument;
    } else {
        // Inside the quotes only these four characters need a backslash; the other reserved ones
        // are covered by the quotes.
        quoted += '"';
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                quoted += '\\';
            }
            quoted += c;
        }
        quoted += '"';
    }
    // Must follow the quoting, because it doubles the backslashes added there: /opt/a$b becomes
    // "/opt/a\$b" and then "/opt/a\\$b". A percent sign is doubled so it isn't read as a field
    // code: /opt/50%/x gives /opt/50%%/x.
    std::string value;
    for (char c : quoted) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '\n') {
            value += "\\n";
        } else if (c == '%') {
            value += "%%";
        } else {
            value += c;
        }
    }
    return value;
}

}  // namespace

std::string desktop_entry(const fs::path& executable) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        app_info::kName, exec_argument(executable.native()));
}

fs::path desktop_file(const fs::path& autostart_dir) {
    return autostart_dir / fmt::format("{}.desktop", app_info::kBundleId);
}

Result<Ok> set_enabled_at(const fs::path& autostart_dir, const fs::path& executable, bool enabled) {
    auto file = desktop_file(autostart_dir);
    if (enabled) {
        return file_io::write_atomic(file, desktop_entry(executable), 0644);
    }
    // A file that is already absent counts as success, so disabling twice works.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        return errf("remove {}: {}", file.string(), fd::errno_text(errno));
    }
    return Ok{};
}

// A file that can't be read, for whatever reason, counts as disabled.
bool is_enabled_at(const fs::path& autostart_dir) {
    auto text = file_io::read_file(desktop_file(autostart_dir));
    if (!text) {
        return false;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // Desktop tools may switch an entry off by marking it instead of deleting it. Only an
        // exact whole line counts.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") {
            return false;
        }
        // A last line without a newline uses up the rest, which ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return true;
}

Result<Ok> set_enabled(bool enabled) {
    auto dir = app_paths::autostart_dir();
    if (!dir) {
        return err(dir.error());
    }
    auto executable = resources::executable_path();
    // Only enabling needs the executable; disabling goes on with an empty path that is never used.
    if (enabled && !executable) {
        return err("launch at login: executable path unknown");
    }
    return set_enabled_at(*dir, executable.value_or(fs::path()), enabled);
}

bool is_enabled() {
    auto dir = app_paths::autostart_dir();
    return dir && is_enabled_at(*dir);
}

}  // namespace halvet::login_item
