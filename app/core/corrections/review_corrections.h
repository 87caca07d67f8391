// The review banner's side of the speaker corrections: the merge records of the window, the rows of the meeting on
// view, and Keep and Undo of automatic splits and merges. Like the other corrections it decides at call time whether
// it acts on the live meeting, changes the window's copy, redraws and stores in the meeting's write order.
//
//   SpeakerReview review(port, corrections);
//   for (const SpeakerReviewRow& row : review.review_rows()) { ... }   // the banner's lines
//   review.undo_review_row(row);                                        // the split goes back into its origin
//
// Thread rule: UI thread only; voiceprint restores and the seed rewrite run inline, store writes on the meeting's
// ordered writer.
#pragma once

#include "app/core/corrections/corrections_port.h"
#include "app/core/corrections/speaker_corrections.h"
#include "app/core/corrections/speaker_review.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

class SpeakerReview {
public:
    // `window` and `corrections` outlive the review; `services` as the corrections' (clock and log are used).
    SpeakerReview(CorrectionsWindowPort& window, SpeakerCorrections& corrections, CorrectionServices services = {});

    SpeakerReviewState& state() { return m_window.review_state(); }
    // The rows of the meeting on view: its automatic splits, then its merges.
    std::vector<SpeakerReviewRow> review_rows();
    // Keep accepts the change: the row's source goes, the change stays.
    void keep_review_row(const SpeakerReviewRow& row);
    void undo_review_row(const SpeakerReviewRow& row);
    // The saved meeting's split speaker `sid` is no longer an automatic split.
    void keep_split_history(const std::string& sid);
    // Folds the live split speaker `id` back into its origin.
    void undo_split(const std::string& id);
    // Folds the saved meeting's split speaker `sid` back into its origin.
    void undo_split_history(const std::string& sid);
    // Takes back the merge of `merged_id`: the live meeting's when it is on view, else the saved one's.
    void undo_rename_merge(const std::string& merged_id);
    void undo_rename_merge_history(const std::string& merged_sid);

private:
    std::uint64_t now_ms() const;
    LogSink& log() const { return sink_or_process(m_services.log); }
    // Puts back the voiceprints a merge deleted; `context` heads the log lines.
    void restore_voiceprints(const std::vector<DeletedVoiceprint>& voiceprints, const std::string& merged_id,
                             std::string_view context);

    CorrectionsWindowPort& m_window;
    SpeakerCorrections& m_corrections;
    CorrectionServices m_services;
};

}  // namespace halvet
