// The assistant's agent loop against a scripted back-end on a test runtime: what each cycle sends, how items become
// conversation turns, tool replies, citations, limits, costs and errors; and the follow-up question reader.
#include "app/core/assistant/chat_agent.h"

#include "app/core/llm/responses_backend.h"
#include "app/core/testing/scripted_backend.h"
#include "app/core/tests/llm/test_support.h"
#include "base/json/json.h"
#include "base/rt/test_runtime.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet::assistant {
namespace {

using V = std::vector<std::string>;

using test::ScriptedBackend;
using test::ScriptedCycle;

llm::LLMEvent text(std::string t) {
    return test::text_event(std::move(t));
}
llm::LLMEvent call(std::string id, std::string name, std::string args) {
    return test::call_event(std::move(id), std::move(name), std::move(args));
}

// Compact JSON lets whole turns be compared as text, keyed by the turn's kind, such as
// {"User":"q"}.
std::string turn_text(const llm::LLMTurn& turn) {
    return json::write_compact(turn);
}

V turn_texts(const std::vector<llm::LLMTurn>& turns) {
    V out;
    for (const llm::LLMTurn& turn : turns) {
        out.push_back(turn_text(turn));
    }
    return out;
}

// Runs a question to its end, answering tool calls with `answer` (none: the reply is dropped unanswered).
struct Run {
    // Shared with the agent, so the requests can still be read once the run is over.
    std::shared_ptr<ScriptedBackend> backend;
    // One line per event in the order of arrival, written as kind and detail, such as "cite:3,1".
    V events;
    std::vector<llm::LLMTurn> done;
    // The amounts are kept apart from the event lines so that tests can compare them as numbers.
    std::vector<double> costs;
};

// The instructions "instr", the question "q" and the cache key "key" are fixed here, and the tests
// below look for them in the requests.
Run ask(std::deque<ScriptedCycle> script,
        std::function<std::optional<ToolReply>(const std::string&, const std::string&)> answer = {},
        std::vector<llm::LLMTurn> prior = {}) {
    rt::TestRuntime runtime;
    Run run;
    run.backend = std::make_shared<ScriptedBackend>(std::move(script));
    auto [tx, rx] = rt::channel<ChatEvent>();
    auto task = runtime.spawn(
        run_chat_agent(run.backend, "instr", "q", std::move(prior), tool_schemas(), "key", std::move(tx)));
    // The last round drains what a task that finished without waiting left queued.
    for (int rounds = 0, last = 0; rounds < 100 && last < 2; ++rounds, last += task.is_finished() ? 1 : 0) {
        // Each round runs the ready work and then answers the events it produced, since the agent
        // may be waiting for a tool reply. A task that does not finish leaves the loop after 100
        // rounds and fails the check below.
        runtime.settle();
        while (auto event = rx.try_recv()) {
            std::visit(
                [&](auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, ChatEvent::Delta>) {
                        run.events.push_back("delta:" + e.text);
                    } else if constexpr (std::is_same_v<E, ChatEvent::ToolCall>) {
                        run.events.push_back("tool:" + e.name + "/" + e.arguments);
                        // With no answer the reply sender is destroyed together with `event` at
                        // the end of this pass, and the agent turns that into an "ERROR: tool
                        // channel closed" output.
                        if (answer) {
                            if (auto reply = answer(e.name, e.arguments)) {
                                (void)std::move(e.reply).send(std::move(*reply));
                            }
                        }
                    } else if constexpr (std::is_same_v<E, ChatEvent::Citations>) {
                        run.events.push_back(fmt::format("cite:{}", fmt::join(e.seqs, ",")));
                    } else if constexpr (std::is_same_v<E, ChatEvent::GlobalCitations>) {
                        run.events.push_back(fmt::format("global-cite:{}", e.items.size()));
                    } else if constexpr (std::is_same_v<E, ChatEvent::Cost>) {
                        run.costs.push_back(e.usd);
                        run.events.push_back("cost");
                    } else if constexpr (std::is_same_v<E, ChatEvent::Done>) {
                        run.events.push_back("done");
                        run.done = std::move(e.turns);
                    } else {
                        // Takes whatever is left of the variant. A new kind of event without a
                        // `message` fails to compile here instead of being passed over.
                        run.events.push_back("error:" + e.message);
                    }
                },
                event->value);
        }
    }
    EXPECT_TRUE(task.is_finished());
    return run;
}

auto replying(std::string output) {
    // The output is captured by value, as the lambda outlives the argument, and each tool call
    // gets the same text.
    return [output](const std::string&, const std::string&) -> std::optional<ToolReply> { return output; };
}

TEST(ChatAgent, TextToolTextBecomeTurnsInStreamOrder) {
    auto run = ask({{{text("A"), call("c1", "read_summary", "{}"), text("B")}}, {{text("final")}}}, replying("{}"));
    // "B" is shown before the tool event although the call came first in the stream: tools are
    // asked once the cycle's text has been streamed.
    EXPECT_EQ(run.events, (V{"delta:A", "delta:\n\nB", "tool:read_summary/{}", "delta:\n\nfinal", "done"}));
    ASSERT_EQ(run.backend->requests().size(), 2u);
    // The history keeps stream order instead, with the result placed directly after its call and
    // before "B".
    EXPECT_EQ(turn_texts(run.backend->requests()[1].history),
              (V{R"({"User":"q"})", R"({"AssistantText":"A"})",
                 R"({"ToolCall":{"call_id":"c1","name":"read_summary","arguments":"{}"}})",
                 R"({"ToolResult":{"call_id":"c1","output":"{}"}})", R"({"AssistantText":"B"})"}));
    // Done carries the new turns alone, without the question, so its indexes are one lower than
    // those in the request history.
    EXPECT_EQ(turn_texts(run.done),
              (V{R"({"AssistantText":"A"})", R"({"ToolCall":{"call_id":"c1","name":"read_summary","arguments":"{}"}})",
                 R"({"ToolResult":{"call_id":"c1","output":"{}"}})", R"({"AssistantText":"B"})",
                 R"({"AssistantText":"final"})"}));
    const llm::LLMRequest first = run.backend->requests()[0];
    EXPECT_EQ(first.instructions, "instr");
    // With `store` false the server keeps no response, so the encrypted reasoning has to be
    // requested for it to be replayed in a later request.
    EXPECT_EQ(first.include, V{"reasoning.encrypted_content"});
    EXPECT_EQ(first.prompt_cache_key, "key");
    EXPECT_EQ(first.max_output_tokens, 4000u);
    EXPECT_FALSE(first.tool_choice_none);
    EXPECT_EQ(first.store, false);
    EXPECT_EQ(first.tools, tool_schemas());
}

// The deltas join into the shown answer: text that resumes after a tool round is a new paragraph, never glued on;
// the kept turns hold the model's own text.
TEST(ChatAgent, TextResumedAfterAToolRoundStartsANewParagraph) {
    const auto reasoning = llm::LLMEvent{llm::LLMEvent::Reasoning{json::parse(R"({"type":"reasoning"})").value()}};
    struct Case {
        const char* name;
        std::deque<ScriptedCycle> script;
        std::string shown;
    };
    std::vector<Case> cases;
    cases.push_back({"next cycle",
                     {{{text("Seen in [1]."), call("c1", "read_summary", "{}")}}, {{text("Done.")}}},
                     "Seen in [1].\n\nDone."});
    // The empty second cycle ends the run after the tool round. Without it the script would be
    // exhausted and the back-end would go on calling read_summary.
    cases.push_back(
        {"same cycle", {{{text("A."), call("c1", "read_summary", "{}"), text("B.")}}, ScriptedCycle{}}, "A.\n\nB."});
    // Reasoning between two pieces of text separates them just as a tool call does.
    cases.push_back({"after reasoning", {{{text("A."), reasoning, text("B")}}}, "A.\n\nB"});
    // The first text already ends in a line break, so no separator is added. "C" follows "B"
    // directly, with nothing in between, and is joined to it.
    cases.push_back({"blank already there",
                     {{{text("A.\n"), call("c1", "read_summary", "{}")}}, {{text("B"), text("C")}}},
                     "A.\nBC"});
    // No text has been shown before the tool call, so the answer must not open with a blank line.
    cases.push_back({"tool first", {{{call("c1", "read_summary", "{}")}}, {{text("Only.")}}}, "Only."});
    for (Case& c : cases) {
        auto run = ask(std::move(c.script), replying("{}"));
        std::string shown;
        for (const std::string& event : run.events) {
            if (event.starts_with("delta:")) {
                // Skips the six characters of "delta:".
                shown += event.substr(6);
            }
        }
        EXPECT_EQ(shown, c.shown) << c.name;
        for (const llm::LLMTurn& turn : run.done) {
            // The turn is JSON text, where a line break is written as a backslash and an n, so the
            // search is for two of those escapes. The paragraph break belongs to the deltas and
            // must not reach the kept turns.
            EXPECT_EQ(turn_text(turn).find("\\n\\n"), std::string::npos) << c.name << ": " << turn_text(turn);
        }
    }
}

TEST(ChatAgent, PriorTurnsLeadAndReasoningIsReplayedVerbatim) {
    // The escaped control character checks that the item comes through parsing and replay
    // unchanged.
    auto reasoning = json::parse(R"({"type":"reasoning","id":"rs_1","encrypted_content":"x\u0001y"})").value();
    auto run =
        ask({{{llm::LLMEvent{llm::LLMEvent::Reasoning{reasoning}}, call("c1", "set_title", "{}")}}, {{text("ok")}}},
            replying("done"),
            {llm::LLMTurn{llm::LLMTurn::User{"earlier"}}, llm::LLMTurn{llm::LLMTurn::AssistantText{"reply"}}});
    ASSERT_EQ(run.backend->requests().size(), 2u);
    EXPECT_EQ(turn_texts(run.backend->requests()[0].history),
              (V{R"({"User":"earlier"})", R"({"AssistantText":"reply"})", R"({"User":"q"})"}));
    // Indexes 0 to 2 hold the two earlier turns and the question, so the first new turn is at 3.
    EXPECT_EQ(run.backend->requests()[1].history[3], llm::LLMTurn{llm::LLMTurn::Reasoning{reasoning}});
    EXPECT_EQ(run.done.front(), llm::LLMTurn{llm::LLMTurn::Reasoning{reasoning}});
}

TEST(ChatAgent, BlankTextIsStreamedButNotKept) {
    auto run = ask({{{text(" \n "), call("c1", "read_summary", "{}")}}, {{text("x")}}}, replying("r"));
    EXPECT_EQ(run.events.front(), "delta: \n ");
    // The blank text came first in the stream, yet the first kept turn is the tool call.
    EXPECT_EQ(turn_text(run.done.front()), R"({"ToolCall":{"call_id":"c1","name":"read_summary","arguments":"{}"}})");
}

TEST(ChatAgent, CiteTurnsIsAnsweredInBothFormsAndLeadsToAnotherCycle) {
    auto run = ask({{{call("c1", "cite_turns", R"({"seqs":[3,1]})"),
                      call("c2", "cite_turns", R"({"citations":[{"session_id":"12","seqs":[4]}]})")}},
                    {{text("end")}}});
    // No answer function is given and no tool event appears: the agent handles cite_turns itself.
    // The plain `seqs` form keeps its order, 3 before 1, and the `citations` form yields one item.
    EXPECT_EQ(run.events, (V{"cite:3,1", "global-cite:1", "delta:end", "done"}));
    EXPECT_EQ(run.backend->requests().size(), 2u);
    // The model gets a fixed acknowledgement as the tool's output, so the call is not left without
    // a result.
    EXPECT_EQ(turn_text(run.done[1]), R"({"ToolResult":{"call_id":"c1","output":"已记录引用"}})");
}

TEST(ChatAgent, FailedAndDroppedRepliesBecomeErrorOutputs) {
    int calls = 0;
    auto answer = [&](const std::string&, const std::string&) -> std::optional<ToolReply> {
        // The first call is answered with an error, the second not at all.
        return ++calls == 1 ? std::optional<ToolReply>(std::unexpected(std::string("no such meeting"))) : std::nullopt;
    };
    auto run = ask({{{call("c1", "set_title", "{}"), call("c2", "set_title", "{}")}}, {{text("x")}}}, answer);
    // Calls and results alternate in the kept turns, so the two results are at 1 and 3.
    EXPECT_EQ(turn_text(run.done[1]), R"({"ToolResult":{"call_id":"c1","output":"ERROR: no such meeting"}})");
    EXPECT_EQ(turn_text(run.done[3]), R"({"ToolResult":{"call_id":"c2","output":"ERROR: tool channel closed"}})");
}

TEST(ChatAgent, TheCycleLimitAllowsElevenCallsOrTenAfterText) {
    // An empty script makes the back-end call a tool in each cycle, so the agent's own limit has
    // to end the run.
    auto endless = ask({}, replying("r"));
    ASSERT_EQ(endless.backend->requests().size(), 11u);
    // Ten requests may use tools. No text has come by then, so an eleventh, at index 10, forbids
    // them to draw out an answer; the run ends with Done even though the script calls a tool
    // again.
    EXPECT_TRUE(endless.backend->requests()[10].tool_choice_none);
    EXPECT_FALSE(endless.backend->requests()[9].tool_choice_none);
    EXPECT_EQ(endless.events.back(), "done");

    // Text came in the first cycle, so the extra request is not made and the tenth, at index 9,
    // still allows tools.
    auto talkative = ask({{{text("thinking"), call("c1", "read_summary", "{}")}}}, replying("r"));
    EXPECT_EQ(talkative.backend->requests().size(), 10u);
    EXPECT_FALSE(talkative.backend->requests()[9].tool_choice_none);
}

TEST(ChatAgent, StreamErrorWinsAndEndsWithoutDone) {
    // Three failures compete: two errors in the stream and the failed result. The first stream
    // error is reported, and the other two are dropped.
    auto run = ask({{{text("par"), llm::LLMEvent{llm::LLMEvent::Error{"stream broke"}},
                      llm::LLMEvent{llm::LLMEvent::Error{"later"}}},
                     std::unexpected(std::string("run failed"))}});
    EXPECT_EQ(run.events, (V{"delta:par", "error:stream broke"}));

    // With no error in the stream, the result's own error is reported, after the text that was
    // already streamed.
    auto run_only = ask({{{text("x")}, std::unexpected(std::string("run failed"))}});
    EXPECT_EQ(run_only.events, (V{"delta:x", "error:run failed"}));
}

TEST(ChatAgent, StoredToolOutputsAreCappedWhileTheModelSeesThemWhole) {
    const std::string exact(4000, 'a');
    // 4001 characters but 4005 bytes, as the last two take three bytes each. This tells a limit in
    // characters from one in bytes.
    const std::string over = std::string(3999, 'a') + "文文";
    auto run = ask({{{call("c1", "read_summary", "{}"), call("c2", "read_summary", "{}")}}, {{text("x")}}},
                   [&, n = 0](const std::string&, const std::string&) mutable -> std::optional<ToolReply> {
                       return ++n == 1 ? exact : over;
                   });
    // The history is question, call, result, call, result, so index 4 is the second output, here
    // uncut.
    const auto full = std::get<llm::LLMTurn::ToolResult>(run.backend->requests()[1].history[4].value);
    EXPECT_EQ(full.output, over);
    // Exactly 4000 characters is within the limit, so no mark is added.
    EXPECT_EQ(std::get<llm::LLMTurn::ToolResult>(run.done[1].value).output, exact);
    const auto& capped = std::get<llm::LLMTurn::ToolResult>(run.done[3].value).output;
    EXPECT_EQ(capped, std::string(3999, 'a') + "文…[已截断]");
    // The 4000 kept characters take 4002 bytes, because the last one is three bytes long. The mark
    // adds 14: three for the ellipsis, two for the brackets and nine for the three characters
    // between them.
    EXPECT_EQ(capped.size(), 4000u + 2 + 14);
}

TEST(ChatAgent, UsageIsPricedOnlyForPricedBackEnds) {
    auto run = ask({{{llm::LLMEvent{llm::LLMEvent::Usage{10000, 8000, 500, true}},
                      llm::LLMEvent{llm::LLMEvent::Usage{8000, 9000, 0, true}},
                      llm::LLMEvent{llm::LLMEvent::Usage{10000, 8000, 500, false}}, text("x")}}});
    ASSERT_EQ(run.costs.size(), 3u);
    // Of 10000 input tokens 8000 are cached: (2000 * 1.25 + 8000 * 0.125 + 500 * 10) / 1e6 =
    // 0.0085.
    EXPECT_DOUBLE_EQ(run.costs[0], 0.0085);
    // More cached tokens are reported than input tokens, 9000 against 8000. The cached count is
    // held to the input, so the uncached part is zero and not negative.
    EXPECT_DOUBLE_EQ(run.costs[1], 8000 * 0.125 / 1e6);
    // An unpriced back-end still produces a cost event, with the amount zero.
    EXPECT_EQ(run.costs[2], 0.0);
}

TEST(ChatSuggestions, AnswersBecomeAtMostFourQuestions) {
    // A fenced JSON object is read, its entries trimmed and blanks dropped before the cut to four,
    // so the sixth entry is lost and the empty one takes no place. A reply without a usable
    // `questions` list falls back to its non-blank lines, with numbering kept and the same cut.
    const std::vector<std::pair<std::string, V>> cases = {
        {"```json\n{\"questions\":[\" 目标？ \",\"\",\"三\",\"四\",\"五\",\"六\"]}\n```", {"目标？", "三", "四", "五"}},
        {R"({"question":["a"]})", {R"({"question":["a"]})"}},
        {"1. 目标？\n\n2. 负责人？", {"1. 目标？", "2. 负责人？"}},
        {R"({"questions":["  ",""]} tail)", {R"({"questions":["  ",""]} tail)"}},
        {R"({"questions":"a"})", {R"({"questions":"a"})"}},
        {"a\nb\nc\nd\ne", {"a", "b", "c", "d"}},
        {"  ", {}},
    };
    for (const auto& [answer, expected] : cases) {
        EXPECT_EQ(parse_questions(answer), expected) << answer;
    }
}

TEST(ChatSuggestions, OneTextOnlyCallWithThePromptAfterTheConversation) {
    rt::TestRuntime runtime;
    auto backend = std::make_shared<ScriptedBackend>(std::deque<ScriptedCycle>{
        {{text(R"({"questions":["为什么？"]})"), llm::LLMEvent{llm::LLMEvent::Usage{1000, 0, 100, true}}}}});
    auto result = runtime.block_on(suggest_questions(
        backend, "instr", "日文", {llm::LLMTurn{llm::LLMTurn::User{"earlier"}}}, tool_schemas(), "halvet-chat-5"));
    // Both layers must hold a value, as the lines below dereference them.
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->questions, V{"为什么？"});
    // 1000 uncached input tokens and 100 output tokens come to 0.00225.
    EXPECT_DOUBLE_EQ((*result)->cost, (1000 * 1.25 + 100 * 10) / 1e6);
    const llm::LLMRequest request = backend->requests().at(0);
    EXPECT_TRUE(request.tool_choice_none);
    EXPECT_EQ(request.max_output_tokens, 4000u);
    // This is a single call with no later request to replay reasoning in, so none is asked for.
    EXPECT_TRUE(request.include.empty());
    ASSERT_EQ(request.history.size(), 2u);
    const auto& prompt = std::get<llm::LLMTurn::User>(request.history[1].value).text;
    // The prompt asks for four questions, the same number at which parse_questions stops.
    EXPECT_TRUE(prompt.starts_with("基于以上对话，提出 4 个")) << prompt;
    EXPECT_NE(
        prompt.find(
            R"(用日文书写，避免与已问过的重复；只输出一个 JSON 对象 {"questions":["..","..","..",".."]}，不要代码块)"),
        std::string::npos)
        << prompt;
}

// One question over the Responses wire: the second request replays the first answer's reasoning item verbatim.
TEST(ChatAgentLoopback, AToolCycleOverTheResponsesServer) {
    using llm::testing_llm::ev;
    using testing::HttpReply;
    rt::TestRuntime runtime;
    auto server = llm::testing_llm::start_server(runtime);
    ASSERT_TRUE(server);
    // The plus, slash and equals signs would show up any re-encoding, since the test looks for
    // this exact text in the second request.
    const std::string reasoning = R"({"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"gAAAAB+x/9=="})";
    // The call's name and call_id arrive with the added item, while its arguments come later under
    // the item id "fc_1", so the back-end has to join the two.
    server->push(HttpReply::sse({
        ev(fmt::format(R"({{"type":"response.output_item.done","item":{}}})", reasoning)),
        ev(R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"read_summary"}})"),
        ev(R"({"type":"response.function_call_arguments.done","item_id":"fc_1","arguments":"{}"})"),
        ev(R"({"type":"response.completed","response":{"usage":{"input_tokens":10000,"output_tokens":500,"input_tokens_details":{"cached_tokens":8000}}}})"),
    }));
    server->push(HttpReply::sse({
        ev(R"({"type":"response.output_text.delta","delta":"答案"})"),
        ev(R"({"type":"response.completed","response":{"usage":{"input_tokens":1,"output_tokens":1}}})"),
    }));
    auto backend = std::make_shared<llm::OpenAIResponses>(
        "sk-test-0123456789abcdef", "gpt-5.6-luna",
        llm::ResponsesOptions{.base = server->url("/"), .net = llm::testing_llm::net_for(*server)});
    auto [tx, rx] = rt::channel<ChatEvent>();
    auto task =
        runtime.spawn(run_chat_agent(backend, "instr", "q", {}, tool_schemas(), "halvet-chat-57", std::move(tx)));
    V seen;
    std::vector<llm::LLMTurn> done;
    // The replies come over a loopback socket, so the runtime is pumped until the task ends. The
    // tool call has to be answered inside the predicate, or the agent would wait for its reply and
    // the task would not finish.
    ASSERT_TRUE(testing::pump_until(runtime, [&] {
        while (auto event = rx.try_recv()) {
            if (auto* call = std::get_if<ChatEvent::ToolCall>(&event->value)) {
                seen.push_back("tool:" + call->name);
                (void)std::move(call->reply).send(std::string(R"({"title":"Q3"})"));
            } else if (auto* delta = std::get_if<ChatEvent::Delta>(&event->value)) {
                seen.push_back("delta:" + delta->text);
            } else if (auto* cost = std::get_if<ChatEvent::Cost>(&event->value)) {
                seen.push_back(fmt::format("cost:{}", cost->usd));
            } else if (auto* finished = std::get_if<ChatEvent::Done>(&event->value)) {
                seen.push_back("done");
                done = std::move(finished->turns);
            }
        }
        // Checked after the drain, so a pass that finds the task finished has already read the
        // queue.
        return task.is_finished();
    }));
    // The cost precedes the tool event, because tools are asked after the response has completed
    // with its usage. The second reply has one input and one output token, hence 1.25 + 10 per
    // million.
    EXPECT_EQ(seen,
              (V{"cost:0.0085", "tool:read_summary", "delta:答案", fmt::format("cost:{}", (1.25 + 10) / 1e6), "done"}));
    ASSERT_EQ(server->requests().size(), 2u);
    const std::string second = server->requests()[1].body;
    EXPECT_NE(second.find(reasoning), std::string::npos) << second;
    EXPECT_NE(second.find(R"("prompt_cache_key":"halvet-chat-57")"), std::string::npos);
    EXPECT_NE(second.find(R"("store":false)"), std::string::npos);
    // The tool's output is itself JSON but travels as a string, so its quotes are escaped in the
    // body.
    EXPECT_NE(second.find(R"("output":"{\"title\":\"Q3\"}")"), std::string::npos) << second;
    // Reasoning, call, result and answer.
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(turn_text(done[0]), fmt::format(R"({{"Reasoning":{}}})", reasoning));
}

}  // namespace
}  // namespace halvet::assistant
