// UI thread only. The speaker review banner above a transcript: the "sparkles" icon and "Speaker check", then one
// line per automatic split or merge of the meeting on view (its label, "·", its detail cut with an ellipsis) with Keep
// "hv-speaker-review-keep-{id}" and Undo "hv-speaker-review-undo-{id}". Hidden while there is nothing to review. A
// second banner in the same window (the full record's) takes its own element id, which its buttons' ids start with.
//
//   column->addWidget(new SpeakerReviewBanner({.window = main, .review = main.speaker_review()}, this, QMargins(22, 0,
//   22, 8)));
#pragma once

#include "app/core/corrections/speaker_review.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/window_peers.h"
#include "app/ui/shared/view.h"

#include <string>
#include <vector>

class QVBoxLayout;

namespace halvet::ui {

struct SpeakerReviewPeers {
    entity::Entity& window;  // its notifications; it owns the review
    SpeakerReview& review;
};

class SpeakerReviewBanner : public View {
    Q_OBJECT
public:
    // `margins` surround the banner's box and go with it.
    SpeakerReviewBanner(const SpeakerReviewPeers& peers, QWidget* parent, QMargins margins = {},
                        std::string element_id = "hv-speaker-review");
    void sync() override;

private:
    QWidget* line_of(const SpeakerReviewRow& row);

    WindowPeers<SpeakerReviewPeers> m_peers;
    std::string m_element_id;
    std::vector<SpeakerReviewRow> m_rows;
    QVBoxLayout* m_lines = nullptr;
};

}  // namespace halvet::ui
