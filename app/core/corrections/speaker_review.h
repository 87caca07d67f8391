// What the review banner offers: speakers the system split off on its own and speakers merged into another, each
// kept or undone by the user. The records hold what a merge moved, so that its undo can put it back.
//
//   auto rows = live::auto_review_rows(viewed.speakers, on_rows);               // a saved meeting's splits
//   append(rows, live::history_merge_review_rows(history_merges, viewed.id));   // then its merges
//   std::string id = speaker_review_element_id("keep", rows[0]);               // "hv-speaker-review-keep-split-0"
//
// Thread rule: plain data and pure functions; UI thread by use.
#pragma once

#include "app/core/store/speakers.h"
#include "app/core/store/voiceprints.h"
#include "app/core/view_model/config_types.h"
#include "app/core/view_model/session.h"
#include "app/core/view_model/speaker_map.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

enum class SpeakerReviewKind { Split, Merge };

struct SpeakerReviewRow {
    std::string speaker_id;                 // the split speaker, or the merged one
    std::optional<std::string> related_id;  // the split's origin, or the merge's target
    std::string label;
    std::string detail;
    SpeakerReviewKind kind = SpeakerReviewKind::Split;
    friend bool operator==(const SpeakerReviewRow&, const SpeakerReviewRow&) = default;
};

// The seqs a merge moved, per segmentation.
struct MovedTurnSeqs {
    std::vector<std::uint32_t> translation;
    std::vector<std::uint32_t> source;
    friend bool operator==(const MovedTurnSeqs&, const MovedTurnSeqs&) = default;
};

// A voiceprint the merge deleted, kept whole so that it can be stored again.
struct DeletedVoiceprint {
    db::FullVoiceprintRow row;  // its person and former id included
    friend bool operator==(const DeletedVoiceprint&, const DeletedVoiceprint&) = default;
};

// A merge in the live meeting.
struct MergeRecord {
    std::string merged_id;
    std::string merged_label;
    SpeakerInfo merged_info;
    std::string target_id;
    std::string target_label;
    std::vector<std::string> moved_redirects;  // what `SpeakerMap::merge_reporting` reported
    MovedTurnSeqs moved;
    std::vector<DeletedVoiceprint> voiceprints;
    std::optional<std::int64_t> rejected_person;
};

// A merge in a saved meeting.
struct HistoryMergeRecord {
    std::string session_id;
    PersistedSpeaker merged;  // its stored row; `merged.sid` is the merged speaker's id
    std::string target_key;
    std::string target_name;
    MovedTurnSeqs moved;
    std::vector<DeletedVoiceprint> voiceprints;
    std::optional<std::int64_t> rejected_person;
};

// The window's merge records: emptied when a meeting starts or resumes; the saved ones also when another meeting is
// selected.
struct SpeakerReviewState {
    std::vector<MergeRecord> merges;
    std::vector<HistoryMergeRecord> history_merges;
};

// "hv-speaker-review-{action}-{speaker_id}", or the hex of the id's bytes when they cannot form an element id.
std::string speaker_review_element_id(std::string_view action, const SpeakerReviewRow& row);

namespace live {

// Whether a transcript row shows the speaker of that label.
using ShownOnRows = std::function<bool(std::string_view label)>;

// A split row per speaker whose provenance kind is exactly "auto" and that some row shows, in roster order: a split
// whose turns all show another speaker (the diarizer's verdict outranks the system's split) has nothing to review.
std::vector<SpeakerReviewRow> auto_review_rows(const std::vector<Speaker>& roster, const ShownOnRows& on_rows);
// A merge row per record of the meeting: "{merged} merged into {target}", "Rename merge".
std::vector<SpeakerReviewRow> history_merge_review_rows(const std::vector<HistoryMergeRecord>& records,
                                                        std::string_view session_id);
// The live meeting's rows: the map's automatic splits that some row shows (their names, else the default display of
// their label), then its merges.
std::vector<SpeakerReviewRow> live_review_rows(const SpeakerMap& map, SessionMode mode,
                                               const std::vector<MergeRecord>& records, const ShownOnRows& on_rows);

}  // namespace live

}  // namespace halvet
