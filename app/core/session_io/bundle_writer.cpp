/*
 * Loads a stored meeting inside one read transaction and writes it out as a zip archive of
 * uncompressed members. export_bundle runs the whole path: load_export, track recovery, then
 * write_bundle, which lists the audio and leads to ArchiveWriter. The put calls only register
 * members; libzip reads their buffers and files during zip_close in finish, so these must live
 * until then. The archive is built under a temporary name beside the destination and renamed over
 * it last. A mutex-guarded set holds the temporary names in use, so the clean-up at the start of
 * an export spares those of exports still running.
 */
#include "app/core/session_io/bundle_writer.h"

#include "app/core/recording/recorder.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/peaks.h"
#include "app/core/store/sessions.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/turns.h"
#include "app/core/support/app_info.h"
#include "app/core/support/logging.h"
#include "base/clock.h"
#include "base/uuid.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvet::session_io {

namespace {

// Every member: 1980-01-01 00:00:00, a regular file 0644 made on Unix.
constexpr zip_uint16_t kDosTime = 0x0000;
// The date packs years since 1980 from bit 9, the month from bit 5 and the day below: 0 << 9 | 1
// << 5 | 1 is 33, or 0x0021. A fixed date keeps the time of export out of the member headers.
constexpr zip_uint16_t kDosDate = 0x0021;
// For entries made on Unix the file mode sits in the upper 16 bits of the external attributes,
// hence the shift: 0100644 octal is 0x81A4, giving 0x81A40000.
constexpr zip_uint32_t kUnixRegular0644 = 0100644u << 16;

std::string zip_text(zip_t* archive) {
    return zip_error_strerror(zip_get_error(archive));
}

// The leading dot hides the file in ordinary Unix listings while an export runs.
constexpr std::string_view kExportTempPrefix = ".halvet-export-";

// The temporary archives of the exports running in this process: only one copy of the application runs per user,
// so any other file of ours with such a name was left by a killed export.
std::mutex g_exports_mutex;
// Guarded by g_exports_mutex. It holds the archive paths, not libzip's own temporary names, which
// running_export's caller maps back to the archive path.
std::set<std::filesystem::path> g_running_exports;

// Keeps one temporary path in g_running_exports for as long as it lives. ArchiveWriter carries it
// from before zip_open until its own destruction.
class ExportTempLease {
public:
    explicit ExportTempLease(std::filesystem::path path) : m_path(std::move(path)) {
        std::lock_guard lock(g_exports_mutex);
        g_running_exports.insert(m_path);
    }
    // Leaves the source with an empty path, which its destructor takes as nothing to erase.
    // Otherwise moving the writer out of create would drop the entry while the export still runs.
    ExportTempLease(ExportTempLease&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    ExportTempLease& operator=(ExportTempLease&&) = delete;
    ~ExportTempLease() {
        if (m_path.empty()) {
            return;
        }
        std::lock_guard lock(g_exports_mutex);
        g_running_exports.erase(m_path);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

bool running_export(const std::filesystem::path& archive) {
    std::lock_guard lock(g_exports_mutex);
    return g_running_exports.contains(archive);
}

// Streams one audio file into its entry at zip_close. The file is opened before the archive is written and read
// exactly as long as it was then, so the manifest and the member always agree.
struct AudioSource {
    std::string name;
    // Open from put_audio until this object is destroyed, so a rename or removal of the file in
    // between does not change what is read.
    int fd = -1;
    // Taken once from fstat. Bytes appended to the file later are left out, and a file that became
    // shorter fails the read.
    zip_uint64_t size = 0;
    zip_uint64_t done = 0;
    zip_error_t error{};
    // Set by fail() so that finish can name the audio file at fault, which libzip's error text
    // alone does not do.
    std::optional<std::string> failure;

    ~AudioSource() {
        if (fd >= 0) {
            ::close(fd);
        }
        zip_error_fini(&error);
    }

    // Records the error twice, for libzip through ZIP_SOURCE_ERROR and for finish as text, and
    // returns the -1 that the callback contract expects.
    zip_int64_t fail(int ze, int sys, std::string text) {
        zip_error_set(&error, ze, sys);
        failure = std::move(text);
        return -1;
    }

    // libzip calls this with one command at a time, and `state` is the AudioSource given in
    // put_audio. That object must stay at its address until the archive is closed or discarded.
    static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto& self = *static_cast<AudioSource*>(state);
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                // Each open starts from the beginning again, so the source can be read more than
                // once.
                if (::lseek(self.fd, 0, SEEK_SET) < 0) {
                    return self.fail(ZIP_ER_SEEK, errno, std::strerror(errno));
                }
                self.done = 0;
                return 0;
            case ZIP_SOURCE_READ: {
                // Caps the request at what is left of the recorded size: with size 10000 and done
                // 8192, a request for 8192 bytes becomes 1808, and the next one becomes 0, which
                // signals the end.
                const zip_uint64_t want = std::min(len, self.size - self.done);
                if (want == 0) {
                    return 0;
                }
                for (;;) {
                    const ssize_t got = ::read(self.fd, data, want);
                    if (got < 0 && errno == EINTR) {
                        continue;
                    }
                    if (got < 0) {
                        return self.fail(ZIP_ER_READ, errno, std::strerror(errno));
                    }
                    // Bytes are still owed here, as `want` was above zero, so an end of file means
                    // the file shrank after put_audio. Returning 0 would pass for a regular end of
                    // the member.
                    if (got == 0) {
                        return self.fail(ZIP_ER_READ, 0, "file ended early");
                    }
                    self.done += static_cast<zip_uint64_t>(got);
                    return got;
                }
            }
            case ZIP_SOURCE_CLOSE:
                return 0;
            // Reports equal plain and compressed sizes with the stored method. libzip reads only
            // the fields named in `valid`, so each one filled in must be flagged there.
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = self.size;
                st->comp_size = self.size;
                st->comp_method = ZIP_CM_STORE;
                st->encryption_method = ZIP_EM_NONE;
                st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&self.error, data, len);
            // Frees nothing, because m_audio owns the AudioSource and finish still looks at its
            // `failure` after the archive is discarded.
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SUPPORTS, -1);
            default:
                zip_error_set(&self.error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

// Owns the libzip handle and the memory and files its entries refer to. Use it as create, then the
// puts, then finish once; a writer dropped before finish discards the archive and leaves the
// destination as it was.
class ArchiveWriter {
public:
    // Working in the destination's own folder lets the final rename stay on one file system. A
    // bare file name has no parent path, so "." stands in for it.
    static Result<ArchiveWriter> create(const std::filesystem::path& destination) {
        // libzip writes "<archive>.XXXXXX" beside the archive and renames it at zip_close: the archive is a name of
        // ours, so that what a killed export leaves is known for ours and removed by the next export there.
        const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
        remove_stale_export_files(folder);
        std::filesystem::path temporary = folder / (std::string(kExportTempPrefix) + Uuid::v4().to_string());
        // Registered before zip_open, so a clean-up by another export cannot meet the new file
        // while it is still unknown.
        ExportTempLease lease(temporary);
        int code = 0;
        zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (archive == nullptr) {
            // There is no archive to ask when zip_open fails, so the text is built from the
            // returned code. The message names the destination, the path the caller knows.
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            return errf("create {}: {}", destination.string(), text);
        }
        return ArchiveWriter(archive, destination, std::move(lease));
    }

    ArchiveWriter(ArchiveWriter&& other) noexcept
        : m_archive(std::exchange(other.m_archive, nullptr)),
          m_destination(std::move(other.m_destination)),
          m_lease(std::move(other.m_lease)),
          m_buffers(std::move(other.m_buffers)),
          m_audio(std::move(other.m_audio)) {}
    ArchiveWriter& operator=(ArchiveWriter&&) = delete;
    ~ArchiveWriter() {
        if (m_archive != nullptr) {
            // Drops the archive without writing it. This runs in the destructor body, before the
            // members go, so libzip releases its sources while the buffers and AudioSources still
            // exist.
            zip_discard(m_archive);
        }
    }

    // Encodes `value` compactly into memory and adds it as a stored entry; libzip writes it at finish.
    template <typename T>
    Result<Ok> put_json(std::string_view name, const T& value) {
        // A deque does not move its elements when it grows at the end. In a vector a reallocation
        // could move short strings, whose bytes lie inside the object, and leave libzip with a
        // stale pointer.
        const std::string& text = m_buffers.emplace_back(json::write_compact(value));
        // The final 0 tells libzip not to free the data, which belongs to m_buffers.
        zip_source_t* source = zip_source_buffer(m_archive, text.data(), text.size(), 0);
        if (source == nullptr) {
            return errf("zip write {}: {}", name, zip_text(m_archive));
        }
        if (auto added = add(name, source); !added) {
            return errf("zip start {}: {}", name, added.error());
        }
        return Ok{};
    }

    Result<Ok> put_audio(const std::filesystem::path& dir, const std::string& name) {
        const std::string member = std::string(kAudioPrefix) + name;
        const std::filesystem::path path = dir / name;
        auto audio = std::make_unique<AudioSource>();
        audio->name = name;
        zip_error_init(&audio->error);
        audio->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (audio->fd < 0) {
            return errf("open {}: {}", path.string(), std::strerror(errno));
        }
        struct stat st {};
        if (::fstat(audio->fd, &st) != 0) {
            return errf("open {}: {}", path.string(), std::strerror(errno));
        }
        // From here on this is the member's length, whatever happens to the file before zip_close.
        audio->size = static_cast<zip_uint64_t>(st.st_size);
        zip_source_t* source = zip_source_function(m_archive, &AudioSource::callback, audio.get());
        if (source == nullptr) {
            return errf("zip start audio/{}: {}", name, zip_text(m_archive));
        }
        // Stored before add: if that fails, it frees the source, which calls back into the
        // AudioSource, so the object must still be alive.
        m_audio.push_back(std::move(audio));
        if (auto added = add(member, source); !added) {
            return errf("zip start audio/{}: {}", name, added.error());
        }
        return Ok{};
    }

    // Writes everything to temporary files beside the destination and renames the archive over the destination.
    Result<Ok> finish() {
        // The members are actually read and written here, so an audio read error appears now and
        // not in put_audio. On success libzip has freed the handle, and it must be set to null
        // before another return.
        if (zip_close(m_archive) == 0) {
            m_archive = nullptr;
            std::error_code ec;
            // rename replaces an existing destination in one step, so an earlier bundle there
            // stays whole until the new one is complete.
            std::filesystem::rename(m_lease.path(), m_destination, ec);
            if (ec) {
                std::error_code removed;
                std::filesystem::remove(m_lease.path(), removed);
                return errf("zip finish: rename to {}: {}", m_destination.string(), ec.message());
            }
            return Ok{};
        }
        zip_error_t* error = zip_get_error(m_archive);
        const int code = zip_error_code_zip(error);
        std::string text = zip_error_strerror(error);
        // A failed zip_close leaves the archive open, so it has to be discarded. The code and text
        // are copied first because `error` points into the archive.
        zip_discard(m_archive);
        m_archive = nullptr;
        // A recorded audio failure is the cause behind libzip's error, so it takes precedence in
        // the message.
        for (const auto& audio : m_audio) {
            if (audio->failure) {
                return errf("zip copy {}: {}", audio->name, *audio->failure);
            }
        }
        // The temporary file could not be created, typically a matter of the folder, so the
        // wording matches that of a failed create.
        if (code == ZIP_ER_TMPOPEN) {
            return errf("create {}: {}", m_destination.string(), text);
        }
        return errf("zip finish: {}", text);
    }

private:
    ArchiveWriter(zip_t* archive, std::filesystem::path destination, ExportTempLease lease)
        : m_archive(archive), m_destination(std::move(destination)), m_lease(std::move(lease)) {}

    Result<Ok> add(std::string_view name, zip_source_t* source) {
        const std::string member(name);
        const zip_int64_t index = zip_file_add(m_archive, member.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds; after a failure it is
            // still ours to free. Past this point the archive owns it, so the error below must not
            // free it again.
            zip_source_free(source);
            return err(zip_text(m_archive));
        }
        const auto at = static_cast<zip_uint64_t>(index);
        // Storing without compression is required by the reader: open_member refuses other
        // methods.
        if (zip_set_file_compression(m_archive, at, ZIP_CM_STORE, 0) != 0 ||
            zip_file_set_dostime(m_archive, at, kDosTime, kDosDate, 0) != 0 ||
            zip_file_set_external_attributes(m_archive, at, 0, ZIP_OPSYS_UNIX, kUnixRegular0644) != 0) {
            return err(zip_text(m_archive));
        }
        return Ok{};
    }

    zip_t* m_archive = nullptr;
    std::filesystem::path m_destination;
    ExportTempLease m_lease;
    // Members are written at zip_close: their bytes and sources live until then.
    std::deque<std::string> m_buffers;
    std::vector<std::unique_ptr<AudioSource>> m_audio;
};

// Moves a load's value into `out`, or its error into `failure`.
template <typename T>
bool take(Result<T> loaded, T& out, std::string& failure) {
    // Returning false lets load_export chain its loads with &&, so the first failure stops the
    // rest and its text is the one reported.
    if (!loaded) {
        failure = std::move(loaded.error());
        return false;
    }
    out = std::move(*loaded);
    return true;
}

}  // namespace

// Accepts the prefix plus a UUID, optionally followed by a dot and six letters or digits. With a
// prefix of 15 characters the whole name is 51 or 58 long. The id must print back unchanged after
// parsing, so other spellings are refused.
bool is_export_temp_name(std::string_view name) {
    if (!name.starts_with(kExportTempPrefix)) {
        return false;
    }
    name.remove_prefix(kExportTempPrefix.size());
    constexpr std::size_t kUuidChars = 36;
    const std::string_view id = name.substr(0, kUuidChars);
    auto parsed = Uuid::parse(id);
    if (!parsed || parsed->to_string() != id) {
        return false;
    }
    // Ours, or libzip's ".XXXXXX" beside it.
    const std::string_view rest = name.substr(id.size());
    // The cast matters: isalnum is undefined for negative values, which a plain char holding a
    // non-ASCII byte can have.
    return rest.empty() || (rest.size() == 7 && rest[0] == '.' && std::ranges::all_of(rest.substr(1), [](char c) {
                                return std::isalnum(static_cast<unsigned char>(c)) != 0;
                            }));
}

// Deletes files in `folder` that carry an export's temporary name, belong to this user and are not
// in use by a running export. It returns how many went; a folder that cannot be opened gives 0,
// and a file that cannot be removed is logged and skipped.
std::size_t remove_stale_export_files(const std::filesystem::path& folder) {
    std::size_t removed = 0;
    std::error_code listing;
    for (const auto& entry : std::filesystem::directory_iterator(folder, listing)) {
        const std::string name = entry.path().filename().string();
        std::error_code ec;
        // is_regular_file follows links, so a link to a regular file would pass it; the separate
        // symlink test excludes that.
        if (!is_export_temp_name(name) || !entry.is_regular_file(ec) || entry.is_symlink(ec)) {
            continue;
        }
        struct stat st {};
        // Cuts off libzip's suffix: both the archive and its ".XXXXXX" companion reduce to the
        // same first 51 characters, the path under which the lease registered the export.
        const std::filesystem::path archive = folder / name.substr(0, kExportTempPrefix.size() + 36);
        // lstat describes the entry itself and not a link's target. A file owned by another user
        // is left alone, as is one that vanished meanwhile.
        if (::lstat(entry.path().c_str(), &st) != 0 || st.st_uid != ::geteuid() || running_export(archive)) {
            continue;
        }
        if (std::filesystem::remove(entry.path(), ec); ec) {
            log::warn("export", "remove stale export file {}: {}", entry.path().string(), ec.message());
            continue;
        }
        ++removed;
    }
    return removed;
}

// Gathers everything the bundle needs from one connection. A missing meeting is an error, while a
// missing audio folder simply leaves audio_dir empty.
Result<LoadedExport> load_export(std::string_view session_id) {
    auto conn = db::open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    // One snapshot for every load: a reconciliation committing meanwhile cannot pair overrides with turns they do
    // not fit.
    auto txn = db::Transaction::begin(*conn, db::TransactionMode::Deferred);
    if (!txn) {
        return err(std::move(txn.error()));
    }
    LoadedExport out;
    auto& b = out.bundle;
    auto record = db::load_session_on(*conn, session_id);
    if (!record) {
        return err(std::move(record.error()));
    }
    if (!*record) {
        return errf("session {} not found", session_id);
    }
    b.session = std::move(**record);
    std::string failure;
    const bool loaded =
        take(db::load_turns_on(*conn, session_id, SegmentationMode::Translation), b.translation_turns, failure) &&
        take(db::load_turns_on(*conn, session_id, SegmentationMode::Source), b.source_turns, failure) &&
        take(db::load_speaker_timeline_on(*conn, session_id), b.speaker_timeline, failure) &&
        take(db::load_speaker_overrides_on(*conn, session_id), b.speaker_overrides, failure) &&
        take(db::load_speaker_cannot_links_on(*conn, session_id), b.cannot_links, failure) &&
        take(db::load_transcript_timing_anchors_on(*conn, session_id), b.timing_anchors, failure) &&
        take(db::load_speakers_on(*conn, session_id), b.speakers, failure) &&
        take(db::load_session_tags_on(*conn, session_id), b.tags, failure) &&
        take(db::load_peaks_on(*conn, session_id), b.peaks, failure);
    if (!loaded) {
        return err(std::move(failure));
    }
    // Only loads ran, so there is nothing to commit; this ends the snapshot before the file system
    // is searched.
    txn->rollback();
    out.audio_dir = db::find_session_audio_dir(session_id);
    return out;
}

// Returns the known audio names present as regular files, in the fixed order. No folder, or a file
// that cannot be examined, yields fewer names and no error.
std::vector<std::string> list_audio(const std::optional<std::filesystem::path>& dir) {
    std::vector<std::string> names;
    if (!dir) {
        return names;
    }
    for (std::string_view name : kAudioNames) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(*dir / name, ec)) {
            names.emplace_back(name);
        }
    }
    return names;
}

Result<Ok> write_bundle(const std::filesystem::path& destination, const SessionBundle& bundle,
                        const std::optional<std::filesystem::path>& audio_dir, std::int64_t exported_at) {
    return write_listed_bundle(destination, bundle, audio_dir, list_audio(audio_dir), exported_at);
}

// Takes the audio names from the caller instead of looking in the folder. They go into the
// manifest as given and each must then open, so a file that has disappeared fails the export
// instead of leaving the manifest wrong.
Result<Ok> write_listed_bundle(const std::filesystem::path& destination, const SessionBundle& bundle,
                               const std::optional<std::filesystem::path>& audio_dir,
                               const std::vector<std::string>& audio, std::int64_t exported_at) {
    const Manifest manifest{
        .format = std::string(kFormat),
        .version = kVersion,
        .exported_at = std::max<std::int64_t>(exported_at, 0),
        .app_version = std::string(app_info::kVersion),
        .source_session_id = bundle.session.id,
        .title = bundle.session.title,
        .date = bundle.session.date,
        .audio = audio,
    };
    auto archive = ArchiveWriter::create(destination);
    if (!archive) {
        return err(std::move(archive.error()));
    }
    auto& out = *archive;
    auto acoustic = final_acoustic_export(bundle.session.speaker_authority, bundle.speaker_timeline);
    // Holds the first failed put. Later puts see it and do nothing, so the sequence below needs
    // checks at only two points.
    std::optional<Result<Ok>> failed;
    const auto put = [&](std::string_view name, const auto& value) {
        if (!failed) {
            if (auto done = out.put_json(name, value); !done) {
                failed = std::move(done);
            }
        }
    };
    put(kManifestMember, manifest);
    put(kSessionMember, bundle.session);
    put(kTurnsMember, BundleTurns{.translation = bundle.translation_turns, .source = bundle.source_turns});
    if (bundle.speaker_timeline) {
        put(kTimelineMember, *bundle.speaker_timeline);
    }
    if (failed) {
        return *failed;
    }
    // Computed before the first put but checked here, so a failure to add one of the members above
    // is reported ahead of this one.
    if (!acoustic) {
        return err(std::move(acoustic.error()));
    }
    if (*acoustic) {
        // read_bundle does not read this member back; an import takes the timeline member instead.
        put(kAcousticMember, **acoustic);
    }
    if (bundle.speaker_overrides) {
        put(kOverridesMember, *bundle.speaker_overrides);
    }
    if (bundle.cannot_links) {
        put(kCannotLinksMember, *bundle.cannot_links);
    }
    // Left out when empty, which read_bundle turns back into an empty list.
    if (!bundle.timing_anchors.empty()) {
        put(kAnchorsMember, bundle.timing_anchors);
    }
    put(kSpeakersMember, bundle_speakers(bundle.speakers));
    put(kTagsMember, bundle.tags);
    put(kPeaksMember, bundle.peaks);
    if (failed) {
        return *failed;
    }
    for (const auto& name : audio) {
        // Names without a folder are refused at the first name; with an empty list the missing
        // folder does not matter.
        if (!audio_dir) {
            return errf("open {}: no audio folder", name);
        }
        if (auto added = out.put_audio(*audio_dir, name); !added) {
            return added;
        }
    }
    return out.finish();
}

// The rows are loaded first because they tell which audio folder to recover, and recovery comes
// before write_bundle lists the files, so recovered tracks are included.
Result<Ok> export_bundle(std::string_view session_id, const std::filesystem::path& destination) {
    auto loaded = load_export(session_id);
    if (!loaded) {
        return err(std::move(loaded.error()));
    }
    if (loaded->audio_dir) {
        // An interrupted recording's tracks become the real ones first, so the bundle carries what was heard.
        recorder::recover_tracks(*loaded->audio_dir);
    }
    // The clock gives milliseconds and the manifest takes whole seconds: 5999 becomes 5.
    return write_bundle(destination, loaded->bundle, loaded->audio_dir, clock::unix_ms() / 1000);
}

}  // namespace halvet::session_io
