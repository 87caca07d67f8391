// Opening a thread with its history and scroll position, and the thread menu's actions.
#include "app/core/assistant/chat_controller_inner.h"
#include "app/core/assistant/chat_thread_history.h"
#include "app/core/i18n/i18n.h"
#include "app/core/store/chat.h"
#include "app/core/store/chat_history.h"
#include "app/core/store/db.h"

#include <algorithm>

namespace halvet::assistant {

// The offset is filed under the open thread's id, so this has to run before chat_thread_id is
// changed or reset. With no thread open it does nothing.
void ChatController::Inner::save_scroll() {
    if (state.chat_thread_id) {
        state.chat_scroll_offsets.insert_or_assign(*state.chat_thread_id,
                                                   ChatScrollOffset{state.chat_scroll_x, state.chat_scroll_y});
    }
}

// Places the thread at `offset` and fades it in. Raising the generation first makes steps of an
// earlier fade see a different number and give up, so two fades never fight over the scroll
// position.
void ChatController::Inner::settle_scroll(ChatScrollOffset offset) {
    const std::uint64_t generation = ++state.chat_settle_generation;
    state.chat_scroll_x = offset.x;
    state.chat_scroll_y = offset.y;
    // A panel still sliding in, or closed, shows the thread at once: its rows are measured before it is seen.
    if (!window.assistant_slid_in()) {
        state.chat_fade = 1;
        window.notify();
        return;
    }
    state.chat_fade = 0;
    if (!fade_timer) {
        fade_timer = std::make_unique<entity::UiTimer>(clock());
    }
    const std::int64_t started_ms = clock().now_ms();
    // The first step runs at once rather than one interval later, and the timer starts only if
    // that step reports more to do.
    if (fade_step(generation, offset, started_ms)) {
        fade_timer->start_repeating(kChatFadeStepMs, [this, generation, offset, started_ms] {
            if (!fade_step(generation, offset, started_ms)) {
                fade_timer->stop();
            }
        });
    }
}

// Returns whether another step is needed. An outdated generation returns false before touching any
// state. Otherwise the offset is written again on each step, which holds the position for as long
// as the fade lasts.
bool ChatController::Inner::fade_step(std::uint64_t generation, ChatScrollOffset offset, std::int64_t started_ms) {
    if (state.chat_settle_generation != generation) {
        return false;
    }
    const std::int64_t elapsed = clock().now_ms() - started_ms;
    state.chat_scroll_x = offset.x;
    state.chat_scroll_y = offset.y;
    const bool done = elapsed >= kChatFadeDelayMs + kChatFadeMs;
    // Opacity stays 0 through the delay and then rises linearly: halfway through kChatFadeMs it is
    // 0.5. The clamp covers the delay, when the numerator is negative.
    state.chat_fade =
        done ? 1.0f
             : std::clamp(static_cast<float>(elapsed - kChatFadeDelayMs) / static_cast<float>(kChatFadeMs), 0.0f, 1.0f);
    window.notify();
    return !done;
}

// The outgoing thread's scroll is saved first, while chat_thread_id still names it. Messages and
// suggestions are read from the store on each switch, but question records only on a cache miss.
void ChatController::Inner::switch_to(std::int64_t thread_id) {
    save_scroll();
    state.chat_thread_id = thread_id;
    // Drives both the load flag and the later use of history.qa, which is dereferenced only when
    // the records were asked for.
    const bool cached = state.chat_qa_cache.contains(thread_id);
    db::ThreadHistory history = db::load_thread_history(thread_id, !cached);
    // A thread whose messages cannot be read shows as empty.
    const std::vector<PersistedChatMessage> messages =
        history.messages ? std::move(*history.messages) : std::vector<PersistedChatMessage>{};
    if (!cached) {
        state.chat_qa_cache.emplace(thread_id, assistant::question_records(std::move(*history.qa), messages));
    }
    state.chat_messages = assistant::shown_messages(messages);
    state.chat_suggestions = history.suggestions ? std::move(*history.suggestions) : std::vector<std::string>{};
    if (state.chat_suggestions.empty()) {
        suggestions(true);
    }
    // A thread with no remembered offset opens at kChatScrollEnd.
    auto offset = state.chat_scroll_offsets.find(thread_id);
    settle_scroll(offset != state.chat_scroll_offsets.end() ? offset->second : ChatScrollOffset{0, kChatScrollEnd});
}

// Empties the open thread but keeps its id, then reopens it through switch_to. With no thread
// open, only the displayed messages and suggestions are reset.
void ChatController::Inner::clear_open_thread() {
    if (!state.chat_thread_id) {
        state.chat_messages = {assistant::welcome_message()};
        state.chat_suggestions.clear();
        window.notify();
        return;
    }
    const std::int64_t thread_id = *state.chat_thread_id;
    // Raised before the store is touched, so a holder of the earlier number can tell that the
    // thread has changed since.
    ++thread_generations[thread_id];
    // Failures are logged and passed over: the thread is renamed and reopened with whatever the store still holds.
    log_dropped(db::clear_thread(thread_id), "thread {} not cleared", thread_id);
    log_dropped(db::save_suggestions(thread_id, {}), "suggestions of thread {} not cleared", thread_id);
    log_dropped(db::rename_thread(thread_id, i18n::tr("main.chat.new_thread")), "cleared thread {} not renamed",
                thread_id);
    // Without this, switch_to would find a cache entry, skip loading the records and keep the
    // cleared questions.
    state.chat_qa_cache.erase(thread_id);
    refresh_threads(scope_sid());
    state.chat_suggestions.clear();
    switch_to(thread_id);
}

// Removing a thread that is not open only updates the list. Removing the open one moves to the
// first remaining thread, or creates a new one when none is left, and that check relies on the
// list having been refreshed first.
void ChatController::Inner::remove_thread(std::int64_t thread_id) {
    const std::string sid = scope_sid();
    ++thread_generations[thread_id];
    log_dropped(db::delete_thread(thread_id), "thread {} not deleted", thread_id);
    state.chat_qa_cache.erase(thread_id);
    refresh_threads(sid);
    if (state.chat_thread_id != thread_id) {
        window.notify();
        return;
    }
    if (state.chat_threads.empty()) {
        // A failed creation is logged by create_thread; the panel then shows no thread.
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

// Each call uses up one count and holds the view at the end. With chat_scroll_settle at 2, two
// calls return true and the third returns false, leaving the position alone.
bool ChatController::pin_settle_frame() {
    ChatState& state = m_inner->state;
    if (state.chat_scroll_settle == 0) {
        return false;
    }
    --state.chat_scroll_settle;
    state.chat_scroll_y = kChatScrollEnd;
    return true;
}

// Does nothing while an answer is running or when the scope is unchanged. The scroll is saved
// before the thread id is reset, and the id is reset before load_threads runs for the new scope.
void ChatController::switch_scope(ChatScope scope) {
    ChatState& state = m_inner->state;
    if (scope == state.chat_scope || answer_running(state)) {
        return;
    }
    m_inner->save_scroll();
    state.chat_scope = scope;
    state.chat_thread_id.reset();
    m_inner->load_threads();
    m_inner->window.notify();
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

// thread_id is read only for opening and deleting; the other two kinds act without it.
void ChatController::run_thread_menu_action(const ThreadMenuAction& action) {
    using Kind = ThreadMenuAction::Kind;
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

}  // namespace halvet::assistant
