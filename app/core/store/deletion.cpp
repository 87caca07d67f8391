/*
 * Erases one meeting's rows from the store, then its audio from disk. The id is turned into a row
 * id, a fixed list of DELETE statements runs in one transaction, and folders are touched only once
 * that has committed. A database failure is returned as an error, while folder trouble only goes
 * to the log and the call still succeeds. Application-data folders are removed whole, but a
 * Documents folder is emptied file by file.
 */
#include "app/core/store/deletion.h"

#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/sqlite.h"
#include "app/core/support/app_paths.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <system_error>
#include <vector>

namespace halvet::db {

namespace fs = std::filesystem;

namespace {

// The row id is bound to ?1, and `what` opens the error text, as in "delete session tags 42:
// {cause}". The array runs top to bottom, so the sessions row goes last.
struct DeleteStatement {
    std::string_view sql;
    std::string_view what;
};

// Speakers before roster versions: deleting speakers bumps (or creates) the meeting's roster-version row.
constexpr std::array<DeleteStatement, 20> kDeleteStatements = {{
    {"DELETE FROM chat_messages WHERE session_id = ?1;", "delete session chat messages"},
    {"DELETE FROM chat_qa WHERE session_id = ?1;", "delete session chat qa"},
    {"DELETE FROM chat_threads WHERE session_id = ?1;", "delete session chat threads"},
    {"DELETE FROM session_tags WHERE session_id = ?1;", "delete session tags"},
    {"DELETE FROM turns WHERE session_id = ?1;", "delete session turns"},
    {"DELETE FROM speaker_timelines WHERE session_id = ?1;", "delete session speaker timeline"},
    {"DELETE FROM transcript_timing_anchors WHERE session_id = ?1;", "delete session transcript timing anchors"},
    {"DELETE FROM speaker_cannot_links WHERE session_id = ?1;", "delete session cannot-links"},
    {"DELETE FROM speaker_overrides WHERE session_id = ?1;", "delete session speaker overrides"},
    {"DELETE FROM speaker_attributions WHERE session_id = ?1;", "delete session speaker attributions"},
    {"DELETE FROM final_session_reconciliation_inputs WHERE session_id = ?1;",
     "delete session final reconciliation inputs"},
    {"DELETE FROM final_session_reconciliations WHERE session_id = ?1;", "delete session final reconciliation"},
    {"DELETE FROM speaker_alias_backfill_candidates WHERE session_id = ?1;", "delete session alias candidates"},
    {"DELETE FROM speakers WHERE session_id = ?1;", "delete session speakers"},
    {"DELETE FROM speaker_roster_versions WHERE session_id = ?1;", "delete session roster version"},
    {"DELETE FROM speaker_embeddings WHERE session_id = ?1;", "delete session speaker embeddings"},
    {"DELETE FROM recordings WHERE session_id = ?1;", "delete session recordings"},
    {"DELETE FROM owed_extractions WHERE session_id = ?1;", "delete session owed extraction"},
    {"DELETE FROM live_speaker_checkpoints WHERE session_id = ?1;", "delete session live speaker checkpoint"},
    {"DELETE FROM sessions WHERE id = ?1;", "delete session"},
}};

// What a Documents folder may hold of ours: the four tracks, their encoder temporaries and in-progress tracks.
constexpr std::array<std::string_view, 4> kTracks = {"self.flac", "peer.flac", "self_tts.flac", "peer_tts.flac"};

bool is_our_audio_file(std::string_view name) {
    if (name.ends_with(".flac.part")) {
        return true;
    }
    for (std::string_view track : kTracks) {
        // For "self.flac.tmp" the part after the track is ".tmp" and it matches; "self.flac.tmp2"
        // and "self.flac.bak" do not.
        if (name == track || (name.starts_with(track) && name.substr(track.size()) == ".tmp")) {
            return true;
        }
    }
    return false;
}

void warn_removal(const fs::path& folder, std::string_view cause) {
    warn(fmt::format("delete audio dir {}: {}", folder.string(), cause));
}

// An application-data folder is the meeting's own: removed whole.
void remove_app_data_folder(const fs::path& folder) {
    // With an error_code a filesystem failure is reported here instead of thrown, and a folder
    // that is already gone counts as no error.
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) {
        warn_removal(folder, ec.message());
    }
}

// The user browses the Documents folder and may have put files of their own in it: only our audio goes, and the
// folder only when nothing else is left.
void remove_documents_folder(const fs::path& folder) {
    std::error_code ec;
    // A link found under the root may lead anywhere: what it leads to is not ours to empty.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
        // symlink_status describes the link itself, so a link to a folder ends here, as does a
        // path that has vanished.
        warn_removal(folder, "kept: not a folder of its own");
        return;
    }
    // Files are collected first and removed after the listing, so the folder does not change under
    // the iterator.
    std::vector<fs::path> ours;
    bool foreign = false;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // An error code of its own: an entry whose type cannot be read counts as foreign and does
        // not end the loop. A subfolder counts as foreign too.
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && is_our_audio_file(it->path().filename().string())) {
            ours.push_back(it->path());
        } else {
            foreign = true;
        }
    }
    // The loop also ends on a listing error. Nothing has been removed yet, so a half-read folder
    // stays as it was.
    if (ec) {
        warn_removal(folder, ec.message());
        return;
    }
    for (const auto& file : ours) {
        // remove returns false without an error when the file is already gone, which is fine. A
        // real failure marks the folder as not empty, so it is kept.
        if (std::error_code file_ec; !fs::remove(file, file_ec) && file_ec) {
            warn_removal(folder, fmt::format("{}: {}", file.filename().string(), file_ec.message()));
            foreign = true;
        }
    }
    if (foreign) {
        warn_removal(folder, "kept: it holds files that are not the meeting's audio");
        return;
    }
    // remove takes only an empty folder, so a file added since the listing makes this fail and
    // survives.
    if (fs::remove(folder, ec); ec) {
        warn_removal(folder, ec.message());
    }
}

bool exists_as_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

}  // namespace

std::optional<fs::path> optional_documents_audio_dir(bool look, std::string_view session_id) {
    if (!look) {
        return std::nullopt;
    }
    // An unavailable Documents root means no folder, not an error.
    auto root = app_paths::documents_dir(environment());
    if (!root) {
        return std::nullopt;
    }
    return find_documents_audio_dir(*root, session_id);
}

Result<Ok> delete_session_with_audio_scope(std::string_view session_id, bool include_documents) {
    // "-1" is the all-meetings chat scope and "" would make a place's root the folder to remove.
    auto row = owning_sid(session_id);
    if (!row) {
        return err(std::move(row.error()));
    }
    auto conn = open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    // No read comes before the first DELETE, so Deferred is enough: that statement takes the write
    // lock.
    auto txn = Transaction::begin(*conn, TransactionMode::Deferred);
    if (!txn) {
        return errf("txn: {}", txn.error());
    }
    for (const auto& statement : kDeleteStatements) {
        if (auto done = execute(*conn, statement.sql, *row); !done) {
            txn->rollback();
            return errf("{} {}: {}", statement.what, session_id, done.error());
        }
    }
    // A COMMIT refused as busy leaves the SQLite transaction open, hence the explicit rollback.
    if (auto committed = txn->commit(); !committed) {
        txn->rollback();
        return errf("commit delete session {}: {}", session_id, committed.error());
    }

    // Folders only after the commit: a failed deletion must not lose the audio of a meeting that stays.
    std::vector<fs::path> app_data_folders;
    bool has_own_folder = false;
    for (auto place : {managed_audio_dir, private_audio_dir, legacy_audio_dir}) {
        auto dir = place(session_id);
        if (!dir || !exists_as_folder(*dir)) {
            continue;
        }
        // A legacy folder alone does not count, so the Documents folder is still considered beside
        // it.
        if (place != legacy_audio_dir) {
            has_own_folder = true;
        }
        app_data_folders.push_back(*dir);
    }
    for (const auto& folder : app_data_folders) {
        remove_app_data_folder(folder);
    }
    // Judged by what existed before the removals: a managed folder that could not be removed still
    // keeps the Documents folder untouched.
    if (!has_own_folder) {
        if (auto documents = optional_documents_audio_dir(include_documents, session_id)) {
            remove_documents_folder(*documents);
        }
    }
    return Ok{};
}

}  // namespace halvet::db
