// Meetings whose summary extraction is still owed: marked when a meeting starts or resumes, settled when its
// extraction ends (the products written, or a failure the user was shown). A mark that outlives its process (a
// crash, or a quit that cut the extraction short) tells the next start to run the extraction once. Each marking
// gives the mark a new generation, and an extraction settles only the generation it was started for: the
// extraction of an earlier end that finishes after a resume leaves the resumed meeting owed.
//
//   db::owe_extraction("42");                        // at the meeting's start; again at a resume
//   auto owed = db::owed_extraction("42");           // when an extraction starts: the generation it pays
//   auto ids = db::load_owed_extractions();          // at start-up: the stored meetings still owed, oldest mark first
//   db::settle_extraction("42", *owed);              // the extraction ran to an end
//
// Thread rule: free functions, safe on any thread; each call opens its own connection, the `_on` form uses the
// caller's (inside its transaction).
#pragma once

#include "app/core/store/sqlite.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::db {

Result<Ok> owe_extraction(std::string_view session_id);
// The mark's generation; none when nothing is owed.
Result<std::optional<std::int64_t>> owed_extraction(std::string_view session_id);
// Removes the mark only while it still has `generation`; a newer one stays.
Result<Ok> settle_extraction(std::string_view session_id, std::int64_t generation);
Result<Ok> settle_extraction_on(Connection& conn, std::string_view session_id, std::int64_t generation);
// Marks of meetings no longer stored are left out.
Result<std::vector<std::string>> load_owed_extractions();

}  // namespace halvet::db
