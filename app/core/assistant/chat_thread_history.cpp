#include "app/core/assistant/chat_thread_history.h"

#include "app/core/i18n/i18n.h"
#include "base/json/json.h"
#include "base/text.h"

#include <optional>
#include <string>
#include <utility>

namespace halvet::chat {

namespace {

std::vector<summarizer::QaRecord> decoded_records(const std::vector<PersistedQaRow>& rows) {
    std::vector<summarizer::QaRecord> records;
    records.reserve(rows.size());
    for (const PersistedQaRow& row : rows) {
        auto context = json::read<std::vector<summarizer::LLMTurn>>(row.context);
        records.push_back(summarizer::QaRecord{
            row.question, context ? std::move(*context) : std::vector<summarizer::LLMTurn>{}, row.answer});
    }
    return records;
}

std::vector<summarizer::QaRecord> rebuilt_records(const std::vector<PersistedChatMessage>& messages) {
    std::vector<summarizer::QaRecord> records;
    std::optional<std::string> question;
    for (const PersistedChatMessage& message : messages) {
        if (message.role == "user") {
            question = message.text;
            continue;
        }
        if (!question) {
            continue;
        }
        if (!text::trim(message.text).empty()) {
            records.push_back(
                summarizer::QaRecord{std::move(*question),
                                     {summarizer::LLMTurn{summarizer::LLMTurn::AssistantText{message.text}}},
                                     message.text});
        }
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

std::vector<summarizer::QaRecord> question_records(const Result<std::vector<PersistedQaRow>>& stored,
                                                   const std::vector<PersistedChatMessage>& messages) {
    if (stored && !stored->empty()) {
        return decoded_records(*stored);
    }
    return rebuilt_records(messages);
}

}  // namespace halvet::chat
