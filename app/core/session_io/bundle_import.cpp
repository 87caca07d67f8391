/*
 * Turns a bundle file into a new meeting here, keeping its database rows and its audio folder in
 * step. import_bundle reads the bundle, stages any audio under a chosen root, and opens the
 * database. import_session_bundle_on then writes the rows in one transaction, calls the install
 * step with the new id to move the staged folder into place, and commits last. The order is
 * forced: the folder's name needs the id, and the id exists only once the row is inserted. An
 * earlier failure returns without committing, and a failed commit removes the folder just
 * installed.
 */
#include "app/core/session_io/bundle_import.h"

#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/search.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/tags.h"
#include "app/core/store/turns.h"
#include "app/core/support/logging.h"
#include "base/file_io.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace halvet {

namespace db {

namespace {

// Past this many ids with leftover folders the next id is taken anyway; its install then reports the folder.
constexpr int kMaxSkippedIds = 100;

// The meeting's row with its record: the imported id and creation time replace the bundle's.
Result<std::int64_t> insert_session_row(Connection& conn, const SessionBundle& bundle, std::int64_t now) {
    const PersistedSession& record = bundle.session;
    std::string search_text = record.search_text;
    // The bundle's own search text is kept when it has one. Only an empty text is rebuilt, from
    // the record, the translation turns and the speaker names; the source turns are not used.
    if (search_text.empty()) {
        std::vector<std::string> names;
        names.reserve(bundle.speakers.size());
        for (const auto& speaker : bundle.speakers) {
            names.push_back(speaker.name);
        }
        search_text = build_search_text(record, bundle.translation_turns, names);
    }
    std::int64_t id = 0;
    // Inserts until the id has no leftover folder. Attempts count from 0 and the one numbered 100
    // is kept regardless, so at most 100 rows are deleted and 101 inserted. The loop gets past a
    // taken id only if the table does not hand out a deleted id again.
    for (int attempt = 0;; ++attempt) {
        if (auto inserted = execute(conn,
                                    "INSERT INTO sessions (title, date, data, search_text, created_at, updated_at) "
                                    "VALUES (?1, ?2, '', ?3, ?4, ?5);",
                                    record.title, record.date, search_text, now, now);
            !inserted) {
            return errf("insert imported session: {}", inserted.error());
        }
        id = conn.last_insert_rowid();
        // An id whose audio folder exists without its meeting (an import killed before its commit, an earlier
        // database) is skipped: the folder is never reused, merged or removed.
        const auto taken = find_session_audio_dir(std::to_string(id));
        if (!taken || attempt == kMaxSkippedIds) {
            break;
        }
        log::info("import", "meeting id {} skipped: its audio folder {} is left from before", id, taken->string());
        if (auto dropped = execute(conn, "DELETE FROM sessions WHERE id = ?1;", id); !dropped) {
            return errf("insert imported session: {}", dropped.error());
        }
    }
    // The stored JSON repeats the meeting's id, which was unknown at the insert; that is why the
    // row went in with empty data and is completed here. Fields other than the id and creation
    // time are written as the bundle gave them.
    PersistedSession copy = record;
    copy.id = std::to_string(id);
    copy.created_at = now;
    if (auto written = execute(conn, "UPDATE sessions SET data = ?1 WHERE id = ?2;", json::write_compact(copy), id);
        !written) {
        return errf("write imported session blob: {}", written.error());
    }
    return id;
}

// Without peaks no recordings row is written, rather than one with an empty list. Speaker turn
// counts and talk shares are stored as the bundle states them, not recomputed from the turns.
Result<Ok> insert_peaks_and_speakers(Connection& conn, std::int64_t id, const SessionBundle& bundle, std::int64_t now) {
    if (!bundle.peaks.empty()) {
        if (auto inserted = execute(conn,
                                    "INSERT INTO recordings (session_id, peaks, created_at, updated_at) "
                                    "VALUES (?1, ?2, ?3, ?4);",
                                    id, json::write_compact(bundle.peaks), now, now);
            !inserted) {
            return errf("insert imported peaks: {}", inserted.error());
        }
    }
    auto speaker_insert = conn.prepare(
        "INSERT INTO speakers (session_id, cluster_sid, label, name, display_name_user_set, role, color, turns, "
        "talk_pct, person_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12);");
    if (!speaker_insert) {
        return errf("prepare speaker insert: {}", speaker_insert.error());
    }
    for (const auto& s : bundle.speakers) {
        // Persons are this installation's own: an imported speaker is never linked to one.
        if (auto inserted = speaker_insert->run_with(id, s.sid, s.key, s.name, s.display_name_user_set ? 1 : 0, s.role,
                                                     s.color, s.turns, s.talk_pct, Null{}, now, now);
            !inserted) {
            return errf("insert imported speaker {}: {}", s.key, inserted.error());
        }
    }
    return Ok{};
}

// The turns and what the speaker model keeps of them: timeline, overrides, cannot-links and timing anchors.
Result<Ok> save_turns_and_speaker_model(Connection& conn, std::int64_t id, const SessionBundle& bundle,
                                        std::int64_t now) {
    const std::string sid = std::to_string(id);
    // Both segmentations go in one call, even when one of them has no turns.
    if (auto replaced = replace_turn_sets_on(conn, sid,
                                             {TurnSet{SegmentationMode::Translation, bundle.translation_turns},
                                              TurnSet{SegmentationMode::Source, bundle.source_turns}},
                                             now);
        !replaced) {
        return err(std::move(replaced.error()));
    }
    // Presence and emptiness are treated differently below: an optional snapshot is saved whenever
    // the bundle has it, even if it holds nothing, while the timing anchors are a plain list and
    // are saved only when there are some.
    if (bundle.speaker_timeline) {
        if (auto saved = save_speaker_timeline_on(conn, sid, *bundle.speaker_timeline); !saved) {
            return err(std::move(saved.error()));
        }
    }
    if (bundle.speaker_overrides) {
        if (auto saved = save_speaker_overrides_on(conn, sid, *bundle.speaker_overrides); !saved) {
            return err(std::move(saved.error()));
        }
        if (auto shown = materialize_speaker_override_display_diff_on(conn, id, *bundle.speaker_overrides, {});
            !shown) {
            return err(std::move(shown.error()));
        }
    }
    if (bundle.cannot_links) {
        if (auto saved = save_speaker_cannot_links_on(conn, sid, *bundle.cannot_links); !saved) {
            return err(std::move(saved.error()));
        }
    }
    if (!bundle.timing_anchors.empty()) {
        if (auto saved = save_transcript_timing_anchors_on(conn, sid, bundle.timing_anchors); !saved) {
            return err(std::move(saved.error()));
        }
    }
    return Ok{};
}

// Written here rather than through the tag store's replace, which keeps the first of two names of one normal form:
// a bundle naming one tag twice is refused whole.
Result<Ok> link_tags(Connection& conn, std::int64_t id, const SessionBundle& bundle, std::int64_t now) {
    for (const auto& tag : bundle.tags) {
        // The refusal of a repeated tag comes from the insert below: two names that intern to one
        // id give the same session_id and tag_id twice, and that error ends the import.
        auto tag_id = intern_tag(conn, tag.name, now);
        if (!tag_id) {
            return err(std::move(tag_id.error()));
        }
        if (auto linked = execute(conn,
                                  "INSERT INTO session_tags (session_id, tag_id, source, confidence, created_at, "
                                  "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6);",
                                  id, *tag_id, tag.source, tag.confidence, now, now);
            !linked) {
            return errf("insert imported tag {}: {}", tag.name, linked.error());
        }
    }
    return Ok{};
}

// Must run inside the caller's transaction: a failing step returns at once and leaves the rows of
// earlier steps for that transaction to discard. The meeting's row comes first because the three
// steps need its id; they share one signature so that they can be looped over.
Result<std::int64_t> write_rows(Connection& conn, const SessionBundle& bundle, std::int64_t now) {
    auto id = insert_session_row(conn, bundle, now);
    if (!id) {
        return id;
    }
    for (auto step : {insert_peaks_and_speakers, save_turns_and_speaker_model, link_tags}) {
        if (auto done = step(conn, *id, bundle, now); !done) {
            return err(std::move(done.error()));
        }
    }
    return id;
}

}  // namespace

Result<std::int64_t> import_session_bundle_on(Connection& conn, const SessionBundle& bundle, InstallStep install) {
    // Read once, so the meeting, its turns, speakers and tags are written with one and the same
    // time.
    const std::int64_t now = now_secs();
    auto txn = begin_immediate(conn);
    if (!txn) {
        return err(std::move(txn.error()));
    }
    auto id = write_rows(conn, bundle, now);
    if (!id) {
        return id;
    }
    // A folder move is not part of the transaction, so it waits until every row has been written.
    // After it, only the commit can still fail.
    auto installed = install(*id);
    if (!installed) {
        return err(std::move(installed.error()));
    }
    if (auto committed = txn->commit(); !committed) {
        // A successful install may still have moved nothing, so the inner optional is tested as
        // well. If a folder was moved, the failed commit would leave it without a meeting. When
        // removing it fails too, both causes go into one message, with the folder's path.
        if (*installed) {
            std::error_code ec;
            std::filesystem::remove_all(**installed, ec);
            if (ec) {
                return errf("commit import: {}; cleanup {}: {}", committed.error(), (*installed)->string(),
                            ec.message());
            }
        }
        return errf("commit import: {}", committed.error());
    }
    return id;
}

}  // namespace db

namespace session_io {

// Failing to resolve or create the documents folder is only logged, and the app data folder takes
// over; a failure there is the error returned. The documents flag matters later: it decides
// whether the audio folder is named from id, title and date or from the id alone.
Result<ImportRoot> import_root(const app_paths::Environment& env) {
    auto documents = app_paths::documents_dir(env);
    if (!documents) {
        log::warn("import", "resolve documents import root: {}; falling back to app data", documents.error());
    } else if (auto made = file_io::create_folders(*documents); !made) {
        log::warn("import", "prepare documents import root {}: {}; falling back to app data", documents->string(),
                  made.error());
    } else {
        return ImportRoot{.dir = *documents, .documents = true};
    }
    auto data = app_paths::app_data_dir(env);
    if (!data) {
        return err(std::move(data.error()));
    }
    const std::filesystem::path dir = *data / db::kLegacyAudioFolder;
    if (auto made = file_io::create_folders(dir); !made) {
        return err(std::move(made.error()));
    }
    return ImportRoot{.dir = dir, .documents = false};
}

// Sweeps both places import_root can choose, since earlier imports may have used either. A root
// that cannot be resolved is passed over. The result counts folders really removed; one that fails
// to go is logged and left out of the count.
std::size_t remove_stale_import_staging(const app_paths::Environment& env) {
    std::vector<std::filesystem::path> roots;
    if (auto documents = app_paths::documents_dir(env)) {
        roots.push_back(*documents);
    }
    if (auto data = app_paths::app_data_dir(env)) {
        roots.push_back(*data / db::kLegacyAudioFolder);
    }
    std::size_t removed = 0;
    for (const auto& root : roots) {
        std::error_code listing;
        // Given an error code, the iterator is simply empty for a root that cannot be opened, such
        // as one never created.
        for (const auto& entry : std::filesystem::directory_iterator(root, listing)) {
            std::error_code ec;
            // is_directory follows links, so without the symlink test a link with a staging name
            // that points at a folder would be removed too.
            if (!is_staging_folder_name(entry.path().filename().string()) || entry.is_symlink(ec) ||
                !entry.is_directory(ec)) {
                continue;
            }
            if (std::filesystem::remove_all(entry.path(), ec); ec) {
                log::warn("import", "remove stale staging {}: {}", entry.path().string(), ec.message());
                continue;
            }
            ++removed;
        }
    }
    return removed;
}

// Puts the cause in place of each "{err}". With "Failed: {err}." and "disk", the mark is found at
// 8, copying resumes at 13, and the result is "Failed: disk.". The search runs over the failure
// text only, so a cause that itself contains "{err}" is not expanded again. A text without the
// mark comes back unchanged and the cause is lost.
std::string fill_err(std::string_view failure_text, std::string_view cause) {
    std::string out;
    constexpr std::string_view kMark = "{err}";
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = failure_text.find(kMark, from);
        if (at == std::string_view::npos) {
            out.append(failure_text.substr(from));
            return out;
        }
        out.append(failure_text.substr(from, at - from));
        out.append(cause);
        from = at + kMark.size();
    }
}

// The returned step keeps a reference to `staged`, so that optional must outlive it; the other
// values are owned by the step.
InstallStep user_install_step(ImportRoot root, std::optional<StagedAudio>& staged, std::string title, std::string date,
                              std::string failure_text) {
    return [root = std::move(root), &staged, title = std::move(title), date = std::move(date),
            failure_text = std::move(failure_text)](std::int64_t new_id) -> Result<InstallOutcome> {
        // Nothing to move is a success with an empty outcome, which also tells the commit's
        // failure path that there is no folder to remove.
        if (!staged || !staged->dir()) {
            return InstallOutcome{};
        }
        const std::string sid = std::to_string(new_id);
        std::filesystem::path destination;
        if (root.documents) {
            // The date is outside input: the name must stay one plain folder directly under the root.
            auto target = db::documents_audio_target(root.dir, sid, title, date);
            if (!target) {
                return err(fill_err(failure_text, fmt::format("audio destination outside {}: {}", root.dir.string(),
                                                              db::audio_dir_name(sid, title, date))));
            }
            destination = *target;
        } else {
            // Under app data the folder is the bare id: meeting 12 goes to "12" below the root.
            destination = root.dir / sid;
        }
        std::error_code ec;
        // Checked beforehand because a POSIX rename silently replaces an empty folder.
        // symlink_status does not follow links, so even a dangling link at the destination counts
        // as taken.
        if (std::filesystem::exists(std::filesystem::symlink_status(destination, ec))) {
            return err(
                fill_err(failure_text, fmt::format("audio destination already exists: {}", destination.string())));
        }
        const std::filesystem::path from = *staged->take_dir();
        std::filesystem::rename(from, destination, ec);
        if (ec) {
            // Back to the staged audio, whose destruction removes it.
            std::vector<std::string> names = staged->names();
            // emplace destroys the current object before it builds the new one, which is why the
            // names were copied out first.
            staged.emplace(std::move(names), from);
            return err(fill_err(failure_text, fmt::format("install audio {} -> {}: {}", from.string(),
                                                          destination.string(), ec.message())));
        }
        return InstallOutcome{destination};
    };
}

// Gives the new meeting's id. Only audio staging and install errors are worded through
// `failure_text`; errors from reading the bundle, choosing the root, opening the database or
// writing rows are returned in their own words.
Result<std::int64_t> import_bundle(const std::filesystem::path& path, const std::string& failure_text) {
    auto read = read_bundle(path);
    if (!read) {
        return err(std::move(read.error()));
    }
    std::optional<ImportRoot> root;
    std::optional<StagedAudio> staged;
    // The manifest's track list decides: without tracks no root is chosen and no folder is
    // created.
    if (!read->manifest.audio.empty()) {
        auto chosen = import_root(db::environment());
        if (!chosen) {
            return err(std::move(chosen.error()));
        }
        root = std::move(*chosen);
        // Staging gets the same root that the install step later moves into, because a rename
        // cannot cross file systems.
        auto extracted = stage_audio(root->dir, path, read->manifest.audio);
        if (!extracted) {
            return err(fill_err(failure_text, extracted.error()));
        }
        // The manifest named tracks, so a staging that succeeds but yields no folder is an error
        // here; otherwise the meeting would be imported without its audio.
        if (!*extracted) {
            return err(fill_err(failure_text, "missing staged audio"));
        }
        staged = std::move(*extracted);
    }
    // Opened only after the audio is extracted, so the transaction spans just the rows and one
    // rename, not the unpacking. On an error from here on, `staged` goes out of scope and takes
    // its folder with it.
    auto conn = db::open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    const SessionBundle& bundle = read->bundle;
    // `root` and `staged` are set together, so a root means there is audio to install. Otherwise a
    // step that moves nothing stands in, and the import takes the same path through the
    // transaction.
    InstallStep install =
        root ? user_install_step(*root, staged, bundle.session.title, bundle.session.date, failure_text)
             : InstallStep([](std::int64_t) -> Result<InstallOutcome> { return InstallOutcome{}; });
    return db::import_session_bundle_on(*conn, bundle, std::move(install));
}

}  // namespace session_io
}  // namespace halvet
