// Importing a meeting bundle as a new meeting, all or nothing: the rows in one transaction, the audio folder moved
// into place by the install step just before COMMIT and removed again if COMMIT fails.
//
//   auto id = session_io::import_bundle(path, audio_failure_text);   // the worker job: read, stage, store
//   auto id = db::import_session_bundle_on(conn, bundle, [](std::int64_t) { return InstallOutcome{}; });
//
// Thread rule: free functions for a worker thread; the connection stays on the calling thread.
#pragma once

#include "app/core/session_io/bundle.h"
#include "app/core/session_io/bundle_reader.h"
#include "app/core/store/sqlite.h"
#include "app/core/support/app_paths.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvet {

// What an install step put in place (removed again when COMMIT fails), or nothing.
using InstallOutcome = std::optional<std::filesystem::path>;
using InstallStep = std::move_only_function<Result<InstallOutcome>(std::int64_t new_id)>;

namespace db {

// Stores the bundle as a new meeting in one immediate transaction on `conn` (which must not be inside one) and
// returns its id, the first free one whose audio folder does not exist already. `install` runs once, after every
// row and before COMMIT; its error rolls everything back.
Result<std::int64_t> import_session_bundle_on(Connection& conn, const SessionBundle& bundle, InstallStep install);

}  // namespace db

namespace session_io {

struct ImportRoot {
    std::filesystem::path dir;
    bool documents = false;  // the Documents root: installed folders are named for the meeting's date and title
};

// The Documents audio root, created; else "sessions" in the application data folder. Documents failures are
// logged as warnings and fall back.
Result<ImportRoot> import_root(const app_paths::Environment& env);

// Removes the staging folders that imports killed before their end left in both import roots of `env` (folders
// named as stage_audio names them, directly in the root; nothing else there is touched) and returns how many went.
// Only while no import runs: at start-up, before the first one can begin. A folder that cannot go is logged.
std::size_t remove_stale_import_staging(const app_paths::Environment& env);

// "{err}" in the translated audio-failure message replaced by the cause.
std::string fill_err(std::string_view failure_text, std::string_view cause);

// The user import's install step: moves the staged folder to its final place under the root.
InstallStep user_install_step(ImportRoot root, std::optional<StagedAudio>& staged, std::string title, std::string date,
                              std::string failure_text);

// The worker job: read, stage, store. `failure_text` holds "{err}" where the cause goes.
Result<std::int64_t> import_bundle(const std::filesystem::path& path, const std::string& failure_text);

}  // namespace session_io
}  // namespace halvet
