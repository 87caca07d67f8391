// The adapters through which one area of the main window reaches its peers: each is built once by the window's
// assembly, reads and drives the peers it names, and lives as long as the window.
//
//   areas.tour_seam = tour_seam(window, areas);
//   areas.tour = std::make_unique<tour::TourController>(*areas.tour_seam, std::move(services));
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/windows/main_window_areas.h"

#include <memory>

namespace halvet::windows::wiring {

// The assistant's view: the shown meeting and its turns, the session list, the panel's slide.
std::unique_ptr<ChatWindowPort> chat_seam(MainWindow& window, MainWindowAreas& areas);
// The summaries' view: the list's records, rows and tag library, the shown meeting, ordered writes, the audio folder.
std::unique_ptr<halvet::main::SummaryWindow> summary_seam(MainWindow& window, MainWindowAreas& areas);
// The live meeting's title fields, held by the live session.
std::unique_ptr<halvet::main::LiveTitlePort> live_title_seam(MainWindowAreas& areas);
// The tour's view: the recording flag, the step's menus, the panels, the list, settings and the full record.
std::unique_ptr<tour::TourWindowPort> tour_seam(MainWindow& window, MainWindowAreas& areas);
// What a change of the stored preferences acts on: the live meeting, the process-wide audio, the UI language.
std::unique_ptr<main::PrefsApplyPort> prefs_seam(MainWindow& window, MainWindowAreas& areas);
// What the UI tick reads and drives, with the full-record player's share of a fast tick.
std::unique_ptr<main::TickWindow> tick_seam(MainWindow& window, MainWindowAreas& areas);
// What the warning banners read, and their actions.
std::unique_ptr<main::WarningsWindow> warnings_seam(MainWindow& window, MainWindowAreas& areas);
// What the meeting modes drive: the live control, the panels, the list's selection and the tour's step.
std::unique_ptr<main::ModePort> mode_seam(MainWindow& window, MainWindowAreas& areas);

// The title, new-tag, search and chat inputs' placeholders, in that order, through the areas that own them.
void give_inputs_their_placeholders(MainWindowAreas& areas);

}  // namespace halvet::windows::wiring
