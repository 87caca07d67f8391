/*
 * Turns a bundle archive into decoded data and staged audio files, in two calls that each open the
 * archive by path. read_bundle decodes the manifest first, and its format, version and audio list
 * must pass before another member is decoded. stage_audio then extracts the listed audio into a
 * fresh folder owned by a StagedAudio. Both check the audio list with validated_audio_names, and
 * both reach members through open_member. Failures travel up as text, and a partly filled folder
 * is removed by the StagedAudio that holds it.
 */
#include "app/core/session_io/bundle_reader.h"

#include "app/core/i18n/i18n.h"
#include "app/core/support/zip_archive.h"
#include "base/file_io.h"
#include "base/text.h"
#include "base/uuid.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvet::session_io {

using zip_archive::code_text;

namespace {

// Audio goes from the archive to disk in pieces of this size, so memory use does not grow with the
// length of a recording.
constexpr std::size_t kCopyBuffer = 8192;

// A member open for reading, closed when dropped.
struct MemberFile {
    // Null until zip_fopen_index succeeds, so dropping a MemberFile whose open failed closes
    // nothing.
    zip_file_t* file = nullptr;
    std::uint64_t size = 0;
    MemberFile() = default;
    // The source's pointer is set to null, otherwise both objects would call zip_fclose on the
    // same handle. Returning the optional inside a Result needs this move.
    MemberFile(MemberFile&& other) noexcept : file(std::exchange(other.file, nullptr)), size(other.size) {}
    MemberFile& operator=(MemberFile&&) = delete;
    MemberFile(const MemberFile&) = delete;
    ~MemberFile() {
        if (file != nullptr) {
            zip_fclose(file);
        }
    }
};

// Looks a member up by its exact name and opens it; none when there is no such member. A member that is not
// stored is refused here, as the reader of a stored-only format would.
Result<std::optional<MemberFile>> open_member(const Archive& archive, std::string_view name) {
    const std::string member(name);
    zip_t* za = archive.handle();
    // The raw flag compares the stored bytes of the name, with no character set conversion in
    // between.
    const zip_int64_t index = zip_name_locate(za, member.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) {
        zip_error_t* error = zip_get_error(za);
        // Absence is an ordinary answer here, since most bundle members are optional. The error is
        // cleared so that it does not linger on the archive handle; a different lookup error is
        // reported.
        if (zip_error_code_zip(error) == ZIP_ER_NOENT) {
            zip_error_clear(za);
            return std::optional<MemberFile>{};
        }
        return errf("zip open {}: {}", name, zip_error_strerror(error));
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        return errf("zip open {}: {}", name, zip_error_strerror(zip_get_error(za)));
    }
    // libzip fills only the fields flagged in `valid`, so a method that was not reported counts as
    // unsupported rather than being read from an unset field.
    if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 || st.comp_method != ZIP_CM_STORE) {
        return errf("zip open {}: {}", name, code_text(ZIP_ER_COMPNOTSUPP));
    }
    // The member is opened straight into the optional that is returned, so each later return
    // closes it through the destructor.
    std::optional<MemberFile> out(std::in_place);
    out->size = st.size;
    out->file = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
    if (out->file == nullptr) {
        return errf("zip open {}: {}", name, zip_error_strerror(zip_get_error(za)));
    }
    return out;
}

std::string member_error(zip_file_t* file) {
    return zip_error_strerror(zip_file_get_error(file));
}

// Reads errno, so it must be called before another library call can overwrite the value.
std::string os_error() {
    return std::strerror(errno);
}

// The set must not be empty. std::string orders by unsigned bytes, so the name put in an error
// does not depend on the locale or on the order in the manifest.
const std::string& first_in_byte_order(const std::set<std::string>& names) {
    return *names.begin();
}

}  // namespace

// Compares two sets of names: what the manifest lists and what the archive holds under the audio
// prefix. They must be equal. If the manifest lists A and B and the archive holds B and C, A is
// reported as missing and C is not reached, because missing names are checked first.
Result<std::vector<std::string>> validated_audio_names(const Archive& archive, const std::vector<std::string>& listed) {
    std::set<std::string> in_manifest;
    for (const auto& name : listed) {
        if (!is_audio_name(name)) {
            return errf("unsupported audio member {}{}", kAudioPrefix, name);
        }
        // insert reports false for a name already in the set, which catches a manifest that lists
        // the same file twice.
        if (!in_manifest.insert(name).second) {
            return errf("duplicate audio member {}{}", kAudioPrefix, name);
        }
    }
    std::set<std::string> in_archive;
    const zip_int64_t count = zip_get_num_entries(archive.handle(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive.handle(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (raw == nullptr) {
            continue;
        }
        const std::string_view member(raw);
        if (member.size() < kAudioPrefix.size() || !member.starts_with(kAudioPrefix)) {
            continue;
        }
        const std::string_view name = member.substr(kAudioPrefix.size());
        // An unknown name under the prefix is passed over in the archive, while the same name in
        // the manifest is an error above.
        if (!is_audio_name(name)) {
            continue;
        }
        // A zip can carry two entries with one name, but a lookup by name yields a single index.
        // Refusing the pair avoids extracting one of them by chance.
        if (!in_archive.emplace(name).second) {
            return errf("duplicate archive member {}{}", kAudioPrefix, name);
        }
    }
    std::set<std::string> missing;
    // set_difference needs both inputs sorted in the same order, which std::set provides.
    std::ranges::set_difference(in_manifest, in_archive, std::inserter(missing, missing.end()));
    if (!missing.empty()) {
        return errf("missing archive member {}{}", kAudioPrefix, first_in_byte_order(missing));
    }
    std::set<std::string> unlisted;
    std::ranges::set_difference(in_archive, in_manifest, std::inserter(unlisted, unlisted.end()));
    if (!unlisted.empty()) {
        return errf("archive member {}{} is absent from manifest", kAudioPrefix, first_in_byte_order(unlisted));
    }
    std::vector<std::string> names;
    // Walking the fixed list instead of `listed` makes the result order independent of the
    // manifest's order.
    for (std::string_view name : kAudioNames) {
        if (in_manifest.contains(std::string(name))) {
            names.emplace_back(name);
        }
    }
    return names;
}

// Absent gives an empty optional, while an empty member gives an empty string; callers rely on
// telling the two apart. Text is returned only after the size, the checksum and the UTF-8 form
// have been checked.
Result<std::optional<std::string>> read_member_text(const Archive& archive, std::string_view name) {
    auto member = open_member(archive, name);
    if (!member) {
        return err(std::move(member.error()));
    }
    if (!*member) {
        return std::optional<std::string>{};
    }
    // A stored member takes as many bytes in the file as it declares, so it cannot be larger than
    // the archive: 5000 declared bytes in a 2000-byte file are refused, although they are far
    // below the fixed limit.
    const std::uint64_t size = (*member)->size;
    // The declared size is outside input: check it before allocating.
    if (size > kMaxJsonMemberBytes || size > archive.file_size()) {
        return errf("zip read {}: member of {} bytes is larger than allowed", name, size);
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        // One call may deliver fewer bytes than asked for, so `done` marks where the next one
        // continues. A zero-length member skips the loop and goes straight to the end check.
        const zip_int64_t got = zip_fread((*member)->file, text.data() + done, text.size() - done);
        if (got < 0) {
            return errf("zip read {}: {}", name, member_error((*member)->file));
        }
        // The data stopped before the declared size. Without this check the loop would never
        // finish.
        if (got == 0) {
            return errf("zip read {}: {}", name, code_text(ZIP_ER_EOF));
        }
        done += static_cast<std::size_t>(got);
    }
    // Reading on to the end lets libzip check the CRC.
    char probe = 0;
    if (zip_fread((*member)->file, &probe, 1) != 0) {
        return errf("zip read {}: {}", name, member_error((*member)->file));
    }
    if (!text::is_valid_utf8(text)) {
        return errf("zip read {}: stream did not contain valid UTF-8", name);
    }
    return std::optional<std::string>(std::move(text));
}

// The first failure ends the read. The manifest and the session are required; the other JSON
// members may be absent and then leave an empty optional or an empty list.
Result<ReadBundle> read_bundle(const std::filesystem::path& path) {
    auto archive = open_archive(path);
    if (!archive) {
        return err(std::move(archive.error()));
    }
    auto manifest_text = read_member_text(*archive, kManifestMember);
    if (!manifest_text) {
        return err(std::move(manifest_text.error()));
    }
    if (!*manifest_text) {
        return err(i18n::tr("session_io.not_session_bundle_no_manifest"));
    }
    auto manifest = json::read<Manifest>(**manifest_text);
    if (!manifest) {
        return errf("decode {}: {}", kManifestMember, manifest.error());
    }
    // The format is checked before the version, because a version number means nothing in a file
    // of another kind.
    if (manifest->format != kFormat) {
        return err(i18n::tr_with("session_io.not_session_bundle_format", {{"format", manifest->format}}));
    }
    // Only newer versions are refused: with kVersion at N, a bundle of N + 1 stops here and one of
    // N or lower goes on.
    if (manifest->version > kVersion) {
        return err(i18n::tr_with("session_io.version_too_new",
                                 {{"found", std::to_string(manifest->version)}, {"max", std::to_string(kVersion)}}));
    }
    // Only the verdict matters here; the ordered names are dropped. A bundle with wrong audio
    // fails before the remaining JSON is decoded, and stage_audio checks again on its own opening
    // of the file.
    if (auto names = validated_audio_names(*archive, manifest->audio); !names) {
        return err(std::move(names.error()));
    }

    ReadBundle out{.manifest = std::move(*manifest), .bundle = {}};
    SessionBundle& b = out.bundle;
    auto session = read_json_member<PersistedSession>(*archive, kSessionMember);
    if (!session) {
        return err(std::move(session.error()));
    }
    if (!*session) {
        return err(i18n::tr("session_io.bundle_corrupt_no_session"));
    }
    b.session = std::move(**session);
    // Kept aside until the end, because this one member fills two lists of the bundle.
    auto turns = read_json_member<BundleTurns>(*archive, kTurnsMember);
    if (!turns) {
        return err(std::move(turns.error()));
    }
    auto timeline = read_json_member<SpeakerTimelineSnapshot>(*archive, kTimelineMember);
    if (!timeline) {
        return err(std::move(timeline.error()));
    }
    b.speaker_timeline = std::move(*timeline);
    auto overrides = read_json_member<SpeakerOverrideSnapshot>(*archive, kOverridesMember);
    if (!overrides) {
        return err(std::move(overrides.error()));
    }
    b.speaker_overrides = std::move(*overrides);
    auto links = read_json_member<CannotLinkSnapshot>(*archive, kCannotLinksMember);
    if (!links) {
        return err(std::move(links.error()));
    }
    b.cannot_links = std::move(*links);
    auto anchors = read_json_member<std::vector<PersistedTurnTimingAnchors>>(*archive, kAnchorsMember);
    if (!anchors) {
        return err(std::move(anchors.error()));
    }
    // An absent member and an empty list come out the same, which suits the writer: it leaves this
    // member out when there are no anchors.
    b.timing_anchors = std::move(*anchors).value_or(std::vector<PersistedTurnTimingAnchors>{});
    auto speakers = read_json_member<std::vector<PersistedSpeaker>>(*archive, kSpeakersMember);
    if (!speakers) {
        return err(std::move(speakers.error()));
    }
    // The writer passes its speakers through the same function, so both directions apply one rule.
    b.speakers = bundle_speakers(std::move(*speakers).value_or(std::vector<PersistedSpeaker>{}));
    auto tags = read_json_member<std::vector<PersistedTag>>(*archive, kTagsMember);
    if (!tags) {
        return err(std::move(tags.error()));
    }
    b.tags = std::move(*tags).value_or(std::vector<PersistedTag>{});
    auto peaks = read_json_member<std::vector<float>>(*archive, kPeaksMember);
    if (!peaks) {
        return err(std::move(peaks.error()));
    }
    b.peaks = std::move(*peaks).value_or(std::vector<float>{});
    if (*turns) {
        b.translation_turns = std::move((*turns)->translation);
        b.source_turns = std::move((*turns)->source);
    }
    return out;
}

StagedAudio::StagedAudio(std::vector<std::string> names, std::filesystem::path dir)
    : m_names(std::move(names)), m_dir(std::move(dir)) {}

// A moved-from std::optional still holds a value, so the source is reset explicitly; otherwise its
// destructor would remove the folder that now belongs to this object.
StagedAudio::StagedAudio(StagedAudio&& other) noexcept
    : m_names(std::move(other.m_names)), m_dir(std::exchange(other.m_dir, std::nullopt)) {}

StagedAudio& StagedAudio::operator=(StagedAudio&& other) noexcept {
    // On self-assignment remove() would delete the very folder being kept.
    if (this != &other) {
        remove();
        m_names = std::move(other.m_names);
        m_dir = std::exchange(other.m_dir, std::nullopt);
    }
    return *this;
}

StagedAudio::~StagedAudio() {
    remove();
}

// Gives the path once; a second call returns none. The names stay available afterwards.
std::optional<std::filesystem::path> StagedAudio::take_dir() {
    return std::exchange(m_dir, std::nullopt);
}

// Clears m_dir before deleting, so a repeated call does nothing. Errors are dropped, since the
// destructor has nobody to report them to.
void StagedAudio::remove() {
    if (auto dir = std::exchange(m_dir, std::nullopt)) {
        std::error_code ec;
        std::filesystem::remove_all(*dir, ec);
    }
}

namespace {

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }
    // Gives up ownership, so the destructor skips the close and the caller can check its result.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

// write may accept only part of the data: if 4096 of 8192 bytes go out, the pointer advances by
// 4096 and the loop sends the other 4096. A call interrupted by a signal is repeated with nothing
// advanced.
Result<Ok> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0) {
            return err(os_error());
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return Ok{};
}

Result<Ok> extract_one(const Archive& archive, const std::filesystem::path& dir, const std::string& name) {
    const std::string member = std::string(kAudioPrefix) + name;
    auto opened = open_member(archive, member);
    if (!opened) {
        return err(std::move(opened.error()));
    }
    // The list was validated against this archive, so absence is an error here, unlike for the
    // JSON members.
    if (!*opened) {
        return errf("zip open {}: {}", member, code_text(ZIP_ER_NOENT));
    }
    // The file name is one of the four fixed names, never the member's own, so nothing lands outside `dir`.
    const std::filesystem::path path = dir / name;
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file_io::kOwnerOnlyFile));
    if (out.get() < 0) {
        return errf("create {}: {}", path.string(), os_error());
    }
    std::array<char, kCopyBuffer> buffer{};
    for (;;) {
        // Reads until libzip reports the end rather than counting up to the declared size, so the
        // checksum comparison made at the end of the data covers audio too.
        const zip_int64_t got = zip_fread((*opened)->file, buffer.data(), buffer.size());
        if (got < 0) {
            return errf("extract {}: {}", member, member_error((*opened)->file));
        }
        if (got == 0) {
            break;
        }
        if (auto wrote = write_all(out.get(), buffer.data(), static_cast<std::size_t>(got)); !wrote) {
            return errf("extract {}: {}", member, wrote.error());
        }
    }
    // Write errors can surface as late as this, so success is reported only once the system has
    // accepted the data for the disk.
    if (::fsync(out.get()) != 0) {
        return errf("sync {}: {}", path.string(), os_error());
    }
    // The descriptor is released before the close. If Fd closed it again, the number might by then
    // belong to a file opened by another thread.
    if (::close(out.release()) != 0) {
        return errf("sync {}: {}", path.string(), os_error());
    }
    return Ok{};
}

}  // namespace

bool is_staging_folder_name(std::string_view name) {
    if (!name.starts_with(kStagingPrefix)) {
        return false;
    }
    const std::string_view id = name.substr(kStagingPrefix.size());
    auto parsed = Uuid::parse(id);
    // The parsed id must print back to exactly the same text, so another spelling of a UUID is not
    // taken for a staging name.
    return parsed && parsed->to_string() == id;
}

// Extracts all or nothing: a failure on the third file also removes the first two.
Result<std::optional<StagedAudio>> stage_audio(const std::filesystem::path& root, const std::filesystem::path& path,
                                               const std::vector<std::string>& listed) {
    auto archive = open_archive(path);
    if (!archive) {
        return err(std::move(archive.error()));
    }
    auto names = validated_audio_names(*archive, listed);
    if (!names) {
        return err(std::move(names.error()));
    }
    // Returns before touching the disk, so a bundle without audio creates neither the root nor a
    // staging folder.
    if (names->empty()) {
        return std::optional<StagedAudio>{};
    }
    if (auto made = file_io::create_folders(root); !made) {
        return err(std::move(made.error()));
    }
    const std::filesystem::path dir = root / (std::string(kStagingPrefix) + Uuid::v4().to_string());
    // mkdir fails if the name exists, so the folder is new and holds nothing from elsewhere, and
    // it gets its owner-only mode at creation.
    if (::mkdir(dir.c_str(), file_io::kOwnerOnlyFolder) != 0) {
        return errf("mkdir {}: {}", dir.string(), os_error());
    }
    // Takes ownership right after mkdir and before the first extraction, so each error return
    // below removes the folder.
    StagedAudio staged(*names, dir);
    for (const auto& name : *names) {
        if (auto done = extract_one(*archive, dir, name); !done) {
            return err(std::move(done.error()));
        }
    }
    return std::optional<StagedAudio>(std::move(staged));
}

}  // namespace halvet::session_io
