// UI thread only. The saved-meeting view, the centre pane while a stored meeting is shown: the column "hv-history" in
// the scroll area "hv-detail-scrollbar" (statistics, AI suggestions, the summary's state or TL;DR, next steps, talk
// share and to-dos, key quote), and below it the action bar (full record, resume, ask the assistant). Each sync
// takes one view model from the controller and rebuilds the column only when it changed; nothing is built while the
// view is hidden.
//
//   auto* saved = new SavedSessionView(peers, slot);   // follows the window's and the controller's notifications
#pragma once

#include "app/core/windows/main/detail/saved_talk_share.h"
#include "app/core/windows/main/detail/saved_view_model.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/window_peers.h"
#include "app/ui/shared/view.h"

#include <QtCore/QPointer>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace halvet::kit {
class Button;
}

namespace halvet::ui {

struct SavedSessionPeers {
    entity::Entity& window;  // its notifications; it owns the rest
    windows::main::SavedViewController& saved_view;
    const LiveSessionController& live;  // the accents
};

class SavedSessionView : public View {
    Q_OBJECT
public:
    SavedSessionView(const SavedSessionPeers& peers, QWidget* parent);

    void sync() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild(const history::SavedView& view, const history::TalkShare& talk);
    QWidget* action_bar();
    // The action bar's labels, in the current language.
    void label_actions();

    WindowPeers<SavedSessionPeers> m_peers;
    QPointer<windows::main::SavedViewController> m_controller;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_sections = nullptr;
    std::optional<history::SavedView> m_shown;
    std::optional<history::TalkShare> m_shown_talk;
    kit::Button* m_record = nullptr;
    kit::Button* m_resume = nullptr;
    kit::Button* m_ask = nullptr;
    LanguageSeen m_language;
};

}  // namespace halvet::ui
