/*
 * Shows a saved meeting as a scrolling column of sections above a fixed bar of actions. sync
 * brings it up to date: it takes the view and the talk share from the controller, compares them
 * with the copies last shown, and has rebuild replace the whole column if either differs. Clearing
 * m_shown forces that, which is how a change of style or language reaches widgets that took their
 * colours and texts when built. The bar is built once and merely relabelled. The scroll position
 * is kept in the controller and passes both ways, from the scroll bar to set_detail_scroll and
 * back in sync.
 */
#include "app/ui/main/detail/saved_session_view.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/windows/main/detail/saved_view_controller.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/split_row.h"
#include "app/ui/kit/style.h"
#include "app/ui/kit/tile_grid.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/main/detail/saved_atoms.h"
#include "app/ui/main/detail/saved_blocks.h"
#include "app/ui/main/detail/saved_cards.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/element_wrappers.h"
#include "app/ui/shared/icons.h"
#include "app/ui/tour/tour_target_recorder.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace halvet::ui {

namespace {

// The padding is also the side margin of the action bar, so a change here moves the column and the
// bar together.
constexpr int kColumnPadding = 22;
constexpr int kSectionGap = 22;
constexpr int kRowGap = 14;

// The dots and the job's step, in the muted colour.
QWidget* working_row(QWidget* parent, const std::string& progress) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(9);
    line->addWidget(new WorkingDots(row, muted_colour()));
    auto* text = new QLabel(QString::fromStdString(progress), row);
    kit::set_text_ink(*text, kit::muted_ink());
    line->addWidget(text, 1);
    return row;
}

// The summary's place while it is empty: working, failed with Retry, or not extracted with Extract.
QWidget* summary_state(QWidget* parent, const history::SavedView& view,
                       windows::main::SavedViewController& controller) {
    // summary_block must hold a value, which rebuild checks before calling. Working returns early
    // with the dots; of the rest, Failed has its own look and anything else counts as not
    // extracted.
    if (*view.summary_block == history::SummaryBlock::Working) {
        return working_row(parent, view.extraction.progress);
    }
    const bool failed = *view.summary_block == history::SummaryBlock::Failed;
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    // The failure text comes ready from the view, while the other text is looked up in the present
    // language.
    auto* text = new QLabel(QString::fromStdString(failed ? view.failed_text : i18n::tr("detail.not_extracted")), row);
    text->setWordWrap(true);
    kit::set_text_ink(*text, failed ? kit::Ink{"destructive", "foreground"} : kit::muted_ink());
    line->addWidget(text, 1);
    auto* button = new kit::Button(row);
    button->sync({.label = i18n::tr(failed ? "detail.retry" : "detail.extract"),
                  .icon = failed ? "rotate-ccw" : "sparkles",
                  .variant = kit::Variant::Secondary});
    set_element_id(*button, failed ? "hv-hist-extract-retry" : "hv-hist-extract");
    // Retry and Extract are the same call; they differ in label, icon and id. The row is the
    // connection's context, so the handler goes when the row is replaced.
    QObject::connect(button, &QPushButton::clicked, row,
                     [target = QPointer<windows::main::SavedViewController>(&controller)] {
                         if (target) {
                             target->extract();
                         }
                     });
    line->addWidget(button);
    return row;
}

}  // namespace

// Sets up the parts that last as long as the view: the column with its layout, the scroll area
// round it and the action bar. The sections themselves are left to sync.
SavedSessionView::SavedSessionView(const SavedSessionPeers& peers, QWidget* parent)
    : View(parent), m_peers(peers), m_controller(&peers.saved_view) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // Ownership of the column passes to the scroll area below, so m_column and m_sections are
    // plain pointers into it, used later by rebuild.
    auto column = std::make_unique<QWidget>();
    m_column = column.get();
    set_element_id(*m_column, "hv-history");
    m_sections = new QVBoxLayout(m_column);
    m_sections->setContentsMargins(kColumnPadding, kColumnPadding, kColumnPadding, kColumnPadding);
    m_sections->setSpacing(kSectionGap);
    auto scroll = with_vscrollbar("hv-detail-scrollbar", std::move(column));
    if (scroll) {
        m_scroll = scroll->release();
        m_scroll->setParent(this);
        kit::follow_scrollbar_show(*m_scroll);
        root->addWidget(m_scroll, 1);
        // Reports scrolling to the controller, so the position survives a rebuild of the column.
        // When sync sets the bar itself this fires as well, and merely stores the bar's value
        // again.
        connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int y) {
            if (m_controller) {
                m_controller->set_detail_scroll(y);
            }
        });
    }
    root->addWidget(action_bar());
    // The sections took their colours when they were built. An empty m_shown differs from any
    // view, so the sync that follows builds them again; if the view is hidden, the reset stays and
    // the work is done when it is next shown.
    kit::on_style_change(this, [this] {
        m_shown.reset();
        sync();
    });
    watch(&peers.window);
    watch(m_controller);
    sync();
}

// Creates the three buttons with empty labels and leaves the texts to label_actions, so the first
// labelling and a later change of language take the same path.
QWidget* SavedSessionView::action_bar() {
    auto* bar = new QFrame(this);
    bar->setObjectName("hv-hist-actions");
    kit::set_themed_sheet(*bar, [] {
        return QString("QFrame#hv-hist-actions { border-top: 1px solid %1; }").arg(kit::role("border").name());
    });
    // A narrow pane drops Resume and Ask AI below the full record's row.
    auto* line = new kit::SplitRow(bar, 8);
    line->setContentsMargins(kColumnPadding, 10, kColumnPadding, 10);
    auto button = [bar](const std::string& id, const std::string& label, const char* icon) {
        auto* widget = new kit::Button(bar);
        widget->sync({.label = label, .icon = icon, .variant = kit::Variant::Ghost});
        set_element_id(*widget, id);
        return widget;
    };
    kit::Button* record = button("hv-hist-record", "", "record-list");
    m_record = record;
    // The mark is a child label laid over the right end of the button, 10 px from its edge.
    // label_actions asks for trailing room on this button to go with it, so the two sizes belong
    // together.
    auto* arrow = new QLabel(record);
    arrow->setPixmap(icons::ic("arrow-right", 13, muted_colour()).pixmap(13, 13));
    // As wide as its mark: a wider label draws the mark at its left edge, over the end of the button's text.
    arrow->setFixedSize(13, 13);
    auto* record_layout = new QHBoxLayout(record);
    record_layout->setContentsMargins(0, 0, 10, 0);
    record_layout->addStretch(1);
    record_layout->addWidget(arrow);
    // The recorder is a child of the widget it wraps and goes with it.
    (void)tour::wrap(*record, halvet::tour::TourTarget::PlayDemo);
    kit::Button* resume = button("hv-hist-resume", "", "record-list");
    m_resume = resume;
    kit::Button* ask = button("hv-hist-ask-ai", "", "sparkles");
    m_ask = ask;
    // Needs m_record, m_resume and m_ask, so it has to come after the three assignments.
    label_actions();
    // The recorder is a child of the widget it wraps and goes with it.
    (void)tour::wrap(*ask, halvet::tour::TourTarget::ChatOpen);
    connect(record, &QPushButton::clicked, this, [this] {
        if (m_controller) {
            m_controller->open_full_record();
        }
    });
    connect(resume, &QPushButton::clicked, this, [this] {
        if (m_controller) {
            m_controller->resume();
        }
    });
    connect(ask, &QPushButton::clicked, this,
            // Refused only in a window built without its handlers (tests), where the click then does nothing.
            [this] { (void)action_registry().dispatch(menus::action::kToggleAssistant, this); });
    line->addWidget(record);
    line->split_here();
    line->addWidget(resume);
    line->addWidget(ask);
    return bar;
}

// sync does nothing while the view is hidden, so whatever changed in the meantime is picked up
// here, including the very first build of the sections.
void SavedSessionView::showEvent(QShowEvent* event) {
    View::showEvent(event);
    sync();
}

// Sets the complete properties again, not just the label, so icon, variant and trailing room have
// to be repeated here and kept in step with action_bar.
void SavedSessionView::label_actions() {
    m_record->sync({.label = i18n::tr("detail.full_record"),
                    .icon = "record-list",
                    .variant = kit::Variant::Ghost,
                    .trailing_room = 20});
    m_resume->sync({.label = i18n::tr("detail.resume_meeting"), .icon = "record-list", .variant = kit::Variant::Ghost});
    m_ask->sync({.label = i18n::tr("detail.ask_ai"), .icon = "sparkles", .variant = kit::Variant::Ghost});
}

// May be called at any time and as often as needed: it returns at once if the peers or the
// controller are gone or the view is hidden, and leaves the widgets alone if nothing has changed.
void SavedSessionView::sync() {
    if (m_peers.get() == nullptr || !m_controller || !isVisible()) {
        return;
    }
    if (m_language.changed()) {
        label_actions();
        m_shown.reset();  // its sections hold texts of the language they were built in
    }
    // Taken by value, so it can be moved into m_shown once rebuild has read it.
    history::SavedView view = m_controller->view();
    const history::TalkShare& talk = m_controller->talk_share();
    // Rebuilding throws away the widgets and with them a text selection or an open preset list, so
    // it is done just for a real difference. The talk share is compared on its own because it is
    // not part of the view.
    if (m_shown != view || m_shown_talk != talk) {
        rebuild(view, talk);
        m_shown = std::move(view);
        m_shown_talk = talk;
    }
    // Carries the controller's position to the bar. It comes after the rebuild, and the comparison
    // skips the write when the bar itself was the source of the value.
    if (m_scroll && m_scroll->verticalScrollBar()->value() != m_controller->state().detail_scroll) {
        m_scroll->verticalScrollBar()->setValue(m_controller->state().detail_scroll);
    }
}

// Empties the column and fills it again; the order of the calls below is the order on the screen.
// It uses m_controller and m_peers without testing them, so it must be called from sync, after its
// checks.
void SavedSessionView::rebuild(const history::SavedView& view, const history::TalkShare& talk) {
    while (QLayoutItem* item = m_sections->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion is deferred because the rebuild may have been set off by a click in one of
            // these widgets, whose signal would still be running. Until then the old widget would
            // stay visible among the new ones, so it is hidden first.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item over, and deleting it does not delete its widget. The stretch at
        // the end has no widget and goes here alone.
        delete item;
    }
    windows::main::SavedViewController& controller = *m_controller;
    const MainConfig& config = m_peers.get()->live.config();
    const QColor mine = packed_colour(config.self_accent);
    const QColor theirs = packed_colour(config.peer_accent);

    auto* stats = new QWidget(m_column);
    auto* stats_row = new kit::TileGrid(stats, 10);
    for (const history::StatTile& tile : view.stats) {
        stats_row->addWidget(new StatTile(stats, tile));
    }
    m_sections->addWidget(stats);
    if (view.ai) {
        m_sections->addWidget(new AiSuggestionsBlock(m_column, *view.ai, mine, controller));
    }
    // The state row and the summary block depend on separate fields of the view, as does the
    // working row between them, so this code does not assume that one excludes another.
    if (view.summary_block) {
        m_sections->addWidget(summary_state(m_column, view, controller));
    }
    if (view.tldr_working) {
        m_sections->addWidget(working_row(m_column, view.extraction.progress));
    }
    if (view.tldr_shown) {
        m_sections->addWidget(new TldrBlock(m_column, view, controller));
    }
    if (!view.next_steps.empty()) {
        m_sections->addWidget(new NextSteps(m_column, view.next_steps, mine));
    }
    // The talk share is always there, the to-dos only if the view asks for them. Both have stretch
    // 1 and ignore their content's width: in a row 614 px wide the 14 px gap leaves 300 px for
    // each, and a single card gets the whole width.
    auto* cards = new QWidget(m_column);
    auto* cards_row = new QHBoxLayout(cards);
    cards_row->setContentsMargins(0, 0, 0, 0);
    cards_row->setSpacing(kRowGap);
    cards_row->addWidget(new TalkShareCard(cards, talk, mine), 1);
    if (view.todos_card) {
        cards_row->addWidget(new TodoCard(cards, view, controller), 1);
    }
    m_sections->addWidget(cards);
    if (view.quote) {
        m_sections->addWidget(new QuoteCard(m_column, *view.quote, theirs, controller));
    }
    // Takes the height left over, so a short meeting stays at the top of the pane instead of
    // having its sections spread out.
    m_sections->addStretch(1);
}

}  // namespace halvet::ui
