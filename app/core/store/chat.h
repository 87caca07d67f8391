// Assistant chat tables: threads per chat scope (a meeting id, -1 for all meetings, or a series id), their
// visible messages with citations, and follow-up suggestions.
//
//   auto threads = db::load_threads("-1");                      // most recently updated first
//   auto id = db::insert_message("42", thread_id, "user", text); // citations "[]"
//   auto asked = db::store_question("42", thread_id, text, title); // the question, touch and answer placeholder
//   db::update_message(id, answer, citations);
//   db::delete_thread(thread_id);                                // messages and question memory too
//   auto thread = db::create_thread("-1", "New chat");           // the new thread's id
//   db::insert_qa("42", thread, question, context_json, answer); // the model's memory of one question
//
// Thread rule: free functions, safe on any thread; each call opens its own connection.
#pragma once

#include "base/json/json.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

struct PersistedChatThread {
    std::string id;
    std::string title;
    std::int64_t updated_at = 0;
    friend bool operator==(const PersistedChatThread&, const PersistedChatThread&) = default;
};

// Lists stored before citations named their meeting lack the last three keys; they read as empty.
struct PersistedCitation {
    std::uint32_t turn_seq = 0;
    std::string speaker;
    std::uint32_t sec = 0;
    std::string snippet;
    std::string snippet_source;
    std::string session_id;
    std::string session_title;
    friend bool operator==(const PersistedCitation&, const PersistedCitation&) = default;
};

constexpr auto json_description(json::For<PersistedCitation>) {
    using C = PersistedCitation;
    return json::record<C>("PersistedCitation", json::field("turn_seq", &C::turn_seq),
                           json::field("speaker", &C::speaker), json::field("sec", &C::sec),
                           json::field("snippet", &C::snippet),
                           json::field("snippet_source", &C::snippet_source, json::optional),
                           json::field("session_id", &C::session_id, json::optional),
                           json::field("session_title", &C::session_title, json::optional));
}

namespace db {

// Most recently updated first; equal times list the higher id first.
Result<std::vector<PersistedChatThread>> load_threads(std::string_view scope_id);
// A thread of the scope created now; errors: the open's text, "insert thread: {}".
Result<std::int64_t> create_thread(std::string_view scope_id, std::string_view title);
// Moves the thread's updated_at to now.
Result<Ok> touch_thread(std::int64_t thread_id);
// One answered question: `context` is the JSON array of its turns. Errors: the open's text, "insert qa: {}".
Result<std::int64_t> insert_qa(std::string_view scope_id, std::int64_t thread_id, std::string_view question,
                               std::string_view context, std::string_view answer);
Result<Ok> rename_thread(std::int64_t thread_id, std::string_view title);
// The writers below refuse a scope id that is not the canonical decimal text of a non-zero id.
Result<std::int64_t> insert_message(std::string_view scope_id, std::int64_t thread_id, std::string_view role,
                                    std::string_view text);
// The rows of a question asked in an open thread, in one transaction (one commit, so one sync of the log), in this
// order, each step's failure dropped as when it runs alone: the question (role "user"); with a `title`, the thread
// renamed and then the scope's threads read; the thread touched; the empty answer (role "assistant").
struct StoredQuestion {
    std::optional<std::int64_t> placeholder_id;                       // none when its insert or the commit failed
    std::optional<Result<std::vector<PersistedChatThread>>> threads;  // with a `title` only
};
StoredQuestion store_question(std::string_view scope_id, std::int64_t thread_id, std::string_view question,
                              std::optional<std::string_view> title);
Result<Ok> update_message(std::int64_t message_id, std::string_view text,
                          const std::vector<PersistedCitation>& citations);
Result<Ok> save_suggestions(std::int64_t thread_id, const std::vector<std::string>& suggestions);
Result<Ok> delete_thread(std::int64_t thread_id);

}  // namespace db

}  // namespace halvet
