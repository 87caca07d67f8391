/*
 * Builds the rows of the review banner from a saved roster, the live speaker map and the merge
 * records, without changing any of them. Split rows come from speakers with automatic provenance
 * and pass the caller's visibility test; merge rows come from records and skip that test. Names
 * for live rows go through one local helper, while saved rows use the shared name resolver. The
 * element id is derived from a finished row, so the same action and speaker id give the same id on
 * each redraw.
 */
#include "app/core/corrections/speaker_review.h"

#include "app/core/i18n/i18n.h"
#include "app/core/i18n/speaker_names.h"
#include "base/sha256.h"

#include <algorithm>
#include <span>

namespace halvet {

namespace {

// Accepts lowercase ASCII letters, digits and hyphens only. The empty id is refused explicitly,
// since all_of is true for an empty range.
bool forms_element_id(std::string_view id) {
    return !id.empty() &&
           std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// In the two in-person modes the id does not matter; in other modes only the "mic-" prefix marks
// the speaker as on site. The result selects which default name is shown.
bool onsite(SessionMode mode, std::string_view id) {
    return mode == SessionMode::Presenter || mode == SessionMode::FaceToFace || id.starts_with("mic-");
}

// A name that is set is shown exactly as stored, even if it is empty; the default is built only
// when there is none.
std::string live_display(SessionMode mode, std::string_view id, const SpeakerInfo& info) {
    return info.display_name ? *info.display_name : model::default_speaker_display(onsite(mode, id), info.label);
}

}  // namespace

std::string speaker_review_element_id(std::string_view action, const SpeakerReviewRow& row) {
    const std::string_view id = row.speaker_id;
    // An id such as "split-0" is used unchanged, while "S1" contains a capital and becomes the hex
    // of its bytes, "5331". The cast to unsigned bytes is what to_hex is given to read.
    const std::string suffix = forms_element_id(id)
                                   ? std::string(id)
                                   : to_hex(std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()));
    return "hv-speaker-review-" + std::string(action) + "-" + suffix;
}

namespace live {

std::vector<SpeakerReviewRow> auto_review_rows(const std::vector<Speaker>& roster, const ShownOnRows& on_rows) {
    std::vector<SpeakerReviewRow> rows;
    for (const Speaker& speaker : roster) {
        // Visibility is asked by label because transcript rows carry labels, while the row built
        // below identifies the speaker by sid.
        if (speaker.provenance_kind != "auto" || !on_rows(speaker.label)) {
            continue;
        }
        rows.push_back({.speaker_id = speaker.sid,
                        .related_id = speaker.origin_sid,
                        .label = model::resolved_speaker_display_name(speaker.label, speaker.name, speaker.is_mic),
                        .detail = speaker.provenance_evidence.value_or(""),
                        .kind = SpeakerReviewKind::Split});
    }
    return rows;
}

std::vector<SpeakerReviewRow> history_merge_review_rows(const std::vector<HistoryMergeRecord>& records,
                                                        std::string_view session_id) {
    std::vector<SpeakerReviewRow> rows;
    for (const HistoryMergeRecord& record : records) {
        // The list may hold merges of several meetings, so records of other sessions are passed
        // over.
        if (record.session_id != session_id) {
            continue;
        }
        // Both speakers were heard on the same side; a stored default name reads in the interface language.
        const bool onsite = record.merged.sid.starts_with("mic-");
        const std::string merged = model::resolved_speaker_display_name(record.merged.key, record.merged.name, onsite);
        const std::string target = model::resolved_speaker_display_name(record.target_key, record.target_name, onsite);
        // The related id here is the target's key, whereas a live merge row carries the target's
        // map id.
        rows.push_back({.speaker_id = record.merged.sid,
                        .related_id = record.target_key,
                        .label = merged + " " + i18n::tr_with("detail.merge_review_merged_into", {{"name", target}}),
                        .detail = i18n::tr("detail.merge_review_evidence"),
                        .kind = SpeakerReviewKind::Merge});
    }
    return rows;
}

std::vector<SpeakerReviewRow> live_review_rows(const SpeakerMap& map, SessionMode mode,
                                               const std::vector<MergeRecord>& records, const ShownOnRows& on_rows) {
    std::vector<SpeakerReviewRow> rows;
    for (const SpeakerMapEntry& entry : map.split_speakers()) {
        // The pointer refers into this entry's provenance and is used only within the iteration.
        // Speakers without provenance, or with a kind other than automatic, give null and are
        // skipped.
        const Provenance::Auto* automatic = entry.info.provenance ? entry.info.provenance->as_auto() : nullptr;
        if (automatic == nullptr || !on_rows(entry.info.label)) {
            continue;
        }
        rows.push_back({.speaker_id = entry.id,
                        .related_id = automatic->origin_sid,
                        .label = live_display(mode, entry.id, entry.info),
                        .detail = automatic->evidence,
                        .kind = SpeakerReviewKind::Split});
    }
    for (const MergeRecord& record : records) {
        // The recorded target is resolved through the map first, so the row names the entry that
        // now stands for it. If the map has no such entry, the label saved in the record is shown
        // instead.
        const std::string target_id = map.resolve(record.target_id);
        const SpeakerInfo* target = map.find(target_id);
        const std::string target_name = target ? live_display(mode, target_id, *target) : record.target_label;
        rows.push_back({.speaker_id = record.merged_id,
                        .related_id = record.target_id,
                        .label = live_display(mode, record.merged_id, record.merged_info) + " " +
                                 i18n::tr_with("detail.merge_review_merged_into", {{"name", target_name}}),
                        .detail = i18n::tr("detail.merge_review_evidence"),
                        .kind = SpeakerReviewKind::Merge});
    }
    return rows;
}

}  // namespace live

}  // namespace halvet
