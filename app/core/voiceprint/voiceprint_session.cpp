/*
 * Sets up and maintains the files through which a live recording exchanges known voices with the
 * diarizers. VoiceprintSession::begin takes a copy of the process-wide Context, names the two
 * export files and, for CAM++, writes the stored voiceprints of the model space as a JSON seed.
 * While the meeting runs, a correction can delete the voiceprint behind a seeded speaker id, after
 * which refresh_seed_file rewrites the seed from the store. The Context and the log sink in it are
 * shared state behind one mutex, so configure() affects a session only if it runs before begin().
 */
#include "app/core/voiceprint/voiceprint_session.h"

#include "app/core/audio/audio_dump.h"
#include "app/core/store/db.h"
#include "app/core/support/app_paths.h"
#include "base/fd.h"
#include "base/file_io.h"
#include "base/json/json.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvet {

namespace fs = std::filesystem;

namespace voiceprint {

namespace {

// Guards g_context and is held just long enough to copy, replace or look into it. The functions
// stored in the context are called after it is released.
std::mutex g_context_mutex;
Context g_context;

template <typename... Args>
void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    // log_sink() locks g_context_mutex, which is not recursive, so logging while holding that
    // mutex would deadlock. The lock is released again before log_to runs.
    log_to(log_sink(), level, kLogTarget, format, std::forward<Args>(args)...);
}

// Plain signed decimal: an optional sign, then digits only.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    // std::from_chars accepts a minus but no plus, so the plus is removed by hand. Without the
    // second check "+-5" would pass as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty() || text == "-") {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both conditions are needed: 9223372036854775808 sets ec because it exceeds 64 bits, while
    // "12x" parses as 12 and only the end pointer shows the leftover.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Created anew (never through a link, never over an existing file), 0600.
Result<Ok> create_seed(const fs::path& path, std::string_view text) {
    auto file = fd::open_cloexec(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, file_io::kOwnerOnlyFile);
    if (!file) {
        return err(std::move(file.error()));
    }
    // A partly written seed would be broken JSON, so it is removed before the error is returned.
    if (auto written = fd::write_all(file->get(), text); !written) {
        remove_quietly(path);
        return errf("write {}: {}", path.string(), written.error());
    }
    // Closing can be the first call to report a failed write, so its result decides whether the
    // seed counts as written.
    return file->close();
}

// Gives "[]" when the store cannot be read or no row parses, so begin() always has valid JSON to
// write. The count is taken before unparseable rows are skipped and is left untouched when the
// read fails.
std::string seed_text(std::string_view model_space, std::size_t* loaded) {
    auto rows = db::load_voiceprints(model_space);
    if (!rows) {
        return "[]";
    }
    if (loaded != nullptr) {
        *loaded = rows->size();
    }
    return build_seed_json(*rows).value_or("[]");
}

}  // namespace

void remove_quietly(const fs::path& path) {
    // With an error_code the removal reports no exception, which lets callers use it while they
    // handle another failure. A symbolic link is removed itself, not its target.
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Three of the four spaces share the width 192, so the dimension cannot tell them apart; the id is
// what the store is asked with.
ModelSpace model_space_for(DiarizerEngine engine, std::string_view v3_embedding_key) {
    if (engine == DiarizerEngine::FluidAudio) {
        return {engine, "wespeaker-256", 256};
    }
    if (v3_embedding_key == "campplus-zh-en") {
        return {engine, "campplus-zhen-192", 192};
    }
    if (v3_embedding_key == "eres2netv2") {
        return {engine, "eres2netv2-zh-192", 192};
    }
    return {engine, "campplus-zh-192", 192};
}

void configure(Context context) {
    std::lock_guard lock(g_context_mutex);
    // Replaces the whole context: a member left empty returns to its default even if an earlier
    // call had set it.
    g_context = std::move(context);
}

Context context() {
    Context out;
    {
        std::lock_guard lock(g_context_mutex);
        out = g_context;
    }
    // Defaults go into the copy, so g_context keeps its empty members. The lambda reads the active
    // engine and key when it is called, not when the context is taken.
    if (!out.model_space) {
        out.model_space = [] {
            return model_space_for(diarizer_engine::active(), diarizer_engine::v3_embedding_key());
        };
    }
    if (!out.files_dir) {
        out.files_dir = [] { return app_paths::live_files_dir(); };
    }
    return out;
}

LogSink& log_sink() {
    std::lock_guard lock(g_context_mutex);
    return sink_or_process(g_context.log);
}

std::string temp_stamp() {
    static std::atomic<std::uint64_t> sequence{0};
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 counts as 0, which keeps a minus sign out of the file names. The
    // sequence number still separates stamps that share the same time.
    const auto nanos = since_epoch.count() < 0
                           ? std::int64_t{0}
                           : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return fmt::format("{}-{}-{}", ::getpid(), nanos, sequence.fetch_add(1));
}

std::optional<std::string> build_seed_json(const std::vector<db::VoiceprintRow>& rows) {
    json::Value seeds = json::Value::array();
    for (const auto& row : rows) {
        auto parsed = json::parse(row.speaker);
        if (!parsed) {
            log(LogLevel::Warn, "voiceprint: skipping unparseable voiceprint of person {}", row.person_id);
            continue;
        }
        seeds.push_back(std::move(*parsed));
    }
    // None rather than an empty array leaves the choice to the caller; both callers here turn it
    // into "[]".
    if (seeds.empty()) {
        return std::nullopt;
    }
    return json::write_compact(seeds);
}

void refresh_seed_file(const std::optional<fs::path>& seed_path, std::string_view model_space) {
    if (!seed_path) {
        return;
    }
    auto rows = db::load_voiceprints(model_space);
    // The old seed stays when the store cannot be read, since writing "[]" would take every known
    // voice from it. A successful read without rows does write "[]", so the last deleted
    // voiceprint leaves the file too.
    if (!rows) {
        return;
    }
    const std::string text = build_seed_json(*rows).value_or("[]");
    if (auto written = file_io::write_atomic(*seed_path, text, file_io::kOwnerOnlyFile); !written) {
        log(LogLevel::Warn, "voiceprint: seed refresh: {}", written.error());
    }
}

std::optional<std::pair<std::int64_t, std::int64_t>> seeded_identity_from_sid(std::string_view speaker_id) {
    std::string_view rest;
    if (speaker_id.starts_with("mic-speaker-")) {
        rest = speaker_id.substr(12);
    } else if (speaker_id.starts_with("speaker-")) {
        rest = speaker_id.substr(8);
    } else {
        return std::nullopt;
    }
    if (!rest.starts_with("vp-")) {
        return std::nullopt;
    }
    const std::string_view tail = rest.substr(3);
    // The first dash separates the ids: "12-7" gives 12 and 7. In "12-7-1" the second part is
    // "7-1", which parse_i64 refuses because digits must reach the end.
    const auto dash = tail.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    auto person = parse_i64(tail.substr(0, dash));
    auto voiceprint = parse_i64(tail.substr(dash + 1));
    if (!person || !voiceprint) {
        return std::nullopt;
    }
    return std::pair{*person, *voiceprint};
}

std::optional<StashedVoiceprint> delete_offending_voiceprint(std::string_view speaker_id) {
    auto seeded = seeded_identity_from_sid(speaker_id);
    if (!seeded) {
        return std::nullopt;
    }
    const auto [person_id, voiceprint_id] = *seeded;
    std::optional<StashedVoiceprint> stash;
    auto conn = db::open();
    if (!conn) {
        // A failed read is only logged and the deletion is still tried; the caller then gets none
        // and has nothing to restore.
        log(LogLevel::Warn, "voiceprint: load before correction delete {}: {}", voiceprint_id, conn.error());
    } else if (auto row = db::load_full_voiceprint_on(*conn, person_id, voiceprint_id); !row) {
        log(LogLevel::Warn, "voiceprint: load before correction delete {}: {}", voiceprint_id, row.error());
    } else {
        stash = std::move(*row);
    }
    auto deleted = conn ? db::delete_voiceprint_on(*conn, person_id, voiceprint_id)
                        : db::delete_voiceprint(person_id, voiceprint_id);
    if (!deleted) {
        log(LogLevel::Warn, "voiceprint: correction delete {}: {}", voiceprint_id, deleted.error());
    } else {
        log(LogLevel::Info, "voiceprint: correction removed voiceprint {} from person {}", voiceprint_id, person_id);
    }
    return stash;
}

Result<std::string> read_own_file(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, which the file type
    // check then refuses. O_NOFOLLOW makes a link in the last path component fail with ELOOP.
    auto file = fd::open_cloexec(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!file) {
        return errf("read {}: {}", path.string(), errno == ELOOP ? "a symbolic link" : fd::errno_text(errno));
    }
    struct stat st {};
    // The checks use the open descriptor, so they describe the very file that is read even if the
    // path is replaced meanwhile.
    if (::fstat(file->get(), &st) != 0) {
        return errf("read {}: {}", path.string(), fd::errno_text(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return errf("read {}: not a regular file", path.string());
    }
    if (st.st_uid != ::geteuid()) {
        return errf("read {}: owned by another user", path.string());
    }
    if (static_cast<std::uint64_t>(st.st_size) > file_io::kMaxReadSize) {
        return errf("read {}: larger than 16 MiB", path.string());
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file->get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errf("read {}: {}", path.string(), fd::errno_text(errno));
        }
        if (got == 0) {
            break;
        }
        // The size seen by fstat may be outdated if the file is still growing, so the limit is
        // checked again before each append.
        if (text.size() + static_cast<std::size_t>(got) > file_io::kMaxReadSize) {
            return errf("read {}: larger than 16 MiB", path.string());
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace voiceprint

std::optional<VoiceprintSession> VoiceprintSession::begin(bool fixture_mode) {
    if (fixture_mode) {
        return std::nullopt;
    }
    const voiceprint::Context ctx = voiceprint::context();
    const voiceprint::ModelSpace space = ctx.model_space();
    auto folder = ctx.files_dir();
    if (!folder) {
        voiceprint::log(LogLevel::Warn, "voiceprint: no private folder: {}", folder.error());
        return std::nullopt;
    }
    // Checked before use: a folder of another user, a link or a shared folder would expose the voices.
    auto prepared = audio_dump::prepare_dump_dir(*folder);
    std::size_t loaded = 0;
    const std::string text = voiceprint::seed_text(space.id, &loaded);

    const std::string stamp = voiceprint::temp_stamp();
    VoiceprintSession session{.exit_signal_tx = {},
                              .exit_signal_rx = CloseSignalReceiver(nullptr),
                              .export_path = *folder / fmt::format("halvet-voiceprint-out-{}.json", stamp),
                              .mic_export_path = *folder / fmt::format("halvet-voiceprint-out-mic-{}.json", stamp),
                              .model_space = space.id,
                              .seed_path = std::nullopt,
                              .restored_voiceprints = std::make_shared<RestoredVoiceprints>(),
                              .embedding_dim = space.embedding_dim};
    // The session starts with no file under either export name, so whatever is found there later
    // was written after this point.
    voiceprint::remove_quietly(session.export_path);
    voiceprint::remove_quietly(session.mic_export_path);

    // Other engines get no seed file; their seed_path stays none, which turns refresh_seed_file
    // into a no-op.
    if (space.engine == DiarizerEngine::CamPlusPlus) {
        const fs::path seed_path = *folder / fmt::format("halvet-voiceprint-seed-{}.json", stamp);
        // A folder that failed its check costs only the seed: the error is logged below and the
        // session goes on without known voices.
        auto written = prepared ? voiceprint::create_seed(seed_path, text)
                                : Result<Ok>(errf("{}: {}", folder->string(), prepared.error()));
        if (written) {
            session.seed_path = seed_path;
            if (loaded > 0) {
                voiceprint::log(LogLevel::Info, "voiceprint: seeding {} voiceprint(s)", loaded);
            }
        } else {
            voiceprint::log(LogLevel::Warn, "voiceprint: write seed file failed: {}", written.error());
        }
    }
    auto signal = make_close_signal();
    // Replaces the empty placeholders set above. The session itself now holds a sender, so the
    // signal cannot close until prepare_finalization releases it, even if the diarizers have
    // ended.
    session.exit_signal_tx = std::move(signal.sender);
    session.exit_signal_rx = std::move(signal.receiver);
    return session;
}

}  // namespace halvet
