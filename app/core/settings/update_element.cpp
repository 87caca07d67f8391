/*
 * Maps the updater's status to a line of text and at most one button, and carries a pressed
 * button's action back to the updater. No state is kept between calls: a panel is a snapshot of
 * the updater, so the effect of an action shows only when the panel is built again.
 */
#include "app/core/settings/update_element.h"

#include "app/core/i18n/i18n.h"

#include <fmt/format.h>

#include <type_traits>

namespace halvet::settings {
namespace {

UpdateButton update_button(std::string id, UpdateAction action, std::string_view label_key) {
    return {std::move(id), i18n::tr(label_key), action};
}

}  // namespace

UpdatePanel update_panel(bool updates_enabled, std::string_view version_label, const UpdateStatus& status) {
    namespace us = update_status;
    UpdatePanel panel;
    panel.shown = true;
    panel.version_line = fmt::format("{} {}", i18n::tr("settings.update.current"), version_label);
    // The status is not looked at here, so such a build shows its version and a fixed line, with
    // no button to press.
    if (!updates_enabled) {
        panel.status_text = i18n::tr("settings.update.dev");
        return panel;
    }
    // Checking, Downloading and Installing set no button, so the panel offers no second action
    // while one of them runs.
    std::visit(
        [&panel](const auto& state) {
            using S = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<S, us::Idle>) {
                panel.button = update_button("upd-check", UpdateAction::Check, "settings.update.check");
            } else if constexpr (std::is_same_v<S, us::Checking>) {
                panel.status_text = i18n::tr("settings.update.checking");
            } else if constexpr (std::is_same_v<S, us::UpToDate>) {
                panel.status_text = i18n::tr("settings.update.uptodate");
                panel.button = update_button("upd-check", UpdateAction::Check, "settings.update.check");
            } else if constexpr (std::is_same_v<S, us::Available>) {
                panel.status_text =
                    i18n::tr_with("settings.update.available", {{"version", state.version}, {"build", state.build}});
                panel.button = update_button("upd-install", UpdateAction::Install, "settings.update.install");
            } else if constexpr (std::is_same_v<S, us::Downloading>) {
                // The test is for a known percentage, not for its value, so a known 0 is still
                // shown as a number. The cast drops any fraction: 42.9 would read 42.
                panel.status_text =
                    state.percent ? i18n::tr_with("settings.update.downloading_pct",
                                                  {{"pct", std::to_string(static_cast<unsigned>(*state.percent))}})
                                  : i18n::tr("settings.update.downloading");
            } else if constexpr (std::is_same_v<S, us::Installing>) {
                panel.status_text = i18n::tr("settings.update.installing");
            } else if constexpr (std::is_same_v<S, us::Ready>) {
                panel.status_text = i18n::tr("settings.update.ready");
                panel.button = update_button("upd-restart", UpdateAction::Restart, "settings.update.restart");
            } else {
                // This last branch takes every state not named above, so a state added to the
                // variant needs its own branch, or an `error` member to compile here. Retry has
                // its own id but runs a plain check.
                panel.status_text = i18n::tr_with("settings.update.failed", {{"err", state.error}});
                panel.button = update_button("upd-retry", UpdateAction::Check, "settings.update.check");
            }
        },
        status);
    return panel;
}

UpdatePanel update_element(const Updater* updater) {
    if (updater == nullptr) {
        // A default panel has `shown` false, which hides the whole element.
        return {};
    }
    return update_panel(updater->updates_enabled(), updater->current_label(), updater->status());
}

void run_update_action(Updater& updater, UpdateAction action, const std::function<void()>& quit, LogSink& log) {
    switch (action) {
        case UpdateAction::Check:
            updater.check();
            return;
        case UpdateAction::Install:
            updater.install();
            return;
        case UpdateAction::Restart:
            // The new start must succeed before quitting, or the user would be left with no
            // running application.
            if (auto started = updater.relaunch(); !started) {
                log_to(log, LogLevel::Warn, "settings", "relaunch after update: {}", started.error());
                return;
            }
            // Calling an empty std::function throws, so a missing `quit` is skipped.
            if (quit) {
                quit();
            }
            return;
    }
}

}  // namespace halvet::settings
