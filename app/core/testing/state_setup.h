// Test setups that put a controller into a state its intents cannot reach on fakes: a meeting recording with no
// channels behind it, an extraction caught at one step, a key test under way. Tests write a controller's fields
// here and only here; everything else reads `state()` and calls the controller's methods.
//
//   testing::set_up(main.live()).active_time_ms = 40'000;   // a meeting ten seconds longer
//
// UI thread only.
#pragma once

#include "app/core/assistant/chat_controller.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/search/search_controller.h"
#include "app/core/settings/settings_view.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/tour/tour_controller.h"

namespace halvet::testing {

// The door the controllers whose `state()` is const open to test setups.
struct StateSetup {
    static summaries::SummaryState& fields(summaries::SummaryController& summary) { return summary.fields(); }
    static SettingsViewState& fields(SettingsView& view) { return view.m_state; }
    static tour::TourState& fields(tour::TourController& tour) { return *tour.m_state; }
    static SearchState& fields(SearchController& search) { return search.fields(); }
    static assistant::ChatState& fields(assistant::ChatController& chat) { return chat.fields(); }
    static LiveSessionState& fields(LiveSessionController& live) { return live.fields(); }
};

inline summaries::SummaryState& set_up(summaries::SummaryController& summary) {
    return StateSetup::fields(summary);
}
inline SettingsViewState& set_up(SettingsView& view) {
    return StateSetup::fields(view);
}
inline LiveSessionState& set_up(LiveSessionController& live) {
    return StateSetup::fields(live);
}
inline assistant::ChatState& set_up(assistant::ChatController& chat) {
    return StateSetup::fields(chat);
}
inline SearchState& set_up(SearchController& search) {
    return StateSetup::fields(search);
}
// The running tour; the caller has started it.
inline tour::TourState& set_up(tour::TourController& tour) {
    return StateSetup::fields(tour);
}

}  // namespace halvet::testing
