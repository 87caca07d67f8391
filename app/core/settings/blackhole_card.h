// The virtual-microphone card: what it shows in each of its four situations (device present or not, its action
// running or not) and which failures mean that the user cancelled.
//
//   BlackholeCard card = settings::blackhole_card({.present = true, .busy = view.busy()}, feedback);
//   if (settings::is_user_cancelled(error)) { /* back to idle, no error shown */ }
//
// Thread rule: pure functions, any thread (texts in the current locale).
#pragma once

#include "app/core/settings/setting_rows.h"

#include <string>
#include <string_view>

namespace halvet::settings {

enum class BlackholeAction { Install, Uninstall };

struct BlackholeFacts {
    bool present = false;
    bool installing = false;
    bool uninstalling = false;
    bool busy = false;  // any of the window's long actions runs
};

struct BlackholeCard {
    std::string title;
    BadgeModel badge;
    std::string blurb;
    std::string note;  // before the button when installed; empty otherwise
    BlackholeAction action = BlackholeAction::Install;
    std::string button_id;
    std::string button_label;
    bool button_enabled = true;
    bool button_busy = false;
    TextLine feedback;

    friend bool operator==(const BlackholeCard&, const BlackholeCard&) = default;
};

BlackholeCard blackhole_card(const BlackholeFacts& facts, const Feedback& feedback);

// "-128" (the prompt's cancel code) or "user cancel" in any ASCII case.
bool is_user_cancelled(std::string_view error);

}  // namespace halvet::settings
