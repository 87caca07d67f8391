/*
 * Turns the speaker data a meeting kept while it ran into a committed reconciliation, then
 * relabels the stored turns from it. reconcile_interrupted_speakers runs the steps in order:
 * schedule a job from the checkpoint, run that job with the kept timeline as its final snapshot,
 * settle the turns on the committed timeline. Scheduling and settling each have a write
 * transaction of their own, with the run between them, so a later failure does not undo the
 * scheduling. settle_turn_speakers_on works on the caller's connection and leaves the commit to
 * the caller.
 */
#include "app/core/live/interrupted_speakers.h"

#include "app/core/channel/channel_speaker_state.h"
#include "app/core/live/meeting_end.h"
#include "app/core/reconciliation/speaker_reconciliation.h"
#include "app/core/store/db.h"
#include "app/core/store/live_speaker_checkpoints.h"
#include "app/core/store/reconciliation_jobs.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "base/uuid.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

namespace {

// In one transaction: the kept timeline stored as the meeting's, its job scheduled, the checkpoint spent. The
// scheduled input; none when nothing was kept.
Result<std::optional<ReconciliationInput>> schedule_from_checkpoint(std::string_view session_id) {
    auto write = db::Write::begin(session_id, "schedule interrupted speaker reconciliation");
    if (!write) {
        return err(std::move(write.error()));
    }
    auto kept = db::load_live_speaker_checkpoint_on(write->conn(), session_id);
    // Two cases meet here: a failed read is an error, while a meeting without a checkpoint is a
    // normal result with no input. Either way nothing has been written yet.
    if (!kept || !*kept) {
        return kept ? Result<std::optional<ReconciliationInput>>(std::nullopt) : err(std::move(kept.error()));
    }
    if (auto saved = db::save_speaker_timeline_on(write->conn(), session_id, (*kept)->timeline); !saved) {
        return err(std::move(saved.error()));
    }
    ReconciliationInput input = reconciliation_input((*kept)->key, (*kept)->timeline, std::nullopt);
    if (auto scheduled = db::schedule_final_session_reconciliation_on(write->conn(), session_id, input); !scheduled) {
        return err(std::move(scheduled.error()));
    }
    // Dropped in the transaction that stores the job, so the checkpoint goes only together with
    // the scheduling that replaces it. Once this is committed, another call finds nothing kept and
    // schedules nothing.
    if (auto dropped = db::drop_live_speaker_checkpoint_on(write->conn(), session_id); !dropped) {
        return err(std::move(dropped.error()));
    }
    if (auto committed = write->commit(); !committed) {
        return errf("commit interrupted speaker reconciliation {}: {}", session_id, committed.error());
    }
    return std::optional<ReconciliationInput>(std::move(input));
}

// Rebuilds the timeline before the write begins, so a snapshot that cannot be rebuilt fails
// without opening a transaction. The count is returned only once the commit has succeeded.
Result<std::size_t> settle_stored_turn_speakers(std::string_view session_id, const SpeakerTimelineSnapshot& committed) {
    auto timeline = SpeakerTimeline::from_snapshot(committed);
    if (!timeline) {
        return errf("rebuild committed timeline: {}", timeline.error().to_string());
    }
    auto write = db::Write::begin(session_id, "settle turn speakers");
    if (!write) {
        return err(std::move(write.error()));
    }
    auto changed = settle_turn_speakers_on(write->conn(), session_id, *timeline);
    if (!changed) {
        return changed;
    }
    if (auto done = write->commit(); !done) {
        return errf("commit settled turn speakers {}: {}", session_id, done.error());
    }
    return changed;
}

}  // namespace

// Joins three sources: speaker rows give the label of an identity, the override layer marks
// corrected turns, and the timeline gives the speaker of a turn's audio. Changes are collected
// over both turn sets and written in one call at the end, so a failed read returns before any
// label is written.
Result<std::size_t> settle_turn_speakers_on(db::Connection& conn, std::string_view session_id,
                                            const SpeakerTimeline& timeline) {
    auto rows = db::load_speakers_on(conn, session_id);
    if (!rows) {
        return err(std::move(rows.error()));
    }
    std::map<std::string, std::string, std::less<>> labels;  // speaker identity -> the label its turns carry
    for (const PersistedSpeaker& row : *rows) {
        // A row without an identity cannot be matched to a timeline speaker. If two rows share
        // one, emplace keeps the label of the first.
        if (!row.sid.empty()) {
            labels.emplace(row.sid, row.key);
        }
    }
    auto overrides = db::load_speaker_overrides_on(conn, session_id);
    if (!overrides) {
        return err(std::move(overrides.error()));
    }
    std::optional<SpeakerOverrideLayer> layer;
    if (*overrides) {
        if (auto built = SpeakerOverrideLayer::from_snapshot(std::move(**overrides))) {
            layer = std::move(*built);
        }
    }
    std::vector<db::TurnSpeakerKey> keys;
    // Both sets are settled, since each stores its own turns; the reference pairs the set with the
    // sequence number, which alone would not say which set is meant.
    for (SegmentationMode set : {SegmentationMode::Translation, SegmentationMode::Source}) {
        auto turns = db::load_turns_on(conn, session_id, set);
        if (!turns) {
            return err(std::move(turns.error()));
        }
        for (const Turn& turn : *turns) {
            const TranscriptTurnRef ref{transcript_segmentation(set), turn.seq};
            if (turn.role != Role::Peer || turn.self || (layer && layer->manual_for(ref) != nullptr)) {
                continue;
            }
            // Follows the turn to its audio range, the range to a speaker and the speaker to a
            // label. A gap at any link ends in labels.end(), and the turn keeps the label it has.
            const auto association = timeline.association_for_turn(ref);
            const auto speaker = association ? timeline.compatibility_speaker(association->audio_range.start_ms,
                                                                              association->audio_range.end_ms)
                                             : std::nullopt;
            const auto label = speaker ? labels.find(*speaker) : labels.end();
            // Only real changes are collected, so the returned count is the number of turns
            // relabelled. A turn labelled "B" whose audio the timeline gives to an identity with
            // row key "A" is queued with "A"; one already labelled "A" is passed over.
            if (label != labels.end() && label->second != turn.speaker) {
                keys.push_back({ref, label->second});
            }
        }
    }
    if (auto written = db::write_turn_speaker_keys_on(conn, db::sid_i64(session_id), keys); !written) {
        return errf("settle turn speakers: {}", written.error());
    }
    return keys.size();
}

Result<std::optional<SpeakerTimelineSnapshot>> reconcile_interrupted_speakers(std::string_view session_id,
                                                                              LogSink& log) {
    auto input = schedule_from_checkpoint(session_id);
    // No input without an error means that nothing was kept; the caller gets an empty result and
    // the stored turns are not touched.
    if (!input || !*input) {
        return input ? Result<std::optional<SpeakerTimelineSnapshot>>(std::nullopt) : err(std::move(input.error()));
    }
    // The kept timeline is the final pass's candidate: the process whose diarizer would have made one is gone.
    FinalSessionSnapshot kept{
        .timeline = (*input)->candidate_timeline,
        .cannot_link = (*input)->cannot_links,
        .learning_decisions = {},
        .alias_proposal = std::nullopt,
        .audio_fingerprint = (*input)->run_key.audio_fingerprint,
        .diarizer_finished = true,
    };
    // Uses the run id of the input just scheduled, so the scheduling must be committed first. The
    // callback ignores its time limit because the snapshot is ready at once, and it moves the
    // snapshot out, so it can supply it for one call only.
    auto committed = speaker_reconciliation::run_final_session_reconciliation(
        session_id, (*input)->run_key.run_id(), Uuid::v4().to_string(),
        [kept = std::move(kept)](std::chrono::milliseconds) mutable { return std::optional(std::move(kept)); }, log);
    if (!committed) {
        return err(std::move(committed.error()));
    }
    // Settles on the timeline the run returned, not on the kept one it started from, so the turn
    // labels follow the committed result.
    if (auto settled = settle_stored_turn_speakers(session_id, *committed); !settled) {
        return err(std::move(settled.error()));
    }
    return std::optional<SpeakerTimelineSnapshot>(std::move(*committed));
}

}  // namespace halvet
