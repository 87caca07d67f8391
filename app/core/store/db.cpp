#include "app/core/store/db.h"

#include "app/core/store/audio_dirs.h"
#include "app/core/store/schema.h"
#include "app/core/store/tags.h"
#include "app/core/store/voiceprints.h"
#include "app/core/support/app_paths.h"
#include "base/file_io.h"

#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <mutex>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace halvet::db {

namespace {

constexpr int kNewFilePageSize = 16384;
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

data_file::Shared<Context>& context() {
    static data_file::Shared<Context> instance{data_file::complete({})};
    return instance;
}

}  // namespace

void configure(Context context_value) {
    context().set(data_file::complete(std::move(context_value)));
}

app_paths::Environment environment() {
    return context().copy().env;
}

void warn(std::string_view line) {
    log_to(*context().copy().log, LogLevel::Warn, kLogTarget, "{}", line);
}

std::int64_t now_secs() {
    auto since = context().copy().clock().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

Result<Transaction> begin_immediate(Connection& conn) {
    auto txn = Transaction::begin(conn, TransactionMode::Immediate);
    if (!txn) {
        return errf("txn: {}", txn.error());
    }
    return txn;
}

Result<Write> Write::begin() {
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    auto owned = std::make_unique<Connection>(std::move(*conn));
    auto txn = begin_immediate(*owned);
    if (!txn) {
        return err(std::move(txn.error()));
    }
    return Write(std::move(owned), std::move(*txn), 0);
}

Result<Write> Write::begin(std::string_view session_id, std::string_view context_text) {
    auto row_id = insertable_sid(session_id);
    if (!row_id) {
        return err(with_context(context_text, row_id.error()));
    }
    auto write = begin();
    if (write) {
        write->m_row_id = *row_id;
    }
    return write;
}

std::int64_t sid_i64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return 0;
        }
    }
    if (digits.empty()) {
        return 0;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return 0;
    }
    return value;
}

Result<std::int64_t> insertable_sid(std::string_view text) {
    std::int64_t value = sid_i64(text);
    if (value == 0 || std::to_string(value) != text) {
        return errf("invalid meeting id \"{}\"", text);
    }
    return value;
}

namespace {

// The first row of a query as `read` takes it, or nothing when the query fails or has no row.
template <typename Read>
std::optional<std::invoke_result_t<Read&, Statement&>> first_row(Connection& conn, std::string_view sql, Read read) {
    auto stmt = conn.prepare(sql);
    if (!stmt) {
        return std::nullopt;
    }
    auto row = stmt->step();
    if (!row || !*row) {
        return std::nullopt;
    }
    return read(*stmt);
}

}  // namespace

std::optional<std::int64_t> user_version(Connection& conn) {
    return first_row(conn, "PRAGMA user_version;", [](Statement& stmt) { return stmt.column_int64(0); });
}

Result<Ok> normalize_tag_names(Connection& conn) {
    auto txn = begin_immediate(conn);
    if (!txn) {
        return err(std::move(txn.error()));
    }
    std::vector<std::pair<std::int64_t, std::string>> hashed;
    {
        auto scan = conn.prepare("SELECT id, name FROM tags WHERE name LIKE '#%';");
        if (!scan) {
            return errf("prepare tag scan: {}", scan.error());
        }
        auto rows = scan->each([&] { hashed.emplace_back(scan->column_int64(0), scan->column_text(1)); });
        if (!rows) {
            return errf("scan tags row: {}", rows.error());
        }
    }
    auto lookup = conn.prepare("SELECT id FROM tags WHERE name = ?1 AND id <> ?2;");
    auto repoint = conn.prepare("UPDATE OR IGNORE session_tags SET tag_id = ?1 WHERE tag_id = ?2;");
    auto drop_links = conn.prepare("DELETE FROM session_tags WHERE tag_id = ?1;");
    auto drop_tag = conn.prepare("DELETE FROM tags WHERE id = ?1;");
    auto rename = conn.prepare("UPDATE tags SET name = ?1 WHERE id = ?2;");
    for (const auto& [id, name] : hashed) {
        std::string cleaned = normalize_tag_name(name);
        if (cleaned.empty()) {
            continue;
        }
        // A lookup that fails is ignored: the tag is then renamed in place instead of merged into its twin.
        std::optional<std::int64_t> kept;
        if (lookup && lookup->bind_all(cleaned, id)) {
            auto row = lookup->step();
            if (row && *row) {
                kept = lookup->column_int64(0);
            }
            lookup->reset();
        }
        if (kept) {
            if (!repoint) {
                return errf("repoint tag {}: {}", id, repoint.error());
            }
            if (auto done = repoint->run_with(*kept, id); !done) {
                return errf("repoint tag {}: {}", id, done.error());
            }
            if (!drop_links) {
                return errf("drop dup assoc {}: {}", id, drop_links.error());
            }
            if (auto done = drop_links->run_with(id); !done) {
                return errf("drop dup assoc {}: {}", id, done.error());
            }
            if (!drop_tag) {
                return errf("drop dup tag {}: {}", id, drop_tag.error());
            }
            if (auto done = drop_tag->run_with(id); !done) {
                return errf("drop dup tag {}: {}", id, done.error());
            }
        } else {
            if (!rename) {
                return errf("rename tag {}: {}", id, rename.error());
            }
            if (auto done = rename->run_with(cleaned, id); !done) {
                return errf("rename tag {}: {}", id, done.error());
            }
        }
    }
    if (auto bumped = conn.exec("PRAGMA user_version = 1;"); !bumped) {
        return errf("bump user_version: {}", bumped.error());
    }
    if (auto committed = txn->commit(); !committed) {
        return errf("commit tag migrate: {}", committed.error());
    }
    return Ok{};
}

namespace {

struct LegacyProfile {
    std::string name;
    std::string speaker;
    std::int64_t dim = 0;
    std::string model;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

}  // namespace

Result<Ok> migrate_profiles_to_persons(Connection& conn) {
    auto txn = begin_immediate(conn);
    if (!txn) {
        return err(std::move(txn.error()));
    }
    bool legacy = false;
    if (auto count =
            conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='speaker_profiles';")) {
        auto row = count->step();
        legacy = row && *row && count->column_int64(0) > 0;
    }
    if (legacy) {
        std::vector<LegacyProfile> profiles;
        {
            auto scan = conn.prepare("SELECT name, speaker, dim, model, created_at, updated_at FROM speaker_profiles;");
            if (!scan) {
                return errf("prepare profile scan: {}", scan.error());
            }
            auto rows = scan->each([&] {
                profiles.push_back({scan->column_text(0), scan->column_text(1), scan->column_int64(2),
                                    scan->column_text(3), scan->column_int64(4), scan->column_int64(5)});
            });
            if (!rows) {
                return errf("profile row: {}", rows.error());
            }
        }
        for (const auto& profile : profiles) {
            auto person = execute(conn, "INSERT INTO persons (name, created_at, updated_at) VALUES (?1, ?2, ?3);",
                                  profile.name, profile.created_at, profile.updated_at);
            if (!person) {
                return errf("migrate person '{}': {}", profile.name, person.error());
            }
            std::int64_t person_id = conn.last_insert_rowid();
            auto print =
                execute(conn,
                        "INSERT INTO voiceprints (person_id, speaker, source, dim, model, created_at, "
                        "updated_at) VALUES (?1, ?2, 'system', ?3, ?4, ?5, ?6);",
                        person_id, profile.speaker, profile.dim, profile.model, profile.created_at, profile.updated_at);
            if (!print) {
                return errf("migrate voiceprint '{}': {}", profile.name, print.error());
            }
            std::int64_t voiceprint_id = conn.last_insert_rowid();
            if (auto rewritten = rewrite_speaker_identity(profile.speaker, person_id, voiceprint_id, profile.name)) {
                auto stored =
                    execute(conn, "UPDATE voiceprints SET speaker = ?1 WHERE id = ?2;", *rewritten, voiceprint_id);
                if (!stored) {
                    return errf("rewrite voiceprint {}: {}", voiceprint_id, stored.error());
                }
            }
            auto linked = execute(conn, "UPDATE speakers SET person_id = ?1 WHERE name = ?2 AND person_id IS NULL;",
                                  person_id, profile.name);
            if (!linked) {
                return errf("backfill speakers '{}': {}", profile.name, linked.error());
            }
        }
        if (auto dropped = conn.exec("DROP TABLE speaker_profiles;"); !dropped) {
            return errf("drop speaker_profiles: {}", dropped.error());
        }
    }
    if (auto bumped = conn.exec("PRAGMA user_version = 2;"); !bumped) {
        return errf("bump user_version: {}", bumped.error());
    }
    if (auto committed = txn->commit(); !committed) {
        return errf("commit person migrate: {}", committed.error());
    }
    return Ok{};
}

Result<Ok> move_unfinished_reconciliation_inputs(Connection& conn) {
    auto txn = begin_immediate(conn);
    if (!txn) {
        return err(std::move(txn.error()));
    }
    if (auto moved = conn.exec(schema::kMoveUnfinishedInputs); !moved) {
        return errf("move reconciliation inputs: {}", moved.error());
    }
    if (auto bumped = conn.exec(fmt::format("PRAGMA user_version = {};", schema::kInputsMovedVersion)); !bumped) {
        return errf("bump user_version: {}", bumped.error());
    }
    if (auto committed = txn->commit(); !committed) {
        return errf("commit reconciliation input move: {}", committed.error());
    }
    return Ok{};
}

namespace {

// What tells one database file from another: its device and inode, and its birth time where the file system keeps
// one, since the inode of a deleted file is soon given to a new one.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t born_sec = 0;
    std::uint32_t born_nsec = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &info) != 0) {
        return std::nullopt;
    }
    FileId id{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
    if ((info.stx_mask & STATX_BTIME) != 0) {
        id.born_sec = info.stx_btime.tv_sec;
        id.born_nsec = info.stx_btime.tv_nsec;
    }
    return id;
}

// The schema cookie (raised by every schema change) and the user version of a file.
struct SchemaStamp {
    std::int64_t schema_version = 0;
    std::int64_t user_version = 0;
    bool operator==(const SchemaStamp&) const = default;
};

std::optional<SchemaStamp> schema_stamp(Connection& conn) {
    return first_row(conn, "SELECT schema_version, user_version FROM pragma_schema_version, pragma_user_version;",
                     [](Statement& stmt) {
                         return SchemaStamp{stmt.column_int64(0), stmt.column_int64(1)};
                     });
}

// The file this process last brought up to date, with its schema stamp then. An open of the same file with the same
// stamp skips the schema batches, the backfill and the upgrades; a schema changed since is brought up to date again.
class MigratedFile {
public:
    std::optional<SchemaStamp> stamp_of(const std::optional<FileId>& id) {
        std::lock_guard lock(m_mutex);
        if (id && m_id == id) {
            return m_stamp;
        }
        return std::nullopt;
    }

    void remember(FileId id, SchemaStamp stamp) {
        std::lock_guard lock(m_mutex);
        m_id = id;
        m_stamp = stamp;
    }

private:
    std::mutex m_mutex;
    std::optional<FileId> m_id;
    SchemaStamp m_stamp;
};

MigratedFile& migrated_file() {
    static MigratedFile instance;
    return instance;
}

// Switching a file that is not WAL yet (a new one) reads it, then writes its header. While another connection does
// the same, SQLite refuses this one's step from reading to writing at once, without the busy handler (waiting there
// could deadlock): threads opening a new database together failed "database is locked". BEGIN IMMEDIATE takes the
// write lock before it reads, so it waits out the other switch within the busy timeout; the switch tried again then
// finds a WAL file and writes nothing. A third try covers another switch that gave up instead of finishing.
constexpr int kWalSwitchTries = 3;

Result<Ok> switch_to_wal(Connection& conn) {
    for (int tries = 1;; ++tries) {
        auto switched = conn.exec("PRAGMA journal_mode=WAL;");
        if (switched || tries == kWalSwitchTries || sqlite3_errcode(conn.handle()) != SQLITE_BUSY) {
            return switched;
        }
        auto waited = Transaction::begin(conn, TransactionMode::Immediate);  // rolled back at once: a wait only
        if (!waited) {
            return err(std::move(waited.error()));
        }
    }
}

Result<Connection> connect(const std::filesystem::path& path) {
    auto conn = Connection::open(path.string(), kOpenFlags);
    if (!conn) {
        return errf("open {}: {}", path.string(), conn.error());
    }
    // The busy timeout first: switching to WAL takes a lock, and two threads opening at once must wait, not fail.
    // New files get 16 KiB pages (the size counts only while a file is empty; an existing one keeps its own): rows
    // of megabytes (timelines, reconciliation jobs) then take a quarter of the log frames, a meeting's list record
    // lies in its row's first page, and small writes stay about as cheap.
    auto done =
        conn->exec(fmt::format("PRAGMA busy_timeout={}; PRAGMA page_size={};", kBusyTimeoutMs, kNewFilePageSize));
    if (done) {
        done = switch_to_wal(*conn);
    }
    if (!done) {
        return errf("pragma: {}", done.error());
    }
    return conn;
}

Result<Ok> migrate(Connection& conn) {
    if (auto done = conn.exec(schema::kMainBatch); !done) {
        return errf("migrate: {}", done.error());
    }
    if (auto done = conn.exec(schema::kRosterBatch); !done) {
        return errf("install speaker alias backfill schema: {}", done.error());
    }
    auto backfill = execute(conn, schema::kRosterBackfill, now_secs());
    if (!backfill) {
        return errf("backfill speaker roster versions: {}", backfill.error());
    }
    // Additive upgrades fail when a column already exists; that is their normal outcome on an upgraded file.
    for (std::string_view upgrade : schema::kUpgrades) {
        std::ignore = conn.exec(upgrade);
    }
    auto version = user_version(conn);
    if (!version || *version < 1) {
        if (auto done = normalize_tag_names(conn); !done) {
            return err(std::move(done.error()));
        }
        version = user_version(conn);
    }
    if (!version || *version <= 1) {
        if (auto done = migrate_profiles_to_persons(conn); !done) {
            return err(std::move(done.error()));
        }
    }
    if (version = user_version(conn); !version || *version < schema::kInputsMovedVersion) {
        if (auto done = move_unfinished_reconciliation_inputs(conn); !done) {
            return err(std::move(done.error()));
        }
    }
    // A file a later build stamped keeps its stamp.
    if (version = user_version(conn); !version || *version < schema::kVersion) {
        if (auto stamped = conn.exec(fmt::format("PRAGMA user_version = {};", schema::kVersion)); !stamped) {
            return errf("stamp user_version: {}", stamped.error());
        }
    }
    return Ok{};
}

// The upgrade that acts on every open, written only when a row needs it; like the others, its failure is dropped.
void mark_kept_candidates_retryable(Connection& conn) {
    auto check = conn.prepare(schema::kKeptCandidatesToMark);
    if (!check) {
        return;
    }
    auto row = check->step();
    const bool needed = row && *row && check->column_int64(0) != 0;
    check->reset();
    if (needed) {
        std::ignore = conn.exec(schema::kMarkKeptCandidatesRetryable);
    }
}

}  // namespace

Result<Connection> open_at(const std::filesystem::path& path) {
    const std::optional<FileId> before = file_id(path);
    const std::optional<SchemaStamp> known = migrated_file().stamp_of(before);
    if (!known) {
        // The folder and the file hold user data: owner-only, also for the journal files SQLite derives from it.
        if (path.has_parent_path()) {
            if (auto made = file_io::create_folders(path.parent_path()); !made) {
                return err(std::move(made.error()));
            }
        }
        if (path.native().find('\0') == std::string::npos) {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    auto conn = connect(path);
    if (!conn) {
        return conn;
    }
    // Once per file and process; a file replaced since it was checked is migrated like any new one.
    const std::optional<FileId> opened = file_id(path);
    const std::optional<SchemaStamp> stamp = schema_stamp(*conn);
    // The first open in a process of a file that is already up to date costs this one read.
    const bool current = known ? opened == before && stamp == known : stamp && stamp->user_version >= schema::kVersion;
    if (current) {
        if (!known && stamp && opened) {
            migrated_file().remember(*opened, *stamp);
        }
        mark_kept_candidates_retryable(*conn);
        return conn;
    }
    if (auto done = migrate(*conn); !done) {
        return err(std::move(done.error()));
    }
    if (auto after = schema_stamp(*conn); after && opened) {
        migrated_file().remember(*opened, *after);
    }
    return conn;
}

Result<Connection> open() {
    auto dir = app_paths::app_data_dir(context().copy().env);
    if (!dir) {
        return err(std::move(dir.error()));
    }
    return open_at(*dir / std::string(kDatabaseFileName));
}

}  // namespace halvet::db
