/*
 * Writes speaker corrections to the store: renames, moved runs, disowned speakers and undone
 * overrides. Renames and undos group their statements in one transaction, while a run move is a
 * series of separate store calls that can fail one by one. Changes to speaker rows as a whole load
 * the list, edit it in memory and save it back, so they rely on the meeting's writes running in
 * order. Failures end in a log warning and don't reach the caller.
 */
#include "app/core/corrections/correction_writes.h"

#include "app/core/store/db.h"
#include "app/core/store/search.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/turns.h"
#include "app/core/voiceprint/voiceprint_session.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvet::corrections {

// All names are stored or none: the first failure ends the function before the commit, so an error
// on the second of three pairs also drops the first.
void write_speaker_renames(const std::string& session_id, const std::vector<std::pair<std::string, std::string>>& names,
                           LogSink& log) {
    if (names.empty()) {
        return;
    }
    auto write = db::Write::begin();
    if (!write) {
        log_to(log, LogLevel::Warn, kLogTarget, "rename speaker display {}: rename speaker displays: {}", session_id,
               write.error());
        return;
    }
    for (const auto& [key, name] : names) {
        if (auto done = db::write_speaker_display_on(write->conn(), session_id, key, name); !done) {
            // Leaving the scope rolls the transaction back.
            log_to(log, LogLevel::Warn, kLogTarget, "rename speaker display {}: {}", session_id, done.error());
            return;
        }
    }
    if (auto committed = write->commit(); !committed) {
        log_to(log, LogLevel::Warn, kLogTarget, "rename speaker display {}: rename speaker displays commit: {}",
               session_id, committed.error());
        return;
    }
    // Runs after the commit, so a failed refresh costs only the search text's update and the new
    // names stay stored.
    if (auto refreshed = db::refresh_search_text_on(write->conn(), session_id); !refreshed) {
        log_to(log, LogLevel::Warn, kLogTarget, "refresh search_text after speaker display renames: {}",
               refreshed.error());
    }
}

namespace {

// The two store calls share no transaction. A failure of the first is logged and the overrides are
// still saved; `context` sets apart the warnings of live and saved moves.
void move_turns_and_overrides(const RunMoveWrite& move, std::string_view context, LogSink& log) {
    if (auto moved = db::reassign_turns_split(move.session_id, move.source_key, move.target_key, move.primary,
                                              move.seqs, move.first_sec, move.last_sec);
        !moved) {
        log_to(log, LogLevel::Warn, kLogTarget, "{}: {}", context, moved.error());
    }
    if (auto saved = db::save_and_materialize_speaker_overrides(move.session_id, move.overrides); !saved) {
        log_to(log, LogLevel::Warn, kLogTarget, "{} save overrides: {}", context, saved.error());
    }
}

}  // namespace

void write_live_run_move(const RunMoveWrite& move, LogSink& log) {
    move_turns_and_overrides(move, "reassign_run_live", log);
}

// The search ends because the stored list is finite: among n rows, one of the first n + 1 numbers
// must be free. With "split-0" and "split-2" stored, the result is "split-1".
std::string free_split_sid(const std::vector<PersistedSpeaker>& stored) {
    for (std::uint64_t n = 0;; ++n) {
        std::string sid = fmt::format("split-{}", n);
        if (std::ranges::find(stored, sid, &PersistedSpeaker::sid) == stored.end()) {
            return sid;
        }
    }
}

void write_history_run_move(const RunMoveWrite& move, const std::optional<RosterUpdate>& roster, LogSink& log) {
    move_turns_and_overrides(move, "reassign_run_history", log);
    // Without a roster the move touches no speaker rows, and their turn counts and shares stay as
    // stored.
    if (!roster) {
        return;
    }
    auto stored = db::load_speakers(move.session_id);
    if (!stored) {
        log_to(log, LogLevel::Warn, kLogTarget, "reassign_run_history load speakers {}: {}", move.session_id,
               stored.error());
        return;
    }
    // Only the counts of source and target change; the other rows are saved back as loaded. When
    // the run goes to a new speaker, the target's counts belong to the row added below, so no
    // stored row takes them.
    for (PersistedSpeaker& speaker : *stored) {
        if (speaker.key == move.source_key) {
            speaker.turns = roster->source_turns;
            speaker.talk_pct = roster->source_share;
        } else if (!roster->new_speaker && speaker.key == move.target_key) {
            speaker.turns = roster->target_turns;
            speaker.talk_pct = roster->target_share;
        }
    }
    if (roster->new_speaker) {
        PersistedSpeaker added = *roster->new_speaker;
        // The sid is chosen here, against the rows just loaded, and replaces whatever sid the
        // caller's speaker came with. Choosing it before the push keeps the new row out of its own
        // comparison.
        added.sid = free_split_sid(*stored);
        added.turns = roster->target_turns;
        added.talk_pct = roster->target_share;
        stored->push_back(std::move(added));
    }
    if (auto saved = db::save_speakers(move.session_id, *stored); !saved) {
        log_to(log, LogLevel::Warn, kLogTarget, "reassign_run_history save speakers {}: {}", move.session_id,
               saved.error());
    }
}

// Stores the label as a display name in a transaction of its own, then refreshes the search text
// once the commit is through.
void write_default_display_name(const std::string& session_id, const std::string& key, const std::string& label,
                                LogSink& log) {
    auto write = db::Write::begin();
    // `done` carries the first error of begin, write or commit, so one warning covers all three.
    // It is only good if the write began, which is why the refresh below may use `write`.
    Result<Ok> done = write ? db::write_speaker_display_on(write->conn(), session_id, key, label)
                            : Result<Ok>(std::unexpected(write.error()));
    if (done) {
        done = write->commit();
    }
    if (!done) {
        log_to(log, LogLevel::Warn, kLogTarget, "reset speaker display {}: {}", session_id, done.error());
        return;
    }
    if (auto refreshed = db::refresh_search_text_on(write->conn(), session_id); !refreshed) {
        log_to(log, LogLevel::Warn, kLogTarget, "refresh search_text after speaker display rename: {}",
               refreshed.error());
    }
}

// Loads the meeting's speaker rows, edits those with the key and saves the whole list. If loading
// fails, neither the voiceprint nor a row is touched.
void write_disowned_speaker(const std::string& session_id, const std::string& key, const std::string& label,
                            LogSink& log) {
    auto rows = db::load_speakers(session_id);
    if (!rows) {
        log_to(log, LogLevel::Warn, kLogTarget, "split speaker load {}: {}", session_id, rows.error());
        return;
    }
    // Needs the sid of the row, not its key, and takes it from the first match. The result is
    // dropped, so the rows lose their person even when the deletion fails.
    if (auto first = std::ranges::find(*rows, key, &PersistedSpeaker::key); first != rows->end()) {
        (void)voiceprint::delete_offending_voiceprint(first->sid);  // no undo of a disown
    }
    // Goes on past the first match, because a key can stand in several rows and one left over
    // would keep its link to the person.
    for (PersistedSpeaker& row : *rows) {
        if (row.key == key) {
            row.person_id.reset();
            row.name = label;
            row.display_name_user_set = true;
        }
    }
    if (auto saved = db::save_speakers(session_id, *rows); !saved) {
        log_to(log, LogLevel::Warn, kLogTarget, "split speaker {}: {}", session_id, saved.error());
    }
}

namespace {

// Returning early leaves the scope without a commit, so a failure at a later turn or speaker also
// undoes the layer saved before it.
Result<Ok> undo_in_one_transaction(const std::string& session_id, const SpeakerOverrideSnapshot& snapshot,
                                   const std::vector<TurnSpeakerChange>& changes, const std::vector<KeyShare>& counts,
                                   std::int64_t now_secs) {
    auto write = db::Write::begin();
    if (!write) {
        return std::unexpected(write.error());
    }
    // Saved first because its answer decides the rest. It can succeed and still yield false, when
    // a newer layer is stored: both loops then run over empty lists, the commit goes through and
    // the caller sees success, without a warning.
    auto stored = db::save_speaker_overrides_on(write->conn(), session_id, snapshot);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    // A newer stored layer wins: its turns stay as they are.
    for (const TurnSpeakerChange& change : *stored ? changes : std::vector<TurnSpeakerChange>{}) {
        // Seq alone doesn't identify a turn, since each segmentation numbers its own, so the
        // segmentation is part of the condition.
        auto done = db::execute(write->conn(),
                                "UPDATE turns SET speaker_key = ?1, updated_at = ?2 "
                                "WHERE session_id = ?3 AND segmentation = ?4 AND seq = ?5;",
                                change.speaker, now_secs, db::sid_i64(session_id),
                                db::segmentation_text(change.segmentation), change.seq);
        if (!done) {
            return std::unexpected(fmt::format("set turn speaker key: {}", done.error()));
        }
    }
    // The counts arrive already worked out and are written as they are. They follow the same
    // answer as the turns, so the shares never change without the turns they count.
    for (const KeyShare& count : *stored ? counts : std::vector<KeyShare>{}) {
        auto done = db::execute(write->conn(),
                                "UPDATE speakers SET turns = ?1, talk_pct = ?2, updated_at = ?3 "
                                "WHERE session_id = ?4 AND label = ?5;",
                                count.share.turns, count.share.talk_pct, now_secs, db::sid_i64(session_id), count.key);
        if (!done) {
            return std::unexpected(fmt::format("recount speaker {}: {}", count.key, done.error()));
        }
    }
    if (auto committed = write->commit(); !committed) {
        return std::unexpected(fmt::format("commit undone speaker override: {}", committed.error()));
    }
    return Ok{};
}

}  // namespace

void write_undone_override(const std::string& session_id, const SpeakerOverrideSnapshot& snapshot,
                           const std::vector<TurnSpeakerChange>& changes, const std::vector<KeyShare>& counts,
                           std::int64_t now_secs, LogSink& log) {
    // The error text already names the step that failed, so a warning reads like "undo manual
    // speaker override: recount speaker B: ..." with the store's message at the end.
    if (auto done = undo_in_one_transaction(session_id, snapshot, changes, counts, now_secs); !done) {
        log_to(log, LogLevel::Warn, kLogTarget, "undo manual speaker override: {}", done.error());
    }
}

}  // namespace halvet::corrections
