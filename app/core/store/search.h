// The search text of a meeting: one lower-cased haystack of its title, tags, summary products, speaker names
// and translation transcript, stored in `sessions.search_text`.
//
//   std::string text = db::build_search_text(record, turns, names);   // pure
//   auto rebuilt = db::refresh_search_text_on(conn, "42");             // inside the caller's write
//   auto stored = db::get_search_text("42");
//   db::each_search_text_on(conn, [](std::int64_t id, std::string_view text) { return keep_going; });
//
// Thread rule: free functions, safe on any thread.
#pragma once

#include "app/core/store/sqlite.h"
#include "app/core/view_model/session.h"
#include "base/result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {
struct PersistedSession;
}

namespace halvet::db {

std::string build_search_text(const PersistedSession& record, const std::vector<Turn>& turns,
                              const std::vector<std::string>& speaker_names);
Result<std::string> refresh_search_text_on(Connection& conn, std::string_view session_id);
Result<std::string> get_search_text(std::string_view session_id);
Result<std::string> get_search_text_on(Connection& conn, std::string_view session_id);
// Every meeting's search text in the meeting list's order (newest first), read by one statement: `visit` gets the
// row id and the text and returns false to end the walk.
Result<Ok> each_search_text_on(Connection& conn, const std::function<bool(std::int64_t, std::string_view)>& visit);

}  // namespace halvet::db
