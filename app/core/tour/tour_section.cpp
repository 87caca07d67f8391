/*
 * Picks out the values that the current step's section shows, taken from the tour's state, the
 * preferences and the controller's facts. The step and the locale are set before the switch, so a
 * change of either makes two results unequal whatever the step.
 */
#include "app/core/tour/tour_section.h"

namespace halvet::tour {

TourSection tour_section(const TourSectionFacts& facts) {
    const TourState& state = facts.state;
    const AppPreferences& prefs = facts.prefs;
    TourSection section{.step = state.step, .locale = facts.locale};
    switch (state.step.value()) {
        case TourStep::Welcome:
            section.my_language = prefs.ui_locale;
            section.peer_language = prefs.self_target_lang;
            section.demo = state.demo_import.kind;
            section.demo_failed = state.demo_import.failed;
            break;
        case TourStep::SorviLogin:
            section.cloud = prefs.model_access_mode == ModelAccessMode::SorviCloud;
            // A sign-in counts only in the cloud mode: with Direct this is false even when
            // facts.signed_in is true, so signing in or out then leaves the value equal.
            section.signed_in = section.cloud && facts.signed_in;
            section.signing_in = state.signing_in;
            section.notice = state.notice;
            break;
        case TourStep::Engine:
            section.engine = prefs.provider;
            section.latencies = state.latencies;
            break;
        case TourStep::ApiKey:
            section.engine = prefs.provider;
            section.keys = facts.keys;
            section.key_status = state.key_status;
            section.region = state.region;
            section.key_inputs = facts.key_inputs;
            break;
        case TourStep::VirtualMic:
            section.mic_present = facts.mic_present;
            section.installing_mic = state.installing_virtual_mic;
            section.mic_error = state.virtual_mic_error;
            break;
        // Steps such as OpenDemo or Settings add nothing, so two results for the same step and
        // locale compare equal.
        default:
            break;
    }
    return section;
}

}  // namespace halvet::tour
