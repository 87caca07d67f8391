// UI thread only. The speaker review banner above a transcript: the "sparkles" icon and "Speaker check", then one
// line per automatic split or merge of the meeting on view (its label, "·", its detail cut with an ellipsis) with Keep
// "hv-speaker-review-keep-{id}" and Undo "hv-speaker-review-undo-{id}". Hidden while there is nothing to review.
//
//   column->addWidget(new SpeakerReviewBanner(window, this, QMargins(22, 0, 22, 8)));   // follows the window
#pragma once

#include "app/core/corrections/speaker_review.h"
#include "app/ui/view.h"

#include <QtCore/QPointer>

#include <vector>

class QVBoxLayout;

namespace halvet {
class MainWindow;
}

namespace halvet::ui {

class SpeakerReviewBanner : public View {
    Q_OBJECT
public:
    // `margins` surround the banner's box and go with it.
    SpeakerReviewBanner(MainWindow& window, QWidget* parent, QMargins margins = {});
    void sync() override;

private:
    QWidget* line_of(const SpeakerReviewRow& row);

    QPointer<MainWindow> m_window;
    std::vector<SpeakerReviewRow> m_rows;
    QVBoxLayout* m_lines = nullptr;
};

}  // namespace halvet::ui
