// UI thread only. A transcript row's speaker correction menu: filled afresh from the row's context each time it opens
// (a disabled title, the entries, "Reassign to…" as a submenu); a chosen entry starts its correction on the main
// window. `attach_speaker_correction_menu` opens it on a right click anywhere on the row.
//
//   attach_speaker_correction_menu(*row, edits, [=, &roster, &live] { return live_row_correction_context(roster, live,
//   edits.actions, turn); });
#pragma once

#include "app/core/corrections/correction_menu.h"
#include "app/core/windows/main_window_fwd.h"
#include "app/ui/kit/menu.h"
#include "app/ui/main/detail/transcript_peers.h"

#include <functional>
#include <optional>
#include <vector>

namespace halvet::ui {

class SpeakerCorrectionMenu : public kit::Menu {
    Q_OBJECT
public:
    SpeakerCorrectionMenu(QWidget* parent, const SpeakerEditPeers& edits);
    // Replaces the entries with the context's.
    void fill(const SpeakerCorrectionContext& context);

private:
    WindowPeers<SpeakerEditPeers> m_edits;
    std::vector<CorrectionMenuEntry> m_entries;
};

// None: the row has no menu (the user's own speech).
using CorrectionContextSource = std::function<std::optional<SpeakerCorrectionContext>()>;

// Opens the menu of `context` at a global position; it deletes itself when closed.
void open_speaker_correction_menu(QWidget& parent, const SpeakerEditPeers& edits,
                                  const SpeakerCorrectionContext& context, const QPoint& at);
// The row opens its menu on a right click; the context is read when the menu opens.
void attach_speaker_correction_menu(QWidget& row, const SpeakerEditPeers& edits, CorrectionContextSource context);

// A live transcript row's context as the window stands: the live speakers, layer and voiceprint suggestions.
std::optional<SpeakerCorrectionContext> live_row_correction_context(const SpeakerRosterController& roster,
                                                                    const LiveSessionController& live,
                                                                    const CorrectionMenuActions& actions,
                                                                    const Turn& turn);
// A full-record row's context: the saved meeting's roster and layer (never a suggestion).
std::optional<SpeakerCorrectionContext> saved_row_correction_context(const WindowSessions& sessions, const Turn& turn);

}  // namespace halvet::ui
