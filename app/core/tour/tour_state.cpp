/*
 * Fixed lookups from a step to its text key, its place in the walk and its spotlight target, and
 * the record of where targets were painted. The lookups depend on the step and the access mode
 * alone; record_bounds() changes the map it is given.
 */
#include "app/core/tour/tour_state.h"

namespace halvet::tour {

std::string_view TourStep::key() const {
    // Indexed by the step's number, so the order must match TourStep::Value. A list that is too
    // short still compiles and leaves empty keys at its end.
    static constexpr std::array<std::string_view, kCount> kTourStepKeys = {
        "welcome",  "sorvi_login", "engine",      "api_key",   "open_demo", "play_demo",
        "language", "new_meeting", "virtual_mic", "chat_open", "chat_ask",  "settings",
    };
    return kTourStepKeys[index()];
}

bool TourStep::walked(TourStep step, bool cloud) {
    return !cloud || (step != Engine && step != ApiKey);
}

bool targets_saved_view(TourStep step) {
    const std::optional<TourTarget> target = target_of(step);
    // An empty optional equals no target, so a step without one gives false.
    return target == TourTarget::PlayDemo || target == TourTarget::ChatOpen;
}

std::optional<TourTarget> target_of(TourStep step) {
    switch (step.value()) {
        case TourStep::OpenDemo:
            return TourTarget::OpenDemo;
        case TourStep::PlayDemo:
            return TourTarget::PlayDemo;
        case TourStep::Language:
            return TourTarget::Language;
        case TourStep::NewMeeting:
            return TourTarget::NewMeeting;
        case TourStep::ChatOpen:
            return TourTarget::ChatOpen;
        case TourStep::ChatAsk:
            return TourTarget::ChatAsk;
        case TourStep::Settings:
            return TourTarget::Settings;
        default:
            return std::nullopt;
    }
}

bool record_bounds(TourBoundsMap& bounds, TourTarget target, std::span<const TourRect> painted) {
    if (painted.empty()) {
        return false;
    }
    auto [at, inserted] = bounds.try_emplace(target, painted.front());
    if (inserted) {
        return true;
    }
    // The same bounds painted again report no change, so a caller that redraws on true settles
    // after one more paint.
    if (at->second == painted.front()) {
        return false;
    }
    at->second = painted.front();
    return true;
}

TourState TourState::start(DoubaoRegion stored_region) {
    TourState state;
    // Only the region carries over; the bounds map is a fresh one from the member's initializer.
    state.region = stored_region;
    return state;
}

}  // namespace halvet::tour
