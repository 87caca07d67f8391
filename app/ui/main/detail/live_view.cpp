/*
 * Assembles the live view from a toolbar, a review banner, a virtual list of turns, a summary
 * strip and the overlays above them, and keeps them in step with the view controller. On a sync
 * one prepared frame flows to the toolbar, the rows, the summary and the pill; animate moves just
 * the phase of the bars and dots. Scrolling goes both ways between the feed and the controller's
 * list state, and m_mirroring marks the changes made by code so that they are not taken for the
 * user's. The free functions at the end translate between row tables and the kit list: they bind a
 * row, splice changes, and report measured heights and offsets. Rows are built from m_tables, so
 * it must be replaced before the feed is touched.
 */
#include "app/ui/main/detail/live_view.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/live_view/live_row_view.h"
#include "app/core/windows/main/live_view/live_view_controller.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/core/windows/main/tick.h"
#include "app/ui/kit/long_list.h"
#include "app/ui/kit/split_row.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/main/detail/live_control_widgets.h"
#include "app/ui/main/detail/live_summary_bar.h"
#include "app/ui/main/detail/speaker_correction_menu.h"
#include "app/ui/main/detail/speaker_name_label.h"
#include "app/ui/main/detail/speaker_review_banner.h"
#include "app/ui/shared/element_id.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace halvet::ui {
namespace {

// Used for the strip's fixed height and again in place_overlays, which has to stop the scrim and
// panel exactly above it.
constexpr int kSummaryStripPx = 44;

}  // namespace

// Builds the widgets and connects them to the controller. The row context is bound first because
// build_row passes it to each row, and sync runs last because it writes to nearly every widget
// made here.
LiveView::LiveView(const LiveViewPeers& peers, QWidget* parent) : View(parent), m_peers(peers), m_view(peers.view) {
    bind_row_context(m_context, peers.rows, [this](std::uint32_t turn_id) { rebuild_rows_of(turn_id); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QWidget(this);
    // A narrow pane drops the buttons below the count.
    auto* tools = new kit::SplitRow(toolbar, 8);
    tools->setContentsMargins(22, 22, 22, 11);
    m_count = new QLabel(toolbar);
    QFont count_font = m_count->font();
    count_font.setPixelSize(11);
    m_count->setFont(count_font);
    kit::set_text_ink(*m_count, kit::Ink{"muted.foreground", "foreground"});
    tools->addWidget(m_count);
    tools->split_here();
    m_priority = new CycleButton(toolbar, "swap");
    m_font_scale = new CycleButton(toolbar, "type");
    m_font_scale->setMinimumWidth(112);
    m_hud = new CycleButton(toolbar, "app-window");
    m_peer_voice = new CycleButton(toolbar, "volume-2");
    const std::pair<CycleButton*, std::string_view> ids[] = {{m_priority, "hv-live-priority"},
                                                             {m_font_scale, "hv-live-font-scale"},
                                                             {m_hud, "hv-live-hud-toggle"},
                                                             {m_peer_voice, "hv-live-peer-tts"}};
    for (const auto& [button, id] : ids) {
        set_element_id(*button, id);
        tools->addWidget(button);
    }
    connect(m_priority, &QPushButton::clicked, this, [this] { m_view.toggle_display_priority(); });
    connect(m_font_scale, &QPushButton::clicked, this, [this] { m_view.cycle_font_scale(); });
    connect(m_hud, &QPushButton::clicked, this, [this] { m_view.toggle_hud(); });
    connect(m_peer_voice, &QPushButton::clicked, this, [this] { m_view.toggle_peer_voice(); });
    column->addWidget(toolbar);
    column->addWidget(
        new SpeakerReviewBanner({.window = peers.window, .review = peers.review}, this, QMargins(22, 0, 22, 8)));

    m_feed_wrap = new QWidget(this);
    set_element_id(*m_feed_wrap, "hv-live-feed-wrap");
    auto* wrap = new QVBoxLayout(m_feed_wrap);
    wrap->setContentsMargins(0, 0, 0, 0);
    m_feed = new kit::LongList(m_feed_wrap, windows::main::kLiveRowEstimate);
    set_element_id(*m_feed, "hv-live-feed");
    // The factory makes a widget for a row; the updater binds a widget that exists already to its
    // row's present content. Both read m_tables when they are called, not when they are set.
    m_feed->set_row_factory([this](int row, QWidget* parent) { return build_row(row, parent); });
    m_feed->set_row_updater([this](int row, QWidget* shown) { return update_row(row, shown); });
    wrap->addWidget(m_feed);
    m_empty = new QLabel(QString::fromStdString(i18n::tr("detail.listening")), m_feed_wrap);
    m_empty->setAlignment(Qt::AlignCenter);
    kit::set_text_ink(*m_empty, kit::Ink{"muted.foreground", "foreground"});
    wrap->addWidget(m_empty);
    m_pill = new JumpPill(m_feed_wrap);
    set_element_id(*m_pill, "hv-live-jump");
    connect(m_pill, &kit::Pill::clicked, this, [this] { m_view.scroll_live_to_bottom(); });
    connect(m_feed->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Only a scroll that did not come from sync_rows or mirror_list is passed on. Without the
        // check, each value set while mirroring would return to the controller as if the user had
        // scrolled.
        if (!m_mirroring) {
            m_view.scroll_list_to(value);
            // Decided here as well as in sync, so the pill reacts to the scroll itself without
            // waiting for a frame.
            m_pill->setVisible(windows::main::jump_pill_shown(m_view.state().list));
            if (!m_pill->isHidden()) {
                place_pill();
            }
        }
    });
    column->addWidget(m_feed_wrap, 1);

    auto* strip = new QWidget(this);
    strip->setObjectName("hv-live-summary-strip");
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setFixedHeight(kSummaryStripPx);
    kit::set_themed_sheet(*strip, [] {
        return QString("#hv-live-summary-strip { background: %1; border-top: 1px solid %2; }")
            .arg(kit::role("background").name(), kit::role("border").name());
    });
    auto* strip_row = new QHBoxLayout(strip);
    strip_row->setContentsMargins(22, 0, 22, 0);
    m_summary = new LiveSummaryBar(strip);
    strip_row->addWidget(m_summary);
    connect(m_summary, &LiveSummaryBar::toggled, this, [this] { m_view.toggle_summary(); });
    column->addWidget(strip);

    // The scrim and the panel are in no layout: place_overlays gives them their geometry, and they
    // stay hidden until a frame says the summary is expanded.
    m_scrim = new Scrim(this, "hv-summary-scrim", [this] { m_view.close_summary(); });
    m_panel = new LiveSummaryPanel(this);
    m_scrim->hide();
    m_panel->hide();

    watch(&peers.window);
    watch(&m_view);
    follow_frames(&peers.frames);
    sync();
}

// Needs m_tables to be set; the callers check that first. The hover comes from the roster while
// the peers exist and is an empty one after that.
FeedRowTables LiveView::row_tables() const {
    const LiveViewPeers* peers = m_peers.get();
    return {.rows = m_tables->rows,
            .presentations = m_tables->presentations,
            .text_ranges = m_tables->text_ranges,
            .config = m_tables->config,
            .hover = shown_speaker_hover(peers != nullptr ? &peers->rows.roster : nullptr)};
}

float LiveView::anim_phase() const {
    const LiveViewPeers* peers = m_peers.get();
    return peers != nullptr ? peers->tick.state().anim_phase : 0.0F;
}

QWidget* LiveView::build_row(int row, QWidget* parent) {
    auto* widget = new TurnRowWidget(parent, m_context);
    // The feed still gets a widget for a row it cannot fill, with nothing bound to it.
    if (!m_tables || row < 0 || static_cast<std::size_t>(row) >= m_tables->rows.size()) {
        return widget;
    }
    // Comes before the binding, here as in update_row, so that the binding is made from the row as
    // this call leaves it.
    m_view.freshen_row(static_cast<std::size_t>(row));
    if (const LiveViewPeers* peers = m_peers.get()) {
        // The turn the row shows when the menu opens, as it is then: a kept row's turn grows after it was built.
        attach_speaker_correction_menu(*widget, peers->rows.edits,
                                       [this, widget]() -> std::optional<SpeakerCorrectionContext> {
                                           const LiveViewPeers* peers = m_peers.get();
                                           if (peers == nullptr || !m_tables) {
                                               return std::nullopt;
                                           }
                                           for (const Turn& turn : m_tables->rows) {
                                               // Finds the turn by the id the widget holds at this
                                               // moment, since update_row can bind the widget to a
                                               // different turn. If the turn is no longer in the
                                               // tables there is no context to offer.
                                               if (turn.seq == widget->turn_id()) {
                                                   return live_row_correction_context(peers->rows.roster, peers->live,
                                                                                      peers->rows.edits.actions, turn);
                                               }
                                           }
                                           return std::nullopt;
                                       });
    }
    bind_feed_row(*widget, row_tables(), static_cast<std::size_t>(row), anim_phase());
    return widget;
}

// Binds the shown widget again in place. False means nothing was bound: the widget is of another
// type, there are no tables yet, or the row lies outside them.
bool LiveView::update_row(int row, QWidget* shown) {
    auto* widget = qobject_cast<TurnRowWidget*>(shown);
    const auto index = static_cast<std::size_t>(row);
    if (widget == nullptr || !m_tables || row < 0 || index >= m_tables->rows.size()) {
        return false;
    }
    m_view.freshen_row(index);
    widget->bind(feed_row_binding(row_tables(), index, anim_phase()));
    return true;
}

void LiveView::rebuild_rows_of(std::uint32_t turn_id) {
    if (m_tables) {
        rebuild_feed_rows_of(*m_feed, m_tables->rows, turn_id);
    }
}

// Applies one frame to the whole view, and does nothing once the peers are gone. sync_rows has to
// run before the pill is placed, as the feed's content decides whether the pill shows at all.
void LiveView::sync() {
    if (m_peers.get() == nullptr) {
        return;
    }
    const windows::main::LiveFrame frame = m_view.prepare_frame();
    sync_toolbar(frame);
    sync_rows(frame);
    const MainConfig& config = frame.tables->config;
    const QColor theirs = packed_colour(config.peer_accent);
    m_summary->sync(frame.summary, theirs, anim_phase());
    m_panel->sync(frame.panel_rows, theirs);
    m_scrim->setVisible(frame.summary_expanded);
    m_panel->setVisible(frame.summary_expanded);
    if (frame.summary_expanded) {
        // Placed before scroll_to_end, because the end of the list depends on the panel's final
        // size.
        place_overlays();
        // Scrolls to the newest rows only on the step from closed to open. Later syncs of an open
        // panel leave the user's position alone.
        if (!m_panel_was_open) {
            m_panel->scroll_to_end();
        }
    }
    m_panel_was_open = frame.summary_expanded;
    m_pill->set_content(i18n::tr("detail.jump_latest"), config.live_accent);
    // A shown pill follows its label and the feed's size; a hidden one waits.
    m_pill->setVisible(frame.jump_pill && !frame.tables->rows.empty());
    if (!m_pill->isHidden()) {
        place_pill();
    }
}

void LiveView::sync_toolbar(const windows::main::LiveFrame& frame) {
    const windows::main::LiveToolbar& bar = frame.toolbar;
    // Reads as the count, its label, a middle dot and the cost on one line.
    m_count->setText(QString::fromStdString(bar.count + " " + bar.count_label + " \u00b7 " + bar.cost));
    // A setting without a value hides its button, which then keeps its last label until a value
    // returns.
    m_priority->setVisible(bar.priority.has_value());
    if (bar.priority) {
        m_priority->set_label(*bar.priority);
    }
    m_font_scale->set_label(bar.font_scale);
    m_hud->set_label(bar.hud);
    m_peer_voice->setVisible(bar.peer_voice.has_value());
    if (bar.peer_voice) {
        m_peer_voice->set_label(*bar.peer_voice);
    }
}

// Brings the feed to the frame's rows, then reports the new heights and offset to the controller
// through mirror_list.
void LiveView::sync_rows(const windows::main::LiveFrame& frame) {
    // Kept after the sync as well, because the feed calls build_row and update_row later, for
    // instance when a row scrolls into view.
    m_tables = frame.tables;
    const std::vector<Turn>& rows = m_tables->rows;
    const int count = static_cast<int>(rows.size());
    m_feed->setVisible(count > 0);
    m_empty->setVisible(count == 0);
    // Splicing can move the scroll bar, and such a move is not the user's.
    m_mirroring = true;
    // Rows that changed in place (a partial growing, a reflow, a new speaker) are built again, and all of them when a
    // speaker's name or the interface language changed.
    const bool relabel = m_language.changed();
    const bool renamed = relabel || feed_names_differ(m_presentations, m_tables->presentations);
    // Stored after the comparison above; stored earlier, the names would be compared with
    // themselves and a rename would go unseen.
    m_presentations = m_tables->presentations;
    splice_live_feed(*m_feed, frame, renamed);
    const auto editing = m_context.editing();
    // Starting, ending or moving an edit changes two rows at most: the one that was edited and the
    // one that is now. An absent side is passed as 0, which rebuild_feed_rows_of ignores.
    if (editing != m_editing) {
        const auto before = std::exchange(m_editing, editing);
        rebuild_rows_of(before ? before->first : 0);
        rebuild_rows_of(editing ? editing->first : 0);
    }
    // A changed text already had its row built again above; the shown rows only repaint their bars.
    animate_rows(anim_phase());
    m_mirroring = false;
    // mirror_list raises the flag again and clears it at its end, so it must not be called from a
    // stretch that still needs the flag set.
    mirror_list();
}

void LiveView::animate() {
    if (m_peers.get() != nullptr && m_tables) {
        const float phase = anim_phase();
        animate_rows(phase);
        m_summary->animate(phase);
    }
}

void LiveView::animate_rows(float phase) {
    // Only partial rows speak, and only the last two can be partial.
    const std::vector<Turn>& rows = m_tables->rows;
    const int count = static_cast<int>(rows.size());
    // The lower bound is held at 0 for feeds of one row or none; with five rows it visits rows 3
    // and 4.
    for (int row = std::max(count - 2, 0); row < count; ++row) {
        if (rows[static_cast<std::size_t>(row)].provisional) {
            // A row without a widget gives a null cast and is skipped; it receives the phase when
            // it is built.
            if (auto* shown = qobject_cast<TurnRowWidget*>(m_feed->row_widget(row))) {
                shown->set_phase(phase);
            }
        }
    }
}

// Hands the feed's measured heights to the controller first and the offset second, so that the
// offset is applied to a list that already knows the new heights. feed_offset may move the scroll
// bar, hence the flag.
void LiveView::mirror_list() {
    m_mirroring = true;
    m_view.measure_list(feed_measures(*m_feed, m_view.state().list));
    if (const std::optional<std::int64_t> offset = feed_offset(*m_feed, m_view.state().list)) {
        m_view.scroll_list_to(*offset);
    }
    m_mirroring = false;
}

void LiveView::resizeEvent(QResizeEvent* event) {
    View::resizeEvent(event);
    place_overlays();
    // A new width wraps the texts differently and a new height changes the viewport, so both are
    // reported again.
    mirror_list();
}

void LiveView::place_pill() {
    const QRect wrap = m_feed_wrap->geometry();
    m_pill->adjustSize();
    // The pill is a child of m_feed_wrap, so only the wrap's size counts, not its position. In a
    // 600 x 400 wrap a 140 x 30 pill goes to x = 230, y = 354, leaving 16 px below it.
    m_pill->move((wrap.width() - m_pill->width()) / 2, wrap.height() - 16 - m_pill->height());
    m_pill->raise();
}

void LiveView::place_overlays() {
    place_pill();
    const int above_strip = height() - kSummaryStripPx;
    m_scrim->setGeometry(0, 0, width(), above_strip);
    m_panel->adjustSize();
    // The panel grows upwards from the strip and is capped at the space above it. In a view 600 px
    // high that space is 556, so a 200 px panel starts at y = 356.
    const int panel_height = std::min(m_panel->sizeHint().height(), above_strip);
    m_panel->setGeometry(0, above_strip - panel_height, width(), panel_height);
    // The order of the two calls puts the panel above the scrim. Reversed, the scrim would take
    // the clicks meant for the panel.
    m_scrim->raise();
    m_panel->raise();
}

// Turns one table row into what TurnRowWidget shows. The index must be inside tables.rows, as it
// is not checked here. The row view is also told whether this is the last row, which is why
// splice_feed treats a change of that as a change of the row.
TurnRowBinding feed_row_binding(const FeedRowTables& tables, std::size_t index, float phase) {
    const Turn& turn = tables.rows[index];
    windows::main::LiveRowView row = windows::main::live_row_view(turn, index, index + 1 == tables.rows.size(),
                                                                  {.presentations = tables.presentations,
                                                                   .text_ranges = tables.text_ranges,
                                                                   .config = tables.config,
                                                                   .hover = tables.hover});
    // Moving row.view out leaves row.display intact for the next initialiser, since they are
    // separate members.
    return {.view = std::move(row.view),
            .source_runs = live::attributed_runs(turn.source_text, row.display),
            .turn_id = turn.seq,
            .phase = phase};
}

void bind_feed_row(TurnRowWidget& widget, const FeedRowTables& tables, std::size_t index, float phase) {
    widget.bind(feed_row_binding(tables, index, phase));
}

// Updates a feed by comparing old rows with new ones. A shorter list resets the row count;
// otherwise the rows that differ are marked and the new ones appended. Without previous rows
// nothing is marked, and changed may be empty.
void splice_feed(kit::LongList& feed, const std::vector<Turn>* previous, const std::vector<Turn>& rows,
                 const std::function<bool(std::size_t row)>& changed) {
    const int count = static_cast<int>(rows.size());
    if (count < feed.row_count()) {
        feed.set_row_count(count);
        return;
    }
    const kit::LongList::Batch batch(feed);
    if (previous != nullptr) {
        const std::size_t common = std::min(previous->size(), rows.size());
        for (std::size_t row = 0; row < common; ++row) {
            // A row also counts as changed when it gains or loses the last place. Going from 3
            // rows to 4, row 2 was last and no longer is, so it is marked even if its turn is
            // equal.
            if (!((*previous)[row] == rows[row]) || (row + 1 == previous->size()) != (row + 1 == rows.size()) ||
                (changed && changed(row))) {
                feed.row_changed(static_cast<int>(row));
            }
        }
    }
    feed.append_rows(count - feed.row_count());
}

// Updates a feed from the changes the frame lists, without comparing turns. Rows cut from the end
// go first, then the remaining ones are marked, then new ones are appended, so the indexes used
// for marking refer to rows the feed already has.
void splice_live_feed(kit::LongList& feed, const windows::main::LiveFrame& frame, bool all_changed) {
    const int count = static_cast<int>(frame.tables->rows.size());
    if (frame.rows_reset) {
        feed.set_row_count(count);
        return;
    }
    const kit::LongList::Batch batch(feed);
    if (count < feed.row_count()) {
        feed.remove_rows(count, feed.row_count() - count);
    }
    if (all_changed) {
        for (int row = 0; row < feed.row_count(); ++row) {
            feed.row_changed(row);
        }
    } else {
        for (std::size_t row : frame.changed_rows) {
            // A changed index can belong to a row not yet in the feed. With 5 rows shown, 7 in the
            // frame and 4, 5 and 6 changed, row 4 is marked and the other two arrive through
            // append_rows.
            if (static_cast<int>(row) < feed.row_count()) {
                feed.row_changed(static_cast<int>(row));
            }
        }
    }
    feed.append_rows(count - feed.row_count());
}

// A speaker named or renamed while its rows stand still: their headers show another name or colour.
bool feed_names_differ(const speakers::PresentationTable& before, const speakers::PresentationTable& now) {
    // With equal sizes, finding each new key among the old ones below proves that the key sets are
    // the same, so removed speakers need no second pass.
    if (before.size() != now.size()) {
        return true;
    }
    for (const auto& [key, shown] : now) {
        auto old = before.find(key);
        if (old == before.end() || old->second.name != shown.name || old->second.color != shown.color ||
            old->second.primary_key != shown.primary_key || old->second.member_count() != shown.member_count()) {
            return true;
        }
    }
    return false;
}

void rebuild_feed_rows_of(kit::LongList& feed, const std::vector<Turn>& rows, std::uint32_t turn_id) {
    // An id of 0 stands for no turn, so callers can pass on an absent one without a check.
    if (turn_id == 0) {
        return;
    }
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // The search goes on after a match, so several rows with the same id are all marked.
        if (rows[row].seq == turn_id) {
            feed.row_changed(static_cast<int>(row));
        }
    }
}

// Collects the heights the feed has measured and the controller's list does not hold yet. The
// viewport height is reported on each call, even when no row was measured.
ListMeasures feed_measures(kit::LongList& feed, const ListState& list) {
    ListMeasures measures{.viewport_height = feed.viewport()->height()};
    const kit::RowHeights& heights = feed.heights();
    for (int row : feed.take_measured_rows()) {
        // The two lists can differ in length for a moment, so a row must exist in both before its
        // height is read. A row whose height already agrees is left out.
        if (row < std::min(heights.size(), list.item_count()) && heights.measured(row) &&
            list.heights().height(row) != heights.height(row)) {
            measures.item_heights.emplace_back(row, heights.height(row));
        }
    }
    return measures;
}

// A list pinned to its end moves the feed to its maximum and returns nothing, as the feed follows
// the list there. Otherwise the feed leads, and its present offset is returned for the list to
// take over.
std::optional<std::int64_t> feed_offset(kit::LongList& feed, const ListState& list) {
    QScrollBar* bar = feed.verticalScrollBar();
    if (list.pinned_to_end()) {
        bar->setValue(bar->maximum());
        return std::nullopt;
    }
    return bar->value();
}

// Wires the hover, editing and edit peers into the context that rows share. The roster is held by
// address in two places, so it must outlive the context.
void bind_row_context(TurnRowContext& context, const TranscriptRowPeers& peers,
                      std::function<void(std::uint32_t turn_id)> rebuild_rows_of) {
    context.hover = {
        .roster = &peers.roster,
        .changed =
            [&roster = peers.roster, rebuild_rows_of = std::move(rebuild_rows_of)](const SpeakerTextHover& before) {
                // The highlight moves from one turn to another, so the row that had it and the row
                // that has it now are both rebuilt. The new turn is read from the roster at the
                // time of the call.
                rebuild_rows_of(before.turn_id);
                rebuild_rows_of(roster.state().hover.turn_id);
            },
    };
    context.editing = peers.editing;
    context.edits.emplace(peers.edits);
}

const SpeakerTextHover& shown_speaker_hover(const SpeakerRosterController* roster) {
    // A static object, because the function returns a reference and a local empty hover would be
    // gone by the time the caller reads it.
    static const SpeakerTextHover kNone;
    return roster != nullptr ? roster->state().hover : kNone;
}

}  // namespace halvet::ui
