// The chat-completions back-end: candidate endpoints and their cache, the chunk reader, and calls against a
// loopback server on a test runtime.
#include "app/core/llm/chat_backend.h"
#include "app/core/tests/llm/test_support.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

namespace halvet::llm {
namespace {

using testing::HttpReply;
using testing_llm::arrival_ms;
using testing_llm::describe;
using testing_llm::drive_retries;
using testing_llm::ev;
using testing_llm::finish;
using testing_llm::net_for;
using testing_llm::one_question;
using testing_llm::start_call;
using testing_llm::start_server;
using V = std::vector<std::string>;

// Whitespace around the base and trailing slashes are dropped before paths are added. A base
// without a version gets two candidates, in the order they are tried; one that ends in /v1 or is
// already the full endpoint gets a single candidate. If nothing is left after trimming, as with
// "/", the list is empty, which a call later reports as an empty base URL.
TEST(ChatCandidates, UrlTable) {
    struct Case {
        const char* base;
        V urls;
    };
    const Case cases[] = {
        {"https://api.x.com/", {"https://api.x.com/chat/completions", "https://api.x.com/v1/chat/completions"}},
        {" https://api.x.com//", {"https://api.x.com/chat/completions", "https://api.x.com/v1/chat/completions"}},
        {"https://api.x.com/v1", {"https://api.x.com/v1/chat/completions"}},
        {"https://api.x.com/v1/chat/completions/", {"https://api.x.com/v1/chat/completions"}},
        {"  \t", {}},
        {"/", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chat_completions_candidates(c.base), c.urls) << c.base;
    }
}

// Runs one data payload through the chunk reader and flattens either outcome to strings, so a
// table row can compare a failure and a list of events in the same way. The state is taken by
// reference because tool-call fragments have to survive from one payload to the next.
std::vector<std::string> frame(std::string_view data, ChatStreamState& state) {
    auto events = handle_chat_frame(data, state);
    if (!events) {
        return {"failed:" + events.error()};
    }
    std::vector<std::string> out;
    for (const auto& event : *events) {
        out.push_back(describe(event));
    }
    return out;
}

// Steps of a case share one state, so their order matters: a step may yield nothing and still
// change what a later one yields.
TEST(ChatFrames, ChunkTable) {
    struct Step {
        std::string data;
        // What this step alone yields, not the total so far.
        V events;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the first case the arguments {"q": and 1} arrive in separate chunks and come out as
    // {"q":1} only with the finish reason. The empty id in the third chunk does not overwrite c1,
    // text in the finishing chunk goes out before the call, and [DONE] then has nothing left to
    // send. Without a finish reason, [DONE] itself releases the calls, sorted by index and not by
    // arrival. The usage strings read input/cached/output: 30 prompt tokens with 8 cached and 4
    // completion tokens give 30/8/4.
    const Case cases[] = {
        {"fragments of one call joined at the finish",
         {{R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"find","arguments":"{\"q\":"}}]}}]})",
           {}},
          {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"1}"}}]}}]})", {}},
          {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"","function":{}}]}}]})", {}},
          {R"({"choices":[{"delta":{"content":"ok"},"finish_reason":"tool_calls"}]})",
           {"text:ok", "call:c1/find/{\"q\":1}"}},
          {"[DONE]", {}}}},
        {"calls at indexes 1 and 0 sent as 0, 1",
         {{R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"two","arguments":"{}"}},)"
           R"({"index":0,"id":"a","function":{"name":"one","arguments":"[]"}}]}}]})",
           {}},
          {"[DONE]", {"call:a/one/[]", "call:b/two/{}"}}}},
        {"tool_calls null ignores the whole chunk",
         {{R"({"choices":[{"delta":{"content":"lost","tool_calls":null}}]})", {}}}},
        {"usage-only chunk",
         {{R"({"choices":[],"usage":{"prompt_tokens":30,"completion_tokens":4}})", {"usage:30/0/4/free"}},
          {R"({"choices":[],"usage":{"prompt_tokens":30,"completion_tokens":4,"prompt_tokens_details":{"cached_tokens":8}}})",
           {"usage:30/8/4/free"}}}},
        {"error chunks",
         {{R"({"error":{"message":""},"choices":[{"delta":{"content":"x"}}]})", {"failed:chat: stream error"}},
          {R"({"error":{"message":"quota"}})", {"failed:quota"}}}},
        {"unreadable or empty chunks give nothing",
         {{"not json", {}},
          {R"({"choices":[{"delta":{"content":5}}]})", {}},
          {R"({"choices":null})", {}},
          {R"({"choices":[{"delta":{"content":null},"finish_reason":null}],"usage":null})", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so fragments held back by one case cannot show up in the next.
        ChatStreamState state;
        for (const Step& step : c.steps) {
            EXPECT_EQ(frame(step.data, state), step.events) << step.data;
        }
    }
}

class ChatLoopback : public ::testing::Test {
protected:
    // With no argument the base is the bare server address, which yields two candidates. Tests
    // that need exactly one pass a base ending in /v1.
    ChatCompletions backend(std::string base = {}) {
        return ChatCompletions(base.empty() ? server->url("") : base, "dk-test-key", "deepseek-v4-flash",
                               net_for(*server, &log));
    }

    rt::TestRuntime runtime;
    // Must stay below the runtime: the initializer uses it, and reverse destruction takes the
    // server down while the runtime still exists.
    std::unique_ptr<testing::HttpLoopbackServer> server = start_server(runtime);
    testing::RecordingLogSink log;
};

// The finish reason here is "stop", which does not release the collected call; the end of the
// stream does. That is why the call comes after the usage although its chunk arrived earlier. The
// last piece has no blank line after it, so it never becomes a complete block and its text is
// missing from the events.
TEST_F(ChatLoopback, AStreamWithToolCallsLeftAtTheEnd) {
    server->push(HttpReply::sse({
        ev(R"({"choices":[{"delta":{"content":"Hi"}}]})"),
        ev(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"n","arguments":"{}"}}]}}]})"),
        ev(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"),
        ev(R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":1}})"),
        "data: {\"choices\":[{\"delta\":{\"content\":\"dropped tail\"}}]}",
    }));
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.result(), Result<Ok>(Ok{}));
    EXPECT_EQ(call.take_events(), (V{"text:Hi", "usage:3/0/1/free", "call:c/n/{}", "done"}));
    EXPECT_EQ(log.lines(), V{"[halvet-chat] chat stream end: model=deepseek-v4-flash finish=stop emitted=true"});
    const auto request = server->wait_request();
    EXPECT_EQ(request.target, "/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer dk-test-key");
    EXPECT_EQ(request.body, chat_request_body("deepseek-v4-flash", one_question()));
}

// Replies are used up in the order they are pushed: 404 on the first candidate, "one" on the
// second, then "two" and "gone" for the later calls, which go straight to the remembered URL.
TEST_F(ChatLoopback, NotFoundMovesToTheSecondCandidateWhichIsThenRemembered) {
    server->push(HttpReply::with_status(404, "no"));
    server->push(HttpReply::sse({ev(R"({"choices":[{"delta":{"content":"one"}}]})")}));
    server->push(HttpReply::sse({ev(R"({"choices":[{"delta":{"content":"two"}}]})")}));
    server->push(HttpReply::with_status(404, "gone"));
    auto b = backend();
    {
        auto call = start_call(runtime, b, one_question());
        drive_retries(runtime, call, *server);
        EXPECT_EQ(call.take_events(), (V{"text:one", "done"}));
    }
    // The lookup takes only the base, not the back-end object, so the remembered URL is stored per
    // base.
    EXPECT_EQ(resolved_chat_url(server->url("")), server->url("/v1/chat/completions"));
    {
        auto call = start_call(runtime, b, one_question());
        finish(runtime, call);
        EXPECT_EQ(call.take_events(), (V{"text:two", "done"}));
    }
    {
        auto call = start_call(runtime, b, one_question());
        finish(runtime, call);
        // Once a URL is remembered, a 404 from it is final. The first candidate is not tried
        // again, so the list of targets stops at four.
        EXPECT_EQ(call.result(), err("chat 404 Not Found: gone"));
    }
    std::vector<std::string> targets;
    for (const auto& request : server->requests()) {
        targets.push_back(request.target);
    }
    EXPECT_EQ(targets,
              (V{"/chat/completions", "/v1/chat/completions", "/v1/chat/completions", "/v1/chat/completions"}));
    // Moving on to the second candidate costs a 500 ms wait; the two later calls arrive at the
    // same test time because nothing is retried.
    EXPECT_EQ(arrival_ms(*server), (std::vector<long>{0, 500, 500, 500}));
}

// Unlike a 404, a 503 stays on the same candidate. There are three attempts, with waits of 500 ms
// and 1000 ms, so they arrive at 0, 500 and 1500. Only the last failure is reported, both as the
// result and as a single error event.
TEST_F(ChatLoopback, ServiceUnavailableThreeTimesOnTheSameCandidate) {
    for (int i = 1; i <= 3; ++i) {
        server->push(HttpReply::with_status(503, fmt::format("busy {}", i)));
    }
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    drive_retries(runtime, call, *server);
    EXPECT_EQ(arrival_ms(*server), (std::vector<long>{0, 500, 1500}));
    EXPECT_EQ(call.result(), err("chat 503 Service Unavailable: busy 3"));
    EXPECT_EQ(call.take_events(), V{"error:chat 503 Service Unavailable: busy 3"});
    for (const auto& request : server->requests()) {
        EXPECT_EQ(request.target, "/chat/completions");
    }
}

// A retry is possible only while the receiver has seen no output, since a second attempt would
// repeat text already delivered. The first reply fails before any text and is retried; the second
// fails after "a", so the error is sent as an event. The result is still Ok then, so callers must
// read the events to learn of the failure.
TEST_F(ChatLoopback, AnErrorChunkBeforeOutputIsRetriedAfterOutputItEndsTheCall) {
    server->push(HttpReply::sse({ev(R"({"error":{"message":""}})")}));
    server->push(HttpReply::sse({ev(R"({"choices":[{"delta":{"content":"a"}}]})"), ev(R"({"error":{"message":""}})")}));
    auto b = backend(server->url("/v1"));
    auto call = start_call(runtime, b, one_question());
    drive_retries(runtime, call, *server);
    EXPECT_EQ(call.result(), Result<Ok>(Ok{}));
    EXPECT_EQ(call.take_events(), (V{"text:a", "error:chat: stream error"}));
}

// A 200 that is not an event stream counts against the candidate: with one candidate it is the
// final error, with two the call goes on to the next.
TEST_F(ChatLoopback, ContentTypeOtherThanAnEventStream) {
    HttpReply json_reply = HttpReply::with_status(200, "{}");
    server->push(json_reply);
    auto only = backend(server->url("/v1"));
    auto call = start_call(runtime, only, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.result(), err("chat 200 OK: unexpected content-type \"application/json\""));
    // Lets the first exchange end before replies for the second call are queued.
    ASSERT_TRUE(testing::pump_until(runtime, [&] { return server->finished() == 1; }));

    server->push(json_reply);
    server->push(HttpReply::sse({ev(R"({"choices":[{"delta":{"content":"b"}}]})")}));
    // This path does not end in /v1, so it has two candidates, and being a different base it
    // starts with no remembered URL.
    auto two = backend(server->url("/two"));
    auto second = start_call(runtime, two, one_question());
    drive_retries(runtime, second, *server, 1);
    EXPECT_EQ(second.take_events(), (V{"text:b", "done"}));
}

// Blocks end at two consecutive line feeds, and CR LF CR LF contains no such pair. The text
// therefore stays in an unfinished tail that is dropped, and the collected answer is empty.
TEST_F(ChatLoopback, CrLfCrLfEndsNoBlockAndABlockOverTheCapIsAStreamError) {
    server->push(HttpReply::sse({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n"}));
    auto b = backend(server->url("/v1"));
    EXPECT_EQ(runtime.block_on(aggregate_request(b, one_question())).value(),
              std::unexpected(std::string("chat: empty output")));

    // The "data: " prefix puts the block six bytes over the cap. As "a" has already gone out, the
    // failure arrives as an event instead of causing a retry.
    server->push(HttpReply::sse(
        {ev(R"({"choices":[{"delta":{"content":"a"}}]})"), "data: " + std::string(net::kMaxSseBlockBytes, 'x')}));
    auto call = start_call(runtime, b, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.take_events(), (V{"text:a", "error:chat stream: event block exceeds 8388608 bytes"}));
}

// Both calls fail before any request is made, so no server is needed. Plain http is accepted for
// loopback hosts, which is what lets the other tests use their local server, but refused for a
// remote one.
TEST(ChatSafety, ABlankBaseAndAPlainRemoteBase) {
    rt::TestRuntime runtime;
    ChatCompletions blank(" ", "k", "m");
    auto call = start_call(runtime, blank, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.result(), err("chat: base URL is empty"));
    EXPECT_EQ(call.take_events(), V{"error:chat: base URL is empty"});

    ChatCompletions plain("http://api.example.com", "k", "m");
    auto refused = start_call(runtime, plain, one_question());
    finish(runtime, refused);
    EXPECT_EQ(refused.result(), err("build http client: insecure URL: the API key is sent only over https or to a "
                                    "loopback host (api.example.com)"));
}

}  // namespace
}  // namespace halvet::llm
