// A stored thread as the assistant shows and remembers it: loaded rows into shown messages, stored citations into
// the view's and back, and the question records replayed to the model, read from chat_qa or rebuilt from the
// messages when there are none.
//
//   state.chat_messages = assistant::shown_messages(*history.messages);   // the welcome alone for an empty thread
//   auto records = assistant::question_records(*history.qa, *history.messages);
//   auto prior = assistant::prior_turns(records);   // decoded off the UI thread, where the model is asked
//
// Thread rule: pure functions, safe on any thread (the welcome text reads the UI locale).
#pragma once

#include "app/core/assistant/chat_agent.h"
#include "app/core/store/chat.h"
#include "app/core/store/chat_history.h"
#include "app/core/view_model/chat_messages.h"
#include "base/result.h"

#include <vector>

namespace halvet::assistant {

// Shown in a thread without messages; never stored.
ChatMessage welcome_message();

Citation shown_citation(const PersistedCitation& stored);
std::vector<PersistedCitation> stored_citations(const std::vector<Citation>& citations);

// Role "user" exactly is a question, any other word an answer; no rows give the welcome alone.
std::vector<ChatMessage> shown_messages(const std::vector<PersistedChatMessage>& rows);

// The stored records as they are, contexts still encoded (a long thread holds megabytes of tool output, decoded only
// when the model is asked); when none could be read, the pairs of a question and the next non-blank answer among the
// messages.
std::vector<PersistedQaRow> question_records(Result<std::vector<PersistedQaRow>> stored,
                                             const std::vector<PersistedChatMessage>& messages);

// The turns replayed to the model: each record's question then its decoded context, a context that does not decode
// read as empty.
std::vector<llm::LLMTurn> prior_turns(const std::vector<PersistedQaRow>& records);

}  // namespace halvet::assistant
