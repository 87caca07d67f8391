// The full-record view's frame and clicks: each render prepares the rows (reflowed and projected copies of the
// turns), the tables the rows share, the header, the subtitle bar, the segment summary, the jump pill and the
// scrollbar; the clicks step through the search hits, switch the priority, the text size and the filter bar,
// export the transcript, open the summary panel, jump to a beat or back to the played row, and leave the view.
//
//   RecordViewController view(RecordViewServices{.record = full_record, .search = search, ...});
//   RecordFrame frame = view.prepare_frame();   // once per render; the tables shared with the row renderer
//   view.step_hit(true);                        // the next hit, wrapping to the first
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/corrections/correction_context.h"
#include "app/core/live/live_seams.h"
#include "app/core/live/main_config_owner.h"
#include "app/core/live/speaker_text_display.h"
#include "app/core/search/search_controller.h"
#include "app/core/session_io/transcript_export.h"
#include "app/core/speakers/speaker_name_grouping.h"
#include "app/core/view_model/list_state.h"
#include "app/core/view_model/main_config.h"
#include "app/core/windows/main/full_record/fr_scrollbar.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/full_record/record_view_rules.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet::windows::main {

struct RecordViewState {
    // The feed's rows as the view measures them; rows are spliced at the tail only.
    ListState list{static_cast<int>(record::kRowHeightUnknownPx)};
    float fr_row_height = 0.0F;  // the scrollbar's running estimate; 0: unknown
};

// Built once per render and shared read-only with the row renderer.
struct RecordFrameTables {
    std::vector<Turn> rows;  // the visible turns, prepared
    std::optional<std::size_t> active;
    speakers::PresentationTable presentations;
    std::map<std::uint32_t, TurnTextRanges> text_ranges;
    SavedContextInputs corrections;  // choices, named, linked and manual keys of the correction menu
    MainConfig config;
};

struct RecordFrame {
    std::shared_ptr<const RecordFrameTables> tables;
    std::string title;
    record::RecordHeader header;
    record::SubtitleBar subtitle;
    std::optional<record::RecordSummaryBar> summary;  // none without beats
    std::vector<record::RecordBeatRow> beat_rows;     // while the panel is open
    std::optional<record::PillArrow> jump_pill;
    record::FrScrollbar scrollbar;
    bool empty = false;  // "record.empty_transcript" instead of the list
};

struct RecordViewServices {
    FullRecordController& record;
    SearchController& search;
    std::function<const Session&()> viewed;
    std::function<const ViewedMeetingData&()> viewed_data;
    std::function<MainConfigOwner&()> configs;
    std::function<SessionMode()> viewed_mode;
    // Rewrites the turns' speakers as the viewed meeting shows them.
    std::function<void(std::vector<Turn>&)> project;
    std::function<void(float scale)> set_font_scale;
    std::function<void(const std::string& id, session_io::ScriptFormat format)> export_script;
    // Asks the window's views to re-sync.
    std::function<void()> notify;
    // Unset until its area lands: the caption window's resize.
    std::function<void()> resize_hud_to_cfg;
    // The view was closed: the tour moves on when it waits at its play-demo step.
    std::function<void()> tour_playback_closed;
};

class RecordViewController {
public:
    explicit RecordViewController(RecordViewServices services);
    RecordViewController(const RecordViewController&) = delete;
    RecordViewController& operator=(const RecordViewController&) = delete;

    const RecordViewState& state() const { return m_state; }

    // Splices the list to the visible rows and updates the row-height estimate.
    RecordFrame prepare_frame();
    // The feed's list as its widget measured it, and the user's scroll of it (to an offset, or to a row's top).
    void measure_list(const ListMeasures& measures);
    void scroll_list_to(std::int64_t offset);
    void scroll_list_to_row(int row);

    // ---- Header
    void step_hit(bool forward);
    void close_hits();
    // "Summary": closes the view and drops the player; at the tour's demo step the tour moves on.
    void back();
    // ---- Rows
    void row_click(std::size_t row);
    // The jump pill: back to following the played row, three rows below the top.
    void jump_to_current();
    // ---- Subtitle bar
    void priority_click();
    void font_scale_click();
    void filter_toggle();
    void export_script(session_io::ScriptFormat format);
    // ---- Segment summary: the bar, the collapse control and the scrim toggle the panel; a beat plays.
    void toggle_summary();
    void beat_click(std::size_t beat);

    // The shown meeting's beats as the summary reads them.
    std::vector<SummaryBeat> beats() const;

private:
    void notify();

    RecordViewServices m_services;
    RecordViewState m_state;
};

}  // namespace halvet::windows::main
