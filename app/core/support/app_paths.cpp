/*
 * Resolves the per-user folders from an Environment, which supplies variables and the user
 * database's home. The folder functions go through xdg_base(), which prefers an absolute XDG
 * variable and otherwise joins a default onto home_dir(). documents_dir() first reads
 * user-dirs.dirs, itself found through the config base. Nothing is cached, so each call sees the
 * environment as it is then, and a failed lookup surfaces as an error text.
 */
#include "app/core/support/app_paths.h"

#include "app/core/support/app_info.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace halvet::app_paths {

namespace fs = std::filesystem;

namespace {

// The name is copied because getenv needs a terminating NUL, which a string_view does not promise.
// The value is copied too, since later changes to the environment can invalidate the pointer.
std::optional<std::string> process_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> process_user_db_home() {
    // sysconf gives -1 when the system names no size, and 16384 bytes is then the first try.
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // Any failure other than ERANGE, and a user without an entry, leave found null. pw_dir points
    // into the buffer, so it must be copied out before returning.
    if (found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

// An XDG base folder variable counts only when it holds an absolute path.
std::optional<fs::path> xdg_variable(const Environment& env, std::string_view name) {
    auto value = env.variable(name);
    if (!value || value->empty() || value->front() != '/') {
        return std::nullopt;
    }
    return fs::path(*value);
}

std::optional<fs::path> xdg_base(const Environment& env, std::string_view name, std::string_view home_relative) {
    if (auto dir = xdg_variable(env, name)) {
        return dir;
    }
    if (auto home = home_dir(env)) {
        return *home / home_relative;
    }
    return std::nullopt;
}

// The documents entry of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents" or an absolute path in quotes.
std::optional<fs::path> user_dirs_documents(const Environment& env) {
    auto config = xdg_base(env, "XDG_CONFIG_HOME", ".config");
    if (!config) {
        return std::nullopt;
    }
    std::ifstream file(*config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
    std::optional<fs::path> result;
    while (std::getline(file, line)) {
        if (!line.starts_with(kKey)) {
            continue;
        }
        std::string value;
        bool closed = false;
        // Reads up to the closing quote; a backslash makes the next character literal, so \" does
        // not end the value. A line with no closing quote is skipped.
        for (std::size_t i = kKey.size(); i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) {
            continue;
        }
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            auto home = home_dir(env);
            if (!home) {
                continue;
            }
            // Drops the five characters of "$HOME". The slashes after it must go too, because
            // joining an absolute path would replace the home folder: "$HOME/Docs" leaves "Docs"
            // and gives <home>/Docs.
            std::string_view rest = std::string_view(value).substr(5);
            while (rest.starts_with('/')) {
                rest.remove_prefix(1);
            }
            result = rest.empty() ? *home : *home / rest;
        } else if (value.starts_with('/')) {
            // Later valid lines overwrite earlier ones, while a relative value leaves the result
            // untouched.
            result = fs::path(value);
        }
    }
    return result;
}

}  // namespace

// Both members must be set in a hand-made Environment as well: the lookups call them unchecked,
// and an empty std::function throws.
Environment Environment::process() {
    return Environment{.variable = process_variable, .user_db_home = process_user_db_home};
}

std::optional<fs::path> home_dir(const Environment& env) {
    if (auto home = env.variable("HOME"); home && !home->empty()) {
        return fs::path(*home);
    }
    if (auto home = env.user_db_home(); home && !home->empty()) {
        return fs::path(*home);
    }
    return std::nullopt;
}

Result<fs::path> app_data_dir(const Environment& env) {
    auto base = xdg_base(env, "XDG_DATA_HOME", ".local/share");
    if (!base) {
        return err("could not resolve user data directory");
    }
    return *base / app_info::kBundleId;
}

Result<fs::path> live_files_dir(const Environment& env) {
    auto data = app_data_dir(env);
    if (!data) {
        return data;
    }
    return *data / "live-files";
}

Result<fs::path> documents_dir(const Environment& env) {
    if (auto documents = user_dirs_documents(env)) {
        return *documents / app_info::kName;
    }
    auto home = home_dir(env);
    if (!home) {
        return err("could not resolve user documents directory");
    }
    return *home / "Documents" / app_info::kName;
}

Result<fs::path> log_dir(const Environment& env) {
    auto base = xdg_base(env, "XDG_STATE_HOME", ".local/state");
    if (!base) {
        return err("could not resolve user log directory");
    }
    return *base / app_info::kName / "logs";
}

Result<fs::path> autostart_dir(const Environment& env) {
    auto base = xdg_base(env, "XDG_CONFIG_HOME", ".config");
    if (!base) {
        return err("could not resolve user config directory");
    }
    return *base / "autostart";
}

}  // namespace halvet::app_paths
