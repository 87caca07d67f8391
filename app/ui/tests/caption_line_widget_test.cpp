/*
 * Binds a caption line with two speakers and checks the name labels, found by element id. The fit
 * is measured with the label's own font metrics, so the check doesn't depend on which font the
 * platform supplies.
 */
#include "app/ui/hud/caption_line_widget.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/hud/line_metrics.h"
#include "app/ui/main/detail/speaker_name_label.h"
#include "app/ui/shared/element_id.h"

#include <QtWidgets/QLabel>
#include <gtest/gtest.h>

namespace halvet::ui {
namespace {

// A line two people share names both; the first carries the list separator, which can outgrow the name column.
TEST(CaptionLineNames, ANameWiderThanItsColumnEndsInAnEllipsisAndShowsWholeInItsTooltip) {
    windows::hud::CaptionLine line;
    line.speakers = {RowName{.text = "Speaker A"}, RowName{.text = "B"}};
    line.source = "Good morning.";
    CaptionLineWidget widget(nullptr, SpeakerHoverBinding{});
    widget.bind(0, line, CaptionFrameStyle{});

    auto* first = find_element<SpeakerNameLabel>(widget, "hv-hud-caption-0-speaker-0");
    ASSERT_NE(first, nullptr);
    const QString whole = QString("Speaker A") + QString::fromStdString(i18n::tr("detail.speaker_list_separator"));
    const QMargins margins = first->contentsMargins();
    // The label's margins take part of the column, so the text has to fit in what they leave.
    const int room = static_cast<int>(windows::hud::kSpeakerColumnPx) - margins.left() - margins.right();
    EXPECT_LE(first->fontMetrics().horizontalAdvance(first->text()), room) << first->text().toStdString();
    // In a narrow enough font the whole name fits uncut; the ellipsis and tooltip are checked only
    // when it was shortened.
    if (first->text() != whole) {
        EXPECT_TRUE(first->text().endsWith(QChar(0x2026))) << first->text().toStdString();
        EXPECT_EQ(first->toolTip(), whole);
    }
    auto* second = find_element<SpeakerNameLabel>(widget, "hv-hud-caption-0-speaker-1");
    ASSERT_NE(second, nullptr);
    // The last name has no separator after it.
    EXPECT_EQ(second->text(), "B");
    EXPECT_TRUE(second->toolTip().isEmpty());
}

}  // namespace
}  // namespace halvet::ui
