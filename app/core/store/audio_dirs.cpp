/*
 * Resolves a meeting's audio folder, names the ones kept in Documents, and moves legacy folders
 * there. Lookup tries the three application data places first and scans the Documents root last. A
 * Documents folder is recognised only by its trailing " #id", so the title and date in front of it
 * may change freely. The naming, the lookup, the rename after a title change and the migration all
 * depend on that suffix staying the same. The only state kept here is the flag that lets the
 * background migration start once.
 */
#include "app/core/store/audio_dirs.h"

#include "app/core/i18n/i18n.h"
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/support/app_paths.h"
#include "base/file_io.h"
#include "base/text.h"
#include "base/thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include <dirent.h>

namespace halvet::db {

namespace fs = std::filesystem;

namespace {

// Counted in code points, not bytes, so a non-Latin title keeps as many characters as an ASCII
// one.
constexpr std::size_t kMaxTitleChars = 60;

// The path is built from the parsed number, not from the caller's text: "42" gives
// managed-sessions/42 under the data folder. Nothing is created or looked up on disk.
Result<fs::path> app_data_place(std::string_view session_id, std::string_view place) {
    auto row = owning_sid(session_id);
    if (!row) {
        return err(std::move(row.error()));
    }
    auto data = app_paths::app_data_dir(environment());
    if (!data) {
        return err(std::move(data.error()));
    }
    return *data / std::string(place) / std::to_string(*row);
}

// An error while reading the type counts as "not a folder", so lookups move on to the next place
// instead of failing.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Component-wise: "/a/bc" does not lie inside "/a/b".
bool lies_inside(const fs::path& path, const fs::path& root) {
    // The comparison is purely textual: ".." is folded away, but symbolic links are not resolved.
    auto normal_path = path.lexically_normal();
    auto normal_root = root.lexically_normal();
    // The root is a prefix when the walk uses up all its components. For "/a/b/" and "/a/b/c" it
    // stops at the root's empty last part, which also counts. A path equal to the root is inside
    // too.
    auto [root_end, path_end] =
        std::mismatch(normal_root.begin(), normal_root.end(), normal_path.begin(), normal_path.end());
    // A trailing separator leaves an empty last component on the root.
    return root_end == normal_root.end() || (std::next(root_end) == normal_root.end() && root_end->empty());
}

bool kept_code_point(char32_t cp) {
    return cp >= 32 && (cp < 127 || cp >= 160);
}

// Drops control characters (and bytes that are not UTF-8), turns separators into '-', keeps at most `limit`.
std::string clean_component(std::string_view text, std::string_view separators, std::size_t limit) {
    std::string out;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < text.size() && kept < limit;) {
        auto decoded = text::decode_at(text, at);
        std::string_view bytes = text.substr(at, decoded.length);
        at += decoded.length;
        // Dropped characters do not count towards the limit.
        if (!decoded.valid || !kept_code_point(decoded.code_point)) {
            continue;
        }
        // The ASCII test must come before the cast: U+012F narrowed to a char would become 0x2F,
        // which is '/', and the letter would be replaced by '-'.
        if (decoded.code_point < 128 && separators.find(static_cast<char>(decoded.code_point)) != std::string::npos) {
            out.push_back('-');
        } else {
            out.append(bytes);
        }
        ++kept;
    }
    return out;
}

void warn_rename(std::string_view what, const fs::path& from, const fs::path& to, const std::error_code& ec) {
    warn(fmt::format("{} {} -> {}: {}", what, from.string(), to.string(), ec.message()));
}

// A missing or unreadable folder reports no entries, so the migration skips it.
bool has_entries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec && it != fs::directory_iterator();
}

}  // namespace

Result<std::int64_t> owning_sid(std::string_view session_id) {
    auto row = insertable_sid(session_id);
    if (!row || *row < 0) {
        return errf("invalid meeting id \"{}\"", session_id);
    }
    return row;
}

Result<fs::path> managed_audio_dir(std::string_view session_id) {
    return app_data_place(session_id, kManagedAudioFolder);
}

Result<fs::path> private_audio_dir(std::string_view session_id) {
    return app_data_place(session_id, kPrivateAudioFolder);
}

Result<fs::path> legacy_audio_dir(std::string_view session_id) {
    return app_data_place(session_id, kLegacyAudioFolder);
}

Result<fs::path> managed_session_audio_dir(std::string_view session_id) {
    auto dir = managed_audio_dir(session_id);
    if (!dir) {
        return dir;
    }
    if (auto made = file_io::create_folders(*dir); !made) {
        return err(std::move(made.error()));
    }
    return dir;
}

std::optional<fs::path> find_session_audio_dir(std::string_view session_id) {
    if (!owning_sid(session_id)) {
        return std::nullopt;
    }
    // The order decides which folder wins when a meeting has several. The builders return a path
    // whether or not it exists, hence the folder check.
    for (auto place : {managed_audio_dir, private_audio_dir, legacy_audio_dir}) {
        if (auto dir = place(session_id); dir && is_folder(*dir)) {
            return *dir;
        }
    }
    auto root = app_paths::documents_dir(environment());
    if (!root) {
        return std::nullopt;
    }
    return find_documents_audio_dir(*root, session_id);
}

std::optional<fs::path> find_documents_audio_dir(const fs::path& root, std::string_view session_id) {
    auto row = owning_sid(session_id);
    if (!row) {
        return std::nullopt;
    }
    // With the space: "Budget#7" is not meeting 7's folder.
    std::string suffix = fmt::format(" #{}", *row);
    // readdir rather than directory_iterator: the whole root is listed on every lookup, and only a name that
    // matches needs a path and a type.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.c_str()), &::closedir);
    if (!dir) {
        return std::nullopt;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name(entry->d_name);
        // If two folders carry the same suffix, the first one the system lists is returned, and
        // that order is not defined.
        if (!name.ends_with(suffix) || !text::is_valid_utf8(name)) {
            continue;
        }
        fs::path path = root / name;
        // A plain file with a matching name is passed over and the scan goes on.
        if (is_folder(path)) {
            return path;
        }
    }
    return std::nullopt;
}

std::string audio_dir_name(std::string_view session_id, std::string_view title, std::string_view date) {
    // Trimming follows the cut, so a space left at the 60th character goes too. A title made only
    // of spaces or control characters ends up empty and takes the fallback.
    std::string cleaned(text::trim(clean_component(title, "/:", kMaxTitleChars)));
    if (cleaned.empty()) {
        cleaned = i18n::tr("main.audio_dir_fallback_title");
    }
    // The date is outside input too (an imported meeting): "../x" must not leave the root.
    std::string clean_date = clean_component(date, "/\\:", std::string::npos);
    // The ending must match the suffix searched for in find_documents_audio_dir, or new folders
    // would never be found again. The id goes in unchanged, so callers check it first.
    return fmt::format("{} {} #{}", clean_date, cleaned, session_id);
}

std::optional<fs::path> documents_audio_target(const fs::path& root, std::string_view session_id,
                                               std::string_view title, std::string_view date) {
    if (!owning_sid(session_id)) {
        return std::nullopt;
    }
    fs::path target = root / audio_dir_name(session_id, title, date);
    if (target.parent_path() != root || target.filename() == "." || target.filename() == "..") {
        return std::nullopt;
    }
    return target;
}

void sync_audio_dir_name(std::string_view session_id, std::string_view title, std::string_view date) {
    auto current = find_session_audio_dir(session_id);
    if (!current) {
        return;
    }
    // Tested before the Documents root, so a data folder that happens to lie inside that root
    // still keeps its numeric names.
    if (auto data = app_paths::app_data_dir(environment()); data && lies_inside(*current, *data)) {
        return;
    }
    auto root = app_paths::documents_dir(environment());
    if (!root || !lies_inside(*current, *root)) {
        return;
    }
    auto target = documents_audio_target(*root, session_id, title, date);
    if (!target || target->lexically_normal() == current->lexically_normal()) {
        return;
    }
    std::error_code ec;
    // On failure the folder keeps its old name and is still found, because the suffix has not
    // changed.
    fs::rename(*current, *target, ec);
    if (ec) {
        warn_rename("rename audio dir", *current, *target, ec);
    }
}

void migrate_legacy_audio(const fs::path& documents_root) {
    auto data = app_paths::app_data_dir(environment());
    if (!data) {
        return;
    }
    fs::path legacy_root = *data / std::string(kLegacyAudioFolder);
    // Checked first, so that without a legacy root the meeting list is not loaded at all.
    if (!is_folder(legacy_root)) {
        return;
    }
    auto sessions = load_session_list();
    if (!sessions) {
        warn(fmt::format("audio migration: load sessions: {}", sessions.error()));
        return;
    }
    for (const auto& session : *sessions) {
        auto legacy = legacy_audio_dir(session.id);
        if (!legacy || !has_entries(*legacy)) {
            continue;
        }
        // Avoids a second Documents folder for one meeting. The legacy folder then stays where it
        // is, and find_session_audio_dir still prefers it.
        if (find_documents_audio_dir(documents_root, session.id)) {
            continue;
        }
        auto target = documents_audio_target(documents_root, session.id, session.title, session.date);
        if (!target) {
            continue;
        }
        std::error_code ec;
        // A rename cannot cross file systems. In that case the audio stays in the legacy place,
        // where lookup still finds it, and a later run tries again.
        fs::rename(*legacy, *target, ec);
        if (ec) {
            warn_rename("audio migration", *legacy, *target, ec);
        }
    }
}

void schedule_legacy_audio_migration_once(std::atomic<bool>& started, fs::path documents_root,
                                          std::function<void()> finished) {
    // The exchange reads and sets the flag in one step, so of several simultaneous callers just
    // one goes on. The flag stays set even if the thread cannot be started.
    if (started.exchange(true)) {
        return;
    }
    // Both values are moved into the closure because the thread can outlive this call. Whatever
    // `finished` refers to must live as long.
    auto worker = NamedThread::spawn(std::string(kLegacyMigrationThread),
                                     [root = std::move(documents_root), finished = std::move(finished)] {
                                         migrate_legacy_audio(root);
                                         if (finished) {
                                             finished();
                                         }
                                     });
    if (!worker) {
        warn(fmt::format("spawn audio migration: {}", worker.error()));
        return;
    }
    worker->detach();
}

void schedule_legacy_audio_migration(fs::path documents_root) {
    // Shared by all calls in the process, so a later call with a different root does nothing.
    static std::atomic<bool> started{false};
    schedule_legacy_audio_migration_once(started, std::move(documents_root));
}

}  // namespace halvet::db
