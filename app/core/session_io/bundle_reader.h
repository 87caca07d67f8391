// Reading a meeting bundle: the archive is checked whole and its JSON members decoded; the audio members are then
// extracted into a private staging folder under the import root.
//
//   auto read = session_io::read_bundle(path);                         // {manifest, bundle} or one error text
//   auto staged = session_io::stage_audio(root, path, read->manifest.audio);
//   if (staged && *staged) { auto dir = (*staged)->take_dir(); ... }   // or let it go: the folder is removed
//
// Only stored members are read: any other method fails at lookup with "zip open {member}: {cause}".
//
// Thread rule: free functions for a worker thread; an archive and a StagedAudio are used by one thread at a time.
#pragma once

#include "app/core/session_io/bundle.h"
#include "app/core/support/zip_archive.h"
#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::session_io {

// A JSON member declared larger than this is refused before anything is allocated for it.
inline constexpr std::size_t kMaxJsonMemberBytes = std::size_t{64} * 1024 * 1024;

using zip_archive::Archive;
using zip_archive::open_archive;

// The manifest's audio names checked against the archive's "audio/" members, in the fixed order.
Result<std::vector<std::string>> validated_audio_names(const Archive& archive, const std::vector<std::string>& listed);

// The member's whole text, none when the archive has no member of that name.
Result<std::optional<std::string>> read_member_text(const Archive& archive, std::string_view name);

// The member decoded as T; none when absent; "zip open", "zip read" or "decode {name}: {cause}".
template <typename T>
Result<std::optional<T>> read_json_member(const Archive& archive, std::string_view name) {
    auto text = read_member_text(archive, name);
    if (!text) {
        return err(std::move(text.error()));
    }
    if (!*text) {
        return std::optional<T>{};
    }
    auto value = json::read<T>(**text);
    if (!value) {
        return errf("decode {}: {}", name, value.error());
    }
    return std::optional<T>(std::move(*value));
}

struct ReadBundle {
    Manifest manifest;
    SessionBundle bundle;
};

Result<ReadBundle> read_bundle(const std::filesystem::path& path);

// The extracted audio of one bundle. Owns its staging folder (removed on destruction) until take_dir().
class StagedAudio {
public:
    StagedAudio(std::vector<std::string> names, std::filesystem::path dir);
    StagedAudio(StagedAudio&& other) noexcept;
    StagedAudio& operator=(StagedAudio&& other) noexcept;
    StagedAudio(const StagedAudio&) = delete;
    StagedAudio& operator=(const StagedAudio&) = delete;
    ~StagedAudio();

    const std::vector<std::string>& names() const { return m_names; }
    const std::optional<std::filesystem::path>& dir() const { return m_dir; }
    // Hands the folder over: destroying this no longer removes it.
    std::optional<std::filesystem::path> take_dir();

private:
    void remove();
    std::vector<std::string> m_names;
    std::optional<std::filesystem::path> m_dir;
};

// The name of a staging folder: this prefix and a v4 UUID.
inline constexpr std::string_view kStagingPrefix = ".halvet-import-";
// Whether `name` is one that stage_audio gives its folders.
bool is_staging_folder_name(std::string_view name);

// Extracts the listed audio into a new ".halvet-import-{uuid}" folder under `root`; none when nothing is listed.
Result<std::optional<StagedAudio>> stage_audio(const std::filesystem::path& root, const std::filesystem::path& path,
                                               const std::vector<std::string>& listed);

}  // namespace halvet::session_io
