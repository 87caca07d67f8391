// Opening a thread with its history and scroll position, and the thread menu's actions.
#include "app/core/assistant/chat_controller_inner.h"
#include "app/core/assistant/chat_thread_history.h"
#include "app/core/i18n/i18n.h"
#include "app/core/store/chat.h"
#include "app/core/store/chat_history.h"
#include "app/core/store/db.h"

namespace halvet {

void ChatController::Inner::save_scroll() {
    if (state.chat_thread_id) {
        state.chat_scroll_offsets.insert_or_assign(*state.chat_thread_id,
                                                   ChatScrollOffset{state.chat_scroll_x, state.chat_scroll_y});
    }
}

void ChatController::Inner::settle_scroll(ChatScrollOffset offset) {
    state.chat_scroll_x = offset.x;
    state.chat_scroll_y = offset.y;
    window.notify();
}

void ChatController::Inner::switch_to(std::int64_t thread_id) {
    save_scroll();
    state.chat_thread_id = thread_id;
    const bool cached = state.chat_qa_cache.contains(thread_id);
    db::ThreadHistory history = db::load_thread_history(thread_id, !cached);
    // A thread whose messages cannot be read shows as empty.
    const std::vector<PersistedChatMessage> messages =
        history.messages ? std::move(*history.messages) : std::vector<PersistedChatMessage>{};
    if (!cached) {
        state.chat_qa_cache.emplace(thread_id, chat::question_records(std::move(*history.qa), messages));
    }
    state.chat_messages = chat::shown_messages(messages);
    state.chat_suggestions = history.suggestions ? std::move(*history.suggestions) : std::vector<std::string>{};
    if (state.chat_suggestions.empty()) {
        suggestions(true);
    }
    auto offset = state.chat_scroll_offsets.find(thread_id);
    settle_scroll(offset != state.chat_scroll_offsets.end() ? offset->second : ChatScrollOffset{0, kChatScrollEnd});
}

void ChatController::Inner::clear_open_thread() {
    if (!state.chat_thread_id) {
        state.chat_messages = {chat::welcome_message()};
        state.chat_suggestions.clear();
        window.notify();
        return;
    }
    const std::int64_t thread_id = *state.chat_thread_id;
    ++thread_generations[thread_id];
    // Failures are dropped: the thread is renamed and reopened with whatever the store still holds.
    (void)db::clear_thread(thread_id);
    (void)db::save_suggestions(thread_id, {});
    (void)db::rename_thread(thread_id, i18n::tr("main.chat.new_thread"));
    state.chat_qa_cache.erase(thread_id);
    refresh_threads(scope_sid());
    state.chat_suggestions.clear();
    switch_to(thread_id);
}

void ChatController::Inner::remove_thread(std::int64_t thread_id) {
    const std::string sid = scope_sid();
    ++thread_generations[thread_id];
    (void)db::delete_thread(thread_id);
    state.chat_qa_cache.erase(thread_id);
    refresh_threads(sid);
    if (state.chat_thread_id != thread_id) {
        window.notify();
        return;
    }
    if (state.chat_threads.empty()) {
        (void)create_thread();
        return;
    }
    switch_to(db::sid_i64(state.chat_threads.front().id));
}

void ChatController::switch_thread(std::int64_t thread_id) {
    m_inner->switch_to(thread_id);
}

void ChatController::save_chat_scroll() {
    m_inner->save_scroll();
}

void ChatController::settle_chat_scroll(ChatScrollOffset offset) {
    m_inner->settle_scroll(offset);
}

void ChatController::clear_chat_scroll_positions() {
    m_inner->state.chat_scroll_offsets.clear();
}

void ChatController::clear_thread() {
    m_inner->clear_open_thread();
}

void ChatController::delete_thread(std::int64_t thread_id) {
    m_inner->remove_thread(thread_id);
}

void ChatController::run_thread_menu_action(const chat::ThreadMenuAction& action) {
    using Kind = chat::ThreadMenuAction::Kind;
    switch (action.kind) {
        case Kind::NewThread:
            new_thread();
            break;
        case Kind::ClearThread:
            clear_thread();
            break;
        case Kind::OpenThread:
            switch_thread(action.thread_id);
            break;
        case Kind::DeleteThread:
            delete_thread(action.thread_id);
            break;
    }
}

}  // namespace halvet
