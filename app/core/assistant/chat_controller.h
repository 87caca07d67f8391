// The main window's assistant: the scope and its threads, asking a question (the agent runs on the runtime and
// hands its events to the answer's UI task), the tools' effects on the window, follow-up suggestions and the
// assistant's cost.
//
//   ChatController chat(port, ChatServices::standard(start_answer));
//   chat.load_threads_for_detail();     // opens the scope's newest thread, or creates "New chat"
//   chat.set_chat_input(" hi ");
//   chat.chat_submit();                 // "assistant_ask", then chat_ask("hi")
//   // ChatServices::start_answer receives the question's ChatAnswerStart; the window hands it to chat.answer()
//   chat.switch_thread(57);             // history, question records, suggestions and scroll position
//   chat.run_thread_menu_action(entry.action);
//   chat.switch_scope(ChatScope::Series);   // the series' newest thread
//
// Thread rule: UI thread only. Thread and message store work runs synchronously here, one connection per call;
// model calls, reads of other meetings and saves run on the runtime.
#pragma once

#include "app/core/assistant/chat_agent.h"
#include "app/core/assistant/chat_thread_menu.h"
#include "app/core/assistant/chat_tool_calls.h"
#include "app/core/entity/ui_clock.h"
#include "app/core/llm/provider_choice.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/chat_history.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/session_writes.h"
#include "app/core/view_model/chat_messages.h"
#include "app/core/view_model/session.h"
#include "base/log_sink.h"
#include "base/rt/channel.h"
#include "base/rt/oneshot.h"
#include "base/rt/runtime.h"
#include "types/segmentation_mode.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::testing {
struct StateSetup;
}

namespace halvet::assistant {

// The window values the assistant reads and changes, and the window operations it calls.
class ChatWindowPort {
public:
    virtual ~ChatWindowPort() = default;

    virtual Session& shown_session() = 0;
    // The shown meeting's turns in the display segmentation.
    virtual const std::vector<Turn>& shown_turns() = 0;
    virtual SegmentationMode display_segmentation() = 0;
    // The assistant panel is (going to be) shown.
    virtual bool assistant_shown() = 0;
    // The assistant panel is shown and has finished sliding in.
    virtual bool assistant_slid_in() = 0;
    // Newest first.
    virtual const std::vector<PersistedSession>& persisted_sessions() = 0;
    // `edit` changes the listed record (row) of the meeting; false when none is listed.
    virtual bool update_record(std::string_view id, const std::function<void(PersistedSession&)>& edit) = 0;
    virtual bool update_row(std::string_view id, const std::function<void(SessionListItem&)>& edit) = 0;
    virtual speakers::SpeakerConsumerProjection shown_projection(SegmentationMode set) = 0;
    // Stores the shown meeting's edited summary, title and tags (saved-meeting summary edits).
    virtual void persist_detail_summary() = 0;
    // Runs `write` in the meeting's write order, then refreshes its search text.
    virtual void write_then_sync_search_text(const std::string& session_id, std::move_only_function<void()> write) = 0;
    virtual void notify() = 0;
};

// What the UI task of one question is handed.
struct ChatAnswerStart {
    rt::Receiver<ChatEvent> events;
    std::size_t slot = 0;  // the placeholder's index in chat_messages
    bool cross_meeting = false;
    SegmentationMode segmentation = SegmentationMode::Translation;
    std::optional<std::set<std::string>> members;  // Series scope only
    std::optional<std::int64_t> placeholder_id;
    std::optional<std::int64_t> thread_id;
    std::string question;
    std::string scope_id;
    std::uint64_t question_no = 0;  // lets the task refuse events once another question or thread took over
    std::string meeting_id;         // the meeting asked about, which its costs are charged to
};

struct ChatServices {
    std::function<Result<llm::SummaryProvider>()> resolve_provider;
    std::function<std::shared_ptr<llm::SummaryBackend>(const llm::SummaryProvider&)> make_backend;
    // The local date, "2025-03-04".
    std::function<std::string()> today;
    std::function<speakers::SpeakerConsumerLabels()> labels;
    // Starts the answer's UI task.
    std::function<void(ChatAnswerStart)> start_answer;
    rt::Runtime* runtime = nullptr;           // nullptr: the shared runtime
    db::SessionWriteQueue* writes = nullptr;  // nullptr: the process-wide meeting writes
    LogSink* log = nullptr;
    entity::UiClock* clock = nullptr;  // nullptr: the system clock; times the list's fade-in

    // The configured provider and back-ends, the local clock, the UI locale's labels and the shared runtime.
    static ChatServices standard(std::function<void(ChatAnswerStart)> start_answer);
};

// A scroll offset of the message list, in pixels.
struct ChatScrollOffset {
    float x = 0;
    float y = 0;
    friend bool operator==(const ChatScrollOffset&, const ChatScrollOffset&) = default;
};

struct ChatState {
    ChatScope chat_scope = ChatScope::Meeting;
    std::optional<std::int64_t> chat_thread_id;
    std::vector<ChatThreadItem> chat_threads;
    std::optional<std::string> chat_threads_scope;
    std::vector<ChatMessage> chat_messages;
    std::vector<std::string> chat_suggestions;
    std::map<std::int64_t, std::vector<PersistedQaRow>> chat_qa_cache;
    std::uint32_t chat_transcript_reads = 0;
    std::string chat_input;
    std::string chat_placeholder;  // translated when the window is built
    float chat_scroll_x = 0;
    float chat_scroll_y = 0;  // −1,000,000: at the end
    // Where each thread's list stood when it was left, since the shown meeting last changed.
    std::map<std::int64_t, ChatScrollOffset> chat_scroll_offsets;
    std::uint32_t chat_scroll_settle = 0;
    float chat_fade = 1;                       // the list's opacity; below 1 while a loaded thread fades in
    std::uint64_t chat_settle_generation = 0;  // each settle retires the fades started before it
    std::uint64_t question_no = 0;
};

// The last message is an answer still being produced.
bool answer_running(const ChatState& state);

inline constexpr float kChatScrollEnd = -1'000'000.0f;
inline constexpr std::uint32_t kChatScrollSettleFrames = 6;
inline constexpr std::size_t kThreadTitleChars = 18;
// A loaded thread shows invisible for 100 ms while its rows are measured, then fades in over 130 ms in 8 ms steps.
inline constexpr std::int64_t kChatFadeDelayMs = 100;
inline constexpr std::int64_t kChatFadeMs = 130;
inline constexpr std::int64_t kChatFadeStepMs = 8;

class ChatController {
public:
    ChatController(ChatWindowPort& window, ChatServices services);
    ~ChatController();
    ChatController(const ChatController&) = delete;
    ChatController& operator=(const ChatController&) = delete;

    const ChatState& state() const;

    // ---- Scopes and instructions
    std::string chat_scope_sid();
    std::vector<const PersistedSession*> series_members();
    std::optional<std::string> chat_instructions();
    std::vector<llm::LLMTurn> chat_prior_turns(std::int64_t thread_id) const;

    // ---- Asking
    // The input's text as the user typed it; the input already shows it.
    void set_chat_input(std::string text);
    void set_chat_placeholder(std::string text);
    // Where the user scrolled the answer list (y counts down from the top); the list already stands there.
    void set_chat_scroll(float x, float y);
    // Keeps the answer list at its end for the next frames, while its rows still lay out.
    void scroll_to_end();
    void chat_submit();
    void chat_ask(const std::string& question);
    void fill_chat_slot(std::size_t slot, std::string text, std::vector<Citation> citations);

    // ---- Tools and cost
    std::string apply_tool_call(std::string_view name, std::string_view arguments);
    void handle_global_tool_call(std::string_view name, std::string_view arguments, SegmentationMode set,
                                 const std::optional<std::set<std::string>>& members,
                                 rt::OneShotSender<ToolReply> reply);
    // The cited turns of the items whose meetings are stored (and, with `members`, in the series).
    rt::OneShotReceiver<std::vector<Citation>> resolve_global_citations(
        const std::vector<Item>& items, const std::optional<std::set<std::string>>& members, SegmentationMode set);
    // Adds a model call's price to the meeting it was made for; the stored record is saved in that meeting's
    // write order, pending saves of it coalesced.
    void add_chat_cost(const std::string& meeting_id, double usd);

    // ---- Suggestions
    void gen_chat_suggestions(bool store);

    // ---- Threads
    // Another scope's threads, the newest opened; nothing for the selected scope or while an answer runs.
    void switch_scope(ChatScope scope);
    void new_thread();
    void refresh_thread_list(const std::string& scope_id);
    void load_threads_for_detail();
    // Back to the welcome alone, with no thread, suggestions or cached answers (the shown meeting was deleted).
    void reset_conversation();
    void resync_series_chat_after_title_change();
    // Opens a thread: the open one's scroll position kept, then its messages, question records (read once per
    // cache entry), suggestions (a stored run when it has none) and scroll position. An unknown id opens empty.
    void switch_thread(std::int64_t thread_id);
    // Remembers where the open thread's list stands.
    void save_chat_scroll();
    // Puts the list at `offset`; a panel that has finished sliding in hides the list and fades it in there (a newer
    // settle retires the fade), otherwise it shows at once.
    void settle_chat_scroll(ChatScrollOffset offset);
    // One layout pass of the list: while settle frames are left, pins the list to its end and counts one down; true
    // when it pinned.
    bool pin_settle_frame();
    // Another meeting is shown: every thread opens at its end again.
    void clear_chat_scroll_positions();

    // ---- Thread menu (assistant::build_thread_menu); no action asks for confirmation
    void run_thread_menu_action(const ThreadMenuAction& action);
    // The open thread emptied and renamed "New chat" (a failed removal still renames and reopens it); with none
    // open, the welcome alone and nothing stored.
    void clear_thread();
    // Deleting the open thread opens the newest left, or a new one.
    void delete_thread(std::int64_t thread_id);

    // ---- The answer's UI task: runs the question's events on the UI thread until Done or Error. The answer shows
    // only while its thread and scope are open, is stored only while its thread was not cleared or deleted, and its
    // tools run only while its meeting and scope are shown ("tool channel closed" otherwise).
    void answer(ChatAnswerStart start);

private:
    friend struct halvet::testing::StateSetup;
    ChatState& fields();

    struct Inner;
    std::shared_ptr<Inner> m_inner;
};

}  // namespace halvet::assistant
