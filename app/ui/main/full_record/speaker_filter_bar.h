// UI thread only. The full-record view's speaker filter bar, shown while the filter is switched on and the meeting
// has two speaker groups or more: "All", a selectable chip per group with its turn count, and, under a filter, the
// previous and next buttons that play the chosen speakers' turns. A double click on a speaker chip chooses it and
// renames its group in place: the chip gives way to the rename field until Enter saves or Escape cancels.
//
//   auto* filter = new SpeakerFilterBar(peers, parent);   // follows the window's notifications
#pragma once

#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/detail/transcript_peers.h"
#include "app/ui/shared/view.h"

#include <QtCore/QPointer>

#include <string>
#include <vector>

class QHBoxLayout;

namespace halvet::kit {
class Chip;
class IconButton;
}  // namespace halvet::kit

namespace halvet::ui {

struct SpeakerFilterPeers {
    entity::Entity& window;  // its notifications; it owns the rest
    windows::main::FullRecordController& record;
    SpeakerEditPeers edits;             // a chip's group renames in place
    const LiveSessionController& live;  // the accent
};

class SpeakerFilterBar : public View {
    Q_OBJECT
public:
    SpeakerFilterBar(const SpeakerFilterPeers& peers, QWidget* parent);

    void sync() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The field in place of the chip whose group is being renamed; none when no rename of a group is open.
    void sync_rename_field(const SpeakerFilterPeers& peers, const std::vector<std::string>& labels);

    WindowPeers<SpeakerFilterPeers> m_peers;
    QHBoxLayout* m_row = nullptr;
    kit::Chip* m_all = nullptr;
    std::vector<kit::Chip*> m_chips;
    std::vector<std::string> m_keys;  // the chips' groups, as last shown
    kit::IconButton* m_prev = nullptr;
    kit::IconButton* m_next = nullptr;
    QPointer<QWidget> m_field;
    std::string m_field_key;  // the group the field renames
};

}  // namespace halvet::ui
