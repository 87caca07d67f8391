// The answer's UI task: a question's ChatEvents applied on the UI thread, one update each.
#include "app/core/assistant/chat_controller_inner.h"
#include "app/core/assistant/chat_thread_history.h"
#include "app/core/entity/reply.h"
#include "app/core/entity/runtime_await.h"
#include "app/core/i18n/i18n.h"
#include "app/core/store/chat.h"
#include "base/json/json.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace halvet::assistant {

namespace {

// The answer as the task has it, kept apart from the shown slot so that it is stored whole in its own thread
// even while another thread is shown.
struct AnswerSoFar {
    // Grows with each Delta whether or not the answer is on view, so Done can store it complete.
    std::string text;
    // Replaced as a whole by a later citation event, not added to.
    std::vector<Citation> citations;
};

// Resolves turn numbers against the meeting now on view, so the caller must first check that it is
// still the one asked about. Numbers without a matching turn are skipped; order and repeats are
// kept as given.
std::vector<Citation> shown_meeting_citations(ChatWindowPort& window, SegmentationMode set,
                                              const std::vector<std::uint32_t>& seqs) {
    const speakers::SpeakerConsumerProjection projection = window.shown_projection(set);
    const std::vector<Turn>& turns = window.shown_turns();
    std::vector<Citation> citations;
    for (std::uint32_t seq : seqs) {
        if (auto turn = std::ranges::find(turns, seq, &Turn::seq); turn != turns.end()) {
            citations.push_back(assistant::projected_citation(*turn, projection, "", ""));
        }
    }
    return citations;
}

// The resolved citations, handed from the runtime to the answer's task.
rt::asio::awaitable<void> hand_over(rt::OneShotReceiver<std::vector<Citation>> resolved,
                                    entity::ReplySender<std::vector<Citation>> to) {
    // If no result arrives, `to` is dropped unsent, and the waiting answer task keeps the
    // citations it had.
    if (std::optional<std::vector<Citation>> citations = co_await resolved.recv()) {
        to.send(std::move(*citations));
    }
}

}  // namespace

// A thread without an entry counts as generation 0, and so does a question asked without a thread.
std::uint32_t ChatController::Inner::generation_of(std::optional<std::int64_t> thread_id) const {
    if (!thread_id) {
        return 0;
    }
    auto found = thread_generations.find(*thread_id);
    return found == thread_generations.end() ? 0 : found->second;
}

// Snapshot of where the question was asked. The may_ checks compare it with the current state each
// time, since the user can move on while the answer is streaming.
AnswerOrigin ChatController::Inner::origin_of(const ChatAnswerStart& start) const {
    return AnswerOrigin{.thread_id = start.thread_id,
                        .scope_id = start.scope_id,
                        .meeting_id = start.meeting_id,
                        .thread_generation = generation_of(start.thread_id)};
}

// The strictest check: same thread, same scope and unchanged generation. An answer without a
// thread matches while no thread is open.
bool ChatController::Inner::may_show(const AnswerOrigin& origin) {
    return state.chat_thread_id == origin.thread_id && scope_sid() == origin.scope_id && may_store(origin);
}

// Leaves the thread out: switching threads within the same meeting and scope does not cut off a
// running question's tools, but showing another meeting does.
bool ChatController::Inner::may_use_tools(const AnswerOrigin& origin) {
    return window.shown_session().id == origin.meeting_id && scope_sid() == origin.scope_id;
}

// An answer that began at generation 2 may no longer be written once its thread stands at 3.
bool ChatController::Inner::may_store(const AnswerOrigin& origin) const {
    return generation_of(origin.thread_id) == origin.thread_generation;
}

// Reads events until Done, Error or a closed channel. It holds only a weak reference across its
// waits and locks it anew after each one, so a running answer does not keep the controller alive.
// `start` and `origin` are taken by value because the task is detached from its caller.
entity::Task ChatController::Inner::answer_task(std::weak_ptr<Inner> weak, ChatAnswerStart start, AnswerOrigin origin) {
    AnswerSoFar answer;
    // Writes the answer into its slot while the slot is still this answer's.
    const auto show = [&](Inner& inner) {
        // The message list may have been replaced since the last event, so the index and the role
        // are checked again before writing.
        std::vector<ChatMessage>& messages = inner.state.chat_messages;
        if (!inner.may_show(origin) || start.slot >= messages.size() ||
            messages[start.slot].role != ChatRole::Assistant) {
            return false;
        }
        messages[start.slot].text = answer.text;
        messages[start.slot].citations = answer.citations;
        return true;
    };

    while (std::optional<ChatEvent> event = co_await entity::recv(start.events)) {
        // Handled outside the visit below because it has to co_await, which the visitor lambda
        // cannot do. No further event is read until the citations are resolved, so Done finds them
        // in place.
        if (auto* cited = std::get_if<ChatEvent::GlobalCitations>(&event->value)) {
            auto [sender, resolving] = entity::reply_channel<std::vector<Citation>>();
            // The strong reference ends with this if statement, before the wait that follows.
            if (auto inner = weak.lock()) {
                // Detached: nothing waits for the task to end.
                (void)inner->runtime().spawn(hand_over(
                    inner->resolve_citations(cited->items, start.members, start.segmentation), std::move(sender)));
            } else {
                co_return;
            }
            std::optional<std::vector<Citation>> resolved = co_await std::move(resolving);
            auto inner = weak.lock();
            if (!inner) {
                co_return;
            }
            if (resolved) {
                answer.citations = std::move(*resolved);
                // False only when the answer is no longer on view; the window's notify below redraws either way.
                (void)show(*inner);
                inner->window.notify();
            }
            continue;
        }
        auto inner = weak.lock();
        if (!inner) {
            co_return;
        }
        const bool over = std::visit(
            [&](auto& e) -> bool {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, ChatEvent::Delta>) {
                    // Appended before show(), which copies the whole text so far into the slot.
                    answer.text += e.text;
                    if (show(*inner)) {
                        inner->scroll_to_end();
                    }
                    inner->window.notify();
                    return false;
                } else if constexpr (std::is_same_v<E, ChatEvent::ToolCall>) {
                    // The reply must still be sent, as the agent loop waits for it. It passes the
                    // refusal to the model as an "ERROR: " output.
                    if (!inner->may_use_tools(origin)) {
                        // A receiver that is gone no longer wants it.
                        (void)std::move(e.reply).send(err(std::string("tool channel closed")));
                    } else if (start.cross_meeting) {
                        // Takes over the reply and may answer later from a background job; this
                        // task does not wait for it. The single-meeting tool below runs right
                        // here, on the UI thread.
                        inner->global_tool(e.name, e.arguments, start.segmentation, start.members, std::move(e.reply));
                    } else {
                        // A receiver that is gone no longer wants it.
                        (void)std::move(e.reply).send(inner->apply_tool(e.name, e.arguments));
                    }
                    return false;
                } else if constexpr (std::is_same_v<E, ChatEvent::Citations>) {
                    if (!start.cross_meeting && inner->may_use_tools(origin)) {
                        answer.citations = shown_meeting_citations(inner->window, start.segmentation, e.seqs);
                        // False only when the answer is no longer on view; the window's notify below redraws either
                        // way.
                        (void)show(*inner);
                        inner->window.notify();
                    }
                    return false;
                } else if constexpr (std::is_same_v<E, ChatEvent::Cost>) {
                    // Charged to the meeting asked about, even when another is shown by now. A
                    // cross-meeting question belongs to no single meeting and is charged to none.
                    if (!start.cross_meeting) {
                        inner->add_cost(start.meeting_id, e.usd);
                    }
                    return false;
                } else if constexpr (std::is_same_v<E, ChatEvent::Done>) {
                    inner->finish_answer(start, origin, answer.text, answer.citations, std::move(e.turns));
                    return true;
                } else if constexpr (std::is_same_v<E, ChatEvent::Error>) {
                    inner->fail_answer(start, origin, e.message);
                    return true;
                } else {
                    return false;  // GlobalCitations, handled above
                }
            },
            event->value);
        if (over) {
            co_return;
        }
    }
}

// Applies the result twice, under separate conditions: to the visible slot if the thread is still
// on view, and to the database if its generation is unchanged. An answer finished while another
// thread is open is thus stored without touching the screen.
void ChatController::Inner::finish_answer(const ChatAnswerStart& start, const AnswerOrigin& origin,
                                          const std::string& text, const std::vector<Citation>& citations,
                                          std::vector<llm::LLMTurn> turns) {
    // The substitute for an empty answer goes to the slot and the stored message. The question
    // record below keeps the original empty text.
    const std::string shown_text = text.empty() ? i18n::tr("main.chat.no_answer") : text;
    const bool shown = may_show(origin);
    if (shown && start.slot < state.chat_messages.size() &&
        state.chat_messages[start.slot].role == ChatRole::Assistant) {
        ChatMessage& slot = state.chat_messages[start.slot];
        slot.text = shown_text;
        slot.citations = citations;
        slot.pending = false;
    }
    if (may_store(origin)) {
        if (start.placeholder_id) {
            log_dropped(db::update_message(*start.placeholder_id, shown_text, assistant::stored_citations(citations)),
                        "answer {} not stored", *start.placeholder_id);
        }
        if (start.thread_id) {
            PersistedQaRow record{start.question, json::write_compact(turns), text};
            log_dropped(db::insert_qa(start.scope_id, *start.thread_id, record.question, record.context, record.answer),
                        "question record of thread {} not stored", *start.thread_id);
            // Only an existing cache entry is extended. The record is moved here, so the database
            // insert has to come first.
            if (auto cached = state.chat_qa_cache.find(*start.thread_id); cached != state.chat_qa_cache.end()) {
                cached->second.push_back(std::move(record));
            }
        }
    }
    if (shown) {
        // Comes after the cache update, because suggestions() builds its request from the thread's
        // records. False means the new questions are shown but not saved.
        suggestions(false);
        scroll_to_end();
    }
    window.notify();
}

// The error message replaces whatever text had been streamed, on screen and in the stored message.
// No question record is written, so the failed exchange does not become part of the thread's
// recorded turns.
void ChatController::Inner::fail_answer(const ChatAnswerStart& start, const AnswerOrigin& origin,
                                        const std::string& error) {
    std::string text = i18n::tr_with("main.chat.answer_failed", {{"err", error}});
    if (may_store(origin) && start.placeholder_id) {
        log_dropped(db::update_message(*start.placeholder_id, text, {}), "failed answer {} not stored",
                    *start.placeholder_id);
    }
    if (may_show(origin)) {
        fill_slot(start.slot, std::move(text), {});
    } else {
        window.notify();
    }
}

void ChatController::answer(ChatAnswerStart start) {
    // Taken before `start` is moved into the task, and at once, so that the origin describes the
    // moment of asking.
    AnswerOrigin origin = m_inner->origin_of(start);
    Inner::answer_task(m_inner, std::move(start), std::move(origin)).detach();
}

}  // namespace halvet::assistant
