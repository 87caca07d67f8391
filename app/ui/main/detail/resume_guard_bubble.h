// UI thread only. The resume guard: a bubble "hv-resume-guard" asking to end the recording meeting before resuming
// another, with "hv-resume-yes" and "hv-resume-no". Its outside layer "hv-resume-guard-catcher" covers the window; a
// click there, like Escape, closes the bubble and counts as Cancel.
//
//   auto* guard = new ResumeGuardBubble(window_widget);
//   guard->show_text(body);  guard->open(*action_row);
//   connect(guard, &ResumeGuardBubble::confirmed, ...);  connect(guard, &kit::Popover::closed, ...);   // cancel
#pragma once

#include "app/ui/kit/popover.h"

#include <string>

class QLabel;

namespace halvet::ui {

class ResumeGuardBubble : public kit::Popover {
    Q_OBJECT
public:
    explicit ResumeGuardBubble(QWidget* window);

    void show_text(const std::string& body);

signals:
    void confirmed();

private:
    QLabel* m_body = nullptr;
};

}  // namespace halvet::ui
