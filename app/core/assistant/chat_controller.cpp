/*
 * Takes a question from the input box to a running answer, and does the window-side work around
 * it: tool calls, citations, costs, thread lists and follow-up suggestions. The public controller
 * mostly forwards to a shared Inner that holds the chat state. A question passes through ask(),
 * which fills the message list, stores the question, builds the instructions and spawns the agent,
 * then hands the receiving end of its events to start_answer. Larger lookups run as background
 * jobs that carry their own data, and results come back through one-shot channels.
 */
#include "app/core/assistant/chat_controller.h"

#include "app/core/assistant/chat_controller_inner.h"
#include "app/core/assistant/chat_thread_history.h"
#include "app/core/i18n/i18n.h"
#include "app/core/llm/provider_choice.h"
#include "app/core/services/analytics.h"
#include "app/core/shell/preferences.h"
#include "app/core/store/chat.h"
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/summaries/prompts.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <utility>

namespace halvet::assistant {

namespace {

constexpr std::string_view kLogTarget = "halvet::chat";

// Thread 57 gives "halvet-chat-57". Answers and suggestions of a thread use the same key, so their
// requests can share a prompt cache.
std::string cache_key(std::int64_t thread_id) {
    return fmt::format("halvet-chat-{}", thread_id);
}

// Local calendar day as YYYY-MM-DD. tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5
// give 2024-01-05. localtime_r fills the local variable instead of a buffer shared between
// threads.
std::string local_date() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// The thread's records are decoded here, on the runtime: a long thread holds megabytes of tool output.
rt::asio::awaitable<void> run_answer(std::shared_ptr<llm::SummaryBackend> backend, std::string instructions,
                                     std::string question, std::vector<PersistedQaRow> records,
                                     std::vector<llm::ToolDef> tools, std::optional<std::string> key,
                                     rt::Sender<ChatEvent> events) {
    co_await assistant::run_chat_agent(std::move(backend), std::move(instructions), std::move(question),
                                       assistant::prior_turns(records), std::move(tools), std::move(key),
                                       std::move(events));
}

// Runs on the runtime, where the records are decoded as well, and sends the result or the model's
// error to deliver_suggestions.
rt::asio::awaitable<void> run_suggestions(std::shared_ptr<llm::SummaryBackend> backend, std::string instructions,
                                          std::string language, std::vector<PersistedQaRow> records,
                                          std::vector<llm::ToolDef> tools, std::string key,
                                          entity::ReplySender<Result<SuggestedQuestions>> reply) {
    auto asking = assistant::suggest_questions(std::move(backend), std::move(instructions), std::move(language),
                                               assistant::prior_turns(records), std::move(tools), std::move(key));
    auto result = co_await std::move(asking);
    reply.send(std::move(result));
}

}  // namespace

// The default set of outside dependencies, held as callables so that another set can be passed to
// the controller. Preferences are loaded at each resolve_provider call, so a changed model choice
// applies from the next question on.
ChatServices ChatServices::standard(std::function<void(ChatAnswerStart)> start_answer) {
    ChatServices services;
    services.resolve_provider = [] { return llm::resolve_summary_provider(llm::model_choice(preferences::load())); };
    services.make_backend = [](const llm::SummaryProvider& provider) {
        return std::shared_ptr<llm::SummaryBackend>(llm::make_backend(provider));
    };
    services.today = local_date;
    services.labels = [] { return speakers::localized_speaker_consumer_labels(); };
    services.start_answer = std::move(start_answer);
    return services;
}

// Shows the question at once, then prepares the request step by step. Each step that fails puts
// its explanation into the answer slot and returns before the agent is started. Nothing here waits
// for the model.
void ChatController::Inner::ask(const std::string& question) {
    if (answer_running(state)) {
        return;
    }
    // The transcript allowance used by global_tool() is per question, so it starts again here.
    state.chat_transcript_reads = 0;
    const std::size_t shown_before = state.chat_messages.size();
    state.chat_messages.push_back(ChatMessage{{}, question, ChatRole::User, false});
    // The pending flag on this last message makes answer_running() true, which blocks a second
    // question.
    state.chat_messages.push_back(ChatMessage{{}, std::string(), ChatRole::Assistant, true});
    // Index of the empty assistant message just added. With one welcome message before, the
    // question sits at 1 and the answer at 2.
    const std::size_t slot = shown_before + 1;
    const std::uint64_t question_no = ++state.question_no;
    state.chat_suggestions.clear();
    scroll_to_end();
    window.notify();

    // Copied now because the window's scope and meeting may change before the answer ends.
    const std::string sid = scope_sid();
    // The meeting asked about, charged for this question's costs even when the window moves on meanwhile.
    const std::string meeting_id = window.shown_session().id;
    std::optional<std::int64_t> placeholder_id;
    const std::optional<std::int64_t> thread_id = state.chat_thread_id;
    if (thread_id) {
        std::optional<std::string> title;
        // Only the first question names the thread. A fresh conversation holds just the welcome
        // message, so the count is 1; after one exchange it is 3 and the title is left alone.
        if (shown_before < 2) {
            title = text::slice_code_points(question, 0, kThreadTitleChars);
        }
        db::StoredQuestion stored = db::store_question(sid, *thread_id, question, title);
        if (stored.threads) {
            show_threads(std::move(*stored.threads));
        }
        // Identifies the stored assistant message that finish_answer() or fail_answer() later
        // updates. If it is empty, they skip that update.
        placeholder_id = stored.placeholder_id;
    }

    const std::string language(summaries::ai_output_lang());
    std::string instructions;
    // Absent means no restriction on meetings. Only the series scope sets it, and the tools and
    // citations then accept just these ids.
    std::optional<std::set<std::string>> members;
    switch (state.chat_scope) {
        case ChatScope::Meeting: {
            auto built = meeting_instructions();
            if (!built) {
                fill_slot(slot, i18n::tr("main.chat.no_transcript"), {});
                return;
            }
            instructions = std::move(*built);
            break;
        }
        case ChatScope::Series: {
            const auto in_series = assistant::series_members(window.persisted_sessions(), window.shown_session().title);
            if (in_series.empty()) {
                fill_slot(slot, i18n::tr("main.chat.no_series"), {});
                return;
            }
            instructions = assistant::series_instructions(text::trim(window.shown_session().title), in_series,
                                                          services.today(), language);
            members.emplace();
            // The ids are copied because the answer outlives this call, while `in_series` holds
            // pointers to sessions owned elsewhere.
            for (const PersistedSession* member : in_series) {
                members->insert(member->id);
            }
            break;
        }
        case ChatScope::Global:
            if (window.persisted_sessions().empty()) {
                fill_slot(slot, i18n::tr("main.chat.no_meetings"), {});
                return;
            }
            instructions =
                assistant::global_instructions(window.persisted_sessions().size(), services.today(), language);
            break;
    }
    // Checked after the question has been stored and shown, so a missing key appears as the reply
    // to it.
    auto provider = services.resolve_provider();
    if (!provider) {
        fill_slot(slot, i18n::tr("main.chat.no_api_key"), {});
        return;
    }
    auto tools = state.chat_scope == ChatScope::Meeting ? assistant::tool_schemas() : assistant::global_tool_schemas();
    std::vector<PersistedQaRow> records;
    std::optional<std::string> key;
    // Without a thread the question goes out with no earlier turns and no cache key.
    if (thread_id) {
        records = question_records(*thread_id);
        key = cache_key(*thread_id);
    }
    // The agent gets the sending end and the answer task the receiving end; this is how the
    // streamed events cross over to the UI.
    auto [tx, rx] = rt::channel<ChatEvent>();
    auto agent = run_answer(services.make_backend(*provider), std::move(instructions), question, std::move(records),
                            std::move(tools), std::move(key), std::move(tx));
    // Detached: nothing waits for the task to end.
    (void)runtime().spawn(std::move(agent));

    // Fixes the scope, segmentation and ids as they are now, so the answer is handled under the
    // conditions it was asked in.
    ChatAnswerStart start{.events = std::move(rx),
                          .slot = slot,
                          .cross_meeting = state.chat_scope != ChatScope::Meeting,
                          .segmentation = window.display_segmentation(),
                          .members = std::move(members),
                          .placeholder_id = placeholder_id,
                          .thread_id = thread_id,
                          .question = question,
                          .scope_id = sid,
                          .question_no = question_no,
                          .meeting_id = meeting_id};
    // Without a handler the receiver is dropped when this function returns, and the agent's events
    // go nowhere.
    if (services.start_answer) {
        services.start_answer(std::move(start));
    }
}

// Keeps the copies of a meeting's cost in step: the shown session, the persisted record and the
// list row. The save to the database is queued from the record's new total.
void ChatController::Inner::add_cost(const std::string& meeting_id, double usd) {
    // Written as a negation so that NaN is rejected too, along with zero and negative amounts.
    if (!(usd > 0)) {
        return;
    }
    const auto amount = static_cast<float>(usd);
    Session& shown = window.shown_session();
    const bool is_shown = shown.id == meeting_id;
    if (is_shown) {
        shown.cost_usd += amount;
    }
    // Stays empty if the callback below is not run; the row of a meeting that is not shown then
    // keeps its old cost.
    std::optional<float> record_cost;
    window.update_record(meeting_id, [&](PersistedSession& record) {
        record.cost_usd += amount;
        record_cost = record.cost_usd;
        queue_cost_save(meeting_id, record.cost_usd);
    });
    window.update_row(meeting_id, [&](SessionListItem& row) {
        // The row follows the shown session when there is one. A shown cost of 0.10 plus 0.02 sets
        // the row to 0.12 whatever the record says.
        if (is_shown) {
            row.cost_usd = shown.cost_usd;
        } else if (record_cost) {
            row.cost_usd = *record_cost;
        }
    });
    window.notify();
}

// Merges quick successive costs into one write. `latest` holds the newest total per meeting, and
// an entry there means a save is already waiting. If 0.10 is followed by 0.12 before the save
// runs, a single job writes 0.12.
void ChatController::Inner::queue_cost_save(const std::string& id, float cost_usd) {
    {
        std::lock_guard lock(cost_saves->mutex);
        // insert_or_assign reports true for a new key and false for an overwritten one; the value
        // is updated in both cases.
        const bool queued = !cost_saves->latest.insert_or_assign(id, cost_usd).second;
        if (queued) {
            return;  // the save waiting in line takes this newer cost
        }
    }
    // Captures what it needs instead of `this`, so the job does not depend on Inner still being
    // there when it runs.
    auto save = [pending = cost_saves, id, log = services.log]() -> Ok {
        float cost = 0;
        {
            std::lock_guard lock(pending->mutex);
            // The entry is removed before the write, not after. A cost that arrives during the
            // write then finds no entry and queues a new job, so it is not lost. The lock is
            // released before the database is touched.
            auto node = pending->latest.extract(id);
            if (node.empty()) {
                return Ok{};
            }
            cost = node.mapped();
        }
        // Only the cost: the rest of the stored record may be newer than the window's copy.
        db::edit_session_or_warn(
            db::edit_session, id, [cost](PersistedSession& stored) { stored.cost_usd = cost; }, sink_or_process(log),
            kLogTarget, fmt::format("persist chat cost {}", id));
        return Ok{};
    };
    // The job logs its own failure; nothing here waits for it.
    (void)writes().submit(id, std::move(save));
}

// Asks for follow-up questions in the meeting scope with an open thread. It is an extra, so a
// missing transcript or provider just ends it without a message. `store` is passed through to
// decide whether the result is saved with the thread.
void ChatController::Inner::suggestions(bool store) {
    if (state.chat_scope != ChatScope::Meeting || !state.chat_thread_id) {
        return;
    }
    auto instructions = meeting_instructions();
    if (!instructions) {
        return;
    }
    auto provider = services.resolve_provider();
    if (!provider) {
        return;
    }
    // Copied because the open thread can change before the reply arrives; deliver_suggestions()
    // compares the two.
    const std::int64_t thread_id = *state.chat_thread_id;
    auto [sender, receiver] = entity::reply_channel<Result<SuggestedQuestions>>();
    auto task = run_suggestions(services.make_backend(*provider), std::move(*instructions),
                                std::string(summaries::ai_output_lang()), question_records(thread_id),
                                assistant::tool_schemas(), cache_key(thread_id), std::move(sender));
    // Detached: nothing waits for the task to end.
    (void)runtime().spawn(std::move(task));
    deliver_suggestions(weak_from_this(), std::move(receiver), thread_id, window.shown_session().id, store).detach();
}

// Waits on the UI side for the reply, holding only a weak reference meanwhile. A closed channel
// and a model error both end it quietly.
entity::Task ChatController::Inner::deliver_suggestions(std::weak_ptr<Inner> weak,
                                                        entity::ReplyReceiver<Result<SuggestedQuestions>> receiver,
                                                        std::int64_t thread_id, std::string meeting_id, bool store) {
    std::optional<Result<SuggestedQuestions>> reply = co_await std::move(receiver);
    if (!reply || !*reply) {
        co_return;
    }
    auto inner = weak.lock();
    if (!inner) {
        co_return;
    }
    SuggestedQuestions& got = **reply;
    // Charged before the thread check: the call has cost money even if its questions are no longer
    // wanted.
    inner->add_cost(meeting_id, got.cost);
    // Questions made for one thread must not appear under another that was opened in the meantime.
    if (got.questions.empty() || inner->state.chat_thread_id != thread_id) {
        co_return;
    }
    // Saving comes before the move into the state below. A failed save is logged and the questions
    // are shown all the same.
    if (store) {
        if (auto saved = db::save_suggestions(thread_id, got.questions); !saved) {
            log_to(inner->log(), LogLevel::Warn, kLogTarget, "save suggestions {}: {}", thread_id, saved.error());
        }
    }
    inner->state.chat_suggestions = std::move(got.questions);
    inner->window.notify();
}

void ChatController::Inner::log_dropped_error(std::string_view what, std::string_view error) const {
    log_to(log(), LogLevel::Warn, kLogTarget, "{}: {}", what, error);
}

// Creates a thread in the current scope and opens it. On failure it returns false before changing
// any chat state, so the caller decides what becomes of the open thread.
bool ChatController::Inner::create_thread() {
    const std::string sid = scope_sid();
    auto created = db::create_thread(sid, i18n::tr("main.chat.new_thread"));
    if (!created) {
        log_to(log(), LogLevel::Warn, kLogTarget, "new chat thread: {}", created.error());
        return false;
    }
    // Reloaded before switching, so that the list already contains the thread being opened.
    refresh_threads(sid);
    switch_to(*created);
    return true;
}

void ChatController::Inner::refresh_threads(const std::string& scope_id) {
    show_threads(db::load_threads(scope_id));
}

// Replaces the list as a whole. An error leaves it empty instead of keeping threads that may
// belong to another scope.
void ChatController::Inner::show_threads(Result<std::vector<PersistedChatThread>> threads) {
    std::vector<ChatThreadItem> items;
    if (threads) {
        for (PersistedChatThread& thread : *threads) {
            items.push_back(ChatThreadItem{std::move(thread.id), std::move(thread.title)});
        }
    }
    state.chat_threads = std::move(items);
}

// Brings the thread list and the open thread in line with the current scope: opens the first
// thread listed, or creates one if there is none.
void ChatController::Inner::load_threads() {
    const std::string sid = scope_sid();
    // Both conditions matter: an open thread from another scope must not pass as loaded, and
    // neither must a matching scope with no thread open.
    if (state.chat_thread_id && state.chat_threads_scope == sid) {
        return;
    }
    // Noted before loading, since resync_series_chat_after_title_change() compares it with the
    // current scope later.
    state.chat_threads_scope = sid;
    state.chat_qa_cache.clear();
    refresh_threads(sid);
    if (state.chat_threads.empty()) {
        if (!create_thread()) {
            // An open thread of the previous scope would take this scope's next question.
            state.chat_thread_id.reset();
        }
        return;
    }
    switch_to(db::sid_i64(state.chat_threads.front().id));
}

// Runs a single-meeting tool on the shown session and then saves what it changed. It acts on
// whatever meeting is on view, so answer_task() checks may_use_tools() first.
std::string ChatController::Inner::apply_tool(std::string_view name, std::string_view arguments) {
    ToolOutcome outcome = assistant::apply_meeting_tool(window.shown_session(), name, arguments);
    switch (outcome.effect) {
        case ToolOutcome::Effect::None:
            break;
        case ToolOutcome::Effect::SummaryEdited:
            window.persist_detail_summary();
            window.notify();
            break;
        case ToolOutcome::Effect::SpeakersWritten:
            // The write is deferred and carries its own copies of the id and rows, because the
            // shown session may be another by the time it runs. Only `speakers` is moved out of
            // the outcome; `output` is still intact for the return.
            window.write_then_sync_search_text(
                window.shown_session().id,
                [id = window.shown_session().id, writes = std::move(outcome.speakers), log = services.log] {
                    // The tool has already answered: a failed write is only logged.
                    if (auto written = assistant::write_speaker_rows(id, writes); !written) {
                        log_to(sink_or_process(log), LogLevel::Warn, kLogTarget, "speakers of {} not stored: {}", id,
                               written.error());
                    }
                });
            window.notify();
            break;
    }
    return std::move(outcome.output);
}

// Answers a cross-meeting tool call. Every path either sends on `reply` or moves it into a job
// that does, which matters because the agent loop waits for it. Bad arguments and refusals are
// sent as normal output text, so the model can correct itself.
void ChatController::Inner::global_tool(std::string_view name, std::string_view arguments, SegmentationMode set,
                                        const std::optional<std::set<std::string>>& members,
                                        rt::OneShotSender<ToolReply> reply) {
    const auto answer = [](rt::OneShotSender<ToolReply>& to, std::string text) {
        (void)std::move(to).send(std::move(text));  // a question that is over no longer listens
    };
    auto parsed = assistant::parse_global_tool(name, arguments);
    if (!parsed) {
        answer(reply, fmt::format("无法解析工具「{}」：{}", name, parsed.error()));
        return;
    }
    Inner& inner = *this;
    // Borrowed from the caller, so it is used only during this call and not captured by the jobs
    // below.
    const std::set<std::string>* member_set = members ? &*members : nullptr;
    if (auto* search = std::get_if<GlobalTool::SearchMeetings>(&parsed->value)) {
        // Trimmed and lowercased before use; a query of only spaces is answered with an empty JSON
        // list without searching.
        std::string query = text::to_lower(text::trim(search->query));
        if (query.empty()) {
            answer(reply, "[]");
            return;
        }
        // Meetings are picked here, where the window's records can be read. The search itself
        // moves to a blocking job that owns the selection. The job is mutable because sending
        // consumes the reply it captured.
        auto selection = assistant::select_search_meetings(inner.window.persisted_sessions(), query, search->date_from,
                                                           search->date_to, member_set);
        auto job = [selection = std::move(selection), query = std::move(query), labels = inner.services.labels(), set,
                    reply = std::move(reply)]() mutable {
            // A receiver that is gone no longer wants it.
            (void)std::move(reply).send(
                assistant::search_meetings_reply(selection.meetings, query, labels, set, selection.truncated));
        };
        // Detached: nothing waits for the task to end.
        (void)inner.runtime().spawn_blocking(std::move(job));
        return;
    }
    const auto& read = std::get<GlobalTool::ReadMeeting>(parsed->value);
    // The model can name any id, so the series limit is enforced here and not left to the
    // instructions.
    if (member_set != nullptr && !member_set->contains(read.session_id)) {
        answer(reply, fmt::format("会议 {} 不在当前系列（同名会议）范围内。", read.session_id));
        return;
    }
    const auto& records = inner.window.persisted_sessions();
    const auto record = std::ranges::find(records, read.session_id, &PersistedSession::id);
    if (record == records.end()) {
        answer(reply, fmt::format("找不到会议 {}（可能已被删除）", read.session_id));
        return;
    }
    // Summaries are answered before the transcript counter and do not use it up. The record is
    // copied, as the window's list may change while the job waits.
    if (read.part == ReadPart::Summary) {
        // Detached: nothing waits for the task to end.
        (void)inner.runtime().spawn_blocking([copy = *record, reply = std::move(reply)]() mutable {
            // A receiver that is gone no longer wants it.
            (void)std::move(reply).send(assistant::summary_reply(copy));
        });
        return;
    }
    // Counts only requests that passed the checks above. Because the increment comes first,
    // exactly kTranscriptReadLimit reads get through per question, and the next one is told to use
    // summaries or search.
    if (++inner.state.chat_transcript_reads > assistant::kTranscriptReadLimit) {
        answer(reply, "本次提问的转录读取次数已用完：请改用 part=summary，或先用 search_meetings 缩小范围。");
        return;
    }
    // Takes just the fields needed, by value, so that no reference into the window's records
    // reaches the background thread.
    auto job = [id = record->id, authority = record->speaker_authority,
                single = speakers::single_microphone(record->mode), set, labels = inner.services.labels(),
                reply = std::move(reply)]() mutable {
        // A receiver that is gone no longer wants it.
        (void)std::move(reply).send(assistant::transcript_reply(id, authority, single, set, labels));
    };
    // Detached: nothing waits for the task to end.
    (void)inner.runtime().spawn_blocking(std::move(job));
}

// Looks up meeting titles from the window's records first, then leaves the rest to a blocking job.
// The caller gets the receiving end at once and can wait for the result elsewhere.
rt::OneShotReceiver<std::vector<Citation>> ChatController::Inner::resolve_citations(
    const std::vector<Item>& items, const std::optional<std::set<std::string>>& members, SegmentationMode set) {
    std::map<std::string, std::string> titles;
    const auto& records = window.persisted_sessions();
    for (const Item& item : items) {
        // Items outside the series get no title. They stay in `items`, which is handed on
        // complete.
        if (members && !members->contains(item.session_id)) {
            continue;
        }
        if (auto record = std::ranges::find(records, item.session_id, &PersistedSession::id); record != records.end()) {
            // emplace keeps the first entry, so several citations of one meeting share a single
            // title.
            titles.emplace(item.session_id, record->title);
        }
    }
    auto [tx, rx] = rt::oneshot<std::vector<Citation>>();
    auto job = [items, titles = std::move(titles), labels = services.labels(), set, tx = std::move(tx)]() mutable {
        // A receiver that is gone no longer wants it.
        (void)std::move(tx).send(assistant::resolve_citations(items, titles, labels, set));
    };
    // Detached: nothing waits for the task to end.
    (void)runtime().spawn_blocking(std::move(job));
    // The explicit move is needed: a name from a structured binding is not moved implicitly on
    // return.
    return std::move(rx);
}

// Inner is owned through a shared_ptr so that detached tasks can hold weak references to it.
ChatController::ChatController(ChatWindowPort& window, ChatServices services)
    : m_inner(std::make_shared<Inner>(window, std::move(services))) {}

// Gives up the controller's hold on Inner. Once no strong reference is left, the lock() in waiting
// tasks fails and they end when they next resume.
ChatController::~ChatController() = default;

ChatState& ChatController::fields() {
    return m_inner->state;
}

const ChatState& ChatController::state() const {
    return m_inner->state;
}

void ChatController::set_chat_input(std::string text) {
    m_inner->state.chat_input = std::move(text);
}

void ChatController::set_chat_placeholder(std::string text) {
    m_inner->state.chat_placeholder = std::move(text);
}

void ChatController::set_chat_scroll(float x, float y) {
    m_inner->state.chat_scroll_x = x;
    m_inner->state.chat_scroll_y = y;
}

void ChatController::scroll_to_end() {
    m_inner->scroll_to_end();
}

std::string ChatController::chat_scope_sid() {
    return m_inner->scope_sid();
}

// Returns pointers, not copies, so use them before the window's list of sessions changes.
std::vector<const PersistedSession*> ChatController::series_members() {
    return assistant::series_members(m_inner->window.persisted_sessions(), m_inner->window.shown_session().title);
}

std::optional<std::string> ChatController::chat_instructions() {
    return m_inner->meeting_instructions();
}

std::vector<llm::LLMTurn> ChatController::chat_prior_turns(std::int64_t thread_id) const {
    return assistant::prior_turns(m_inner->question_records(thread_id));
}

// Looks at the last message only, which is enough because ask() appends the pending answer last.
// An empty list means nothing is running.
bool answer_running(const ChatState& state) {
    return !state.chat_messages.empty() && state.chat_messages.back().pending;
}

// Sends the typed question. The running check comes before the input is cleared, so text typed
// during an answer is not lost.
void ChatController::chat_submit() {
    ChatState& state = m_inner->state;
    if (answer_running(state)) {
        return;
    }
    // An owned copy, because the input it is taken from is cleared before the question is used.
    const std::string question(text::trim(state.chat_input));
    if (question.empty()) {
        return;
    }
    state.chat_input.clear();
    analytics::track("assistant_ask", {});
    m_inner->ask(question);
}

// For a question that does not come from the input box: the typed text stays, nothing is trimmed
// or tracked, and ask() itself refuses while an answer is running.
void ChatController::chat_ask(const std::string& question) {
    m_inner->ask(question);
}

void ChatController::fill_chat_slot(std::size_t slot, std::string text, std::vector<Citation> citations) {
    m_inner->fill_slot(slot, std::move(text), std::move(citations));
}

std::string ChatController::apply_tool_call(std::string_view name, std::string_view arguments) {
    return m_inner->apply_tool(name, arguments);
}

void ChatController::handle_global_tool_call(std::string_view name, std::string_view arguments, SegmentationMode set,
                                             const std::optional<std::set<std::string>>& members,
                                             rt::OneShotSender<ToolReply> reply) {
    m_inner->global_tool(name, arguments, set, members, std::move(reply));
}

rt::OneShotReceiver<std::vector<Citation>> ChatController::resolve_global_citations(
    const std::vector<Item>& items, const std::optional<std::set<std::string>>& members, SegmentationMode set) {
    return m_inner->resolve_citations(items, members, set);
}

void ChatController::add_chat_cost(const std::string& meeting_id, double usd) {
    m_inner->add_cost(meeting_id, usd);
}

// With `store` true the questions are also saved with the thread; answers finished in the window
// ask with false.
void ChatController::gen_chat_suggestions(bool store) {
    m_inner->suggestions(store);
}

void ChatController::new_thread() {
    // A failed creation is logged by create_thread and leaves the open thread as it was.
    (void)m_inner->create_thread();
}

void ChatController::refresh_thread_list(const std::string& scope_id) {
    m_inner->refresh_threads(scope_id);
}

void ChatController::load_threads_for_detail() {
    m_inner->load_threads();
}

// Leaves a single welcome message, which ask() relies on to recognise a thread's first question.
// chat_threads_scope keeps its value, but with no open thread the next load_threads() reloads in
// any case.
void ChatController::reset_conversation() {
    ChatState& state = m_inner->state;
    state.chat_threads.clear();
    state.chat_thread_id.reset();
    state.chat_messages = {
        ChatMessage{.citations = {}, .text = i18n::tr("main.chat.welcome"), .role = ChatRole::Assistant}};
    state.chat_suggestions.clear();
    state.chat_qa_cache.clear();
}

// Reloads the threads if the series scope id no longer matches the one they were loaded for. It
// does nothing while the assistant is hidden or another scope is selected.
void ChatController::resync_series_chat_after_title_change() {
    ChatState& state = m_inner->state;
    if (state.chat_scope != ChatScope::Series || !m_inner->window.assistant_shown()) {
        return;
    }
    if (state.chat_threads_scope == m_inner->scope_sid()) {
        return;
    }
    // The open thread belongs to the old scope, so it is let go before the threads of the new one
    // are loaded.
    state.chat_thread_id.reset();
    m_inner->load_threads();
}

}  // namespace halvet::assistant
