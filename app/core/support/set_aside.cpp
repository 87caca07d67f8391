/*
 * Renames a file within its own folder, so its contents are not copied. move takes a base name
 * from name_for, counts up a suffix until the name is free, and then renames.
 */
#include "app/core/support/set_aside.h"

#include "base/fd.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace halvet::set_aside {

std::string name_for(std::string_view file_name, std::string_view word, std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Rounds down, also before 1970, so the time of day below is never negative; 08:05:03.9
    // becomes 080503.
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};
    return fmt::format("{}.{}-{:04}{:02}{:02}T{:02}{:02}{:02}Z", file_name, word, static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

Result<std::filesystem::path> move(const std::filesystem::path& path, std::string_view word,
                                   std::chrono::system_clock::time_point when) {
    const std::string base = name_for(path.filename().string(), word, when);
    std::filesystem::path target = path.parent_path() / base;
    std::error_code ignored;
    // rename would silently replace an existing file, hence the search. exists follows links and
    // reports a dangling one as absent, so is_symlink is asked too.
    for (int n = 1; std::filesystem::exists(target, ignored) || std::filesystem::is_symlink(target, ignored); ++n) {
        target = path.parent_path() / fmt::format("{}-{}", base, n);
    }
    if (std::rename(path.c_str(), target.c_str()) != 0) {
        return errf("rename {}: {}", path.string(), fd::errno_text(errno));
    }
    return target;
}

}  // namespace halvet::set_aside
