// The cloud back-end: its frames, and calls against a loopback gateway on a test runtime.
#include "app/core/llm/sorvi_cloud_backend.h"
#include "app/core/tests/llm/test_support.h"
#include "base/result.h"
#include "testing/fake_account.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

namespace halvet::llm {
namespace {

using testing::FakeAccount;
using testing::HttpReply;
using testing_llm::describe;
using testing_llm::finish;
using testing_llm::net_for;
using testing_llm::one_question;
using testing_llm::start_call;
using testing_llm::start_server;
using V = std::vector<std::string>;

// The parser reports in two ways: its return value says whether the stream is complete, goes on or
// has failed, and events go to the channel. The table checks both, because some failures send an
// event and others do not.
TEST(CloudFrames, FrameTable) {
    struct Case {
        std::string block;
        std::string outcome;  // "complete", "continue" or the error
        V events;
    };
    // Data lines of one block are joined before parsing, so the first row yields a single delta.
    // Fields of the wrong type fall back: a numeric tool name becomes empty, and -1, 2.5 and
    // 4294967296, one more than 32 bits can hold, count as 0 tokens. An empty delta still gives an
    // event, a numeric one gives none. An error sent by the service both fails and emits an event,
    // while broken JSON or UTF-8 only fails. Index 6 is the first byte after "data: ", so the
    // offset counts from the start of the block.
    const Case cases[] = {
        {"data: {\"type\":\"text_delta\",\n\r\ndata: \"delta\":\"two lines\"}", "continue", {"text:two lines"}},
        {R"(data: {"type":"text_delta","delta":""})", "continue", {"text:"}},
        {R"(data: {"type":"text_delta","delta":3})", "continue", {}},
        {R"(data: {"type":"tool_call","call_id":"c","name":7})", "continue", {"call:c//"}},
        {R"(data: {"type":"reasoning"})", "continue", {"reasoning:null"}},
        {R"(data: {"type":"reasoning","item":{"id":"r"}})", "continue", {R"(reasoning:{"id":"r"})"}},
        {R"(data: {"type":"usage","input_tokens":-1,"cached_input_tokens":2.5,"output_tokens":7})",
         "continue",
         {"usage:0/0/7/free"}},
        {R"(data: {"type":"usage","input_tokens":4294967296})", "continue", {"usage:0/0/0/free"}},
        {R"(data: {"type":"done"})", "complete", {"done"}},
        {"data: [DONE]", "complete", {"done"}},
        {"event: ping\nid: 4", "continue", {}},
        {R"(data: {"type":"error","message":42})", "Sorvi generation failed", {"error:Sorvi generation failed"}},
        {R"(data: {"type":"error","message":"quota"})", "quota", {"error:quota"}},
        {R"(data: {"type":"other"})", "continue", {}},
        {R"(data: [1,2])", "continue", {}},
        {"data: nope", "Sorvi SSE JSON: invalid literal at line 1 column 2", {}},
        {"data: \xff", "invalid utf-8 sequence of 1 bytes from index 6", {}},
    };
    for (const Case& c : cases) {
        auto channel = rt::channel<LLMEvent>();
        const auto parsed = parse_sorvi_sse_frame(c.block, channel.sender);
        EXPECT_EQ(parsed ? std::string(*parsed ? "complete" : "continue") : parsed.error(), c.outcome) << c.block;
        V events;
        // Draining without waiting is enough, because the parser has already returned and anything
        // it sent is in the channel.
        while (auto event = channel.receiver.try_recv()) {
            events.push_back(describe(*event));
        }
        EXPECT_EQ(events, c.events) << c.block;
    }
}

class CloudLoopback : public ::testing::Test {
protected:
    // The token may be an error instead of a string, which lets a test play a signed-out account.
    // Without a base the loopback server is used.
    SorviCloudBackend backend(std::optional<std::string> base = {},
                              Expected<std::string, sorvi_voice::AuthError> token = "tok-1") {
        account = std::make_shared<FakeAccount>(std::move(token));
        SorviCloudOptions options;
        options.account = account;
        // The base is worked out once and copied into the closure, which is used after this
        // function has returned.
        options.base_override = [base = base.value_or(server->url(""))] { return std::optional<std::string>(base); };
        options.net = net_for(*server, &log);
        return SorviCloudBackend(std::move(options));
    }

    rt::TestRuntime runtime;
    // Declared after the runtime it is started on, so it is also destroyed before it.
    std::unique_ptr<testing::HttpLoopbackServer> server = start_server(runtime);
    testing::RecordingLogSink log;
    std::shared_ptr<FakeAccount> account;
};

// A frame may end with either kind of blank line, and pieces need not match frames: the second
// piece carries two. The final "done" has no blank line after it and still counts, because the
// unfinished tail is parsed when the stream ends. The chat reader drops such a tail.
TEST_F(CloudLoopback, FramesEndedByEitherSeparatorWithTheDoneInTheTail) {
    server->push(HttpReply::sse({
        "data: {\"type\":\"text_delta\",\"delta\":\"a\"}\r\n\r\n",
        "data: {\"type\":\"text_delta\",\"delta\":\"b\"}\n\ndata: {\"type\":\"usage\",\"input_tokens\":5}\r\n\r\n",
        "data: {\"type\":\"done\"}",
    }));
    auto b = backend(server->url("/gateway/base/"));
    auto call = start_call(runtime, b, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.result(), Result<Ok>(Ok{}));
    EXPECT_EQ(call.take_events(), (V{"text:a", "text:b", "usage:5/0/0/free", "done"}));
    const auto request = server->wait_request();
    // The path of the configured base, /gateway/base/, is not kept; the request goes to a fixed
    // path on the same host.
    EXPECT_EQ(request.target, "/v1/text/generate");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.body, sorvi_request_body(one_question()));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], fmt::format("sorvi voice gateway overridden by HALVET_SORVI_VOICE_BASE: http://{}",
                                          server->url("").substr(7)));
}

// A stream that closes without a "done" frame is a failure even if text has arrived. The text
// already sent is not taken back; the error event follows it.
TEST_F(CloudLoopback, EndingBeforeDoneFailsAfterEveryEarlierEvent) {
    server->push(HttpReply::sse({"data: {\"type\":\"text_delta\",\"delta\":\"a\"}\n\n"}));
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.result(), err("Sorvi generate stream ended before done"));
    EXPECT_EQ(call.take_events(), (V{"text:a", "error:Sorvi generate stream ended before done"}));
}

// In both streams a "done" frame follows the bad one and has no effect, since the first failure
// ends the call. Broken JSON shows up only in the result; an error sent by the service is in the
// result and in the events. For "not json" the position is column 2: the n could begin null, but
// the o cannot follow it.
TEST_F(CloudLoopback, FrameFailuresEndTheCall) {
    struct Case {
        std::string stream;
        std::string error;
        V events;
    };
    const Case cases[] = {
        {"data: {\"type\":\"text_delta\",\"delta\":\"a\"}\n\ndata: not json\n\ndata: {\"type\":\"done\"}\n\n",
         "Sorvi SSE JSON: invalid literal at line 1 column 2", V{"text:a"}},
        {"data: {\"type\":\"error\",\"message\":1}\n\ndata: {\"type\":\"done\"}\n\n", "Sorvi generation failed",
         V{"error:Sorvi generation failed"}},
    };
    for (const Case& c : cases) {
        server->push(HttpReply::sse({c.stream}));
        auto b = backend();
        auto call = start_call(runtime, b, one_question());
        finish(runtime, call);
        EXPECT_EQ(call.result(), err(c.error));
        EXPECT_EQ(call.take_events(), c.events);
    }
}

// The server's reply body becomes part of the error text, so a token echoed there has to be masked
// before the message reaches the result or the events. A single recorded request shows that a 401
// is not tried again.
TEST_F(CloudLoopback, UnauthorizedIsNotRetriedAndTheTokenIsMasked) {
    server->push(HttpReply::with_status(401, "token tok-1 expired"));
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.result(), err("Sorvi generate 401 Unauthorized: token [redacted] expired"));
    EXPECT_EQ(call.take_events(), V{"error:Sorvi generate 401 Unauthorized: token [redacted] expired"});
    EXPECT_EQ(server->requests().size(), 1u);
}

// The block is six bytes over the cap because of its "data: " prefix. This failure is given only
// as the result, with no error event, unlike a stream that ends early.
TEST_F(CloudLoopback, ABlockOverTheCapIsAStreamError) {
    server->push(HttpReply::sse(
        {"data: {\"type\":\"text_delta\",\"delta\":\"a\"}\n\n", "data: " + std::string(net::kMaxSseBlockBytes, 'x')}));
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.result(), err("Sorvi generate stream: event block exceeds 8388608 bytes"));
    EXPECT_EQ(call.take_events(), V{"text:a"});
}

// The token and the address are checked before sending. Neither failure is a reply from the
// service, and the signed-out call leaves the event list empty, so its caller has to look at the
// result.
TEST_F(CloudLoopback, NoTokenAndPlainRemoteGatewaySendNothing) {
    auto signed_out = backend(std::nullopt, std::unexpected(sorvi_voice::AuthError::not_signed_in()));
    auto call = start_call(runtime, signed_out, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.result(), err("sign in to Sorvi Lab to use this service"));
    EXPECT_TRUE(call.take_events().empty());

    auto remote = backend("http://gateway.example.com:81/x");
    auto refused = start_call(runtime, remote, one_question());
    finish(runtime, refused);
    // The message names host and port but leaves out the path.
    EXPECT_EQ(refused.result(), err("insecure URL: the access token is sent only over https or to a loopback host "
                                    "(gateway.example.com:81)"));
    // The signed-out call was aimed at this server, so an empty list shows that it stopped before
    // sending a request.
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace halvet::llm
