// The request model of the text-generation back-ends: turns and their stored JSON form, the wire bodies of the
// three network back-ends, the reasoning-model rule, the cost, the missing-key texts and the collecting operations.
#include "app/core/i18n/i18n.h"
#include "app/core/llm/backend.h"
#include "app/core/llm/chat_backend.h"
#include "app/core/llm/responses_backend.h"
#include "app/core/llm/sorvi_cloud_backend.h"
#include "app/core/tests/i18n/test_support.h"
#include "app/core/tests/llm/test_support.h"

#include <gtest/gtest.h>

namespace halvet::llm {
namespace {

// For valid JSON literals only: the parse result is unwrapped without a check.
json::Value parsed(std::string_view text) {
    return json::parse(text).value();
}

// One turn of each variant, with c1 linking the tool call to its result. The golden texts of the
// round trip and of the three request bodies are written against exactly this list, so a change
// here means changing them too. The quotes and the line feed in the user text exercise escaping,
// and the tool arguments are a string holding JSON, which is why they appear escaped in the
// output.
std::vector<LLMTurn> every_turn() {
    return {
        LLMTurn{LLMTurn::User{"Hi \"you\"\n"}},
        LLMTurn{LLMTurn::AssistantText{"ok"}},
        LLMTurn{LLMTurn::ToolCall{"c1", "read_summary", "{\"a\":1}"}},
        LLMTurn{LLMTurn::ToolResult{"c1", "done"}},
        LLMTurn{LLMTurn::Reasoning{parsed(R"({"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"e"})")}},
    };
}

ToolDef search_tool() {
    return ToolDef{"search", "Find text", parsed(R"({"type":"object","properties":{"q":{"type":"string"}}})")};
}

// Each turn is stored as an object whose single key names the variant. A reasoning item is kept as
// the JSON it came as, with its keys in the same order, and is not broken into fields. This text
// is also the form in which contexts are saved, so a renamed key would make older ones unreadable.
TEST(LLMTurnJson, RoundTripOfEveryVariant) {
    const auto turns = every_turn();
    const std::string text = json::write_compact(turns);
    EXPECT_EQ(text, R"([{"User":"Hi \"you\"\n"},{"AssistantText":"ok"},)"
                    R"({"ToolCall":{"call_id":"c1","name":"read_summary","arguments":"{\"a\":1}"}},)"
                    R"({"ToolResult":{"call_id":"c1","output":"done"}},)"
                    R"({"Reasoning":{"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"e"}}])");
    EXPECT_EQ(json::read<std::vector<LLMTurn>>(text), turns);
    // Checks that a copy compares equal by content, including the JSON value inside the reasoning
    // turn.
    const std::vector<LLMTurn> copy = turns;
    EXPECT_EQ(copy, turns);
}

TEST(LLMTurnJson, StoredContextOfAnAssistantAnswer) {
    const std::vector<LLMTurn> context = {
        LLMTurn{LLMTurn::ToolCall{"c1", "read_summary", "{}"}},
        LLMTurn{LLMTurn::ToolResult{"c1", "ok"}},
        LLMTurn{LLMTurn::AssistantText{"ok"}},
    };
    EXPECT_EQ(json::write_compact(context), R"([{"ToolCall":{"call_id":"c1","name":"read_summary","arguments":"{}"}},)"
                                            R"({"ToolResult":{"call_id":"c1","output":"ok"}},{"AssistantText":"ok"}])");
    EXPECT_EQ(json::write_compact(std::vector<LLMTurn>{}), "[]");
    EXPECT_EQ(json::write_compact(std::vector<LLMTurn>{LLMTurn{LLMTurn::User{"\x01\t"}}}), R"([{"User":"\u0001\t"}])");
    // Only the quote, the backslash and control characters are escaped; other text is written as it is.
    const std::vector<LLMTurn> escaped = {LLMTurn{LLMTurn::AssistantText{"\b\f\n\r\t\x1f \"\\ é 会议 /"}}};
    EXPECT_EQ(json::write_compact(escaped), R"([{"AssistantText":"\b\f\n\r\t\u001f \"\\ é 会议 /"}])");
    EXPECT_EQ(json::read<std::vector<LLMTurn>>(json::write_compact(escaped)), escaped);
}

// Each error points to the place where the reader could first tell that the value was wrong. An
// unknown variant is reported at the closing brace, column 14 of a 14-character text. The missing
// field is reported at column 38, the brace that closes the inner object, not at the outer one in
// column 39.
TEST(LLMTurnJson, RefusedForms) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"System":"x"})",
         "unknown variant `System`, expected one of `User`, `AssistantText`, `ToolCall`, `ToolResult`, `Reasoning` "
         "at line 1 column 14"},
        {R"({"User":"a","AssistantText":"b"})",
         "invalid value: map, expected map with a single key at line 1 column 32"},
        {R"({"ToolCall":{"call_id":"c","name":"n"}})", "missing field `arguments` at line 1 column 38"},
        {R"("User")", "invalid type: string \"User\", expected enum LLMTurn at line 1 column 6"},
    };
    for (const Case& c : cases) {
        auto read = json::read<LLMTurn>(c.text);
        // Has to be an ASSERT, because the next line reads the error, which exists only if the
        // read failed.
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.error);
    }
}

// Sets tools, cache key, store and include together, so that each golden body shows which of them
// its service gets and where. False for store is a set value, different from leaving it unset.
LLMRequest tool_request() {
    LLMRequest request;
    request.instructions = "Be brief.";
    request.history = every_turn();
    request.tools = {search_tool()};
    request.include = {"reasoning.encrypted_content"};
    request.prompt_cache_key = "halvet-chat-7";
    request.max_output_tokens = 900;
    request.tool_choice_none = true;
    request.store = false;
    return request;
}

// Leaves cache key, store and include unset, to show what a body looks like without them.
LLMRequest plain_request() {
    LLMRequest request;
    request.instructions = "Sum up.";
    request.history = {LLMTurn{LLMTurn::User{"text"}}};
    request.max_output_tokens = 200;
    request.tool_choice_none = true;  // without tools it says nothing
    return request;
}

// Bodies are compared as text, so the order of keys is part of the check. The ordinary model gets
// a temperature; the reasoning models get an effort and a verbosity instead. Unset options are
// left out, and so is tool_choice when there are no tools, even though the plain request asks for
// none.
TEST(RequestBodies, ResponsesGoldenBodies) {
    struct Case {
        const char* model;
        LLMRequest request;
        const char* body;
    };
    const Case cases[] = {
        {"gpt-4o", plain_request(),
         R"({"model":"gpt-4o","instructions":"Sum up.","input":[{"role":"user","content":"text"}],)"
         R"("max_output_tokens":200,"stream":true,"temperature":0.3})"},
        {"gpt-5.6-luna", plain_request(),
         R"({"model":"gpt-5.6-luna","instructions":"Sum up.","input":[{"role":"user","content":"text"}],)"
         R"("max_output_tokens":200,"stream":true,"reasoning":{"effort":"low"},"text":{"verbosity":"low"}})"},
        {"o3-mini", tool_request(),
         R"({"model":"o3-mini","instructions":"Be brief.","input":[{"role":"user","content":"Hi \"you\"\n"},)"
         R"({"role":"assistant","content":"ok"},)"
         R"({"type":"function_call","call_id":"c1","name":"read_summary","arguments":"{\"a\":1}"},)"
         R"({"type":"function_call_output","call_id":"c1","output":"done"},)"
         R"({"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"e"}],)"
         R"("max_output_tokens":900,"stream":true,"reasoning":{"effort":"low"},"text":{"verbosity":"low"},)"
         R"("tools":[{"type":"function","name":"search","description":"Find text",)"
         R"("parameters":{"type":"object","properties":{"q":{"type":"string"}}}}],"tool_choice":"none",)"
         R"("prompt_cache_key":"halvet-chat-7","store":false,"include":["reasoning.encrypted_content"]})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(responses_request_body(c.model, c.request), c.body) << c.model;
    }
    LLMRequest auto_tools = plain_request();
    auto_tools.tools = {search_tool()};
    auto_tools.tool_choice_none = false;
    auto_tools.store = true;
    // Only the end of the body is compared: with tools present and no ban on them the choice
    // becomes "auto", and store is written because it was set.
    EXPECT_TRUE(responses_request_body("gpt-4o", auto_tools).ends_with(R"("tool_choice":"auto","store":true})"));
}

// Turns are mapped to chat messages: instructions become the leading system message, a tool call
// an assistant message with null content, and its result a tool message with the same id. The
// reasoning turn has no counterpart and is dropped, as are the cache key, store and include.
TEST(RequestBodies, ChatGoldenBodies) {
    EXPECT_EQ(chat_request_body("deepseek-v4-flash", tool_request()),
              R"({"model":"deepseek-v4-flash","messages":[{"role":"system","content":"Be brief."},)"
              R"({"role":"user","content":"Hi \"you\"\n"},{"role":"assistant","content":"ok"},)"
              R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
              R"("function":{"name":"read_summary","arguments":"{\"a\":1}"}}]},)"
              R"({"role":"tool","tool_call_id":"c1","content":"done"}],)"
              R"("max_tokens":900,"stream":true,"stream_options":{"include_usage":true},)"
              R"("tools":[{"type":"function","function":{"name":"search","description":"Find text",)"
              R"("parameters":{"type":"object","properties":{"q":{"type":"string"}}}}}],"tool_choice":"none",)"
              R"("thinking":{"type":"disabled"}})");
    LLMRequest no_tools = plain_request();
    // Empty instructions still produce a system message, with empty content.
    no_tools.instructions.clear();
    EXPECT_EQ(chat_request_body("m", no_tools),
              R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":"text"}],)"
              R"("max_tokens":200,"stream":true,"stream_options":{"include_usage":true},)"
              R"("thinking":{"type":"disabled"}})");
}

// The history is sent in the stored form of the turns, so changing that form also changes this
// request. The body names a task and no model.
TEST(RequestBodies, CloudGoldenBodies) {
    EXPECT_EQ(sorvi_request_body(tool_request()),
              R"({"task":"meeting_intelligence","instructions":"Be brief.","history":[{"User":"Hi \"you\"\n"},)"
              R"({"AssistantText":"ok"},{"ToolCall":{"call_id":"c1","name":"read_summary","arguments":"{\"a\":1}"}},)"
              R"({"ToolResult":{"call_id":"c1","output":"done"}},)"
              R"({"Reasoning":{"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"e"}}],)"
              R"("tools":[{"name":"search","description":"Find text",)"
              R"("parameters":{"type":"object","properties":{"q":{"type":"string"}}}}],)"
              R"("max_output_tokens":900,"prompt_cache_key":"halvet-chat-7","store":false,)"
              R"("include":["reasoning.encrypted_content"],"tool_choice":"none","stream":true})");
    // Asking for store has no effect here: the body still says false. Unset options are written as
    // null or an empty list, not left out as in the other two bodies, and tool_choice is present
    // even without tools.
    LLMRequest plain = plain_request();
    plain.store = true;
    plain.tool_choice_none = false;
    EXPECT_EQ(sorvi_request_body(plain),
              R"({"task":"meeting_intelligence","instructions":"Sum up.","history":[{"User":"text"}],"tools":[],)"
              R"("max_output_tokens":200,"prompt_cache_key":null,"store":false,"include":[],"tool_choice":"auto",)"
              R"("stream":true})");
}

// The rule looks at the start of the id: gpt-5, o1, o3 and o4 match with or without a suffix. The
// o at the end of gpt-4o does not count, nor does a bare "o" or the unlisted o2.
TEST(ReasoningModel, IdTable) {
    struct Case {
        const char* model;
        bool reasoning;
    };
    const Case cases[] = {
        {"gpt-5.6-luna", true}, {"gpt-5", true},   {"o3-mini", true}, {"o1", true},  {"o4-x", true},
        {"o", false},           {"gpt-4o", false}, {"gpt-", false},   {"o2", false}, {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_reasoning_model(c.model), c.reasoning) << c.model;
    }
}

// Sends fixed events and finishes with a fixed result; records the request it got.
class ScriptedBackend final : public SummaryBackend {
public:
    ScriptedBackend(std::vector<LLMEvent> events, Result<Ok> result = Ok{})
        : m_events(std::move(events)), m_result(result) {}

    // There is no co_await inside, so by the time the result is ready the whole script has been
    // sent. The events are copied, not moved, which lets one back-end play the same script on a
    // second run.
    asio::awaitable<Result<Ok>> run(LLMRequest request, LLMEventSender events) override {
        requests.push_back(std::move(request));
        for (const auto& event : m_events) {
            (void)events.send(event);
        }
        co_return m_result;
    }
    // The collecting code puts this name before its own errors, which is where "chat: empty
    // output" in the table below comes from.
    std::string_view name() const override { return "chat"; }

    // Kept in call order and public, so a test can inspect what the convenience operations built.
    std::vector<LLMRequest> requests;

private:
    std::vector<LLMEvent> m_events;
    Result<Ok> m_result;
};

LLMEvent text(std::string t) {
    return LLMEvent{LLMEvent::TextDelta{std::move(t)}};
}
// Arguments in order: input tokens, cached input tokens, output tokens, and whether the usage
// costs anything.
LLMEvent usage(std::uint32_t in, std::uint32_t cached, std::uint32_t out, bool priced) {
    return LLMEvent{LLMEvent::Usage{in, cached, out, priced}};
}
LLMEvent error(std::string m) {
    return LLMEvent{LLMEvent::Error{std::move(m)}};
}

// Shows which outcome wins when several are present: a failed run beats an error event, the first
// error event beats a later one, and an error beats text already collected. Pieces are joined
// before trimming, so the space inside "Hello world" stays while the outer ones go. A missing Done
// event is no failure by itself.
TEST(AggregateRequest, OutcomeTable) {
    struct Case {
        const char* name;
        std::vector<LLMEvent> events;
        // What the run returns, set independently of the events, because a back-end may report an
        // error as an event and still return Ok.
        Result<Ok> run;
        Result<std::string> text;
        double cost;
    };
    const LLMEvent done{LLMEvent::Done{}};
    // In "usages summed" each usage is priced by itself and the costs are added. Adding the tokens
    // first would give 10100 input and 8150 cached, leaving 1950 uncached, whereas separate
    // pricing leaves 2000 for the first usage and 0 for the second, whose 150 cached tokens are
    // limited to its 100 input tokens.
    const Case cases[] = {
        {"trimmed text", {text("  Hello"), text(" world \n"), done}, Ok{}, "Hello world", 0.0},
        {"blank answer", {text(" \n\t"), done}, Ok{}, err("chat: empty output"), 0.0},
        {"no event", {}, Ok{}, err("chat: empty output"), 0.0},
        {"text then error", {text("partial"), error("chat stream: reset")}, Ok{}, err("chat stream: reset"), 0.0},
        {"two errors", {error("first"), error("second")}, Ok{}, err("first"), 0.0},
        {"run error wins", {text("x"), error("event")}, err("run failed"), err("run failed"), 0.0},
        {"priced usage", {text("a"), usage(100, 150, 20, true), done}, Ok{}, "a", 0.0002125},
        {"usages summed",
         {text("a"), usage(10000, 8000, 500, true), usage(100, 150, 20, true)},
         Ok{},
         "a",
         0.0085 + 0.0002125},
        {"unpriced usage", {text("a"), usage(10000, 0, 500, false)}, Ok{}, "a", 0.0},
    };
    rt::TestRuntime runtime;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBackend backend(c.events, c.run);
        // Two layers: value() unwraps what the runtime returns, while the answer itself may still
        // be an error and is checked below.
        auto answer = runtime.block_on(aggregate_request(backend, LLMRequest{})).value();
        // Stops the case on a mismatch, because the branches below read the text or the error of
        // both sides. The message prints whatever was received.
        ASSERT_EQ(answer.has_value(), c.text.has_value()) << (answer ? answer->text : answer.error());
        if (answer) {
            EXPECT_EQ(answer->text, *c.text);
            EXPECT_DOUBLE_EQ(answer->cost, c.cost);
        } else {
            EXPECT_EQ(answer.error(), c.text.error());
        }
    }
}

// Both operations build a request from instructions and one user turn and differ in the output
// limit: 2000 tokens for plain text, 16000 for JSON. The other options keep their defaults. The
// script contains no Done event, and the text is returned all the same.
TEST(AggregateRequest, CompleteAsksForOneUserTurnWithTheLimitOfItsKind) {
    rt::TestRuntime runtime;
    ScriptedBackend backend({text("{\"a\":1}")});
    EXPECT_EQ(runtime.block_on(backend.complete("inst", "user")).value(), "{\"a\":1}");
    EXPECT_EQ(runtime.block_on(backend.complete_json("inst", "user")).value(), "{\"a\":1}");
    ASSERT_EQ(backend.requests.size(), 2u);
    // A reference into the recorded list, so no further call may be made while it is in use:
    // another push could move the elements.
    const LLMRequest& first = backend.requests[0];
    EXPECT_EQ(first.instructions, "inst");
    EXPECT_EQ(first.history, std::vector<LLMTurn>{LLMTurn{LLMTurn::User{"user"}}});
    EXPECT_TRUE(first.tools.empty());
    EXPECT_EQ(first.prompt_cache_key, std::nullopt);
    EXPECT_EQ(first.store, std::nullopt);
    EXPECT_FALSE(first.tool_choice_none);
    EXPECT_EQ(first.max_output_tokens, 2000u);
    EXPECT_EQ(backend.requests[1].max_output_tokens, 16000u);
}

TEST(UsageCost, CachedTokensAboveTheInputCountAsTheInput) {
    EXPECT_DOUBLE_EQ(usage_cost({100, 150, 20, true}), 0.0002125);
    EXPECT_DOUBLE_EQ(usage_cost({10000, 8000, 500, true}), 0.0085);
    EXPECT_EQ(usage_cost({10000, 8000, 500, false}), 0.0);
}

class MissingKey : public i18n::testing::LocaleTest {};

// The same localized text has to come out of each way of using the back-end: as the result and the
// error event of a run, and as the error of both convenience operations, there without the
// back-end's name in front.
TEST_F(MissingKey, MessageInEveryLocaleAndEveryOperationFailsWithIt) {
    struct Case {
        const char* locale;
        LLMProvider provider;
        const char* text;
    };
    const Case cases[] = {
        {"en-US", LLMProvider::OpenAI, "Configure the OpenAI API Key in Settings → Models → LLM model."},
        {"ja-JP", LLMProvider::DeepSeek, "設定 → モデル → LLM モデル で DeepSeek の API Key を設定してください。"},
        {"zh-CN", LLMProvider::OpenAI, "请在 设置 → 模型 → LLM 模型 配置 OpenAI API Key。"},
        {"zh-TW", LLMProvider::DeepSeek, "請在 設定 → 模型 → LLM 模型 設定 DeepSeek API Key。"},
    };
    rt::TestRuntime runtime;
    for (const Case& c : cases) {
        // Must come before the message is requested and the back-end is built, as the text depends
        // on the current locale.
        i18n::set_locale(c.locale);
        EXPECT_EQ(missing_key_message(c.provider), c.text);
        MissingKeyBackend backend(c.provider);
        EXPECT_EQ(backend.name(), "missing-key");
        // The result is read without driving the runtime any further, so this back-end has to
        // finish as soon as it is started.
        auto call = testing_llm::start_call(runtime, backend, LLMRequest{});
        EXPECT_EQ(call.result(), err(c.text));
        EXPECT_EQ(call.take_events(), std::vector<std::string>{std::string("error:") + c.text});
        EXPECT_EQ(runtime.block_on(backend.complete("i", "u")).value(), err(c.text));
        EXPECT_EQ(runtime.block_on(backend.complete_json("i", "u")).value(), err(c.text));
    }
}

}  // namespace
}  // namespace halvet::llm
