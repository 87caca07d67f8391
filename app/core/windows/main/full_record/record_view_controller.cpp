/*
 * Builds one RecordFrame per render from the record, search and config services, and turns the
 * user's clicks into calls on them. prepare_frame prepares the turns, keeps those the filter
 * shows, fills the tables, then fits the list to the new row count before it reads the scroll
 * position for the row-height estimate and the jump pill. The list and that estimate are the only
 * state kept here between renders. Clicks on rows and beats arrive as positions and are looked up
 * again in the current data.
 */
#include "app/core/windows/main/full_record/record_view_controller.h"

#include "app/core/windows/main/full_record/detail_text_ranges.h"
#include "app/core/windows/main/full_record/filter_bar.h"
#include "app/core/windows/main/live_view/live_frame.h"
#include "app/core/windows/main/tick.h"

#include <algorithm>
#include <utility>

namespace halvet::windows::main {

RecordViewController::RecordViewController(RecordViewServices services) : m_services(std::move(services)) {}

void RecordViewController::notify() {
    if (m_services.notify) {
        m_services.notify();
    }
}

// Keeps the stored order, so a position in the drawn beat rows is also a valid position for
// beat_click.
std::vector<SummaryBeat> RecordViewController::beats() const {
    std::vector<SummaryBeat> beats;
    for (const PersistedBeat& beat : m_services.viewed_data().beats) {
        beats.push_back({.text = beat.text, .from_sec = beat.from_sec, .to_sec = beat.to_sec});
    }
    return beats;
}

// Changes state as well as reading it: each call blends the row-height estimate once more, so a
// second call in the same render would shift it further.
RecordFrame RecordViewController::prepare_frame() {
    const FullRecordState& fr = m_services.record.state();
    const Session& meeting = m_services.viewed();
    const ViewedMeetingData& data = m_services.viewed_data();
    const std::optional<PersistedSession>& record = m_services.record.meeting().record;
    const SessionMode mode = m_services.viewed_mode();
    const MainConfig& config = m_services.configs().config();
    const std::optional<FullRecordHits>& hits = m_services.search.state().fr_hits;

    // The whole meeting is prepared before the filter applies, so punctuation moves between turns
    // that are neighbours in the meeting, not between rows the filter brings together. The visible
    // indices count stored turns, so the preparation must keep their number and order, or
    // prepared[ix] picks the wrong turn.
    const std::vector<Turn> prepared = record::prepare_turns(fr.fr_turns, m_services.project);
    const std::vector<std::size_t> visible = m_services.record.fr_visible_turn_ix();
    auto tables = std::make_shared<RecordFrameTables>();
    tables->rows.reserve(visible.size());
    for (std::size_t ix : visible) {
        tables->rows.push_back(prepared[ix]);
    }
    // A position among the visible rows, not a turn index.
    tables->active = record::view_active_row(fr.fr_playing, hits, visible, m_services.record.fr_active_idx());
    tables->presentations = speakers::presentations(speakers::roster_members(meeting.speakers));
    // Needs the rows filled above, since the ranges are worked out for the prepared texts.
    tables->text_ranges = record::detail_text_ranges({.timeline = data.timeline ? &*data.timeline : nullptr,
                                                      .anchors = &data.anchors,
                                                      .speakers = &meeting.speakers},
                                                     tables->rows);
    tables->corrections = SavedContextInputs::of(meeting.speakers, data.overrides);
    tables->config = record::row_config(config, mode, fr.fr_source_first, record ? &*record : nullptr);

    ListState& list = m_state.list;
    const auto count = static_cast<int>(tables->rows.size());
    // Comes before the reads of the top item, offset and maximum offset below, so that they are
    // taken from a list with this frame's row count.
    list.splice_to(count);
    // The top row stands for the number of rows scrolled past; while pinned to the end the whole
    // count takes its place.
    const std::size_t top =
        list.pinned_to_end() ? static_cast<std::size_t>(count) : static_cast<std::size_t>(list.top_item());
    m_state.fr_row_height = record::next_row_height(m_state.fr_row_height, top, static_cast<double>(list.offset()));

    RecordFrame frame;
    frame.title = meeting.title;
    // Passes the unfiltered turn count, so the header's number stays the same when the speaker
    // filter hides rows.
    frame.header = record::record_header(meeting, fr.fr_turns.size(), hits, config.title_font);
    frame.subtitle = record::subtitle_bar({.viewed_mode = mode,
                                           .record = record ? &*record : nullptr,
                                           .source_first = fr.fr_source_first,
                                           .dual_display = config.dual_display,
                                           .font_scale = config.font_scale,
                                           .speaker_entries = record::fr_speaker_chip_entries(fr.fr_turns).size()});
    const std::vector<SummaryBeat> beat_list = beats();
    frame.summary = record::record_summary_bar(beat_list, fr.fr_position_sec, fr.fr_summary_open);
    if (frame.summary && fr.fr_summary_open) {
        frame.beat_rows = record::record_beat_rows(beat_list, fr.fr_position_sec);
    }
    // The pill goes by the follow state's active row and not by tables->active, which can be a
    // search hit's row while playback is stopped.
    const std::optional<std::size_t>& active = fr.follow.fr_active_turn;
    if (active && count > 0) {
        const int target = static_cast<int>(record::jump_target_row(*active, static_cast<std::size_t>(count)));
        // A row near the end cannot reach the top of the viewport. Without the limit the pill
        // would measure against an offset the list can never scroll to, and could stay visible at
        // the very end.
        const auto target_offset = std::min(list.heights().offset_of(target), list.max_offset());
        frame.jump_pill = record::jump_pill_arrow(fr.follow.fr_follow, active, static_cast<double>(list.offset()),
                                                  static_cast<double>(target_offset));
    }
    frame.scrollbar = {.count = static_cast<std::size_t>(count),
                       .row_height_estimate = m_state.fr_row_height,
                       .viewport_width = 0,
                       .viewport_height = static_cast<double>(list.viewport_height())};
    frame.empty = count == 0;
    // Moved last, because the pointer is empty afterwards; the frame holds the tables as const, so
    // its readers cannot alter them.
    frame.tables = std::move(tables);
    return frame;
}

void RecordViewController::measure_list(const ListMeasures& measures) {
    m_state.list.measure(measures);
}

void RecordViewController::scroll_list_to(std::int64_t offset) {
    m_state.list.scroll_to_offset(offset);
}

void RecordViewController::scroll_list_to_row(int row) {
    m_state.list.scroll_to_item(row);
}

// The empty check is required: record::step_hit takes a remainder by the hit count, which must not
// be zero.
void RecordViewController::step_hit(bool forward) {
    const std::optional<FullRecordHits>& hits = m_services.search.state().fr_hits;
    if (!hits || hits->hits.empty()) {
        return;
    }
    m_services.search.fr_show_search_hit_at(record::step_hit(hits->index, hits->hits.size(), forward));
}

void RecordViewController::close_hits() {
    m_services.search.close_fr_hits();
    notify();
}

// The record is closed before the tour hears of it, and the views re-sync after both.
void RecordViewController::back() {
    m_services.record.close_full_record();
    if (m_services.tour_playback_closed) {
        m_services.tour_playback_closed();
    }
    notify();
}

// Maps the row through the current filter to a stored turn: with visible turns {2, 5}, row 1 plays
// from the start of turn 5. A row beyond the current list is ignored.
void RecordViewController::row_click(std::size_t row) {
    const std::vector<std::size_t> visible = m_services.record.fr_visible_turn_ix();
    if (row < visible.size()) {
        m_services.record.fr_play_from(static_cast<float>(m_services.record.state().fr_turns[visible[row]].start_sec));
    }
}

void RecordViewController::jump_to_current() {
    m_services.record.follow_reset();
}

// Uses the same test as subtitle_bar, so the click flips the very setting the pill's label shows.
// The resize follows the toggle because it depends on the new configuration.
void RecordViewController::priority_click() {
    if (record::priority_flips_source_first(m_services.viewed_mode())) {
        m_services.record.flip_source_first();
    } else {
        m_services.configs().toggle_dual_display();
        if (m_services.resize_hud_to_cfg) {
            m_services.resize_hud_to_cfg();
        }
    }
    notify();
}

void RecordViewController::font_scale_click() {
    if (m_services.set_font_scale) {
        m_services.set_font_scale(next_font_scale(m_services.configs().config().font_scale));
    }
    notify();
}

void RecordViewController::filter_toggle() {
    m_services.record.set_filter_open(!m_services.record.state().fr_filter_open);
}

void RecordViewController::export_script(session_io::ScriptFormat format) {
    if (m_services.export_script) {
        m_services.export_script(m_services.record.meeting().id, format);
    }
}

void RecordViewController::toggle_summary() {
    m_services.record.set_summary_open(!m_services.record.state().fr_summary_open);
    notify();
}

// An out-of-range beat returns before the panel is closed, so such a click changes nothing.
void RecordViewController::beat_click(std::size_t beat) {
    const std::vector<SummaryBeat> list = beats();
    if (beat >= list.size()) {
        return;
    }
    m_services.record.set_summary_open(false);
    m_services.record.fr_play_from(static_cast<float>(list[beat].from_sec));
}

}  // namespace halvet::windows::main
