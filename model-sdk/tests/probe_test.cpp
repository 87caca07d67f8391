/*
 * Checks how long a websocket upgrade takes at two speech endpoints and how the quicker provider
 * is chosen and logged. Loopback servers with one fixed answer play the endpoints, and a refused
 * port plays one that is down. Cases that get a real answer run on a runtime with worker threads,
 * while the time limit is tested on a runtime whose clock is moved by hand. An endpoint that was
 * not reached has an empty latency, and the choice is also tested on latencies given directly,
 * without a network.
 */
#include "model-sdk/probe.h"

#include "base/rt/rt.h"
#include "base/rt/test_runtime.h"
#include "testing/recording_log_sink.h"
#include "testing/ws_loopback_server.h"

#include <gtest/gtest.h>

namespace halvet::probe {
namespace {

using std::chrono::milliseconds;
using testing::UpgradeAnswer;
using testing::WsLoopbackServer;

// Nothing listens on port 1 of the loopback address: the connection is refused at once.
constexpr const char* kRefused = "ws://127.0.0.1:1/v1/realtime/translations";

// The policy holds its own copy of the answer, because requests arrive after the parameter is
// gone. The server runs only as long as the returned pointer is held, so the caller must keep it
// until the probe is over.
std::unique_ptr<WsLoopbackServer> answering(UpgradeAnswer answer) {
    auto server = WsLoopbackServer::start({}).value();
    server->set_upgrade_policy([answer](const testing::UpgradeRequest&) { return answer; });
    return server;
}

const UpgradeAnswer kSwitch{UpgradeAnswer::Kind::Accept};
const UpgradeAnswer kUnauthorized{UpgradeAnswer::Kind::Refuse, 401, "missing key"};
// With no reply and no refusal, only the time limit can end the attempt.
const UpgradeAnswer kNever{UpgradeAnswer::Kind::Hang};

// The path is put after the base as given, so a port such as 8443 is kept.
TEST(ProbeAddresses, TranslationEndpointsUnderEachBase) {
    const auto addresses = endpoint_addresses("wss://openai.example", "wss://doubao-overseas.example:8443");
    EXPECT_EQ(addresses.openai, "wss://openai.example/v1/realtime/translations");
    EXPECT_EQ(addresses.doubao, "wss://doubao-overseas.example:8443/api/v4/ast/v2/translate");
}

// Any HTTP answer to the upgrade counts as reached; no credentials go out.
TEST(ProbeMeasure, LatencyTable) {
    auto runtime = rt::Runtime::start({.name = "probe-test", .worker_threads = 2}).value();
    struct Case {
        const char* name;
        std::optional<UpgradeAnswer> answer;  // none: the address below
        std::string address;
        bool reached;
    };
    const Case cases[] = {
        {"101", kSwitch, "", true},
        {"401", kUnauthorized, "", true},
        {"refused", std::nullopt, kRefused, false},
        {"invalid address", std::nullopt, "not a url", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the branch so that the server outlives the measurement and can still be
        // asked for the request it received.
        std::unique_ptr<WsLoopbackServer> server;
        std::string address = c.address;
        if (c.answer) {
            server = answering(*c.answer);
            address = server->url("/v1/realtime/translations");
        }
        // The outer value() unwraps the result of running the task; the optional inside is the
        // measurement. A refused connection and an address that does not parse both come back as
        // an empty optional, not as an error.
        auto measured = runtime->block_on(measure_ws_handshake(address, kProbeLimit)).value();
        EXPECT_EQ(measured.has_value(), c.reached);
        if (measured) {
            EXPECT_LT(*measured, kProbeLimit);
        }
        if (server) {
            const auto request = server->wait_request();
            EXPECT_EQ(request.target, "/v1/realtime/translations");
            EXPECT_FALSE(request.has_header("Authorization"));
            EXPECT_FALSE(request.has_header("X-Api-Key"));
        }
    }
    runtime->shutdown();
}

// Both endpoints silent: the measurement ends with the 4 s limit, the two running side by side.
TEST(ProbeMeasure, SilentEndpointsEndAtTheLimit) {
    // The servers are declared before the runtime and so are destroyed after it, which keeps both
    // endpoints up while tasks are still unwinding.
    auto openai = answering(kNever);
    auto doubao = answering(kNever);
    rt::TestRuntime runtime;
    auto measuring = runtime.spawn(
        measure_endpoints({openai->url("/v1/realtime/translations"), doubao->url("/api/v4/ast/v2/translate")}));
    // At 3999 ms both attempts must still be waiting, and 1 ms more reaches the limit. Run one
    // after the other, they would need 8000 ms, and the task could not finish at 4000.
    runtime.advance(std::chrono::milliseconds(3999));
    EXPECT_FALSE(measuring.is_finished());
    runtime.advance(std::chrono::milliseconds(1));
    // The cancelled attempts still unwind through the network; no more time passes meanwhile.
    EXPECT_EQ(runtime.block_on(measuring.join()).value().value(), (EndpointLatencies{std::nullopt, std::nullopt}));
}

TEST(ProbeMeasure, FastestProviderFromMeasuredEndpoints) {
    auto runtime = rt::Runtime::start({.name = "probe-test", .worker_threads = 2}).value();
    struct Case {
        const char* name;
        std::optional<UpgradeAnswer> openai;  // none: refused
        std::optional<UpgradeAnswer> doubao;
        SpeechEngine chosen;
        // The measured milliseconds differ from run to run, so only the text before and after the
        // number is compared. When neither endpoint is reached the whole line is known and
        // line_end is empty, which every string ends with.
        std::string line_start;
        std::string line_end;
    };
    const Case cases[] = {
        {"openai 401, doubao refused", kUnauthorized, std::nullopt, SpeechEngine::OpenAIRealtime,
         "first-launch engine probe: openai=Some(", "ms) doubao=None -> open-ai-realtime"},
        {"openai refused, doubao 101", std::nullopt, kSwitch, SpeechEngine::DoubaoAst,
         "first-launch engine probe: openai=None doubao=Some(", "ms) -> doubao-ast"},
        {"neither", std::nullopt, std::nullopt, SpeechEngine::DoubaoAst,
         "first-launch engine probe: openai=None doubao=None -> doubao-ast", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer stands for an endpoint that refuses, and selects kRefused below. Both
        // servers live until the end of the loop body, past the probe.
        auto openai = c.openai ? answering(*c.openai) : nullptr;
        auto doubao = c.doubao ? answering(*c.doubao) : nullptr;
        EndpointAddresses addresses{openai ? openai->url("/v1/realtime/translations") : kRefused,
                                    doubao ? doubao->url("/api/v4/ast/v2/translate") : kRefused};
        // A new sink for each case, so that the count of one line holds for this probe alone.
        testing::RecordingLogSink log;
        EXPECT_EQ(runtime->block_on(probe_fastest_provider(addresses, &log)).value(), c.chosen);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines()[0].starts_with(c.line_start)) << log.lines()[0];
        EXPECT_TRUE(log.lines()[0].ends_with(c.line_end)) << log.lines()[0];
    }
    runtime->shutdown();
}

TEST(ProbeChoice, ChoiceAndLogLineTable) {
    struct Case {
        std::optional<Latency> openai;
        std::optional<Latency> doubao;
        SpeechEngine chosen;
        const char* line;
    };
    // OpenAI is chosen only when it is strictly quicker or the only one reached. A tie at 95.5 ms
    // and two empty latencies both give Doubao. Latency counts microseconds: 95'500 is logged as
    // 95.5ms, while 120 ms is logged without decimals.
    const Case cases[] = {
        {milliseconds(120), milliseconds(80), SpeechEngine::DoubaoAst,
         "first-launch engine probe: openai=Some(120ms) doubao=Some(80ms) -> doubao-ast"},
        {milliseconds(80), milliseconds(120), SpeechEngine::OpenAIRealtime,
         "first-launch engine probe: openai=Some(80ms) doubao=Some(120ms) -> open-ai-realtime"},
        {milliseconds(80), std::nullopt, SpeechEngine::OpenAIRealtime,
         "first-launch engine probe: openai=Some(80ms) doubao=None -> open-ai-realtime"},
        {std::nullopt, milliseconds(80), SpeechEngine::DoubaoAst,
         "first-launch engine probe: openai=None doubao=Some(80ms) -> doubao-ast"},
        {std::nullopt, std::nullopt, SpeechEngine::DoubaoAst,
         "first-launch engine probe: openai=None doubao=None -> doubao-ast"},
        {Latency(95'500), Latency(95'500), SpeechEngine::DoubaoAst,
         "first-launch engine probe: openai=Some(95.5ms) doubao=Some(95.5ms) -> doubao-ast"},
    };
    for (const Case& c : cases) {
        EndpointLatencies latencies{c.openai, c.doubao};
        SpeechEngine chosen = choose_fastest(latencies);
        EXPECT_EQ(chosen, c.chosen) << c.line;
        EXPECT_EQ(probe_choice_line(latencies, chosen), c.line);
    }
}

}  // namespace
}  // namespace halvet::probe
