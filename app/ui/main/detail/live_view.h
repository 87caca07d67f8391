// UI thread only. The live transcript view, the centre pane while a meeting records: the toolbar (count and cost,
// priority, text size, caption window, the other side's voice), the feed "hv-live-feed" of transcript rows (a kit
// long list: only visible rows are built, each measured once), the "Latest" pill while the end is out of reach,
// the summary strip at the foot and, while open, the summary panel and its scrim. It binds the live view's
// controller: each sync takes one frame from it and mirrors the list's extent back into its list state.
//
//   auto* live = new LiveView(peers, slot);   // follows the window's and the controller's notifications
#pragma once

#include "app/core/windows/main/live_view/live_view_controller.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/detail/transcript_peers.h"
#include "app/ui/main/detail/turn_row_widget.h"
#include "app/ui/shared/view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QLabel;

namespace halvet::kit {
class LongList;
}

namespace halvet::ui {

class CycleButton;
class JumpPill;
class LiveSummaryBar;
class LiveSummaryPanel;

// A feed's row context: a hover (kept by the window's roster) rebuilds the rows under the old and the new hovered
// name; names rename through the window's speaker corrections (double click, then the rename field).
void bind_row_context(TurnRowContext& context, const TranscriptRowPeers& peers,
                      std::function<void(std::uint32_t turn_id)> rebuild_rows_of);
// The speaker-text hover the roster's rows show; none without a roster.
const SpeakerTextHover& shown_speaker_hover(const SpeakerRosterController* roster);

// What a transcript feed's rows share in one frame.
struct FeedRowTables {
    const std::vector<Turn>& rows;
    const speakers::PresentationTable& presentations;
    const std::map<std::uint32_t, TurnTextRanges>& text_ranges;
    const MainConfig& config;
    const SpeakerTextHover& hover;
};
// Row `index` of the feed as a row binds it: its speakers' text display, its row view and the underline runs.
TurnRowBinding feed_row_binding(const FeedRowTables& tables, std::size_t index, float phase);
void bind_feed_row(TurnRowWidget& widget, const FeedRowTables& tables, std::size_t index, float phase);
// Brings the feed from the rows of the last frame (none: the first) to `rows`: fewer rows rebuild the list; else
// rows that changed in place (or that `changed` names) are built again and new rows appended at the tail.
void splice_feed(kit::LongList& feed, const std::vector<Turn>* previous, const std::vector<Turn>& rows,
                 const std::function<bool(std::size_t row)>& changed = {});
// Brings the live feed to the frame: rows shown anew, or the rows that changed bound again in place (all of them with
// `all_changed`), rows dropped or appended at the tail.
void splice_live_feed(kit::LongList& feed, const windows::main::LiveFrame& frame, bool all_changed);
// A speaker's shown name, colour or group changed between two frames: every row may name it.
bool feed_names_differ(const speakers::PresentationTable& before, const speakers::PresentationTable& now);
// Binds again, in place, the rows that show this turn (0: none).
void rebuild_feed_rows_of(kit::LongList& feed, const std::vector<Turn>& rows, std::uint32_t turn_id);
// The feed's viewport height and the row heights it measured since the last call that `list` does not have yet.
ListMeasures feed_measures(kit::LongList& feed, const ListState& list);
// A list kept at its end keeps the feed there (none); else the feed's offset, for the list's owner to take.
std::optional<std::int64_t> feed_offset(kit::LongList& feed, const ListState& list);

struct LiveViewPeers {
    entity::Entity& window;  // its notifications; it owns the rest
    entity::Entity& frames;  // the fast ticks the speaking bars follow
    windows::main::LiveViewController& view;
    const windows::main::TickController& tick;
    TranscriptRowPeers rows;
    SpeakerReview& review;
    const LiveSessionController& live;  // a row's correction menu reads its overrides
};

class LiveView : public View {
    Q_OBJECT
public:
    LiveView(const LiveViewPeers& peers, QWidget* parent);

    void sync() override;
    void animate() override;
    kit::LongList* feed() const { return m_feed; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync_toolbar(const windows::main::LiveFrame& frame);
    void sync_rows(const windows::main::LiveFrame& frame);
    // The speaking bars of the shown partial rows.
    void animate_rows(float phase);
    void mirror_list();
    void place_overlays();
    void place_pill();
    QWidget* build_row(int row, QWidget* parent);
    // A shown row keeps its widget and takes its new content in place (a partial that grows or commits, a
    // translation that arrives).
    bool update_row(int row, QWidget* shown);
    FeedRowTables row_tables() const;
    // The speaking bars' phase; 0 once the window went.
    float anim_phase() const;
    // Rows whose hover or name edit changed are built again.
    void rebuild_rows_of(std::uint32_t turn_id);

    WindowPeers<LiveViewPeers> m_peers;
    windows::main::LiveViewController& m_view;
    TurnRowContext m_context;
    std::shared_ptr<const windows::main::LiveFrameTables> m_tables;
    speakers::PresentationTable m_presentations;  // as the rows were last built with
    std::optional<std::pair<std::uint32_t, std::string>> m_editing;
    bool m_mirroring = false;
    LanguageSeen m_language;

    QLabel* m_count = nullptr;
    CycleButton* m_priority = nullptr;
    CycleButton* m_font_scale = nullptr;
    CycleButton* m_hud = nullptr;
    CycleButton* m_peer_voice = nullptr;
    QWidget* m_feed_wrap = nullptr;
    kit::LongList* m_feed = nullptr;
    QLabel* m_empty = nullptr;
    JumpPill* m_pill = nullptr;
    LiveSummaryBar* m_summary = nullptr;
    QWidget* m_scrim = nullptr;
    LiveSummaryPanel* m_panel = nullptr;
    bool m_panel_was_open = false;
};

}  // namespace halvet::ui
