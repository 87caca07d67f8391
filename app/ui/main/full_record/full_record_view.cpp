/*
 * Shows a record's transcript as a long list, with header, player, filters, a scrollbar of its own
 * and a summary panel around it. sync() takes one frame from `m_view`, hands its parts to the bars
 * and its tables to sync_rows(), which splices the changes into the list; build_row() makes single
 * rows from the same `m_tables` when the list asks. The scroll position exists twice, in the
 * list's hidden bar and in `m_view`'s list state. mirror_list() copies the first to the second,
 * and `m_mirroring` marks changes made by the code so that the scrollbar handlers ignore them.
 */
#include "app/ui/main/full_record/full_record_view.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/tick.h"
#include "app/ui/kit/long_list.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/main/detail/live_control_widgets.h"
#include "app/ui/main/detail/live_view.h"
#include "app/ui/main/detail/speaker_correction_menu.h"
#include "app/ui/main/detail/speaker_name_label.h"
#include "app/ui/main/detail/speaker_review_banner.h"
#include "app/ui/main/full_record/player_bar.h"
#include "app/ui/main/full_record/record_header.h"
#include "app/ui/main/full_record/record_summary.h"
#include "app/ui/main/full_record/speaker_filter_bar.h"
#include "app/ui/main/full_record/subtitle_bar.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/language_follow.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace halvet::ui {
namespace {

constexpr int kPillGapPx = 16;
// Rows kept built above and below the viewport when a setting changes how every row looks.
constexpr int kShownRowMargin = 4;

// One transcript row of the full record: the live rows' widget, marked while active; a press plays from it and,
// on a row of the other side, the context menu opens the speaker corrections.
class RecordRow : public QWidget {
public:
    RecordRow(QWidget* parent, const TurnRowContext& context, bool active, std::function<void()> on_press,
              std::function<void(const QPoint&)> on_menu)
        : QWidget(parent), m_active(active), m_on_press(std::move(on_press)), m_on_menu(std::move(on_menu)) {
        setProperty("active", active);
        setCursor(Qt::PointingHandCursor);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        m_row = new TurnRowWidget(this, context);
        column->addWidget(m_row);
    }
    TurnRowWidget* row() const { return m_row; }
    // Marked in place: a press plays from the row and marks it, and the row must outlive the press.
    void set_active(bool active) {
        if (active != m_active) {
            m_active = active;
            setProperty("active", active);
            update();
        }
    }
    // Wrapped text makes a row's height depend on its width; the inner row's answer is passed on
    // so that this wrapper can be measured like it.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return m_row->heightForWidth(width); }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (m_active) {
            QPainter painter(this);
            // A tint of 8 % over the whole row, then a solid edge 3 px wide at the left, both in
            // the row's own colour. Child widgets paint after their parent, so the text lies above
            // the tint.
            QColor fill = m_row->row_colour();
            fill.setAlphaF(0.08);
            painter.fillRect(rect(), fill);
            QColor edge = m_row->row_colour();
            painter.fillRect(QRect(0, 0, 3, height()), edge);
        }
        QWidget::paintEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            event->accept();
            m_on_press();
            return;
        }
        QWidget::mousePressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        // Empty for a row that had no correction context when it was built; the event then takes
        // Qt's default way.
        if (m_on_menu) {
            event->accept();
            m_on_menu(event->globalPos());
            return;
        }
        QWidget::contextMenuEvent(event);
    }

private:
    bool m_active = false;
    TurnRowWidget* m_row = nullptr;
    std::function<void()> m_on_press;
    std::function<void(const QPoint&)> m_on_menu;
};

// The settings that change how every row looks. sync_rows() rebuilds the shown rows when one of
// them differs, so a new setting that rows depend on has to be compared here too, or rows already
// built would keep their old look.
bool same_look(const MainConfig& a, const MainConfig& b) {
    return a.font_scale == b.font_scale && a.priority == b.priority && a.mode == b.mode &&
           a.dual_display == b.dual_display && a.record_langs == b.record_langs;
}

}  // namespace

FullRecordView::FullRecordView(const FullRecordPeers& peers, windows::main::RecordViewServices record_view,
                               QWidget* parent)
    : View(parent),
      m_peers(peers),
      m_owned_view(std::make_unique<windows::main::RecordViewController>(std::move(record_view))),
      m_view(*m_owned_view) {
    set_element_id(*this, "hv-fr-pane");
    // Bound before the first row is built, since each row is made with this context.
    bind_row_context(m_context, peers.rows, [this](std::uint32_t turn_id) { rebuild_rows_of(turn_id); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new RecordHeaderBar({.window = peers.window, .header = peers.header, .live = peers.live}, m_view, this);
    column->addWidget(m_header);
    // The speaker review of the meeting on view, above the player bar; hidden while it has no rows.
    m_banner = new SpeakerReviewBanner({.window = peers.window, .review = peers.review}, this, QMargins(22, 0, 22, 8),
                                       "hv-fr-speaker-review");
    column->addWidget(m_banner);
    m_player = new PlayerBar({.window = peers.window,
                              .record = peers.record,
                              .playback = peers.playback,
                              .tick = peers.tick,
                              .sessions = peers.sessions},
                             this);
    column->addWidget(m_player);
    m_subtitle = new SubtitleBarRow(m_view, this);
    column->addWidget(m_subtitle);
    m_filter = new SpeakerFilterBar(
        {.window = peers.window, .record = peers.record, .edits = peers.rows.edits, .live = peers.live}, this);
    column->addWidget(m_filter);

    m_feed_wrap = new QWidget(this);
    set_element_id(*m_feed_wrap, "hv-fr-feed");
    auto* feed_row = new QHBoxLayout(m_feed_wrap);
    feed_row->setContentsMargins(0, 0, 0, 0);
    feed_row->setSpacing(0);
    m_feed = new kit::LongList(m_feed_wrap, static_cast<int>(record::kRowHeightUnknownPx));
    set_element_id(*m_feed, "hv-fr-list");
    // The list's own bar is hidden but still holds the scroll position in pixels; the user sees
    // `m_scrollbar` instead, which works on the model's estimated heights.
    m_feed->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_feed->set_row_factory([this](int row, QWidget* parent) { return build_row(row, parent); });
    feed_row->addWidget(m_feed, 1);
    m_empty = new QLabel(m_feed_wrap);
    on_language_change(
        m_empty, [empty = m_empty] { empty->setText(QString::fromStdString(i18n::tr("record.empty_transcript"))); });
    set_element_id(*m_empty, "hv-fr-empty");
    m_empty->setAlignment(Qt::AlignCenter);
    QFont empty_font = m_empty->font();
    empty_font.setPixelSize(13);
    m_empty->setFont(empty_font);
    kit::set_text_ink(*m_empty, kit::Ink{"muted.foreground", "foreground"});
    feed_row->addWidget(m_empty, 1);
    m_scrollbar = new QScrollBar(Qt::Vertical, m_feed_wrap);
    set_element_id(*m_scrollbar, "hv-fr-scrollbar");
    // A thin bar without step arrows, in the theme's border colour.
    kit::set_themed_sheet(*m_scrollbar, [] {
        return QString(
                   "QScrollBar:vertical { width: 8px; background: transparent; margin: 0; }"
                   "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px; }"
                   "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                   "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(kit::role("border").name());
    });
    feed_row->addWidget(m_scrollbar);
    connect(m_scrollbar, &QScrollBar::valueChanged, this, [this](int value) {
        // sync_scrollbar() sets this bar's value too. Without the flag that would come back as a
        // scroll to the start of a row, and the list would lose its position within the row.
        // Before the first sync there is no model to map through.
        if (m_mirroring || !m_bar_model) {
            return;
        }
        // The bar maps through the row-height estimate: it picks the top row, the list measures the rest.
        if (auto row = m_bar_model->row_at(value)) {
            m_feed->scroll_to_row(static_cast<int>(*row));
        }
    });
    connect(m_feed->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // With the flag set, the list is being changed by sync_rows() or mirror_list(), which do
        // the mirroring themselves; a notification from here would only ask for yet another frame.
        if (!m_mirroring) {
            mirror_list();
            // The pill and the bar follow the list on the next frame.
            if (const FullRecordPeers* peers = m_peers.get()) {
                peers->window.notify();
            }
        }
    });
    m_pill = new JumpPill(m_feed_wrap);
    set_element_id(*m_pill, "hv-fr-jump-pill");
    m_pill->hide();
    connect(m_pill, &kit::Pill::clicked, this, [this] { m_view.jump_to_current(); });
    column->addWidget(m_feed_wrap, 1);

    m_summary = new RecordSummaryBar(this);
    connect(m_summary, &RecordSummaryBar::toggled, this, [this] { m_view.toggle_summary(); });
    column->addWidget(m_summary);
    m_scrim = new Scrim(this, "hv-fr-summary-scrim", [this] { m_view.toggle_summary(); });
    m_panel = new RecordSummaryPanel(this);
    connect(m_panel, &RecordSummaryPanel::beat_clicked, this, [this](std::size_t beat) { m_view.beat_click(beat); });
    m_scrim->hide();
    m_panel->hide();

    // Done only now because the scroll methods use `m_feed` without a test. The destructor takes
    // the registration back.
    peers.record.set_list(this);
    watch(&peers.window);
    sync();
}

FullRecordView::~FullRecordView() {
    // The peers may be gone before the view; then there is no controller left to tell.
    if (const FullRecordPeers* peers = m_peers.get()) {
        peers->record.set_list(nullptr);
    }
}

QWidget* FullRecordView::build_row(int row, QWidget* parent) {
    const auto index = static_cast<std::size_t>(row);
    // The list gets a blank widget, not null, for a row outside the tables or before the first
    // frame.
    if (!m_tables || row < 0 || index >= m_tables->rows.size()) {
        return new QWidget(parent);
    }
    const Turn& turn = m_tables->rows[index];
    std::function<void(const QPoint&)> on_menu;
    const FullRecordPeers* peers = m_peers.get();
    if (saved_correction_context(m_tables->corrections, turn) && peers != nullptr) {
        // Built from the newest frame when it opens: a row stays built across corrections of its meeting.
        on_menu = [this, seq = turn.seq](const QPoint& at) {
            const FullRecordPeers* peers = m_peers.get();
            if (peers == nullptr || !m_tables) {
                return;
            }
            // Found by `seq`, not by the index the row was built with: if two rows have been
            // inserted above row 5, its turn is now at 7, and index 5 would open the menu for
            // another turn. A turn that is no longer in the tables opens nothing.
            auto shown = std::ranges::find(m_tables->rows, seq, &Turn::seq);
            if (shown == m_tables->rows.end()) {
                return;
            }
            if (auto context = saved_correction_context(m_tables->corrections, *shown)) {
                open_speaker_correction_menu(*this, peers->rows.edits, *context, at);
            }
        };
    }
    auto* widget = new RecordRow(
        parent, m_context, m_tables->active == index, [this, index] { m_view.row_click(index); }, std::move(on_menu));
    set_element_id(*widget, fmt::format("hv-fr-turn-{}", row));
    bind_feed_row(*widget->row(),
                  {.rows = m_tables->rows,
                   .presentations = m_tables->presentations,
                   .text_ranges = m_tables->text_ranges,
                   .config = m_tables->config,
                   .hover = shown_speaker_hover(peers != nullptr ? &peers->rows.roster : nullptr)},
                  index, peers != nullptr ? peers->tick.state().anim_phase : 0.0f);
    return widget;
}

void FullRecordView::rebuild_rows_of(std::uint32_t turn_id) {
    if (m_tables) {
        rebuild_feed_rows_of(*m_feed, m_tables->rows, turn_id);
    }
}

void FullRecordView::rebuild_shown_rows() {
    const kit::RowHeights& heights = m_feed->heights();
    if (heights.size() == 0) {
        return;
    }
    const int offset = m_feed->verticalScrollBar()->value();
    // With the viewport covering rows 10 to 18, rows 6 to 22 are rebuilt. Near the ends the range
    // is cut: in a list of 20 rows the last one is 19.
    const int first = std::max(heights.row_at(offset) - kShownRowMargin, 0);
    const int last =
        std::min(heights.row_at(offset + m_feed->viewport()->height()) + kShownRowMargin, heights.size() - 1);
    const kit::LongList::Batch batch(*m_feed);
    for (int row = first; row <= last; ++row) {
        m_feed->row_changed(row);
    }
}

void FullRecordView::sync() {
    const FullRecordPeers* peers = m_peers.get();
    // A closed record costs nothing: no frame is prepared, and the widgets keep what they showed
    // last.
    if (peers == nullptr || !peers->record.state().full_record_open) {
        return;
    }
    const windows::main::RecordFrame frame = m_view.prepare_frame();
    m_header->sync(frame);
    m_subtitle->sync(frame.subtitle);
    // Before the scrollbar, because sync_rows() ends by mirroring the list, and sync_scrollbar()
    // reads the offset this leaves in `m_view`.
    sync_rows(frame);

    const MainConfig& config = frame.tables->config;
    const QColor accent = packed_colour(config.peer_accent);
    m_summary->setVisible(frame.summary.has_value());
    if (frame.summary) {
        m_summary->sync(*frame.summary, accent);
    }
    // The summary bar shows whenever there is a summary; the panel and its scrim only while that
    // summary is open.
    const bool panel = frame.summary && frame.summary->open;
    m_panel->sync(frame.beat_rows, accent);
    m_scrim->setVisible(panel);
    m_panel->setVisible(panel);

    m_pill->setVisible(frame.jump_pill.has_value() && !frame.empty);
    if (frame.jump_pill) {
        m_pill->set_content(i18n::tr("record.jump_current"), config.live_accent, 1.0f,
                            *frame.jump_pill == record::PillArrow::Down ? "arrow-down" : "arrow-up");
    }
    // After the pill's text and the panel's rows are set: both widgets are sized by their content
    // here.
    place_overlays();
    sync_scrollbar(frame);
}

void FullRecordView::sync_rows(const windows::main::RecordFrame& frame) {
    // The new tables go in first because splicing makes the list call build_row(), which reads
    // `m_tables`. The previous ones are kept for the comparisons below.
    const auto previous = std::exchange(m_tables, frame.tables);
    const std::vector<Turn>& rows = m_tables->rows;
    m_feed->setVisible(!frame.empty);
    m_scrollbar->setVisible(!frame.empty);
    m_empty->setVisible(frame.empty);
    // Set for the whole update: splicing and scrolling move the list's bar, and each move would
    // otherwise mirror a half-changed list and notify the window.
    m_mirroring = true;
    if (previous && !same_look(previous->config, m_tables->config)) {
        rebuild_shown_rows();
    }
    // Rows that changed in place (a speaker projected anew, the filter's rows); the active mark moves without a
    // rebuild.
    const bool was_empty = m_feed->row_count() == 0;
    // A renamed speaker is named by rows the rename did not start from: all of them are built again, as after a switch
    // of the interface language.
    const bool relabel = m_language.changed();
    const bool renamed = relabel || (previous && feed_names_differ(previous->presentations, m_tables->presentations));
    // The predicate that is true for every index forces all rows to be built again after a rename
    // or a change of language; null adds no rows beyond those that splice_feed picks itself. On
    // the first frame there are no previous rows to compare with.
    splice_feed(*m_feed, previous ? &previous->rows : nullptr, rows,
                renamed ? std::function<bool(std::size_t)>([](std::size_t) { return true; }) : nullptr);
    // Only two rows can change their mark. When it moves from 3 to 4, row 3 compares unequal to
    // the new index and is cleared, and row 4 is set. Either index may be empty, and a row that is
    // not built gives null here; build_row() marks it when its turn comes.
    if (previous && previous->active != m_tables->active) {
        for (const auto& row : {previous->active, m_tables->active}) {
            if (auto* shown = row ? dynamic_cast<RecordRow*>(m_feed->row_widget(static_cast<int>(*row))) : nullptr) {
                shown->set_active(m_tables->active == row);
            }
        }
    }
    if (was_empty && !rows.empty()) {
        // A transcript opens at its start; a feed that was empty would keep to its end.
        m_feed->scroll_to_row(0);
    }
    const auto editing = m_context.editing();
    // When the edited turn changes, the rows of the turn left and of the turn entered are both
    // built again, so that neither keeps the state it was built with.
    if (editing != m_editing) {
        const auto before = std::exchange(m_editing, editing);
        rebuild_rows_of(before ? before->first : 0);
        rebuild_rows_of(editing ? editing->first : 0);
    }
    m_mirroring = false;
    // One pass after all changes, with the flag lowered again, stands in for the mirroring
    // suppressed above.
    mirror_list();
}

void FullRecordView::sync_scrollbar(const windows::main::RecordFrame& frame) {
    record::FrScrollbar model = frame.scrollbar;
    model.viewport_width = m_feed->viewport()->width();
    model.viewport_height = m_feed->viewport()->height();
    // Stored even during a drag, since the bar's handler maps each new value through it.
    m_bar_model = model;
    if (m_scrollbar->isSliderDown()) {
        return;  // the user drags: the list follows the bar, not the other way round
    }
    m_mirroring = true;
    // The furthest the content can scroll: 5000 px of rows in a viewport of 600 give a range of 0
    // to 4400. Rows shorter than the viewport would give a negative extent, which is raised to 0.
    const double extent = model.content_size().height - model.viewport_height;
    m_scrollbar->setRange(0, static_cast<int>(std::lround(std::max(extent, 0.0))));
    m_scrollbar->setPageStep(static_cast<int>(model.viewport_height));
    m_scrollbar->setValue(static_cast<int>(m_view.state().list.offset()));
    m_mirroring = false;
}

void FullRecordView::mirror_list() {
    // The old flag is remembered and put back at the end, not simply cleared, so a call from
    // within a flagged section leaves that section flagged.
    const bool mirroring = std::exchange(m_mirroring, true);
    // Measured heights go in before the offset is worked out, because feed_offset() reads the list
    // state they update. Without an offset, `m_view` keeps its position.
    m_view.measure_list(feed_measures(*m_feed, m_view.state().list));
    if (const std::optional<std::int64_t> offset = feed_offset(*m_feed, m_view.state().list)) {
        m_view.scroll_list_to(*offset);
    }
    m_mirroring = mirroring;
}

float FullRecordView::scroll_offset() const {
    return static_cast<float>(m_feed->verticalScrollBar()->value());
}

float FullRecordView::row_offset(std::size_t row) const {
    const kit::RowHeights& heights = m_feed->heights();
    // An index past the last row is taken as the end of the list. The result is also capped at the
    // furthest scroll position: with 5000 px of rows and a viewport of 600, a row starting at 4800
    // gives 4400, as it cannot reach the top.
    const int clamped = std::min(static_cast<int>(row), heights.size());
    return static_cast<float>(
        std::min<std::int64_t>(heights.offset_of(clamped), m_feed->verticalScrollBar()->maximum()));
}

void FullRecordView::scroll_to(float offset) {
    const kit::RowHeights& heights = m_feed->heights();
    const auto at = static_cast<std::int64_t>(std::lround(offset));
    // If row 3 starts at 210, an offset of 210 counts as a jump to that row, and 215 as a plain
    // move by pixels. Row 0 needs no jump, since its start is 0 whatever the estimates.
    const int row = heights.row_at(at);
    // A row's start (a jump) puts that row at the top once the rows around it are measured, which an estimated
    // offset would miss; a glide's steps move by pixels.
    if (row > 0 && heights.offset_of(row) == at) {
        m_feed->scroll_to_row(row);
        return;
    }
    m_feed->verticalScrollBar()->setValue(static_cast<int>(at));
}

// Takes a new frame but updates only the rows; the header, the summary and the scrollbar wait for
// the next sync().
void FullRecordView::refresh_rows() {
    const FullRecordPeers* peers = m_peers.get();
    if (peers != nullptr && peers->record.state().full_record_open) {
        sync_rows(m_view.prepare_frame());
    }
}

void FullRecordView::resizeEvent(QResizeEvent* event) {
    View::resizeEvent(event);
    place_overlays();
    // A new width wraps the rows differently, so heights and position have to be copied to
    // `m_view` again.
    mirror_list();
}

void FullRecordView::place_overlays() {
    const QRect wrap = m_feed_wrap->geometry();
    m_pill->adjustSize();
    // The pill is a child of the feed's wrapper, so only the wrapper's size counts, not its place
    // in the view. In a wrapper of 800 by 500, a pill of 120 by 28 goes to x = 340 and y = 500 -
    // 16 - 28 = 456.
    m_pill->move((wrap.width() - m_pill->width()) / 2, wrap.height() - kPillGapPx - m_pill->height());
    m_pill->raise();
    // Scrim and panel end above the summary bar, which stays free to take the click that closes
    // them.
    const int above_bar = height() - kRecordSummaryBarPx;
    m_scrim->setGeometry(0, 0, width(), above_bar);
    m_panel->adjustSize();
    // The panel grows upwards from the bar and is cut at the view's top: with 552 px above the
    // bar, a panel of 300 starts at y = 252, and one of 900 is held to 552 and starts at 0.
    const int panel_height = std::min(m_panel->sizeHint().height(), above_bar);
    m_panel->setGeometry(0, above_bar - panel_height, width(), panel_height);
    // The scrim is raised first and the panel after it; the other way round the scrim would cover
    // the panel and take its clicks.
    m_scrim->raise();
    m_panel->raise();
}

}  // namespace halvet::ui
