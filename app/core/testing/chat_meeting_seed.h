// A stored meeting the assistant can be asked about without a first call to the model: "Weekly" with one turn about
// the budget and one thread whose suggestions are already stored, so opening it asks for none.
//
//   auto meeting = test::store_meeting_with_answered_thread();   // the meeting's id
//
// Thread rule: free functions, safe on any thread; each call opens its own connection.
#pragma once

#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/store/sqlite.h"
#include "base/result.h"

#include <fmt/format.h>

#include <string>

namespace halvet::test {

inline Result<std::string> store_meeting_with_answered_thread() {
    PersistedSession record;
    record.title = "Weekly";
    record.date = "2026-03-05";
    auto id = db::insert_session(record, 1);
    if (!id) {
        return err(id.error());
    }
    auto conn = db::open();
    if (!conn) {
        return err(conn.error());
    }
    auto stored = conn->exec(fmt::format(
        "INSERT INTO turns (session_id, seq, speaker_key, role, start_sec, dur_sec, source_text, target_text, "
        "created_at, updated_at) VALUES ({0}, 1, 'A', 'peer', 0, 1, 'budget', 'budget', 1, 1);"
        R"(INSERT INTO chat_threads (session_id, title, suggestions, created_at, updated_at) VALUES )"
        R"(({0}, 'New chat', '["Who?"]', 1, 1);)",
        *id));
    if (!stored) {
        return err(stored.error());
    }
    return std::to_string(*id);
}

}  // namespace halvet::test
