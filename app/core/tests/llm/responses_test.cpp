// The Responses back-end against a loopback server on a test runtime: attempts and their waits on virtual time,
// the stream's records, block ends, limits and what reaches messages and logs.
#include "app/core/llm/responses_backend.h"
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

// One key for the whole file, so a test can look for it in the request header and for its mask in
// an error message.
constexpr std::string_view kKey = "sk-test-0123456789abcdef";

// Gives each test a runtime with virtual time, a loopback server on that clock and a log. A test
// queues replies with push(), starts a call, drives it with finish() or drive_retries(), and then
// reads the events, the result and the recorded requests.
class ResponsesLoopback : public ::testing::Test {
protected:
    // The base is built with a trailing slash here, while the TLS test passes none. The target is
    // still expected to be "/v1/responses", with a single slash in front.
    OpenAIResponses backend(std::string model = "gpt-5.6-luna") {
        return OpenAIResponses(std::string(kKey), std::move(model),
                               {.base = server->url("/"), .net = net_for(*server, &log)});
    }

    rt::TestRuntime runtime;
    // Declared after the runtime because its initializer uses it and the server's clock keeps a
    // reference to it. Members are destroyed in reverse order, so the server goes first.
    std::unique_ptr<testing::HttpLoopbackServer> server = start_server(runtime);
    testing::RecordingLogSink log;
};

TEST_F(ResponsesLoopback, AFullStreamBecomesEventsInOrder) {
    // The first finished call has an empty name and refers to fc_1, so its name and call id come
    // from the item added earlier: call_1/lookup. The second refers to fc_9, which was never
    // announced, so its item id serves as call id and its own name is used: fc_9/orphan.
    server->push(HttpReply::sse({
        ev(R"({"type":"response.created","response":{}})"),
        ev(R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"lookup"}})"),
        ev(R"({"type":"response.function_call_arguments.delta","delta":"{\"q"})"),
        ev(R"({"type":"response.function_call_arguments.done","item_id":"fc_1","name":"","arguments":"{\"q\":1}"})"),
        ev(R"({"type":"response.function_call_arguments.done","item_id":"fc_9","name":"orphan","arguments":"{}"})"),
        ev(R"({"type":"response.output_item.done","item":{"type":"reasoning","id":"rs_1","summary":[]}})"),
        ev(R"({"type":"response.output_item.done","item":{"type":"message","id":"m_1"}})"),
        ev(R"({"type":"response.output_text.delta","delta":""})"),
        ev(R"({"type":"response.output_text.delta","delta":"Hel"})"),
        "event: response.output_text.delta\n" + ev(R"({"type":"response.output_text.delta","delta":"lo"})"),
        ev(R"({"type":"response.output_text.delta","delta":"dup","delta":"x"})"),
        ev(R"({"type":"response.output_text.delta","delta":7})"),
        ev(R"(not json)"),
        "data:\n\n",
        ev("[DONE]"),
        ev(R"({"type":"response.completed","response":{"usage":{"input_tokens":100,"output_tokens":20,"input_tokens_details":{"cached_tokens":50}}}})"),
        "data: {\"type\":\"response.output_text.delta\",\"delta\":\"unterminated\"}",
    }));
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.result(), Result<Ok>(Ok{}));
    // Records that yield no event: the partial arguments, the message item, the empty delta, the
    // object with a repeated key, the numeric delta, the text that is not JSON, the empty data
    // line and the last block, which no blank line ends. [DONE] does not stop the reading either,
    // as the usage comes from a record after it.
    EXPECT_EQ(call.take_events(), (V{"call:call_1/lookup/{\"q\":1}", "call:fc_9/orphan/{}",
                                     R"(reasoning:{"type":"reasoning","id":"rs_1","summary":[]})", "text:Hel",
                                     "text:lo", "usage:100/50/20/priced", "done"}));
    // 50 cached of 100 input tokens make 50%. The event for the same usage lists input, cached and
    // output in that order.
    EXPECT_EQ(log.lines(), V{"[halvet-chat] cache 50/100 input tokens (50%) out=20"});
    const auto request = server->wait_request();
    EXPECT_EQ(request.target, "/v1/responses");
    EXPECT_EQ(request.header("Authorization"), fmt::format("Bearer {}", kKey));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The expected body comes from the production function, so this checks that its bytes are sent
    // unchanged, not what they contain.
    EXPECT_EQ(request.body, responses_request_body("gpt-5.6-luna", one_question()));
}

TEST_F(ResponsesLoopback, EventsSplitAtEveryByteReadAsWhole) {
    // "ñ" takes two bytes in UTF-8, so the split falls inside a character as well as inside the
    // blank line that ends a block. The completed record carries no usage and therefore adds no
    // usage event.
    const std::string stream = ev(R"({"type":"response.output_text.delta","delta":"añ"})") +
                               ev(R"({"type":"response.completed","response":{}})");
    std::vector<std::string> bytes;
    for (char c : stream) {
        bytes.emplace_back(1, c);
    }
    server->push(HttpReply::sse(bytes));
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.take_events(), (V{"text:añ", "done"}));
}

TEST_F(ResponsesLoopback, CrLfCrLfEndsNoBlock) {
    // A block ends at two adjacent line feeds, and "\r\n\r\n" has a carriage return between them.
    // Neither delta is therefore read, and the aggregated answer is an error for empty output.
    server->push(
        HttpReply::sse({"data: {\"type\":\"response.output_text.delta\",\"delta\":\"a\"}\r\n\r\n"
                        "data: {\"type\":\"response.output_text.delta\",\"delta\":\"b\"}\r\n\r\n"}));
    auto b = backend();
    auto answer = runtime.block_on(aggregate_request(b, one_question())).value();
    EXPECT_EQ(answer, std::unexpected(std::string("responses: empty output")));
}

TEST_F(ResponsesLoopback, UnauthorizedIsTriedOnceAndItsEchoedKeyIsMasked) {
    // The doubled braces are fmt escapes for single ones. The reply echoes the Authorization
    // header, as a service might in its error text.
    server->push(
        HttpReply::with_status(401, fmt::format(R"({{"error":{{"message":"bad key","header":"Bearer {}"}}}})", kKey)));
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    finish(runtime, call);
    const std::string message =
        R"(responses 401 Unauthorized: {"error":{"message":"bad key","header":"Bearer [redacted]"}})";
    EXPECT_EQ(call.result(), err(message));
    EXPECT_EQ(call.take_events(), V{"error:" + message});
    // A 401 is final. finish() lets no virtual time pass, so a call waiting for a retry would not
    // end there.
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(ResponsesLoopback, ServiceUnavailableThreeTimesAtZeroFiveHundredAndFifteenHundredMs) {
    for (int i = 1; i <= 3; ++i) {
        // The replies are numbered so that the final message shows which attempt it came from: the
        // last one.
        server->push(HttpReply::with_status(503, fmt::format("busy {}", i)));
    }
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    drive_retries(runtime, call, *server);
    // The waits grow by 500 ms per exchange: the second request comes at 0 + 500 = 500 and the
    // third at 500 + 1000 = 1500. After the third failure the call ends without another wait.
    EXPECT_EQ(arrival_ms(*server), (std::vector<long>{0, 500, 1500}));
    EXPECT_EQ(call.result(), err("responses 503 Service Unavailable: busy 3"));
    EXPECT_EQ(call.take_events(), V{"error:responses 503 Service Unavailable: busy 3"});
}

TEST_F(ResponsesLoopback, ARetriedAttemptShowsOnlyTheSecondAnswer) {
    server->push(HttpReply::with_status(503, "busy"));
    // This stream ends without a completed record. Text followed by an orderly end of the body
    // still counts as success and gives "done".
    server->push(HttpReply::sse({ev(R"({"type":"response.output_text.delta","delta":"ok"})")}));
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    drive_retries(runtime, call, *server);
    EXPECT_EQ(call.result(), Result<Ok>(Ok{}));
    EXPECT_EQ(call.take_events(), (V{"text:ok", "done"}));
}

TEST_F(ResponsesLoopback, AFailedResponseBeforeOutputIsRetriedAndReported) {
    const std::string failed =
        ev(R"({"type":"response.failed","response":{"error":{"message":"overloaded","code":"server_error"}}})");
    for (int i = 0; i < 3; ++i) {
        // Each attempt reports usage before it fails. Usage does not count as output, so the call
        // may still be retried, but its event has already been passed on: three attempts give
        // three usage events and one error. Token counts absent from the record read as 0, hence
        // 1/0/0.
        server->push(
            HttpReply::sse({ev(R"({"type":"response.completed","response":{"usage":{"input_tokens":1}}})"), failed}));
    }
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    drive_retries(runtime, call, *server);
    EXPECT_EQ(call.result(), err("overloaded (code=server_error)"));
    EXPECT_EQ(call.take_events(), (V{"usage:1/0/0/priced", "usage:1/0/0/priced", "usage:1/0/0/priced",
                                     "error:overloaded (code=server_error)"}));
    const auto lines = log.lines();
    // The log gets a line for each failed attempt, while the receiver sees a single error at the
    // end.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[halvet-responses] stream error: overloaded (code=server_error)"),
              3);
}

TEST_F(ResponsesLoopback, AReadFailureAfterTextEndsWithoutRetry) {
    server->push(
        HttpReply::sse({ev(R"({"type":"response.output_text.delta","delta":"part"})")}, HttpReply::End::Abort));
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    finish(runtime, call);
    // Once text has gone out, a retry would send it again, so the call stops. The result is Ok
    // even so, and the failure arrives as the last event: a caller that checks the result alone
    // would miss it.
    EXPECT_EQ(call.result(), Result<Ok>(Ok{}));
    const auto events = call.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "text:part");
    EXPECT_TRUE(events[1].starts_with("error:responses stream: read: ")) << events[1];
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(ResponsesLoopback, ABlockOverTheCapIsAStreamError) {
    // The second piece is the cap plus the six bytes of "data: ", and no blank line ends it. The
    // limit therefore has to apply to a block still being collected. 8388608 is 8 × 1024 × 1024.
    server->push(HttpReply::sse({ev(R"({"type":"response.output_text.delta","delta":"a"})"),
                                 "data: " + std::string(net::kMaxSseBlockBytes, 'x')}));
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.take_events(), (V{"text:a", "error:responses stream: event block exceeds 8388608 bytes"}));
}

TEST_F(ResponsesLoopback, AStalledBodyEndsAtTheIdleLimit) {
    server->push(HttpReply::sse({ev(R"({"type":"response.output_text.delta","delta":"a"})")}, HttpReply::End::Stall));
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    // Waits until the text has been received before moving the clock, so that the idle time is
    // counted from a read that has already happened.
    ASSERT_TRUE(testing::pump_until(runtime, [&] { return call.events.queued() == 1; }));
    // One millisecond short of the limit the call must still be running; the next step makes
    // 180000 ms, three minutes, and ends it.
    runtime.advance(std::chrono::milliseconds(179999));
    EXPECT_FALSE(call.task.is_finished());
    runtime.advance(std::chrono::milliseconds(1));
    finish(runtime, call);
    EXPECT_EQ(call.take_events(), (V{"text:a", "error:responses stream: read timed out"}));
}

TEST_F(ResponsesLoopback, CompleteAsksForTheLimitOfTheModelKind) {
    struct Case {
        const char* model;
        const char* limit;
    };
    const Case cases[] = {{"gpt-5.6-luna", "\"max_output_tokens\":2000"},
                          {"o3-mini", "\"max_output_tokens\":2000"},
                          {"gpt-4o", "\"max_output_tokens\":200"},
                          {"o", "\"max_output_tokens\":200"}};
    for (const Case& c : cases) {
        // complete() trims the answer, so " fine " comes back as "fine".
        server->push(HttpReply::sse({ev(R"({"type":"response.output_text.delta","delta":" fine "})")}));
        auto b = backend(c.model);
        EXPECT_EQ(runtime.block_on(b.complete("i", "u")).value(), Result<std::string>("fine"));
        EXPECT_NE(server->wait_request().body.find(c.limit), std::string::npos) << c.model;
    }
}

TEST_F(ResponsesLoopback, ALongErrorBodyIsCut) {
    server->push(HttpReply::with_status(400, std::string(1 << 20, 'x')));
    auto b = backend();
    auto call = start_call(runtime, b, one_question());
    finish(runtime, call);
    // The body is 1 << 20 bytes long, and its first kErrorBodyBytes bytes appear in the message
    // with no mark to show the cut.
    EXPECT_EQ(call.result(), err("responses 400 Bad Request: " + std::string(kErrorBodyBytes, 'x')));
}

TEST(ResponsesSafety, TheKeyIsNotSentInClearToAnotherHost) {
    rt::TestRuntime runtime;
    // Plain http to a host that is not loopback is refused while the client is being built. Here
    // the failure is in the result alone: no error event is sent, unlike the failures of an
    // exchange.
    OpenAIResponses backend(std::string(kKey), "gpt-4o", {.base = "http://api.example.com:8080"});
    auto call = start_call(runtime, backend, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.result(), err("build http client: insecure URL: the API key is sent only over https or to a "
                                 "loopback host (api.example.com:8080)"));
    EXPECT_TRUE(call.take_events().empty());
}

TEST(ResponsesSafety, OneExchangeOverTls) {
    rt::TestRuntime runtime;
    auto server = start_server(runtime, true);
    server->push(HttpReply::sse({ev(R"({"type":"response.output_text.delta","delta":"secure"})")}));
    // net_for() hands over the server's certificate authority, which the client needs in order to
    // accept the loopback certificate.
    OpenAIResponses backend(std::string(kKey), "gpt-4o", {.base = server->url(""), .net = net_for(*server)});
    ASSERT_TRUE(server->url("").starts_with("https://127.0.0.1:"));
    auto call = start_call(runtime, backend, one_question());
    finish(runtime, call);
    EXPECT_EQ(call.take_events(), (V{"text:secure", "done"}));
}

TEST(ResponsesErrors, DisplayFormsTable) {
    struct Case {
        SseError error;
        std::optional<std::string> shown;
    };
    // The initializers give message, type and code, while the display puts the code before the
    // type. Parts are trimmed, and blank ones are left out. With a blank message the code stands
    // in for it, then the type, both after "responses: "; with all three blank there is nothing to
    // show.
    const Case cases[] = {
        {{"boom", "server_error", "rate_limit"}, "boom (code=rate_limit, type=server_error)"},
        {{" boom ", "", " c "}, "boom (code=c)"},
        {{"boom", "t", ""}, "boom (type=t)"},
        {{"boom", "", ""}, "boom"},
        {{" ", "t", "c"}, "responses: c"},
        {{"", "t", ""}, "responses: t"},
        {{"", " ", ""}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.into_display_message(), c.shown) << c.error.message << "|" << c.error.code;
    }
}

TEST(ResponsesErrors, ErrorEventMessageTable) {
    struct Case {
        std::string message;
        std::optional<SseError> error;
        std::string shown;
        V lines;
    };
    // The event's own message wins over the error object, whose display form comes next. When
    // neither has text, a fixed message is used and the raw event is logged, so its content is not
    // lost. An SseError with empty fields counts the same as none.
    const Case cases[] = {
        {" limit ", SseError{"ignored", "", ""}, "limit", {}},
        {"", SseError{"", "", "quota"}, "responses: quota", {}},
        {"",
         std::nullopt,
         "responses: stream error",
         {R"([halvet-responses] stream error event without message: {"type":"error"})"}},
        {"",
         SseError{},
         "responses: stream error",
         {R"([halvet-responses] stream error event without message: {"type":"error"})"}},
    };
    for (const Case& c : cases) {
        // A new log for each row, so lines from an earlier row do not add up.
        testing::RecordingLogSink log;
        EXPECT_EQ(responses_sse_error_message(c.message, c.error, R"({"type":"error"})", &log), c.shown);
        EXPECT_EQ(log.lines(), c.lines);
    }
}

}  // namespace
}  // namespace halvet::llm
