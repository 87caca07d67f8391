// UI thread only. A saved meeting's action row: pin, favourite, export (with its tooltip wrapper), delete and, in the
// full record, the assistant; icon buttons of one variant, as `detail::action_buttons` lists them.
//
//   auto* row = new SessionActionButtons(parent);
//   row->sync(frame.actions, self_accent, peer_accent);
//   connect(row, &SessionActionButtons::pressed, ...);   // the button's ActionKind
#pragma once

#include "app/core/windows/main/detail/header_actions.h"
#include "app/ui/shared/view.h"

#include <QtWidgets/QWidget>

#include <cstdint>
#include <vector>

class QHBoxLayout;

namespace halvet::ui {

class SessionActionButtons : public QWidget {
    Q_OBJECT
public:
    explicit SessionActionButtons(QWidget* parent);

    // Rebuilds the buttons when the row changed; `theirs_accent` colours the pin.
    void sync(const std::vector<windows::main::detail::ActionButton>& buttons, std::uint32_t theirs_accent);

signals:
    void pressed(windows::main::detail::ActionKind kind);

private:
    QHBoxLayout* m_row = nullptr;
    std::vector<windows::main::detail::ActionButton> m_shown;
    std::uint32_t m_accent = 0;
    LanguageSeen m_language;
};

}  // namespace halvet::ui
