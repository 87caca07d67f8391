// UI thread only. The review banner's corrections and the correction menu's actions of one main window, made on first
// use over the window's own corrections and a port on its parts, and owned by the window (a child object, gone with
// it). The views' widgets reach them here.
//
//   speaker_review_of(window).review_rows();                  // the banner's lines
//   correction_actions_of(window).split_from_here("B", 7);    // a menu entry's action
#pragma once

#include "app/core/corrections/correction_menu.h"
#include "app/core/corrections/review_corrections.h"

namespace halvet {
class MainWindow;
}

namespace halvet::ui {

SpeakerReview& speaker_review_of(MainWindow& window);
CorrectionMenuActions& correction_actions_of(MainWindow& window);
// The voiceprints' current suggestions over both capture channels, without disowned or already linked persons.
std::map<std::string, IdentitySuggestionMenuItem> identity_suggestions_of(MainWindow& window);

}  // namespace halvet::ui
