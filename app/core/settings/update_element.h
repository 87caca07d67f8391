// The updates panel of the General page: the running version and the one action that fits the updater's state
// (check, install, restart), drawn afresh from the Updater at every render.
//
//   UpdatePanel panel = settings::update_element(global_services::try_get() ? ...->updater.get() : nullptr);
//   if (panel.button) settings::run_update_action(*updater, panel.button->action, quit, log);
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/services/updater.h"
#include "base/log_sink.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::settings {

enum class UpdateAction { Check, Install, Restart };

struct UpdateButton {
    std::string id;  // "upd-check", "upd-install", "upd-restart", "upd-retry"
    std::string label;
    UpdateAction action = UpdateAction::Check;

    friend bool operator==(const UpdateButton&, const UpdateButton&) = default;
};

struct UpdatePanel {
    bool shown = false;        // false without the updater: an empty element
    std::string version_line;  // "Current version 0.8.5 (57)"
    std::string status_text;   // empty when the state has none
    std::optional<UpdateButton> button;

    friend bool operator==(const UpdatePanel&, const UpdatePanel&) = default;
};

// The panel for a build that can update or not (Updater::updates_enabled), its version label and the updater's status.
UpdatePanel update_panel(bool updates_enabled, std::string_view version_label, const UpdateStatus& status);
// The panel of `updater`; not shown for none.
UpdatePanel update_element(const Updater* updater);

// Check and install go to the updater; restart starts the installed build and then calls `quit` (the main window's
// quit guard), or logs "relaunch after update: {}" and stays when the start fails.
void run_update_action(Updater& updater, UpdateAction action, const std::function<void()>& quit, LogSink& log);

}  // namespace halvet::settings
