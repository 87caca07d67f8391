// Reading one assistant thread back: its messages with their citations, the stored records of its answered
// questions and its follow-up suggestions, on one connection.
//
//   db::ThreadHistory history = db::load_thread_history(thread_id, /*with_qa=*/true);
//   if (history.messages) { ... }   // each read fails on its own; its error text is the caller's to drop
//
// Thread rule: free functions, safe on any thread; each call opens its own connection.
#pragma once

#include "app/core/store/chat.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet {

struct PersistedChatMessage {
    std::int64_t id = 0;
    std::string role;  // "user", "assistant", or any word read as an answer
    std::string text;
    std::vector<PersistedCitation> citations;  // empty when the stored list does not decode
    friend bool operator==(const PersistedChatMessage&, const PersistedChatMessage&) = default;
};

// One chat_qa row as stored: the context is still its JSON text.
struct PersistedQaRow {
    std::string question;
    std::string context;
    std::string answer;
    friend bool operator==(const PersistedQaRow&, const PersistedQaRow&) = default;
};

namespace db {

struct ThreadHistory {
    // In id order. Errors: the open's text, "prepare load messages: {}", "query messages: {}", "message row: {}".
    Result<std::vector<PersistedChatMessage>> messages = std::vector<PersistedChatMessage>{};
    // Read only when asked for. Errors: the open's text, "prepare load qa: {}", "query qa: {}", "qa row: {}".
    std::optional<Result<std::vector<PersistedQaRow>>> qa;
    // Stored order; none for an empty column, a text that is no array of texts, or a thread that is not stored.
    // Errors: the open's text, "load suggestions {}: {}".
    Result<std::vector<std::string>> suggestions = std::vector<std::string>{};
};

ThreadHistory load_thread_history(std::int64_t thread_id, bool with_qa);

// Removes the thread's messages and question records in one transaction; the thread itself stays. Errors:
// "txn: {}", "clear thread messages {}: {}", "clear thread qa {}: {}", "commit clear thread: {}".
Result<Ok> clear_thread(std::int64_t thread_id);

}  // namespace db

}  // namespace halvet
