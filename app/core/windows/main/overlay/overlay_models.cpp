/*
 * Builds the overlay contents from plain facts. overlay_models decides on each overlay
 * independently, so the error, the idle prompt and the tour layer can all be present at once, and
 * the two dialog builders fill in the texts and the button ids that OverlayController::press later
 * matches. The countdown text holds only for the time passed in, so the models must be rebuilt for
 * it to advance.
 */
#include "app/core/windows/main/overlay/overlay_models.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/live_watchdog.h"
#include "app/core/support/error_message.h"

#include <string>

namespace halvet::windows::main {

OverlayDialog error_dialog(const EngineError& error) {
    // Escape is tied to the one button that is present for every error.
    OverlayDialog dialog{.icon = "alert-triangle",
                         .title = i18n::tr("main.error.title"),
                         .body = support::humanize_error(error.message),
                         .buttons = {{.id = kErrOkId, .label = i18n::tr("main.error.dismiss")}},
                         .escape_id = kErrOkId};
    // The order of these appends is the button order: an error with a page that also offers
    // sign-in shows OK, settings, sign-in, own key.
    if (error.settings_page) {
        dialog.buttons.push_back({.id = kErrSettingsId, .label = i18n::tr("main.error.go_settings")});
    }
    if (error.offers_sign_in) {
        dialog.buttons.push_back({.id = kErrLoginId, .label = i18n::tr("main.login.sign_in")});
        dialog.buttons.push_back({.id = kErrByoId, .label = i18n::tr("main.login.use_own_key")});
    }
    return dialog;
}

OverlayDialog idle_dialog(std::uint64_t deadline_ms, std::uint64_t now_ms) {
    const std::string seconds = std::to_string(idle_seconds_left(deadline_ms, now_ms));
    return {.icon = "hourglass",
            .title = i18n::tr("main.idle_end.title"),
            .body = i18n::tr_with("main.idle_end.body", {{"n", seconds}}),
            .buttons = {{.id = kIdleEndNowId, .label = i18n::tr("main.idle_end.end_now")},
                        {.id = kIdleKeepId, .label = i18n::tr("main.idle_end.keep")}},
            .escape_id = kIdleKeepId};
}

OverlayModels overlay_models(const OverlayFacts& facts, std::uint64_t now_ms, WindowSize size) {
    OverlayModels models;
    if (facts.current_error) {
        models.error = error_dialog(*facts.current_error);
    }
    if (facts.idle_deadline) {
        models.idle = idle_dialog(*facts.idle_deadline, now_ms);
    }
    if (facts.tour_running) {
        // The size reaches only the tour layer; the dialogs carry no geometry.
        models.tour = TourLayerModel{.covers = size};
    }
    return models;
}

}  // namespace halvet::windows::main
