// The end-of-meeting save: the meeting row, both turn sets, the speaker timeline, overrides and cannot-links, the
// shown speaker of every turn and the pending final reconciliation, in one transaction: all of it or none.
//
//   auto saved = db::save_session_full_with_speaker_data_and_reconciliation(
//       record, {{{SegmentationMode::Translation, a}, {SegmentationMode::Source, b}}}, &timeline, &overrides,
//       &cannot_links, &input, db::MissingSession::Insert);                 // the end of a live meeting
//   db::save_session_full_with_speaker_data_and_reconciliation(record, sets, nullptr, nullptr, nullptr, nullptr,
//                                                              db::MissingSession::Refuse);   // after extraction
//
// Thread rule: a free function for the async runtime's blocking pool; opens its own connection.
#pragma once

#include "app/core/store/persisted_session.h"
#include "app/core/store/turns.h"
#include "base/result.h"
#include "diarization/cannot_link.h"
#include "diarization/override_layer.h"
#include "diarization/reconciliation.h"
#include "diarization/timeline.h"

#include <array>
#include <string>
#include <vector>

namespace halvet::db {

// What a save does when the meeting's row is gone. Only the end of a live meeting may create it; any later writer
// (after a products extraction, say) must not bring back a meeting the user deleted meanwhile. The end's save
// (Insert) also drops what the meeting kept for a crash recovery (live_speaker_checkpoints.h).
enum class MissingSession { Insert, Refuse };

// The speaker rows of a meeting whose turns the diarizer's final pass moved, brought to the stored turns: the rows
// of the merged keys leave, every other row takes its number of stored turns of the `counted` set and its share of
// them. No row is added.
struct SpeakerRecount {
    SegmentationMode counted = SegmentationMode::Translation;
    std::vector<std::string> merged_keys;
};

// The record's `search_text` is stored as given (the caller builds it). Absent speaker arguments leave their tables
// as they are; the turns still take their shown speaker from the overrides stored after the save. Overrides older
// than the stored ones are not written. A reconciliation job already scheduled for the input's run is kept as it is.
// A recount runs last, on the turns as stored, and rebuilds the stored search text with the remaining names.
Result<Ok> save_session_full_with_speaker_data_and_reconciliation(
    const PersistedSession& record, const std::array<TurnSet, 2>& sets, const SpeakerTimelineSnapshot* timeline,
    const SpeakerOverrideSnapshot* overrides, const CannotLinkSnapshot* cannot_links, const ReconciliationInput* input,
    MissingSession missing, const SpeakerRecount* recount = nullptr);

}  // namespace halvet::db
