// Where a meeting's audio folder lives (four places, searched in order), the name of a folder in the Documents
// audio root, its rename after a title change, and the one-off move of the oldest layout into Documents.
//
//   auto dir = db::find_session_audio_dir("42");          // managed, private, legacy, then "... #42" in Documents
//   std::string name = db::audio_dir_name("7", "Q3/Q4: plan", "2026-12-12");   // "2026-12-12 Q3-Q4- plan #7"
//   db::sync_audio_dir_name("7", new_title, record.date);  // Documents folders only; failures are logged
//
// Every path builder refuses an id that is not the canonical decimal text of a positive row id, so no id can turn
// a place's root (or its parent) into the meeting's folder.
//
// Thread rule: free functions, safe on any thread; the legacy move runs on its own detached thread.
#pragma once

#include "app/core/support/app_paths.h"
#include "base/result.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::db {

// The environment the store resolves folders against (the one given to db::configure).
app_paths::Environment environment();

inline constexpr std::string_view kManagedAudioFolder = "managed-sessions";
inline constexpr std::string_view kPrivateAudioFolder = "private-sessions";
inline constexpr std::string_view kLegacyAudioFolder = "sessions";
inline constexpr std::string_view kLegacyMigrationThread = "halvet-audio-migration";

// The row id of a meeting that owns files: the canonical decimal text of an id above 0. "-1" (the all-meetings
// chat scope), "", "0", "007" and ".." are refused as "invalid meeting id \"{}\"".
Result<std::int64_t> owning_sid(std::string_view session_id);

// The three places inside the application data folder; they only build the path.
Result<std::filesystem::path> managed_audio_dir(std::string_view session_id);
Result<std::filesystem::path> private_audio_dir(std::string_view session_id);
Result<std::filesystem::path> legacy_audio_dir(std::string_view session_id);

// The managed path, created with its missing parents (0700); "mkdir {path}: {cause}".
Result<std::filesystem::path> managed_session_audio_dir(std::string_view session_id);

// The meeting's existing folder, first of managed, private, legacy, Documents.
std::optional<std::filesystem::path> find_session_audio_dir(std::string_view session_id);

// The first folder directly under `root` whose name ends in " #{id}"; names that are not UTF-8 are skipped.
std::optional<std::filesystem::path> find_documents_audio_dir(const std::filesystem::path& root,
                                                              std::string_view session_id);

// "{date} {title} #{id}": the title without control characters, '/' and ':' as '-', at most 60 characters, trimmed,
// the localized fallback when nothing remains; the date without control characters, '/', '\' and ':' as '-'.
std::string audio_dir_name(std::string_view session_id, std::string_view title, std::string_view date);

// `root` joined with audio_dir_name; none for a refused id or a name that would not land directly in `root`.
std::optional<std::filesystem::path> documents_audio_target(const std::filesystem::path& root,
                                                            std::string_view session_id, std::string_view title,
                                                            std::string_view date);

// Renames the meeting's Documents folder for a new title or date; folders in the application data folder keep their
// names. A failed rename is logged ("rename audio dir {} -> {}: {}").
void sync_audio_dir_name(std::string_view session_id, std::string_view title, std::string_view date);

// Starts the legacy move into `documents_root` on a detached "halvet-audio-migration" thread, at most once per
// process.
void schedule_legacy_audio_migration(std::filesystem::path documents_root);

// The move itself, on the calling thread: every non-empty legacy folder of a stored meeting without a Documents
// folder is renamed into `documents_root`; one failure ("audio migration {} -> {}: {}") does not stop the rest.
void migrate_legacy_audio(const std::filesystem::path& documents_root);

// schedule_legacy_audio_migration with its own once-only flag; `finished` runs on the thread after the move.
void schedule_legacy_audio_migration_once(std::atomic<bool>& started, std::filesystem::path documents_root,
                                          std::function<void()> finished = {});

}  // namespace halvet::db
