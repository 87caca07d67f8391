/*
 * Opens transcription-only sessions against a loopback recognition peer that plays a scripted
 * server, then checks the frames the client sent and the events, errors and log lines that came
 * out. Bytes travel over real I/O, while the handshake limit, silence ticks and closing delay run
 * on virtual time, so a test lets the I/O happen first and then advances the clock. A peer has to
 * be serving before a provider opens a session on it. The table-driven tests start one peer per
 * case, which keeps the recorded frames of different cases apart.
 */
#include "base/rt/rt.h"
#include "base/rt/test_runtime.h"
#include "model-sdk/providers/doubao_ast/asr/frame.h"
#include "model-sdk/providers/doubao_ast/asr/session.h"
#include "model-sdk/providers/doubao_ast/ast_provider.h"
#include "testing/asr_server_frames.h"
#include "testing/doubao_asr_peer.h"
#include "testing/pcm_frames.h"
#include "testing/recording_log_sink.h"
#include "testing/translate_event_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace halvet::doubao_ast {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::asr_error_frame;
using testing::asr_result_frame;
using testing::AsrClientFrame;
using testing::AsrPeer;
using testing::UpgradeAnswer;
using testing::WsPeer;

using Opened = ProviderResult<std::unique_ptr<TranslateSession>>;

// A transcription-only session against the loopback recognition peer, on virtual time.
class DoubaoAsrSessionTest : public ::testing::Test {
protected:
    // The options carry a bare pointer to the fixture's sink, so anything built from them has to
    // finish before the fixture goes away.
    DoubaoAstOptions options() {
        DoubaoAstOptions o;
        o.log = &log;
        return o;
    }

    DoubaoAstProvider key_provider() {
        return DoubaoAstProvider::new_in_region("key-1", DoubaoRegion::Cn, asr.url(""), options());
    }

    // block_on wraps its own result around the provider's. The outer layer is checked here, and
    // the inner one, a session or an error, goes back to the caller. The provider is destroyed at
    // the return, so the session has to work without it.
    Opened open(TranslateConfig config = {.target_langs = {Lang::EnUs}, .transcribe_only = true}) {
        auto provider = key_provider();
        auto joined = runtime.block_on(provider.open_translate_session(std::move(config)));
        EXPECT_TRUE(joined);
        return std::move(*joined);
    }

    std::unique_ptr<TranslateSession> open_session() {
        auto opened = open();
        // gtest evaluates the streamed part only when the expectation fails, so error() is not
        // called on a successful open.
        EXPECT_TRUE(opened) << opened.error().to_string();
        return opened ? std::move(*opened) : nullptr;
    }

    // Runs the connection's I/O, without virtual time passing, until the peer has the client's close frame.
    bool drive_until_client_close() {
        // At most 200 turns of 50 ms, about 10 s of real time: a client that doesn't close gives
        // false instead of a hung test. Each turn runs one handler at most, so the flag is looked
        // at again after each step.
        for (int turn = 0; turn < 200 && !asr.client_closed(); ++turn) {
            runtime.runtime().context().run_one_for(50ms);
        }
        return asr.client_closed();
    }

    // Every event until the stream ends.
    std::vector<std::string> drain(EventStream& events) {
        // The stream is passed as a parameter because a coroutine frame keeps its parameters but
        // not the captures of the lambda that started it.
        auto collect = [](EventStream& stream) -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> out;
            // Only an empty result from next() ends the loop, so the peer's script has to bring
            // the stream to an end or the test blocks here.
            while (auto event = co_await stream.next()) {
                out.push_back(testing::event_text(*event));
            }
            co_return out;
        };
        return runtime.block_on(collect(events)).value();
    }

    // Members are destroyed in reverse order: the runtime goes first, then the peer, and the sink
    // that the options point to goes last.
    testing::RecordingLogSink log;
    AsrPeer asr;
    rt::TestRuntime runtime;
};

TEST_F(DoubaoAsrSessionTest, OpeningSendsHeadersAndTheConfigurationFrame) {
    struct Case {
        std::string name;
        bool gateway;
        std::uint32_t silence_ms;
        std::uint32_t window;
    };
    // The requested silence is clamped to 500..5000 ms: 200 becomes 500, 800 passes through and
    // 9000 becomes 5000.
    const Case cases[] = {
        {"key, below the range", false, 200, 500},
        {"key, inside", false, 800, 800},
        {"gateway, above the range", true, 9000, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsrPeer peer;
        peer.serve();
        auto provider =
            c.gateway ? DoubaoAstProvider::through_gateway("tok-9", peer.url("/gw/ast"), peer.url("/gw/asr"), options())
                      : DoubaoAstProvider::new_in_region("key-1", DoubaoRegion::Cn, peer.url(""), options());
        auto opening = provider.open_translate_session(
            {.target_langs = {Lang::EnUs}, .silence_ms = c.silence_ms, .transcribe_only = true});
        auto opened = runtime.block_on(std::move(opening)).value();
        ASSERT_TRUE(opened) << opened.error().to_string();
        const auto request = peer.server().wait_request();
        // The header name depends on the access mode. The value is kept because the configuration
        // frame must repeat it as the uid.
        const std::string connect_id = request.header(c.gateway ? "X-Sorvi-Connect-Id" : "X-Api-Connect-Id");
        EXPECT_EQ(connect_id.size(), 36u);
        if (c.gateway) {
            EXPECT_EQ(request.target, "/gw/asr");
            EXPECT_EQ(request.header("Authorization"), "Bearer tok-9");
            EXPECT_FALSE(request.has_header("X-Api-Key"));
            EXPECT_FALSE(request.has_header("X-Api-Resource-Id"));
        } else {
            EXPECT_EQ(request.target, "/api/v3/sauc/bigmodel_async");
            EXPECT_EQ(request.header("X-Api-Key"), "key-1");
            EXPECT_EQ(request.header("X-Api-Resource-Id"), "volc.seedasr.sauc.duration");
            EXPECT_FALSE(request.has_header("Authorization"));
        }
        const auto frames = peer.wait_frames(1);
        EXPECT_EQ(frames[0].type, 1);
        EXPECT_EQ(frames[0].flags, 1);
        EXPECT_EQ(frames[0].sequence, 1);
        // The payload is compared as text, so key order and spacing count as well as the values.
        // Doubled braces are fmt escapes for single ones. The two real placeholders take the
        // connect id and the clamped window, so a request for 200 ms has to read
        // "end_window_size":500.
        EXPECT_EQ(
            frames[0].payload,
            fmt::format(R"({{"user":{{"uid":"{}"}},"audio":{{"format":"pcm","rate":16000,"bits":16,"channel":1}},)"
                        R"("request":{{"model_name":"bigmodel","enable_punc":true,"enable_itn":true,)"
                        R"("enable_ddc":true,"end_window_size":{}}}}})",
                        connect_id, c.window));
        (void)runtime.block_on(close_session(std::move(*opened)));
    }
}

TEST_F(DoubaoAsrSessionTest, OpeningFailures) {
    struct Case {
        std::string name;
        std::optional<UpgradeAnswer> upgrade;
        std::string first;  // the first server message; empty: none
        // Left empty, the peer just records until the client closes.
        testing::AsrScript after;
        std::string error;
        // The connect limit runs on the connection's own (real) timer: short only for the unanswered upgrade, so
        // that a loaded machine cannot turn another case into a timeout.
        std::chrono::milliseconds limit = std::chrono::seconds(10);
    };
    const auto drop = [](WsPeer& peer, AsrPeer&) { peer.drop(); };
    // The cases follow the stages of an open: the upgrade is refused or unanswered, the first
    // message is an error or can't be decoded, or the connection ends before any message. A
    // refusal with 400 is reported as an auth failure with the server's text inside it. The
    // timeout text reads 10s even though that case waits 200 ms.
    const std::vector<Case> cases = {
        {"401",
         UpgradeAnswer{UpgradeAnswer::Kind::Refuse, 401, "bad key"},
         "",
         {},
         "auth failed (401): websocket upgrade rejected (check api key)"},
        {"403",
         UpgradeAnswer{UpgradeAnswer::Kind::Refuse, 403, ""},
         "",
         {},
         "auth failed (403): websocket upgrade rejected (check api key)"},
        {"service not enabled",
         UpgradeAnswer{UpgradeAnswer::Kind::Refuse, 400, "resource not granted"},
         "",
         {},
         "auth failed (400): 豆包流式语音识别连接被拒 (HTTP 400): resource not granted — "
         "仅记录模式需要在火山引擎控制台单独开通「大模型流式语音识别」服务"},
        {"no answer to the upgrade",
         UpgradeAnswer{UpgradeAnswer::Kind::Hang, 0, ""},
         "",
         {},
         "network error: asr websocket connect timeout (10s)",
         200ms},
        {"empty audio", std::nullopt, asr_error_frame(45000002, "empty audio"), {}, "invalid audio: empty audio"},
        {"busy", std::nullopt, asr_error_frame(55000031, "busy"), {}, "rate limited"},
        {"other code", std::nullopt, asr_error_frame(45000000, "nope"), {}, "protocol error: 45000000: nope"},
        {"undecodable",
         std::nullopt,
         std::string("\x11\x91\x11", 3),
         {},
         "protocol error: asr handshake decode: frame too short: 3B"},
        {"closed", std::nullopt, "", [](WsPeer& peer, AsrPeer&) { peer.close(1011, "x"); },
         "protocol error: closed during asr handshake: code 1011, reason \"x\""},
        {"dropped", std::nullopt, "", drop, "connection closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AsrPeer peer;
        // Without a script of its own a case leaves the connection open, so the expected error has
        // to come from the upgrade or the first message and not from a disconnect.
        peer.serve(
            c.after ? c.after : [](WsPeer& p, AsrPeer& self) { self.record_until_closed(p); }, c.first);
        if (c.upgrade) {
            // The policy holds its own copy of the answer and has to be in place before the open
            // below starts the upgrade.
            peer.server().set_upgrade_policy([answer = *c.upgrade](const testing::UpgradeRequest&) { return answer; });
        }
        auto o = options();
        o.open_timeout = c.limit;
        auto provider = DoubaoAstProvider::new_in_region("k", DoubaoRegion::Cn, peer.url(""), o);
        auto opening = provider.open_translate_session({.target_langs = {Lang::EnUs}, .transcribe_only = true});
        auto opened = runtime.block_on(std::move(opening)).value();
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().to_string(), c.error);
    }
}

TEST_F(DoubaoAsrSessionTest, NoFirstFrameTimesOutOnTheRuntimeClock) {
    asr.serve({}, "");
    auto provider = key_provider();
    // The open is spawned and not blocked on, because this test has to move the clock while the
    // handshake is still waiting.
    auto handle =
        runtime.spawn(provider.open_translate_session({.target_langs = {Lang::EnUs}, .transcribe_only = true}));
    // Let the connection and the configuration frame go out on real I/O; the handshake then waits on virtual time.
    for (int turn = 0; turn < 100 && asr.frames().empty(); ++turn) {
        runtime.runtime().context().run_one_for(100ms);
    }
    // Exactly the configuration frame has arrived, so the client is past the connect and is
    // waiting for an answer. Advancing earlier could spend virtual time before that wait began.
    ASSERT_EQ(asr.frames().size(), 1u);
    // 9999 ms must leave the open pending and one more must end it, which pins the limit at
    // exactly 10000 ms.
    runtime.advance(9999ms);
    EXPECT_FALSE(handle.is_finished());
    runtime.advance(1ms);
    ASSERT_TRUE(handle.is_finished());
    auto opened = handle.join_blocking().value();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), "network error: doubao asr handshake timeout (10s)");
}

TEST_F(DoubaoAsrSessionTest, KeepAliveFillsSilenceWithoutRunningAhead) {
    asr.serve();
    auto session = open_session();
    // At 100 ms the lag is only 100 ms and nothing goes out. The nine ticks from 200 to 1000 ms
    // each send one packet, which makes ten frames with the configuration frame.
    runtime.advance(1000ms);
    // Ticks at 100 ms steps: silence goes out once the sent audio is 200 ms behind, one packet per tick.
    auto frames = asr.wait_frames(10);
    ASSERT_EQ(frames.size(), 10u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].type, 2);
        EXPECT_EQ(frames[i].flags, 1);
        // The configuration frame took number 1, so the packet at index i carries i + 1.
        EXPECT_EQ(frames[i].sequence, static_cast<std::int32_t>(i + 1));
        // 3200 bytes are 1600 samples of two bytes, 100 ms at 16 kHz.
        EXPECT_EQ(frames[i].payload, std::string(3200, '\0'));
    }

    // The writer is held up for 3 s: each tick makes up at most five packets until the lag is below 200 ms.
    runtime.clock().advance(3000ms);
    runtime.settle();
    // At 4000 ms only 900 ms of audio is out, a lag of 3100 ms. Five packets cut it to 2600, the
    // next tick raises it to 2700 and five more cut it to 2200, and so on down to 200 after the
    // seventh entry. The eighth tick starts at 300 and needs two packets to reach 100, the ninth
    // starts at 200 and needs one.
    const std::size_t per_tick[] = {5, 5, 5, 5, 5, 5, 5, 2, 1};
    std::size_t total = frames.size();
    for (std::size_t tick = 0; tick < std::size(per_tick); ++tick) {
        if (tick > 0) {
            runtime.advance(100ms);
        }
        total += per_tick[tick];
        EXPECT_EQ(asr.wait_frames(total).size(), total) << "tick " << tick;
    }
    // The last packet's negated number counts every packet sent before it, so no tick sent more than shown.
    (void)runtime.block_on(close_session(std::move(session)));
    runtime.settle();
    frames = asr.wait_frames(total + 1);
    // Ten frames plus the 38 from the table make 48, so the closing packet is number 49.
    ASSERT_EQ(frames.size(), total + 1);
    EXPECT_EQ(frames.back().flags, 3);
    EXPECT_EQ(frames.back().sequence, -static_cast<std::int32_t>(total + 1));
}

TEST_F(DoubaoAsrSessionTest, AudioGoesOutIn100MsPacketsAndFinishNegatesTheLastNumber) {
    asr.serve();
    auto session = open_session();
    // Stops at the first refused frame, so a true result means that all count frames were
    // accepted.
    auto push = [](TranslateSession& s, int count) -> asio::awaitable<bool> {
        for (int i = 0; i < count; ++i) {
            auto pushing = s.push_audio(testing::constant_frame(1000));
            if (!co_await std::move(pushing)) {
                co_return false;
            }
        }
        co_return true;
    };
    // Five 50 ms frames: 4000 samples at 16 kHz, two whole packets; the rest is dropped at the finish.
    ASSERT_TRUE(runtime.block_on(push(*session, 5)).value());
    runtime.settle();
    auto frames = asr.wait_frames(3);
    ASSERT_EQ(frames.size(), 3u);
    for (int i : {1, 2}) {
        EXPECT_EQ(frames[i].type, 2);
        EXPECT_EQ(frames[i].flags, 1);
        EXPECT_EQ(frames[i].sequence, i + 1);
        ASSERT_EQ(frames[i].payload.size(), 3200u);
        // The last sample of the packet, low byte first: 1000 is 0x03e8, so 0xe8 and then 0x03.
        EXPECT_EQ(static_cast<std::uint8_t>(frames[i].payload[3198]), 1000 & 0xff);
        EXPECT_EQ(static_cast<std::uint8_t>(frames[i].payload[3199]), 1000 >> 8);
    }

    ASSERT_TRUE(runtime.block_on(session->close()).value());
    runtime.settle();
    frames = asr.wait_frames(4);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3].type, 2);
    EXPECT_EQ(frames[3].flags, 3);
    EXPECT_EQ(frames[3].sequence, -4);
    // The closing packet is 100 ms of silence. The 800 samples left over from the pushes must not
    // show up in it.
    EXPECT_EQ(frames[3].payload, std::string(3200, '\0'));
    // The client holds the connection for 2000 ms of virtual time after the finish: still open at
    // 1999, closing at 2000. No silence packets may follow the finish, so the frame count stays at
    // four.
    runtime.advance(1999ms);
    EXPECT_FALSE(asr.client_closed());
    runtime.advance(1ms);
    EXPECT_TRUE(drive_until_client_close());
    EXPECT_EQ(asr.frames().size(), 4u);
}

TEST_F(DoubaoAsrSessionTest, DroppingTheSessionFinishesTheStreamToo) {
    asr.serve();
    auto session = open_session();
    // Nothing awaits a close here, so the finish has to happen in the background, and settle()
    // gives it the chance to run.
    session.reset();
    runtime.settle();
    auto frames = asr.wait_frames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].flags, 3);
    // No audio was sent, so the closing packet takes the number after the configuration frame,
    // negated.
    EXPECT_EQ(frames[1].sequence, -2);
    runtime.advance(1999ms);
    EXPECT_FALSE(asr.client_closed());
    runtime.advance(1ms);
    EXPECT_TRUE(drive_until_client_close());
}

TEST_F(DoubaoAsrSessionTest, ReaderScriptReportsSettledUtterancesOnce) {
    asr.serve([](WsPeer& peer, AsrPeer&) {
        const std::string first = R"({"result":{"utterances":[{"text":"你好","definite":true,"end_time":900},)"
                                  R"({"text":"今天","definite":false}]}})";
        peer.send_binary(first);  // not a frame: logged and skipped
        peer.send_binary(asr_result_frame(first));
        peer.send_binary(asr_result_frame(first));  // the same settled utterance and partial: nothing new
        // The same text with end time 1900 instead of 900 is a new utterance and is reported
        // again. The blank settled one at 2000 yields no event.
        peer.send_binary(asr_result_frame(R"({"result":{"utterances":[{"text":"你好","definite":true,)"
                                          R"("end_time":1900},{"text":" ","definite":true,"end_time":2000},)"
                                          R"({"text":"今天天气","definite":false}]}})"));
        peer.close(1000, "done");
    });
    auto session = open_session();
    auto events = session->events();
    // A transcript is reported twice, as source and as translation, with the same text and
    // language even though the target here is en-US. The partial still open at the close is turned
    // into a final before Closed.
    EXPECT_EQ(drain(events), (std::vector<std::string>{
                                 "Final Source zh-CN '你好'",
                                 "Final Translation zh-CN '你好'",  //
                                 "Partial Source zh-CN '今天'",
                                 "Partial Translation zh-CN '今天'",
                                 "Final Source zh-CN '你好'",
                                 "Final Translation zh-CN '你好'",  // another end time
                                 "Partial Source zh-CN '今天天气'",
                                 "Partial Translation zh-CN '今天天气'",
                                 "Final Source zh-CN '今天天气'",
                                 "Final Translation zh-CN '今天天气'",  // shown at the close
                                 "Closed",
                             }));
    const auto lines = log.lines();
    // The one line comes from the unframed message. Repeats and blank utterances are dropped
    // without logging.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("doubao asr frame decode failed: ")) << lines[0];
}

TEST_F(DoubaoAsrSessionTest, ServerErrorEndsWithWarningOrErrorAndNoClosed) {
    struct Case {
        std::uint32_t code;
        const char* message;
        std::string last;
    };
    // One status ends the stream with a warning, the other with an error. The three durations read
    // 0.0s because no audio is pushed and virtual time does not move.
    const Case cases[] = {
        {45000014, "slow", "Warning 45000014: slow [实发音频 0.0s / 墙钟 0.0s, 欠 0.0s]"},
        {45000003, "broken", "Error 45000003: broken [实发音频 0.0s / 墙钟 0.0s, 欠 0.0s]"},
    };
    for (const Case& c : cases) {
        AsrPeer peer;
        peer.serve([&c](WsPeer& p, AsrPeer& self) {
            // With no "definite" key the utterance counts as unsettled and appears as a partial.
            p.send_binary(asr_result_frame(R"({"result":{"utterances":[{"text":"shown"}]}})"));
            p.send_binary(asr_error_frame(c.code, c.message));
            self.record_until_closed(p);
        });
        auto provider = DoubaoAstProvider::new_in_region("k", DoubaoRegion::Cn, peer.url(""), options());
        auto opening = provider.open_translate_session({.target_langs = {Lang::ZhCn}, .transcribe_only = true});
        auto session = runtime.block_on(std::move(opening)).value().value();
        auto events = session->events();
        // The open partial is finalised before the warning or error, which is the last event: no
        // Closed follows it.
        EXPECT_EQ(drain(events),
                  (std::vector<std::string>{"Partial Source en-US 'shown'", "Partial Translation en-US 'shown'",
                                            "Final Source en-US 'shown'", "Final Translation en-US 'shown'", c.last}));
        (void)runtime.block_on(close_session(std::move(session)));
    }
}

}  // namespace
}  // namespace halvet::doubao_ast
