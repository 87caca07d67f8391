// The assistant controller's own state and steps, shared by its source files (asking, the answer's UI task, thread
// switching and the thread menu's actions). Not for use outside app/core/assistant.
//
// Thread rule: UI thread only, like ChatController; the cost saves' pending copies are guarded by their mutex.
#pragma once

#include "app/core/assistant/chat_controller.h"
#include "app/core/assistant/chat_instructions.h"
#include "app/core/assistant/chat_scope.h"
#include "app/core/entity/reply.h"
#include "app/core/entity/ui_task.h"
#include "app/core/store/chat.h"
#include "app/core/store/session_writes.h"
#include "app/core/summaries/prompts.h"
#include "base/log_sink.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::assistant {

namespace detail {

// The latest copy of each meeting record whose cost save is queued but not started.
struct PendingCostSaves {
    std::mutex mutex;
    std::map<std::string, float> latest;  // each meeting's cost to store
};

}  // namespace detail

// What an answer knew when it was asked, against which each of its events is checked.
struct AnswerOrigin {
    std::optional<std::int64_t> thread_id;
    std::string scope_id;
    std::string meeting_id;
    std::uint32_t thread_generation = 0;  // the thread's clears and deletions so far
};

struct ChatController::Inner : std::enable_shared_from_this<ChatController::Inner> {
    Inner(ChatWindowPort& w, ChatServices s) : window(w), services(std::move(s)) {}

    ChatWindowPort& window;
    ChatServices services;
    ChatState state;
    std::shared_ptr<detail::PendingCostSaves> cost_saves = std::make_shared<detail::PendingCostSaves>();

    rt::Runtime& runtime() const { return services.runtime != nullptr ? *services.runtime : rt::shared(); }
    db::SessionWriteQueue& writes() const {
        return services.writes != nullptr ? *services.writes : db::session_writes();
    }
    LogSink& log() const { return sink_or_process(services.log); }
    // A store write the assistant goes on without (the panel keeps what it shows): its failure is only logged.
    template <typename T, typename... Args>
    void log_dropped(const Result<T>& written, fmt::format_string<Args...> what, Args&&... args) const {
        if (!written) {
            log_dropped_error(fmt::format(what, std::forward<Args>(args)...), written.error());
        }
    }
    void log_dropped_error(std::string_view what, std::string_view error) const;

    std::string scope_sid() {
        const Session& shown = window.shown_session();
        return assistant::scope_sid(state.chat_scope, shown.id, shown.title);
    }

    std::optional<std::string> meeting_instructions() {
        const Session& shown = window.shown_session();
        const speakers::SpeakerConsumerProjection projection = window.shown_projection(window.display_segmentation());
        return assistant::meeting_instructions(shown.title, shown.date,
                                               assistant::transcript_lines(window.shown_turns(), projection),
                                               summaries::ai_output_lang());
    }

    // A copy for the task that asks the model, which decodes it off the UI thread.
    std::vector<PersistedQaRow> question_records(std::int64_t thread_id) const {
        auto found = state.chat_qa_cache.find(thread_id);
        return found != state.chat_qa_cache.end() ? found->second : std::vector<PersistedQaRow>{};
    }

    void scroll_to_end() {
        state.chat_scroll_y = kChatScrollEnd;
        state.chat_scroll_settle = kChatScrollSettleFrames;
    }

    void fill_slot(std::size_t slot, std::string text, std::vector<Citation> citations) {
        if (slot < state.chat_messages.size() && state.chat_messages[slot].role == ChatRole::Assistant) {
            ChatMessage& message = state.chat_messages[slot];
            message.text = std::move(text);
            message.citations = std::move(citations);
            message.pending = false;
        }
        window.notify();
    }

    void ask(const std::string& question);
    void add_cost(const std::string& meeting_id, double usd);
    void queue_cost_save(const std::string& id, float cost_usd);
    void suggestions(bool store);
    bool create_thread();
    void refresh_threads(const std::string& scope_id);
    // The thread list as read; a failed read lists none.
    void show_threads(Result<std::vector<PersistedChatThread>> threads);
    void load_threads();

    static entity::Task deliver_suggestions(std::weak_ptr<Inner> weak,
                                            entity::ReplyReceiver<Result<SuggestedQuestions>> receiver,
                                            std::int64_t thread_id, std::string meeting_id, bool store);

    // ---- Tools (the window's side of a tool call)
    std::string apply_tool(std::string_view name, std::string_view arguments);
    void global_tool(std::string_view name, std::string_view arguments, SegmentationMode set,
                     const std::optional<std::set<std::string>>& members, rt::OneShotSender<ToolReply> reply);
    rt::OneShotReceiver<std::vector<Citation>> resolve_citations(const std::vector<Item>& items,
                                                                 const std::optional<std::set<std::string>>& members,
                                                                 SegmentationMode set);

    // ---- The answer's UI task
    // Clears and deletions per thread: an answer asked before one no longer writes into that thread.
    std::map<std::int64_t, std::uint32_t> thread_generations;
    std::uint32_t generation_of(std::optional<std::int64_t> thread_id) const;
    AnswerOrigin origin_of(const ChatAnswerStart& start) const;
    // The thread and scope of asking are open and the thread was neither cleared nor deleted since.
    bool may_show(const AnswerOrigin& origin);
    // The meeting and scope of asking are shown.
    bool may_use_tools(const AnswerOrigin& origin);
    // The thread was neither cleared nor deleted since.
    bool may_store(const AnswerOrigin& origin) const;
    static entity::Task answer_task(std::weak_ptr<Inner> weak, ChatAnswerStart start, AnswerOrigin origin);
    // Done: the shown slot finished, the placeholder and the question record stored, suggestions asked.
    void finish_answer(const ChatAnswerStart& start, const AnswerOrigin& origin, const std::string& text,
                       const std::vector<Citation>& citations, std::vector<llm::LLMTurn> turns);
    void fail_answer(const ChatAnswerStart& start, const AnswerOrigin& origin, const std::string& error);

    // ---- Threads
    void switch_to(std::int64_t thread_id);
    void save_scroll();
    void settle_scroll(ChatScrollOffset offset);
    // One step of the fade of `generation`: false once it has ended.
    bool fade_step(std::uint64_t generation, ChatScrollOffset offset, std::int64_t started_ms);
    entity::UiClock& clock() const { return services.clock != nullptr ? *services.clock : entity::system_ui_clock(); }
    std::unique_ptr<entity::UiTimer> fade_timer;
    void clear_open_thread();
    void remove_thread(std::int64_t thread_id);
};

}  // namespace halvet::assistant
