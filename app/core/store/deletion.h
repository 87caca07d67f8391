// Deleting a meeting for good: every row of it in one transaction, then its audio folders.
//
//   auto done = db::delete_session_with_audio_scope("42", /*include_documents=*/true);   // the user's delete
//   db::delete_session_with_audio_scope(id, false);   // discarding an empty meeting: the Documents folder stays
//
// Thread rule: free functions, safe on any thread; the window's deletion runs on the UI thread.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace halvet::db {

// The meeting's folder under the Documents audio root when `look` is set and one is found; otherwise none.
std::optional<std::filesystem::path> optional_documents_audio_dir(bool look, std::string_view session_id);

// Removes the meeting's rows from every per-meeting table, then its managed, private and legacy folders, and (when
// `include_documents` and neither the managed nor the private folder exists) its Documents folder. Chats of other
// scopes, the tag library, persons and voiceprints stay. An id that does not name one meeting (see owning_sid) is
// refused before anything is touched. A folder that cannot be removed is logged ("delete audio dir {}: {}").
Result<Ok> delete_session_with_audio_scope(std::string_view session_id, bool include_documents);

}  // namespace halvet::db
