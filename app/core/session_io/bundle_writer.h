// Writing a meeting bundle. The export job loads the meeting in one read transaction, lists its audio (after
// recovering an interrupted recording's tracks) and writes the archive; it is built under a temporary name of ours
// (".halvet-export-<uuid>", libzip's own ".XXXXXX" beside it) next to the destination and renamed into place at the
// end, so a failure leaves the earlier file untouched. What a killed export left there goes at the next export into
// that folder.
//
//   auto loaded = session_io::load_export("42");                       // "session 42 not found", store errors
//   auto written = session_io::write_bundle(dest, loaded->bundle, loaded->audio_dir, clock::unix_ms() / 1000);
//   auto done = session_io::export_bundle("42", dest);                  // both, as the worker runs them
//
// Thread rule: free functions for a worker thread; each call uses its own connection and files.
#pragma once

#include "app/core/session_io/bundle.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::session_io {

struct LoadedExport {
    SessionBundle bundle;
    std::optional<std::filesystem::path> audio_dir;
};

// The meeting as the store holds it, every load on one connection inside one read transaction.
Result<LoadedExport> load_export(std::string_view session_id);

// The track names present as regular files in `dir`, in the fixed order; empty without a folder.
std::vector<std::string> list_audio(const std::optional<std::filesystem::path>& dir);

// Writes the bundle to `destination`, replacing any file there only once the whole archive is written.
Result<Ok> write_bundle(const std::filesystem::path& destination, const SessionBundle& bundle,
                        const std::optional<std::filesystem::path>& audio_dir, std::int64_t exported_at);
// The same with the tracks already listed (write_bundle lists them first).
Result<Ok> write_listed_bundle(const std::filesystem::path& destination, const SessionBundle& bundle,
                               const std::optional<std::filesystem::path>& audio_dir,
                               const std::vector<std::string>& audio, std::int64_t exported_at);

// A name the export gives its temporary files.
bool is_export_temp_name(std::string_view name);
// Removes this user's temporary export files in `folder` that no running export of this process holds (the
// application runs once per user, so they were left by a killed export); returns how many went.
std::size_t remove_stale_export_files(const std::filesystem::path& folder);

// The worker job: load, recover the folder's interrupted tracks, write.
Result<Ok> export_bundle(std::string_view session_id, const std::filesystem::path& destination);

}  // namespace halvet::session_io
