// Writing a meeting bundle. The export job loads the meeting in one read transaction, lists its audio (after
// recovering an interrupted recording's tracks) and writes the archive; libzip builds it in a temporary file beside
// the destination and renames it into place at the end, so a failure leaves the earlier file untouched.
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

// The worker job: load, recover the folder's interrupted tracks, write.
Result<Ok> export_bundle(std::string_view session_id, const std::filesystem::path& destination);

}  // namespace halvet::session_io
