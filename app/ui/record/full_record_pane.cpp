/*
 * Stacks the player bar, the speaker filter bar and an empty-transcript label in one column, and
 * shows the label only while the window's full-record state has no turns.
 */
#include "app/ui/record/full_record_pane.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main_window.h"
#include "app/ui/element_id.h"
#include "app/ui/kit/style.h"
#include "app/ui/record/player_bar.h"
#include "app/ui/record/speaker_filter_bar.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {

FullRecordPane::FullRecordPane(MainWindow& window, QWidget* parent) : View(parent), m_window(&window) {
    (void)set_element_id(*this, "hv-fr-pane");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_player = new PlayerBar(window, this);
    column->addWidget(m_player);
    m_filter = new SpeakerFilterBar(window, this);
    column->addWidget(m_filter);
    m_empty = new QLabel(QString::fromStdString(i18n::tr("record.empty_transcript")), this);
    (void)set_element_id(*m_empty, "hv-fr-empty");
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QString("color: %1;").arg(kit::role({"muted.foreground", "foreground"}).name()));
    column->addWidget(m_empty, 1);
    // With the label hidden, this stretch takes the spare height and keeps the bars at the top;
    // with it shown, the two share that height equally.
    column->addStretch(1);
    watch(&window);
    // Sets the label's first visibility, so the label must exist by now.
    sync();
}

void FullRecordPane::sync() {
    // The QPointer turns null if the window is destroyed before the pane.
    if (!m_window) {
        return;
    }
    m_empty->setVisible(m_window->full_record().state().fr_turns.empty());
}

}  // namespace halvet::ui
