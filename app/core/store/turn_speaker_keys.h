// Which speaker keys a meeting's stored turns carry, for views that must not drop a speaker its rows still name.
//
//   auto keys = db::load_turn_speaker_keys_on(conn, "42");   // {"A", "B"}
//
// Thread rule: any thread, on a connection that thread owns.
#pragma once

#include "app/core/store/sqlite.h"
#include "base/result.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace halvet::db {

// The speaker keys the meeting's stored turns carry, in either segmentation.
Result<std::set<std::string, std::less<>>> load_turn_speaker_keys_on(Connection& conn, std::string_view session_id);

}  // namespace halvet::db
