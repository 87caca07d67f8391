/*
 * Writes the outcome of a kept split, an undone split or an undone merge into the meeting's stored
 * turns, override layer and speaker rows. Both undo paths keep one order: move the turns' keys,
 * save the override snapshot, then load, recount, edit and save the speaker rows. The snapshot and
 * the recounted numbers arrive ready in the write structs, so nothing is counted here from the
 * database. Each step is a separate call to the store, and one that fails leaves the earlier ones
 * in place. Failures end up in the log as warnings and do not reach the caller.
 */
#include "app/core/corrections/review_writes.h"

#include "app/core/corrections/correction_writes.h"
#include "app/core/store/db.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/turns.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace halvet::corrections {

namespace {

// Returns nothing on failure, so the roster step that follows runs either way. `context` is the
// prefix that tells the callers apart in the log.
void save_overrides(std::string_view context, const std::string& session_id, const SpeakerOverrideSnapshot& snapshot,
                    LogSink& log) {
    if (auto saved = db::save_and_materialize_speaker_overrides(session_id, snapshot); !saved) {
        log_to(log, LogLevel::Warn, kLogTarget, "{} save overrides {}: {}", context, session_id, saved.error());
    }
}

// The sid alone would not do in the WHERE clause: split sids are picked free within one meeting,
// so another meeting can hold the same one.
Result<Ok> clear_provenance(const std::string& session_id, const std::string& sid, std::int64_t now_secs) {
    auto conn = db::open();
    if (!conn) {
        return err(conn.error());
    }
    auto cleared = db::execute(*conn,
                               "UPDATE speakers SET provenance_kind = NULL, provenance_evidence = NULL, "
                               "origin_sid = NULL, updated_at = ?1 WHERE session_id = ?2 AND cluster_sid = ?3",
                               now_secs, db::sid_i64(session_id), sid);
    if (!cleared) {
        return errf("clear speaker provenance: {}", cleared.error());
    }
    return Ok{};
}

// Matches on the target key as well as on the seqs, so a listed turn that no longer belongs to the
// target stays where it is.
Result<Ok> rekey_seqs(const UndoneMergeWrite& undo, SegmentationMode segmentation,
                      const std::vector<std::uint32_t>& seqs) {
    auto conn = db::open();
    if (!conn) {
        return err(conn.error());
    }
    // Only placeholders enter the SQL text, three seqs giving "?, ?, ?"; the values themselves are
    // bound below.
    std::string marks;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
        marks += i == 0 ? "?" : ", ?";
    }
    auto statement = conn->prepare(
        "UPDATE turns SET speaker_key = ?, updated_at = ? WHERE session_id = ? AND segmentation = ? AND "
        "speaker_key = ? AND seq IN (" +
        marks + ")");
    if (!statement) {
        return errf("reassign turns seqs: {}", statement.error());
    }
    // Fills parameters 1 to 5 in the order their marks stand in the SQL. Another mark before the
    // IN list would have to shift the 6 in the loop below.
    auto bound = statement->bind_all(undo.merged_key, undo.now_secs, db::sid_i64(undo.session_id),
                                     db::segmentation_text(segmentation), undo.target_key);
    // Seq index 0 goes to parameter 6 and index 2 to parameter 8. The loop stops at the first
    // failed bind, so its error is still there for the check after it.
    for (std::size_t i = 0; bound && i < seqs.size(); ++i) {
        bound = statement->bind(static_cast<int>(i) + 6, seqs[i]);
    }
    if (!bound) {
        return errf("reassign turns seqs: {}", bound.error());
    }
    if (auto ran = statement->run(); !ran) {
        return errf("reassign turns seqs: {}", ran.error());
    }
    return Ok{};
}

// The stored rows of `key` take the recount, `change` edits the rest, and all are saved again.
void save_recounted_roster(std::string_view context, const std::string& session_id, const std::string& key,
                           std::uint32_t turns, float share,
                           const std::function<void(std::vector<PersistedSpeaker>&)>& change, LogSink& log) {
    auto stored = db::load_speakers(session_id);
    if (!stored) {
        log_to(log, LogLevel::Warn, kLogTarget, "{} load speakers {}: {}", context, session_id, stored.error());
        return;
    }
    for (PersistedSpeaker& speaker : *stored) {
        if (speaker.key == key) {
            speaker.turns = turns;
            speaker.talk_pct = share;
        }
    }
    // Runs after the recount, so a row that `change` adds keeps the numbers it came with.
    change(*stored);
    if (auto saved = db::save_speakers(session_id, *stored); !saved) {
        log_to(log, LogLevel::Warn, kLogTarget, "{} save speakers {}: {}", context, session_id, saved.error());
    }
}

}  // namespace

void write_kept_split(const std::string& session_id, const std::string& sid, std::int64_t now_secs, LogSink& log) {
    if (auto cleared = clear_provenance(session_id, sid, now_secs); !cleared) {
        log_to(log, LogLevel::Warn, kLogTarget, "keep_split_history clear provenance {}: {}", session_id,
               cleared.error());
    }
}

void write_undone_split(const UndoneSplitWrite& undo, LogSink& log) {
    // Were the turns still under the split key, erasing the split's row below would leave them
    // without a speaker row; hence the early return.
    if (auto moved = db::reassign_turns(undo.session_id, undo.split_key, undo.origin_key); !moved) {
        log_to(log, LogLevel::Warn, kLogTarget, "undo_split_history reassign turns {}: {}", undo.session_id,
               moved.error());
        return;
    }
    // The saves that rewrite overridden turns from the layer must find the origin there, not the undone split.
    save_overrides("undo_split_history", undo.session_id, undo.overrides, log);
    save_recounted_roster(
        "undo_split_history", undo.session_id, undo.origin_key, undo.origin_turns, undo.origin_share,
        [&](std::vector<PersistedSpeaker>& rows) {
            // A split row that is already gone is no error: nothing is erased and the origin's
            // recount is still saved.
            if (auto split = std::ranges::find(rows, undo.split_sid, &PersistedSpeaker::sid); split != rows.end()) {
                rows.erase(split);
            }
        },
        log);
}

void write_undone_merge(const UndoneMergeWrite& undo, LogSink& log) {
    // The pairs hold pointers because an initializer list copies its elements, and the seq vectors
    // would be copied with them.
    for (const auto& [segmentation, seqs] : {std::pair{SegmentationMode::Translation, &undo.translation_seqs},
                                             std::pair{SegmentationMode::Source, &undo.source_seqs}}) {
        if (seqs->empty()) {
            continue;
        }
        if (auto moved = rekey_seqs(undo, segmentation, *seqs); !moved) {
            log_to(log, LogLevel::Warn, kLogTarget, "undo_rename_merge_history reassign seqs {}: {}", undo.session_id,
                   moved.error());
        }
    }
    save_overrides("undo_rename_merge_history", undo.session_id, undo.overrides, log);
    save_recounted_roster(
        "undo_rename_merge_history", undo.session_id, undo.target_key, undo.target_turns, undo.target_share,
        [&](std::vector<PersistedSpeaker>& rows) { rows.push_back(undo.merged); }, log);
}

}  // namespace halvet::corrections
