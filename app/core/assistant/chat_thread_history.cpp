/*
 * Converts between stored chat rows and the forms used by the view and the model. Rows become
 * shown messages, with a welcome standing in for an empty thread. Question records come from the
 * store, or are rebuilt from the messages, and prior_turns later expands them into model turns.
 * Record contexts stay JSON text until then, so rebuilt records must encode theirs the same way.
 */
#include "app/core/assistant/chat_thread_history.h"

#include "app/core/i18n/i18n.h"
#include "base/json/json.h"
#include "base/text.h"

#include <iterator>
#include <optional>
#include <string>
#include <utility>

namespace halvet::assistant {

namespace {

// Pairs each answer with the question just before it. For user A, user B, assistant X the result
// is one record, B with X, because a newer question replaces an unanswered one. A second answer in
// a row has no question left and is skipped.
std::vector<PersistedQaRow> rebuilt_records(const std::vector<PersistedChatMessage>& messages) {
    std::vector<PersistedQaRow> records;
    std::optional<std::string> question;
    for (const PersistedChatMessage& message : messages) {
        if (message.role == "user") {
            question = message.text;
            continue;
        }
        if (!question) {
            continue;
        }
        // A blank answer yields no record but still uses up its question, so a later answer is not
        // paired with it.
        if (!text::trim(message.text).empty()) {
            // The tool output of the original exchange is not in the messages, so the context
            // holds the answer text alone, as a single assistant turn.
            const std::vector<llm::LLMTurn> context = {llm::LLMTurn{llm::LLMTurn::AssistantText{message.text}}};
            records.push_back(PersistedQaRow{std::move(*question), json::write_compact(context), message.text});
        }
        // Moving the string out leaves the optional engaged, so it has to be reset explicitly.
        question.reset();
    }
    return records;
}

}  // namespace

ChatMessage welcome_message() {
    return ChatMessage{.citations = {}, .text = i18n::tr("main.chat.welcome"), .role = ChatRole::Assistant};
}

Citation shown_citation(const PersistedCitation& stored) {
    return Citation{.speaker = stored.speaker,
                    .snippet = stored.snippet,
                    .snippet_source = stored.snippet_source,
                    .session_id = stored.session_id,
                    .session_title = stored.session_title,
                    .turn_seq = stored.turn_seq,
                    .sec = stored.sec};
}

std::vector<PersistedCitation> stored_citations(const std::vector<Citation>& citations) {
    std::vector<PersistedCitation> stored;
    stored.reserve(citations.size());
    for (const Citation& c : citations) {
        stored.push_back(PersistedCitation{.turn_seq = c.turn_seq,
                                           .speaker = c.speaker,
                                           .sec = c.sec,
                                           .snippet = c.snippet,
                                           .snippet_source = c.snippet_source,
                                           .session_id = c.session_id,
                                           .session_title = c.session_title});
    }
    return stored;
}

std::vector<ChatMessage> shown_messages(const std::vector<PersistedChatMessage>& rows) {
    if (rows.empty()) {
        return {welcome_message()};
    }
    std::vector<ChatMessage> shown;
    shown.reserve(rows.size());
    for (const PersistedChatMessage& row : rows) {
        ChatMessage message{
            .citations = {}, .text = row.text, .role = row.role == "user" ? ChatRole::User : ChatRole::Assistant};
        message.citations.reserve(row.citations.size());
        for (const PersistedCitation& c : row.citations) {
            message.citations.push_back(shown_citation(c));
        }
        shown.push_back(std::move(message));
    }
    return shown;
}

// A failed read and an empty result are treated alike. A single stored record is enough for the
// stored list to be used as it is, without filling gaps from the messages.
std::vector<PersistedQaRow> question_records(Result<std::vector<PersistedQaRow>> stored,
                                             const std::vector<PersistedChatMessage>& messages) {
    if (stored && !stored->empty()) {
        return std::move(*stored);
    }
    return rebuilt_records(messages);
}

// Record order is kept, so the model sees the conversation in sequence. A context that fails to
// decode costs only that context; the record's question and answer still go to flatten_qa.
std::vector<llm::LLMTurn> prior_turns(const std::vector<PersistedQaRow>& records) {
    std::vector<llm::LLMTurn> turns;
    for (const PersistedQaRow& record : records) {
        auto context = json::read<std::vector<llm::LLMTurn>>(record.context);
        auto flat = assistant::flatten_qa(
            QaRecord{record.question, context ? std::move(*context) : std::vector<llm::LLMTurn>{}, record.answer});
        turns.insert(turns.end(), std::make_move_iterator(flat.begin()), std::make_move_iterator(flat.end()));
    }
    return turns;
}

}  // namespace halvet::assistant
