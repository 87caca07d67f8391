// What the window's actions and its error dialog ask of the recording guards: a new meeting in a chosen mode, and
// the cloud sign-in.
//
//   guards.start_new_in_mode(SessionMode::Presenter);   // the new-meeting actions
//   guards.start_sign_in();                             // the error dialog's "Sign in"
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/view_model/config_types.h"

namespace halvet::windows::main {

class RecordingGuards {
public:
    virtual ~RecordingGuards() = default;
    virtual void start_new_in_mode(SessionMode mode) = 0;
    virtual void start_sign_in() = 0;
};

}  // namespace halvet::windows::main
