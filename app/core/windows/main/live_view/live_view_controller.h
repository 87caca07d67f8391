// The live transcript view's controller: builds each frame's rows and tables from the live meeting (splicing the
// list state at its tail, never rebuilding it), keeps the list at its end while new text arrives, and carries out
// the toolbar's buttons and the summary panel's toggles.
//
//   LiveViewController view(LiveViewServices{.live = live, .clock = ui_clock, .prefs = store, ...});
//   LiveFrame frame = view.prepare_frame();      // once per render; rows and tables shared with the row renderer
//   view.scroll_live_to_bottom();                // 16 ms later, the list shows its end
//   view.toggle_hud();  view.cycle_font_scale();  view.toggle_summary();
//
// Thread rule: UI thread only; the scroll is a detached UI task that ends without effect once the view is gone.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/entity/ui_clock.h"
#include "app/core/live/channel_event_rules.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/speaker_text_display.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/speakers/speaker_name_grouping.h"
#include "app/core/view_model/list_state.h"
#include "app/core/windows/main/live_view/live_frame.h"
#include "app/core/windows/main/live_view/live_rows.h"
#include "app/core/windows/main/live_view/live_text_ranges.h"
#include "app/core/windows/main/live_view/summary_bar.h"
#include "base/log_sink.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet {
class ChannelManager;
class SpeakerRosterController;
}  // namespace halvet

namespace halvet::windows::main {

// A row's height before it is measured.
inline constexpr int kLiveRowEstimate = 72;
// The pill shows, and new text stops pulling the list down, from this distance to the end.
inline constexpr std::int64_t kJumpPillDistancePx = 100;
inline constexpr std::int64_t kScrollToEndDelayMs = 16;

struct LiveViewState {
    ListState list{kLiveRowEstimate};
    bool summary_expanded = false;
    ListState summary_list{36};  // the panel's earlier beats
};

// Kept from frame to frame and shared read-only with the row renderer; a row out of sight is up to date once
// freshen_row() made it.
struct LiveFrameTables : ShownRows {
    speakers::PresentationTable presentations;
    MainConfig config;
};

struct LiveFrame {
    std::shared_ptr<const LiveFrameTables> tables;
    bool rows_reset = false;                // show every row anew
    std::vector<std::size_t> changed_rows;  // else: the rows of the last frame whose content changed, ascending
    LiveToolbar toolbar;
    SummaryBarView summary;
    std::vector<BeatRowView> panel_rows;  // while the panel is open
    bool summary_expanded = false;
    bool jump_pill = false;
};

struct LiveViewServices {
    LiveSessionController& live;
    entity::UiClock& clock;
    std::shared_ptr<PreferencesStore> prefs;  // none: the caption window toggle changes nothing
    // The rows' speakers as the speaker model shows them, and the name edit; none: rows as committed.
    SpeakerRosterController* roster = nullptr;
    // The live meeting is the one on view (a rename's target is then a speaker id); unset: never.
    std::function<bool()> live_target;
    // The channels whose timing anchors divide a turn's text among its speakers; none: no turn is divided.
    std::function<const ChannelManager*(ChannelKind)> channel_of;
    std::function<void(bool enabled)> set_system_tts_enabled;
    std::function<void(SegmentationMode)> set_segmentation_mode;
    std::function<void(float scale)> set_font_scale;
    LogSink* log = nullptr;  // none: the process log
};

class LiveViewController : public entity::Entity {
public:
    explicit LiveViewController(LiveViewServices services, QObject* parent = nullptr);

    const LiveViewState& state() const { return m_state; }

    // Rows, tables, toolbar and summary strip of this frame; splices the list state to the row count. Only the rows
    // that changed and the rows in sight of the list state are made again.
    LiveFrame prepare_frame();
    // Row `index` of the tables brought up to date, for a row the view builds between frames.
    void freshen_row(std::size_t index);
    // The live list as the channel events read it before a transcript update.
    ListExtent live_list_extent() const;
    // After 16 ms, the list shows its end; notifies. Nothing for a list already kept to its end.
    void scroll_live_to_bottom();
    void scroll_to_last_row();
    // The feed's and the summary panel's lists as their widgets measured them, and the user's scroll of the feed.
    void measure_list(const ListMeasures& measures);
    void measure_summary_list(const ListMeasures& measures);
    void scroll_list_to(std::int64_t offset);
    // A new, resumed or ended meeting: the summary panel closes and the newest beat shows at full strength.
    void reset_live_display();

    // ---- Toolbar
    void toggle_display_priority();
    void cycle_font_scale();
    void toggle_hud();
    void toggle_peer_voice();

    // Which part of each row every speaker said, by turn id; the caption window divides its lines the same way.
    std::map<std::uint32_t, TurnTextRanges> text_ranges(const std::vector<Turn>& rows) const;

    // ---- Summary panel: the bar and the collapse button toggle (with two beats or more); the scrim closes.
    void toggle_summary();
    void close_summary();

private:
    // The name edit ends, after this frame, when no row has its turn with its speaker any more.
    void end_orphaned_name_edit(const std::vector<Turn>& rows);
    LogSink& log() const;
    LiveRowSources row_sources() const;
    // What divides a turn's text among its speakers: the live timeline and the speaker channel's timing anchors;
    // none without either.
    std::optional<LiveTextRangeSources> text_range_sources() const;

    LiveViewServices m_services;
    LiveViewState m_state;
    std::shared_ptr<LiveFrameTables> m_tables = std::make_shared<LiveFrameTables>();
    LiveRows m_rows;
};

// The number of rows the live view shows: committed source turns plus the source partials.
std::size_t live_row_count(const LiveSets& sets, const PendingTurns& pending);
// Shown when the list can scroll and its end is at least 100 px below the view.
bool jump_pill_shown(const ListState& list);
// The rows the list shows, and one more on each side.
RowSpan rows_in_sight(const ListState& list);

}  // namespace halvet::windows::main
