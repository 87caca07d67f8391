// UI thread only. The full-record view's header: "Summary" back to the saved view, the kicker and meta line, the
// search-hit navigator while hits are shown, the meeting's action buttons, and the title below.
//
//   auto* header = new RecordHeaderBar({.window = main, .header = main.header(), .live = main.live()}, view, parent);
//   header->sync(frame);
#pragma once

#include "app/core/windows/main/full_record/record_view_controller.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/window_peers.h"

#include <QtWidgets/QWidget>

class QLabel;

namespace halvet::windows::main::detail {
class DetailHeaderController;
}

namespace halvet::kit {
class Button;
class IconButton;
}  // namespace halvet::kit

namespace halvet::ui {

class ElidedLabel;
class SessionActionButtons;

struct RecordHeaderPeers {
    entity::Entity& window;                                 // it owns the rest
    windows::main::detail::DetailHeaderController& header;  // the meeting's actions
    const LiveSessionController& live;                      // the accent
};

class RecordHeaderBar : public QWidget {
    Q_OBJECT
public:
    RecordHeaderBar(const RecordHeaderPeers& peers, windows::main::RecordViewController& view, QWidget* parent);
    void sync(const windows::main::RecordFrame& frame);

private:
    void apply_title_font();

    WindowPeers<RecordHeaderPeers> m_peers;
    windows::main::RecordViewController& m_view;
    kit::Button* m_exit = nullptr;
    ElidedLabel* m_meta = nullptr;
    QWidget* m_hits = nullptr;
    QLabel* m_hit_count = nullptr;
    SessionActionButtons* m_actions = nullptr;
    ElidedLabel* m_title = nullptr;
    int m_title_weight = 600;
};

}  // namespace halvet::ui
