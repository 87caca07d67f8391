// UI thread only. The centre pane while a saved meeting is replayed: the header, the speaker review banner, the
// player bar, the subtitle bar, the speaker filter bar, the feed "hv-fr-feed" of transcript rows (a kit long list:
// the active row marked, a click plays from it) with its scrollbar on the row-height estimate and the jump pill,
// then the segment-summary bar, its panel and scrim. Each sync takes one frame from the window's record view and
// mirrors the list back into its list state; the view is the list the UI tick scrolls after the played row.
//
//   fill(*slot, new FullRecordView(peers, record_view_services(record_view_peers(main_window)), slot));
#pragma once

#include "app/core/corrections/correction_context.h"
#include "app/core/windows/main/full_record/record_view_controller.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/detail/transcript_peers.h"
#include "app/ui/main/detail/turn_row_widget.h"
#include "app/ui/shared/view.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollBar;

namespace halvet::kit {
class LongList;
}

namespace halvet::ui {

class JumpPill;
class PlayerBar;
class RecordHeaderBar;
class RecordSummaryBar;
class RecordSummaryPanel;
class SpeakerFilterBar;
class SubtitleBarRow;

struct FullRecordPeers {
    entity::Entity& window;  // its notifications; it owns the rest
    windows::main::FullRecordController& record;
    const PlaybackController& playback;
    const windows::main::TickController& tick;
    const WindowSessions& sessions;
    windows::main::detail::DetailHeaderController& header;
    const LiveSessionController& live;
    TranscriptRowPeers rows;
    SpeakerReview& review;
};

class FullRecordView : public View, public windows::main::RecordListPort {
    Q_OBJECT
public:
    // `record_view`: what its record view reads and does.
    FullRecordView(const FullRecordPeers& peers, windows::main::RecordViewServices record_view, QWidget* parent);
    ~FullRecordView() override;

    void sync() override;

    windows::main::RecordViewController& record_view() { return m_view; }
    PlayerBar* player_bar() const { return m_player; }
    kit::LongList* feed() const { return m_feed; }
    SubtitleBarRow* subtitle_bar() const { return m_subtitle; }

    // ---- RecordListPort: offsets of the feed, 0 at the top, growing downward.
    float scroll_offset() const override;
    float row_offset(std::size_t row) const override;
    void scroll_to(float offset) override;
    void refresh_rows() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync_rows(const windows::main::RecordFrame& frame);
    void sync_scrollbar(const windows::main::RecordFrame& frame);
    void mirror_list();
    void place_overlays();
    QWidget* build_row(int row, QWidget* parent);
    void rebuild_rows_of(std::uint32_t turn_id);
    void rebuild_shown_rows();

    WindowPeers<FullRecordPeers> m_peers;
    std::unique_ptr<windows::main::RecordViewController> m_owned_view;
    windows::main::RecordViewController& m_view;
    TurnRowContext m_context;
    std::shared_ptr<const windows::main::RecordFrameTables> m_tables;
    std::optional<std::pair<std::uint32_t, std::string>> m_editing;
    bool m_mirroring = false;
    LanguageSeen m_language;
    std::optional<record::FrScrollbar> m_bar_model;

    RecordHeaderBar* m_header = nullptr;
    QWidget* m_banner = nullptr;
    PlayerBar* m_player = nullptr;
    SubtitleBarRow* m_subtitle = nullptr;
    SpeakerFilterBar* m_filter = nullptr;
    QWidget* m_feed_wrap = nullptr;
    kit::LongList* m_feed = nullptr;
    QScrollBar* m_scrollbar = nullptr;
    QLabel* m_empty = nullptr;
    JumpPill* m_pill = nullptr;
    RecordSummaryBar* m_summary = nullptr;
    QWidget* m_scrim = nullptr;
    RecordSummaryPanel* m_panel = nullptr;
};

}  // namespace halvet::ui
