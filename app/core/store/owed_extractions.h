// Meetings whose summary extraction is still owed: marked when a meeting starts or resumes, settled when its
// extraction ends (the products written, or a failure the user was shown). A mark that outlives its process (a
// crash, or a quit that cut the extraction short) tells the next start to run the extraction once.
//
//   db::owe_extraction("42");                 // at the meeting's start; again at a resume
//   auto ids = db::load_owed_extractions();   // at start-up: the stored meetings still owed, oldest mark first
//   db::settle_extraction("42");              // the extraction ran to an end
//
// Thread rule: free functions, safe on any thread; each call opens its own connection, the `_on` form uses the
// caller's (inside its transaction).
#pragma once

#include "app/core/store/sqlite.h"
#include "base/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace halvet::db {

Result<Ok> owe_extraction(std::string_view session_id);
Result<Ok> settle_extraction(std::string_view session_id);
Result<Ok> settle_extraction_on(Connection& conn, std::string_view session_id);
// Marks of meetings no longer stored are left out.
Result<std::vector<std::string>> load_owed_extractions();

}  // namespace halvet::db
