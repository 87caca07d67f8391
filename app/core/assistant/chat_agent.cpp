// GCC 12 at -O2 reports the JSON value inside a moved RoundItem variant as maybe uninitialized (a false positive
// of its variant move analysis; every alternative is constructed before it is read).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "app/core/assistant/chat_agent.h"

#include "base/text.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <utility>

namespace halvet::assistant {

namespace asio = boost::asio;

namespace {

// What one cycle's stream left behind.
struct Cycle {
    // Only the text since the last tool call or reasoning item; flush() turns it into a
    // RoundItem::Text and empties it.
    std::string text;  // not yet flushed into an item
    // Kept in stream order, because run_chat_agent replays the items into the conversation in the
    // order they stand here.
    std::vector<RoundItem> items;
    std::optional<std::string> error;

    // Closes the running text as one item. Text that is only whitespace yields no item, but text
    // that is kept goes in untrimmed. read_cycle calls this before adding a tool call or reasoning
    // item, and run_chat_agent calls it once more for text that ends the stream.
    void flush() {
        if (!text::trim(text).empty()) {
            items.push_back(RoundItem{RoundItem::Text{std::move(text)}});
        }
        // Needed on both paths: it discards blank text and gives the moved-from string a defined
        // empty state before more deltas are appended.
        text.clear();
    }
};

void send(rt::Sender<ChatEvent>& events, ChatEvent event) {
    (void)events.send(std::move(event));  // a window that is gone drops what it is sent
}

// Looks at the last character when `end` is true, else at the first. Empty text counts as blank,
// so it never asks for a separator.
bool blank_at(std::string_view text, bool end) {
    if (text.empty()) {
        return true;
    }
    const char c = end ? text.back() : text.front();
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// The answer as the window shows it, across items and cycles: text that resumes after a tool call, a reasoning item
// or in a later cycle starts a new paragraph, or it would run on from the text before it.
struct ShownText {
    bool text_seen = false;
    // Starts true so that the first text of an answer gets no paragraph break, although read_cycle
    // sets item_since_text before it.
    bool ends_blank = true;
    bool item_since_text = false;

    // Returns the delta, with a blank line in front when an item came in between and neither side
    // already has whitespace there. After "Let me check." and a tool call, "Found it" becomes
    // "\n\nFound it", while "\nFound it" stays as it is. An empty delta changes no state, so the
    // break is still due for the next one.
    std::string next(std::string delta) {
        if (delta.empty()) {
            return delta;
        }
        if (item_since_text && !ends_blank && !blank_at(delta, false)) {
            delta.insert(0, "\n\n");
        }
        text_seen = true;
        item_since_text = false;
        ends_blank = blank_at(delta, true);
        return delta;
    }
};

// Drains one response into `cycle` while passing text and costs on to the window as they arrive.
// Tool calls are only collected here; run_chat_agent carries them out after the stream has ended.
// The references point into the caller's frame, which must stay alive until this coroutine
// finishes.
asio::awaitable<void> read_cycle(rt::Receiver<llm::LLMEvent> rx, Cycle& cycle, ShownText& shown,
                                 rt::Sender<ChatEvent>& events) {
    shown.item_since_text = true;  // each cycle is a new response
    while (auto event = co_await rx.recv()) {
        if (auto* delta = std::get_if<llm::LLMEvent::TextDelta>(&event->value)) {
            // The raw delta is appended before the next line moves it away. The inserted paragraph
            // breaks therefore reach the window only, not the turns sent back to the model.
            cycle.text += delta->text;
            send(events, ChatEvent{ChatEvent::Delta{shown.next(std::move(delta->text))}});
        } else if (auto* call = std::get_if<llm::LLMEvent::ToolCall>(&event->value)) {
            // Text received before the call must become an item first, or it would end up behind
            // the call in the conversation.
            cycle.flush();
            shown.item_since_text = true;
            cycle.items.push_back(RoundItem{
                RoundItem::ToolCall{std::move(call->call_id), std::move(call->name), std::move(call->arguments)}});
        } else if (auto* reasoning = std::get_if<llm::LLMEvent::Reasoning>(&event->value)) {
            cycle.flush();
            shown.item_since_text = true;
            cycle.items.push_back(RoundItem{RoundItem::Reasoning{std::move(reasoning->item)}});
        } else if (auto* usage = std::get_if<llm::LLMEvent::Usage>(&event->value)) {
            send(events, ChatEvent{ChatEvent::Cost{llm::usage_cost(*usage)}});
        } else if (auto* failed = std::get_if<llm::LLMEvent::Error>(&event->value)) {
            // The first error wins. The loop goes on reading until the channel closes instead of
            // leaving the sender behind.
            if (!cycle.error) {
                cycle.error = std::move(failed->message);
            }
        }
    }
}

// Hands the call to the window and waits for its answer, however long that takes.
asio::awaitable<std::string> ask_window(rt::Sender<ChatEvent>& events, const RoundItem::ToolCall& call) {
    auto [reply_tx, reply_rx] = rt::oneshot<ToolReply>();
    // When the window is gone the event, and the reply sender in it, is dropped here.
    send(events, ChatEvent{ChatEvent::ToolCall{call.name, call.arguments, std::move(reply_tx)}});
    // Suspends the agent loop until the reply comes. An empty optional means the sender was
    // dropped without an answer.
    std::optional<ToolReply> reply = co_await reply_rx.recv();
    if (!reply) {
        co_return "ERROR: tool channel closed";
    }
    // A failed tool becomes ordinary output text, so the model can read the reason and go on; it
    // does not end the question.
    if (!*reply) {
        co_return fmt::format("ERROR: {}", reply->error());
    }
    co_return std::move(**reply);
}

}  // namespace

// Measures code points, not bytes, so that a multi-byte character is never cut in half. Output of
// 4001 characters becomes its first 4000 plus the six-character marker, so a capped result is
// slightly longer than the limit.
std::string cap_replay_output(std::string_view output) {
    if (text::code_point_count(output) <= kReplayOutputChars) {
        return std::string(output);
    }
    return std::string(text::slice_code_points(output, 0, kReplayOutputChars)) + "…[已截断]";
}

// `answer` is left out on purpose: the context already holds the answer's turns, and adding it
// would repeat the answer to the model.
std::vector<llm::LLMTurn> flatten_qa(const QaRecord& record) {
    std::vector<llm::LLMTurn> turns;
    turns.reserve(record.context.size() + 1);
    turns.push_back(llm::LLMTurn{llm::LLMTurn::User{record.question}});
    turns.insert(turns.end(), record.context.begin(), record.context.end());
    return turns;
}

// Each cycle sends the whole conversation, streams the response, then appends its items and the
// tool results for the next cycle. The loop ends at the first cycle without a tool call.
// Parameters are taken by value because the coroutine may outlive the caller's variables.
asio::awaitable<void> run_chat_agent(std::shared_ptr<llm::SummaryBackend> backend, std::string instructions,
                                     std::string question, std::vector<llm::LLMTurn> prior,
                                     std::vector<llm::ToolDef> tools, std::optional<std::string> prompt_cache_key,
                                     rt::Sender<ChatEvent> events) {
    using namespace asio::experimental::awaitable_operators;
    std::vector<llm::LLMTurn> conversation = std::move(prior);
    conversation.push_back(llm::LLMTurn{llm::LLMTurn::User{std::move(question)}});
    // The turns reported in Done: this question's output without the question itself or the prior
    // turns, and with long tool outputs shortened.
    std::vector<llm::LLMTurn> new_turns;
    ShownText shown;
    // For turns that are the same in both lists. Tool results bypass it, because the two lists
    // hold different versions of their output.
    const auto push_turn = [&](llm::LLMTurn turn) {
        conversation.push_back(turn);
        new_turns.push_back(std::move(turn));
    };

    // Cycles 0 to 9 may call tools. If they all did, cycle 10 runs only when no text has been
    // shown yet, and with tool choice off, so that the model must answer in words. If some text
    // was shown in cycle 3, say, the loop stops at 10 without another request.
    for (int cycle_no = 0; cycle_no <= kLastCycle; ++cycle_no) {
        if (cycle_no == kLastCycle && shown.text_seen) {
            break;
        }
        llm::LLMRequest request;
        request.instructions = instructions;
        // Copied, not moved: the conversation keeps growing and is sent again in the next cycle.
        request.history = conversation;
        request.tools = tools;
        // With `store` off the service keeps no response state, so the encrypted reasoning has to
        // come back with the response to be replayed in the next request.
        request.include = {"reasoning.encrypted_content"};
        request.prompt_cache_key = prompt_cache_key;
        request.max_output_tokens = kChatMaxOutputTokens;
        request.tool_choice_none = cycle_no == kLastCycle;
        request.store = false;

        Cycle cycle;
        // The only sender goes to the backend. A copy kept here would hold the channel open and
        // leave read_cycle waiting after the response has ended.
        auto [tx, rx] = rt::channel<llm::LLMEvent>();
        auto running = backend->run(std::move(request), std::move(tx));
        auto reading = read_cycle(std::move(rx), cycle, shown, events);
        // Runs both at once, so events are read while the backend is still producing them. The
        // reader yields no value, so the combined result is the backend's own.
        auto both = std::move(running) && std::move(reading);
        Result<Ok> finished = co_await std::move(both);
        // An error from the stream takes precedence over the one returned by run(). Either ends
        // the question with Error and no Done, so the turns collected so far are not reported.
        if (cycle.error) {
            send(events, ChatEvent{ChatEvent::Error{std::move(*cycle.error)}});
            co_return;
        }
        if (!finished) {
            send(events, ChatEvent{ChatEvent::Error{std::move(finished.error())}});
            co_return;
        }
        cycle.flush();

        bool had_tool_calls = false;
        // Calls run one after another; the next item waits until the window has answered the
        // current one. This keeps each result directly behind its call.
        for (RoundItem& item : cycle.items) {
            if (auto* reasoning = std::get_if<RoundItem::Reasoning>(&item.value)) {
                push_turn(llm::LLMTurn{llm::LLMTurn::Reasoning{std::move(reasoning->item)}});
                continue;
            }
            if (auto* text = std::get_if<RoundItem::Text>(&item.value)) {
                push_turn(llm::LLMTurn{llm::LLMTurn::AssistantText{std::move(text->text)}});
                continue;
            }
            auto& call = std::get<RoundItem::ToolCall>(item.value);
            had_tool_calls = true;
            std::string output;
            // Citations are handled here without waiting for a reply. The cross-meeting form is
            // tried first, and arguments that do not parse as such are read as turn numbers of a
            // single meeting.
            if (call.name == "cite_turns") {
                if (auto items = parse_cite_turns_global(call.arguments)) {
                    send(events, ChatEvent{ChatEvent::GlobalCitations{std::move(*items)}});
                } else {
                    send(events, ChatEvent{ChatEvent::Citations{parse_cite_turns(call.arguments)}});
                }
                // The model still needs a result for this call, so it gets a fixed confirmation.
                output = std::string(kCitedOutput);
            } else {
                auto asking = ask_window(events, call);
                output = co_await std::move(asking);
            }
            push_turn(llm::LLMTurn{llm::LLMTurn::ToolCall{call.call_id, call.name, call.arguments}});
            // The running question sees the full output, while the turns kept for later questions
            // carry the capped one. Both use the call's id, which ties the result to its call.
            conversation.push_back(llm::LLMTurn{llm::LLMTurn::ToolResult{call.call_id, output}});
            new_turns.push_back(llm::LLMTurn{llm::LLMTurn::ToolResult{call.call_id, cap_replay_output(output)}});
        }
        if (!had_tool_calls) {
            break;
        }
    }
    send(events, ChatEvent{ChatEvent::Done{std::move(new_turns)}});
}

// ---- Follow-up questions

namespace {

// Passed to fmt as an argument, not as part of the format string, so its braces are printed as
// they are.
constexpr std::string_view kQuestionsExample = R"({"questions":["..","..","..",".."]})";

struct RawQuestions {
    std::vector<std::string> questions;
};

constexpr auto json_description(json::For<RawQuestions>) {
    return json::record<RawQuestions>("RawQuestions", json::field("questions", &RawQuestions::questions));
}

// Returns owned copies, since the views may point into a parsed value that dies before the caller
// uses the result.
std::vector<std::string> first_four_nonblank(const std::vector<std::string_view>& texts) {
    std::vector<std::string> kept;
    for (std::string_view t : texts) {
        std::string_view trimmed = text::trim(t);
        if (!trimmed.empty()) {
            kept.emplace_back(trimmed);
            if (kept.size() == 4) {
                break;
            }
        }
    }
    return kept;
}

}  // namespace

std::vector<std::string> parse_questions(std::string_view answer) {
    const std::string_view trimmed = text::trim(answer);
    // Takes everything from the first opening brace to the last closing one, so a code fence or a
    // sentence around the object does no harm.
    const std::size_t open = trimmed.find('{');
    const std::size_t close = trimmed.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        if (auto raw = json::read<RawQuestions>(trimmed.substr(open, close - open + 1))) {
            std::vector<std::string_view> views(raw->questions.begin(), raw->questions.end());
            // An object whose questions are all blank does not count as an answer; the line-based
            // reading below is tried instead.
            if (auto kept = first_four_nonblank(views); !kept.empty()) {
                return kept;
            }
        }
    }
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // `<=` lets the loop handle the last line, which has no newline after it. For "a\nb" the
    // starts are 0, 2 and then 4, which is past the size of 3 and stops it. Empty text gives one
    // empty line, filtered out below.
    while (start <= trimmed.size()) {
        std::size_t end = trimmed.find('\n', start);
        if (end == std::string_view::npos) {
            end = trimmed.size();
        }
        lines.push_back(trimmed.substr(start, end - start));
        start = end + 1;
    }
    return first_four_nonblank(lines);
}

asio::awaitable<Result<SuggestedQuestions>> suggest_questions(std::shared_ptr<llm::SummaryBackend> backend,
                                                              std::string instructions, std::string language,
                                                              std::vector<llm::LLMTurn> prior,
                                                              std::vector<llm::ToolDef> tools,
                                                              std::optional<std::string> prompt_cache_key) {
    // Must be built before `prior` is moved into the request, since an empty history selects the
    // wording for a conversation that has not begun.
    std::string prompt =
        prior.empty() ? fmt::format(
                            "请提出 4 个用户最可能想问、且能从记录中找到答案的具体问题；每条不超过 20 个字、用{}书写；"
                            "只输出一个 JSON 对象 {}，不要代码块、不要多余文字、不要调用任何工具。",
                            language, kQuestionsExample)
                      : fmt::format(
                            "基于以上对话，提出 4 个用户接下来最可能想追问、且能从记录中找到答案的具体问题；每条不超过 "
                            "20 个字、用{}书写，避免与已问过的重复；只输出一个 JSON 对象 {}，不要代码块、不要多余文字、"
                            "不要调用任何工具。",
                            language, kQuestionsExample);
    llm::LLMRequest request;
    request.instructions = std::move(instructions);
    request.history = std::move(prior);
    request.history.push_back(llm::LLMTurn{llm::LLMTurn::User{std::move(prompt)}});
    request.tools = std::move(tools);
    request.prompt_cache_key = std::move(prompt_cache_key);
    request.max_output_tokens = kChatMaxOutputTokens;
    // The tool definitions are still sent, but the model may not call them, because nothing here
    // would carry out a call.
    request.tool_choice_none = true;
    request.store = false;
    auto collecting = llm::aggregate_request(*backend, std::move(request));
    auto answer = co_await std::move(collecting);
    if (!answer) {
        co_return std::unexpected(std::move(answer.error()));
    }
    // The list can be empty when the answer held no usable text. The cost is returned even then,
    // so the caller can still charge it.
    co_return SuggestedQuestions{parse_questions(answer->text), answer->cost};
}

}  // namespace halvet::assistant
