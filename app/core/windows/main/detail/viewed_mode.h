// The mode of the meeting the centre pane shows: the live meeting runs in the configured mode; a stored meeting in
// the mode it was recorded in.
//
//   SessionMode mode = detail::viewed_session_mode({.live = listening, .first_row_id = rows.front().id, ...});
//
// Thread rule: pure function; any thread.
#pragma once

#include "app/core/store/persisted_session.h"
#include "app/core/view_model/config_types.h"

#include <span>
#include <string_view>

namespace halvet::detail {

struct ViewedModeFacts {
    bool live = false;              // a live meeting runs
    std::string_view first_row_id;  // the list's first row ("" without rows); while recording, the live one
    std::string_view selected_id;
    std::string_view viewed_id;
    SessionMode config_mode = SessionMode::Translate;
    std::span<const PersistedSession> records;
};

// The configured mode while the selected first row is the live meeting; else the first record of the viewed id;
// else Translate.
SessionMode viewed_session_mode(const ViewedModeFacts& facts);

}  // namespace halvet::detail
