// UI thread only. What a transcript's rows reach in the main window: the rename field edits the pending rename, a
// name's double click and the correction menu start corrections, the roster keeps the names' hover.
//
//   SpeakerEditPeers edits{.window = main, .corrections = main.corrections(), .actions = main.correction_actions()};
#pragma once

#include "app/core/windows/main_window_fwd.h"
#include "app/ui/main/window_peers.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace halvet::ui {

struct SpeakerEditPeers {
    entity::Entity& window;  // its notifications; it owns the rest
    SpeakerCorrections& corrections;
    CorrectionMenuActions& actions;
};

struct TranscriptRowPeers {
    SpeakerRosterController& roster;
    SpeakerEditPeers edits;
    // (turn id, speaker key) of the name being renamed on the transcript the corrections act on, if any.
    std::function<std::optional<std::pair<std::uint32_t, std::string>>()> editing;
};

}  // namespace halvet::ui
