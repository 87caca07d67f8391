// The built-in sample meeting: what the saved-meeting view shows while nothing is stored, so every section of it
// has plausible content. Held in memory only, never listed or saved; the same in every interface language.
//
//   Session sample = mock::session();   // saved and pinned, 67 turns, 5,130 words, no transcript or audio
//
// Thread rule: a pure function; any thread.
#pragma once

#include "app/core/view_model/session.h"

namespace halvet::mock {

Session session();
// The sample's id: no stored meeting has it.
bool is_sample(const Session& session);

}  // namespace halvet::mock
