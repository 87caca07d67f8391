/*
 * Turns the live meeting's state into one frame at a time and carries out the view's buttons. The
 * frame path starts in prepare_frame, which updates the row tables kept between frames, fits the
 * list state to the new row count and then derives the toolbar, summary strip and jump pill. The
 * row tables and the list state are shared by that path, by freshen_row and by the scroll
 * functions. The scroll path waits a moment in a detached task and then aims past the last row.
 * Button handlers change the configuration, the preferences or the panel flag, and the next frame
 * picks the change up.
 */
#include "app/core/windows/main/live_view/live_view_controller.h"

#include "app/core/channel/channel_manager.h"
#include "app/core/entity/effects.h"
#include "app/core/entity/ui_task.h"
#include "app/core/windows/main/speaker_roster.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace halvet::windows::main {
namespace {

constexpr std::string_view kLogTarget = "live_view";

// The task is detached, so it holds the view weakly and upgrades only after the sleep; a plain
// pointer could dangle by then.
entity::Task scroll_to_end_after(entity::Weak<LiveViewController> weak, entity::UiClock& clock) {
    co_await entity::sleep_for(clock, kScrollToEndDelayMs);
    if (LiveViewController* view = weak.upgrade()) {
        view->scroll_to_last_row();
    }
}

}  // namespace

std::size_t live_row_count(const LiveSets& sets, const PendingTurns& pending) {
    // Each channel adds at most one partial: 12 committed source turns with a System partial and
    // no Mic partial give 13 rows.
    std::size_t count = live_set(sets, SegmentationMode::Source).turns.size();
    for (ChannelKind kind : {ChannelKind::System, ChannelKind::Mic}) {
        count += pending.slot(kind, SegmentationMode::Source).has_value() ? 1 : 0;
    }
    return count;
}

bool jump_pill_shown(const ListState& list) {
    // The first test keeps the pill away from a list that fits its view. At a distance of 99 px
    // the pill is hidden, at 100 px it shows.
    return list.max_offset() > 0 && list.distance_to_end() >= kJumpPillDistancePx;
}

RowSpan rows_in_sight(const ListState& list) {
    if (list.item_count() == 0) {
        return {};
    }
    const std::int64_t top = list.offset();
    const int first = list.heights().row_at(top);
    const int last = list.heights().row_at(top + list.viewport_height());
    // The end is exclusive, hence the 2: with rows 5 to 9 in view the span is 4 to 11, which
    // covers rows 4 to 10. The lower bound is held at 0 before the cast, as -1 would become a huge
    // unsigned index. The upper bound is not cut to the row count here.
    return {.first = static_cast<std::size_t>(std::max(first - 1, 0)), .end = static_cast<std::size_t>(last) + 2};
}

LiveViewController::LiveViewController(LiveViewServices services, QObject* parent)
    : Entity(parent), m_services(std::move(services)) {}

LogSink& LiveViewController::log() const {
    return m_services.log != nullptr ? *m_services.log : process_log();
}

LiveFrame LiveViewController::prepare_frame() {
    const LiveSessionState& live = m_services.live.state();
    LiveFrameTables& tables = *m_tables;
    tables.config = m_services.live.config();
    // The span in sight is taken from the list before the splice below, so it still goes by the
    // item count of the previous splice.
    LiveRowsChange change = m_rows.update(tables, row_sources(), rows_in_sight(m_state.list));
    if (m_services.roster != nullptr) {
        tables.presentations = speakers::presentations(speakers::live_members(m_services.roster->state().speaker_map));
        end_orphaned_name_edit(tables.rows);
    } else {
        tables.presentations.clear();
    }
    // Must come after the rows are updated and before the jump pill is decided, which reads the
    // list's extent with this frame's rows in it.
    m_state.list.splice_to(static_cast<int>(tables.rows.size()));

    LiveFrame frame;
    frame.rows_reset = change.reset;
    frame.changed_rows = std::move(change.changed);
    frame.toolbar = live_toolbar(tables.config, tables.rows.size(), live.usage.sent_secs);
    frame.summary = summary_bar({.beats = live.beats,
                                 .in_flight = live.beat_in_flight,
                                 .fade = live.reveal,
                                 .elapsed = m_services.live.elapsed(),
                                 .expanded = m_state.summary_expanded});
    frame.summary_expanded = m_state.summary_expanded;
    // The panel's rows are built and its list spliced only while it is open; a closed panel keeps
    // the item count it last had.
    if (m_state.summary_expanded) {
        frame.panel_rows = summary_panel_rows(live.beats);
        m_state.summary_list.splice_to(static_cast<int>(frame.panel_rows.size()));
    }
    frame.jump_pill = jump_pill_shown(m_state.list);
    // The frame shares the tables and does not copy them. The next prepare_frame and each
    // freshen_row write to the same object, so an older frame that is still held sees the newer
    // rows.
    frame.tables = m_tables;
    return frame;
}

void LiveViewController::freshen_row(std::size_t index) {
    if (index < m_tables->rows.size()) {
        // The row is made in place; whoever draws it reads it there.
        (void)m_rows.freshen(*m_tables, index, row_sources());
    }
}

LiveRowSources LiveViewController::row_sources() const {
    const LiveSessionState& live = m_services.live.state();
    LiveRowSources sources{.committed = live_set(live.live_sets, SegmentationMode::Source), .pending = live.pending};
    if (m_services.roster != nullptr) {
        // Order matters here: the speakers are projected onto the row first, and only the row as
        // changed is asked whether it can be divided. An empty result leaves the text undivided.
        // Without a roster the function stays unset.
        sources.dress = [this](Turn& row, const std::string* segment_key) -> std::optional<TurnTextRanges> {
            m_services.roster->project_live_speaker_display(std::span<Turn>(&row, 1),
                                                            m_services.live.state().overrides);
            if (segment_key == nullptr || !divisible_turn(row)) {
                return std::nullopt;
            }
            const std::optional<LiveTextRangeSources> ranges = text_range_sources();
            const auto anchors = ranges ? ranges->anchors(*segment_key) : std::nullopt;
            if (!anchors) {
                return std::nullopt;
            }
            return divide_turn_text(*ranges->timeline, row, *anchors, ranges->label_of);
        };
    }
    return sources;
}

// The result points into the roster's state, the live state and a channel, so it is made afresh
// for each use and must not be kept. It is empty when the roster, the timeline, the channel lookup
// or the channel itself is absent.
std::optional<LiveTextRangeSources> LiveViewController::text_range_sources() const {
    if (m_services.roster == nullptr) {
        return std::nullopt;
    }
    const SpeakerRosterState& speakers = m_services.roster->state();
    if (!speakers.live_timeline || !m_services.channel_of) {
        return std::nullopt;
    }
    const SessionMode mode = m_services.live.config().mode;
    // Presenter and FaceToFace take the timing anchors from the microphone channel, every other
    // mode from the system channel.
    const bool mic = mode == SessionMode::Presenter || mode == SessionMode::FaceToFace;
    const ChannelManager* channel = m_services.channel_of(mic ? ChannelKind::Mic : ChannelKind::System);
    if (channel == nullptr) {
        return std::nullopt;
    }
    return LiveTextRangeSources{.timeline = &*speakers.live_timeline,
                                .committed = &live_set(m_services.live.state().live_sets, SegmentationMode::Source),
                                .anchors =
                                    [channel](const std::string& key) {
                                        return channel->transcript_timing_anchors(TranscriptSegmentation::Source, key);
                                    },
                                .label_of = [&speakers](std::string_view id) -> std::optional<std::string> {
                                    const SpeakerInfo* info = speakers.speaker_map.find(id);
                                    return info != nullptr ? std::optional<std::string>(info->label) : std::nullopt;
                                }};
}

std::map<std::uint32_t, TurnTextRanges> LiveViewController::text_ranges(const std::vector<Turn>& rows) const {
    const std::optional<LiveTextRangeSources> sources = text_range_sources();
    return sources ? live_text_ranges(*sources, rows) : std::map<std::uint32_t, TurnTextRanges>{};
}

// Needs a roster: prepare_frame calls this only inside its own check for one. Only a rename
// anchored to an inline row is looked at; other edits are left alone.
void LiveViewController::end_orphaned_name_edit(const std::vector<Turn>& rows) {
    const PendingSpeakerRename& pending = m_services.roster->state().rename;
    if (!pending.target || !pending.anchor.anchored || !pending.anchor.inline_row) {
        return;
    }
    const std::uint32_t turn_id = pending.anchor.seq;
    // A target gone from the speaker map has no row that shows it any more.
    const auto editing =
        m_services.roster->editing_speaker_transcript_row(m_services.live_target && m_services.live_target());
    // Both the turn and the speaker must match. A turn that is still listed but now shows other
    // speakers counts as orphaned too.
    const bool shown = editing && std::ranges::any_of(rows, [&](const Turn& row) {
                           return row.seq == editing->first &&
                                  std::ranges::find(row.shown_speakers, editing->second) != row.shown_speakers.end();
                       });
    if (shown) {
        return;
    }
    // Deferred because prepare_frame is still building the frame from the roster's state, which
    // dropping the edit would change underneath it. The turn id is copied, as the pending rename
    // may differ when this runs.
    entity::defer(this, [this, turn_id] {
        if (m_services.roster->drop_rename_anchored_at(turn_id)) {
            notify();
        }
    });
}

ListExtent LiveViewController::live_list_extent() const {
    const ListState& list = m_state.list;
    return {.content_height = static_cast<double>(list.content_height()),
            .view_height = static_cast<double>(list.viewport_height()),
            .distance_to_end = static_cast<double>(list.distance_to_end())};
}

void LiveViewController::scroll_live_to_bottom() {
    // A list pinned to its end keeps to it as rows come: each new word would otherwise wake a timer to do nothing.
    if (m_state.list.pinned_to_end()) {
        return;
    }
    // The target row is worked out after the delay, in scroll_to_last_row, so rows that arrive in
    // the meantime are counted.
    scroll_to_end_after(entity::weak(this), m_services.clock).detach();
}

void LiveViewController::scroll_to_last_row() {
    // The rows are the source set and its partials whichever set the priority picks, so their count is the end.
    const LiveSessionState& live = m_services.live.state();
    // A list pinned to its end already shows the new rows: the sync of the change that added them put it there.
    const bool was_pinned = m_state.list.pinned_to_end();
    // Counts from the live state because the tables lag behind it until the next frame. The item
    // passed is one past the last index: 13 rows ask for item 13.
    m_state.list.scroll_to_item(static_cast<int>(live_row_count(live.live_sets, live.pending)));
    if (!was_pinned) {
        notify();
    }
}

void LiveViewController::measure_list(const ListMeasures& measures) {
    m_state.list.measure(measures);
}

void LiveViewController::measure_summary_list(const ListMeasures& measures) {
    m_state.summary_list.measure(measures);
}

void LiveViewController::scroll_list_to(std::int64_t offset) {
    // Does not notify; the next prepare_frame reads the new offset when it works out the rows in
    // sight.
    m_state.list.scroll_to_offset(offset);
}

void LiveViewController::reset_live_display() {
    m_state.summary_expanded = false;
    // Emptied here and filled again by prepare_frame once the panel is next opened.
    m_state.summary_list.reset(0);
    m_services.live.reveal_summary_bar();
    notify();
}

void LiveViewController::toggle_display_priority() {
    MainConfigOwner& configs = m_services.live.config_owner();
    const MainConfig& config = configs.config();
    // Only these two modes switch which segmentation has priority; in the others the same button
    // toggles the dual display.
    if (config.mode == SessionMode::Translate || config.mode == SessionMode::Presenter) {
        configs.set_priority(config.priority == SegmentationMode::Source ? SegmentationMode::Translation
                                                                         : SegmentationMode::Source);
        if (m_services.set_segmentation_mode) {
            // Read after set_priority to pass on the new mode, so config must be a reference to
            // the owner's own configuration; a copy would still hold the old one.
            m_services.set_segmentation_mode(config.priority);
        }
    } else {
        configs.toggle_dual_display();
    }
    notify();
}

void LiveViewController::cycle_font_scale() {
    if (m_services.set_font_scale) {
        m_services.set_font_scale(next_font_scale(m_services.live.config().font_scale));
    }
}

void LiveViewController::toggle_hud() {
    if (!m_services.prefs) {
        return;
    }
    // The new value is fixed here and written as it stands, so the log line and the stored
    // preference agree.
    const bool enabled = !m_services.live.config().hud_enabled;
    log_to(log(), LogLevel::Info, kLogTarget, "HUD enabled -> {}", enabled);
    // The store saves, logs the outcome and announces the change either way; the window's configuration follows.
    m_services.prefs->update([enabled](AppPreferences& prefs) { prefs.hud_enabled = enabled; });
    notify();
}

void LiveViewController::toggle_peer_voice() {
    MainConfigOwner& configs = m_services.live.config_owner();
    configs.toggle_peer_voice();
    if (m_services.set_system_tts_enabled) {
        // The flag is inverted and read after the toggle: when live_view_toggle has just become
        // true, system speech is switched off.
        m_services.set_system_tts_enabled(!configs.config().live_view_toggle);
    }
    notify();
}

void LiveViewController::toggle_summary() {
    // Same threshold as the strip's clickable flag: with a single beat the panel would have no
    // rows.
    if (m_services.live.state().beats.size() < 2) {
        return;
    }
    m_state.summary_expanded = !m_state.summary_expanded;
    if (m_state.summary_expanded) {
        // The largest index stands for the end, because the list gets its real row count only in
        // the next prepare_frame.
        m_state.summary_list.scroll_to_item(std::numeric_limits<int>::max());
    }
    notify();
}

void LiveViewController::close_summary() {
    // Returns early so that closing a closed panel causes no redraw. Unlike the toggle, closing
    // does not depend on the number of beats.
    if (!m_state.summary_expanded) {
        return;
    }
    m_state.summary_expanded = false;
    notify();
}

}  // namespace halvet::windows::main
