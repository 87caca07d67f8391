/*
 * Runs the translation provider against a loopback WebSocket server, from the opening headers to a
 * full exchange of audio, transcripts and speech. The server side is a script that records the
 * start request, answers the handshake and then plays the rest of a case. The client runs on a
 * runtime with two worker threads and real timers, so the tests wait for results instead of
 * stepping a clock. A server must be serving before the provider opens, and its script has to end
 * the stream before drain() can return.
 */
#include "base/rt/rt.h"
#include "model-sdk/providers/doubao_ast/ast_provider.h"
#include "model-sdk/providers/doubao_ast/audio.h"
#include "testing/capabilities_text.h"
#include "testing/doubao_ast_peer.h"
#include "testing/recording_log_sink.h"
#include "testing/ws_loopback_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <mutex>

namespace halvet::doubao_ast {
namespace {

namespace asio = boost::asio;
using testing::ast_reply;
using testing::AstReply;
using testing::read_ast_request;
using testing::UpgradeAnswer;
using testing::WsLoopbackServer;
using testing::WsPeer;

using Opened = ProviderResult<std::unique_ptr<TranslateSession>>;

// Accepts the StartSession, keeps it for the test, then runs `after` (default: read until the client leaves).
class AstServer {
public:
    explicit AstServer(bool tls = false) : server(WsLoopbackServer::start({.tls = tls}).value()) {}

    // By default the handshake is event 150, which lets the open succeed. An empty string sends
    // nothing and leaves the client waiting for a decision.
    void serve(std::function<void(WsPeer&)> after = {}, std::string handshake = ast_reply({.event = 150})) {
        server->set_script([this, after, handshake](WsPeer& peer) {
            auto start = read_ast_request(peer);
            {
                // The script and the test body can run on different threads, so starts is touched
                // only under the lock. The request is stored before the handshake goes out, so
                // after a successful open start() finds it.
                std::lock_guard lock(mutex);
                if (start) {
                    starts.push_back(*start);
                }
            }
            if (!handshake.empty()) {
                peer.send_binary(handshake);
            }
            if (after) {
                after(peer);
            } else {
                // Reading on keeps the connection up and takes in what the client sends. The loop
                // ends when no further request can be read.
                while (read_ast_request(peer)) {
                }
            }
        });
    }

    // at(0) throws when no start request has been recorded, so call this after an open has
    // succeeded.
    pb::TranslateRequest start() {
        std::lock_guard lock(mutex);
        return starts.at(0);
    }

    std::unique_ptr<WsLoopbackServer> server;
    std::mutex mutex;
    std::vector<pb::TranslateRequest> starts;
};

class DoubaoAstProviderTest : public ::testing::Test {
protected:
    DoubaoAstProviderTest() : runtime(rt::Runtime::start({.name = "ast-test", .worker_threads = 2}).value()) {}
    // The runtime is shut down in the destructor body, while the log sink and the server that its
    // tasks may still use are alive.
    ~DoubaoAstProviderTest() override { runtime->shutdown(); }

    DoubaoAstOptions options(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        DoubaoAstOptions o;
        // The certificate comes from the fixture's server. A test that starts its own TLS server
        // has to replace it.
        o.tls.extra_ca_pem = ast.server->ca_pem();
        o.open_timeout = timeout;
        o.log = &log;
        return o;
    }

    DoubaoAstProvider key_provider(DoubaoRegion region = DoubaoRegion::Cn,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        const auto url = ast.server->url("");
        return DoubaoAstProvider::new_in_region("key-1", region, url, options(timeout));
    }

    // The outer result belongs to block_on and must hold. The inner one is returned unchecked, so
    // the same helper serves both the successful and the failing opens.
    Opened open(DoubaoAstProvider& provider, TranslateConfig config) {
        auto joined = runtime->block_on(provider.open_translate_session(std::move(config)));
        EXPECT_TRUE(joined);
        return std::move(*joined);
    }

    std::vector<TranslateEvent> drain(EventStream& events) {
        auto collect = [](EventStream& stream) -> asio::awaitable<std::vector<TranslateEvent>> {
            std::vector<TranslateEvent> out;
            // Collects until next() comes back empty. The events are moved out, so the stream
            // can't be read a second time.
            while (auto event = co_await stream.next()) {
                out.push_back(std::move(*event));
            }
            co_return out;
        };
        return runtime->block_on(collect(events)).value();
    }

    std::string open_error(DoubaoAstProvider& provider, TranslateConfig config) {
        auto opened = open(provider, std::move(config));
        EXPECT_FALSE(opened);
        // An unexpected success returns an empty string, which then also fails the caller's
        // comparison with the expected error.
        return opened ? std::string() : opened.error().to_string();
    }

    testing::RecordingLogSink log;
    AstServer ast;
    std::unique_ptr<rt::Runtime> runtime;
};

TEST_F(DoubaoAstProviderTest, ReportsItself) {
    auto provider = key_provider();
    EXPECT_EQ(provider.id(), "doubao-ast2");
    EXPECT_EQ(testing::capabilities_text(provider.capabilities()), "- 10110101");
    const auto targets = provider.supported_target_langs().value();
    EXPECT_EQ(std::vector<Lang>(targets.begin(), targets.end()),
              (std::vector<Lang>{Lang::ZhCn, Lang::ZhHans, Lang::EnUs}));
    // One base URL yields both endpoints, each with its own path appended.
    EXPECT_EQ(provider.ast_url(), ast.server->url("/api/v4/ast/v2/translate"));
    EXPECT_EQ(provider.asr_url(), ast.server->url("/api/v3/sauc/bigmodel_async"));
}

TEST_F(DoubaoAstProviderTest, HeaderSetsAndStartSessionPerAccessMode) {
    struct Case {
        std::string name;
        bool gateway = false;
        DoubaoRegion region = DoubaoRegion::Cn;
        Lang target = Lang::EnUs;
        bool speech = true;
        std::string mode, source, target_code, speaker, resource;
    };
    // The source language follows from the target: zh for an English target, en for a Chinese one.
    // A speaker is set for speech output with the overseas region or the gateway, while the cn key
    // case expects none. The region column is not used for gateway cases.
    const std::vector<Case> cases = {
        {"cn key, en", false, DoubaoRegion::Cn, Lang::EnUs, true, "s2s", "zh", "en", "", "volc.service_type.10053"},
        {"overseas key, zh-Hans", false, DoubaoRegion::Overseas, Lang::ZhHans, true, "s2s", "en", "zh",
         "zh_female_vv_uranus_bigtts", "volc.service_type.1000025"},
        {"gateway, zh text only", true, DoubaoRegion::Cn, Lang::ZhCn, false, "s2t", "en", "zh", "",
         "volc.service_type.10053"},
        {"gateway, en speech", true, DoubaoRegion::Cn, Lang::EnUs, true, "s2s", "zh", "en",
         "zh_female_vv_uranus_bigtts", "volc.service_type.10053"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AstServer server(true);
        server.serve();
        auto o = options();
        // options() filled in the fixture server's certificate, but this case has its own TLS
        // server, and the handshake would fail without that server's CA.
        o.tls.extra_ca_pem = server.server->ca_pem();
        auto provider = c.gateway ? DoubaoAstProvider::through_gateway("tok-9", server.server->url("/gw/ast"),
                                                                       server.server->url("/gw/asr"), o)
                                  : DoubaoAstProvider::new_in_region("key-1", c.region, server.server->url(""), o);
        auto opened = open(provider, {.target_langs = {c.target}, .speech_output = c.speech});
        ASSERT_TRUE(opened) << opened.error().to_string();
        const auto request = server.server->wait_request();
        const auto start = server.start();
        const auto& meta = start.request_meta();
        if (c.gateway) {
            EXPECT_EQ(request.target, "/gw/ast");
            EXPECT_EQ(request.header("Authorization"), "Bearer tok-9");
            // The connect id in the header must be the one in the start request's metadata. The
            // header's name differs between gateway and key access.
            EXPECT_EQ(request.header("X-Sorvi-Connect-Id"), meta.connect_id());
            EXPECT_FALSE(request.has_header("X-Api-Key"));
            EXPECT_FALSE(request.has_header("X-Api-Resource-Id"));
        } else {
            EXPECT_EQ(request.target, "/api/v4/ast/v2/translate");
            EXPECT_EQ(request.header("X-Api-Key"), "key-1");
            EXPECT_EQ(request.header("X-Api-Resource-Id"), c.resource);
            EXPECT_EQ(request.header("X-Api-Connect-Id"), meta.connect_id());
            EXPECT_FALSE(request.has_header("Authorization"));
        }
        EXPECT_EQ(meta.connect_id().size(), 36u);
        EXPECT_NE(meta.connect_id(), meta.session_id());
        // Through the gateway the resource travels only in the metadata, since the header is
        // absent there. With a key it is in both.
        EXPECT_EQ(meta.resource_id(), c.resource);
        EXPECT_EQ(meta.resource_ref(), c.resource);
        EXPECT_EQ(meta.sequence(), 1);
        EXPECT_EQ(start.event(), kEventStartSession);
        EXPECT_EQ(start.request().mode(), c.mode);
        EXPECT_EQ(start.request().source_language(), c.source);
        EXPECT_EQ(start.request().target_language(), c.target_code);
        EXPECT_EQ(start.request().speaker_id(), c.speaker);
        // Voice model and speaker go together: either both are set or both are empty.
        EXPECT_EQ(start.request().voice_model(), c.speaker.empty() ? "" : "seed-tts-2.0");
        EXPECT_EQ(start.has_target_audio(), c.speech);
        EXPECT_EQ(start.source_audio().rate(), 16000);
        (void)runtime->block_on(close_session(std::move(*opened)));
    }
}

TEST_F(DoubaoAstProviderTest, OpeningFailures) {
    struct Case {
        std::string name;
        std::optional<UpgradeAnswer> upgrade;
        std::string handshake;  // the first server message; empty: none
        std::function<void(WsPeer&)> after;
        std::string error;
        // The opening limit runs on real timers: short only where the case waits for it, so that a loaded machine
        // cannot turn another case into a timeout. "no decision" must still connect within it.
        std::chrono::milliseconds limit = std::chrono::seconds(10);
    };
    // Before the connection is up, 401 and 403 become auth failures and 500 a network error. After
    // it, event 153 fails the open with its message, or with its text when there is no message.
    // Event 154 fails it only with a failing status. The two 154 replies in the last cases decide
    // nothing, so the close or the drop that follows sets the error.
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
        {"500",
         UpgradeAnswer{UpgradeAnswer::Kind::Refuse, 500, "down"},
         "",
         {},
         "network error: websocket connect: http status 500: down"},
        {"no answer to the upgrade",
         UpgradeAnswer{UpgradeAnswer::Kind::Hang, 0, ""},
         "",
         {},
         "network error: websocket connect timeout (10s)",
         std::chrono::milliseconds(300)},
        {"no decision", std::nullopt, "", {}, "network error: doubao handshake timeout (10s)", std::chrono::seconds(3)},
        {"rate limited",
         std::nullopt,
         ast_reply({.event = 153, .sequence = 1, .status = 11302, .message = "busy"}),
         {},
         "rate limited"},
        {"153 text when no message",
         std::nullopt,
         ast_reply({.event = 153, .text = "t", .status = 11200}),
         {},
         "auth failed (11200): t"},
        {"failing status on another event",
         std::nullopt,
         ast_reply({.event = 154, .status = 45000001}),
         {},
         "protocol error: 45000001: "},
        {"undecodable",
         std::nullopt,
         std::string("\x2a\x01\x00", 3),
         {},
         "protocol error: handshake decode: TranslateResponse.start_time: wrong wire type 2"},
        {"closed", std::nullopt, ast_reply({.event = 154, .status = kStatusOk}),
         [](WsPeer& peer) { peer.close(1011, "x"); },
         "protocol error: closed during handshake: code 1011, reason \"x\""},
        {"dropped", std::nullopt, ast_reply({.event = 154}), [](WsPeer& peer) { peer.drop(); }, "connection closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AstServer server;
        // The default waits for one more request, which holds the connection open until the client
        // gives up. "no decision" depends on this to reach the handshake timeout and not a
        // disconnect.
        const auto after = c.after ? c.after : [](WsPeer& peer) { read_ast_request(peer); };
        server.serve(after, c.handshake);
        if (c.upgrade) {
            // Installed before the open, since the policy answers the upgrade itself. The lambda
            // owns a copy of the answer.
            server.server->set_upgrade_policy([answer = *c.upgrade](const testing::UpgradeRequest&) { return answer; });
        }
        auto provider =
            DoubaoAstProvider::new_in_region("k", DoubaoRegion::Cn, server.server->url(""), options(c.limit));
        EXPECT_EQ(open_error(provider, {.target_langs = {Lang::EnUs}}), c.error);
    }
}

TEST_F(DoubaoAstProviderTest, SkipsUndecidedResponsesUntilStarted) {
    ast.serve({}, ast_reply({.event = 154, .sequence = 1, .status = kStatusOk}));
    ast.server->set_script([](WsPeer& peer) {
        read_ast_request(peer);
        // A text message and an event 154 with an OK status must both be passed over without
        // ending the handshake. The 150 after them completes it.
        peer.send_text("hello");
        peer.send_binary(ast_reply({.event = 154, .sequence = 1, .status = kStatusOk}));
        peer.send_binary(ast_reply({.event = 150, .sequence = 1, .status = kStatusOk}));
        while (read_ast_request(peer)) {
        }
    });
    auto provider = key_provider();
    auto opened = open(provider, {.target_langs = {Lang::EnUs}});
    ASSERT_TRUE(opened) << opened.error().to_string();
}

TEST_F(DoubaoAstProviderTest, TargetChecksFailBeforeConnecting) {
    auto provider = key_provider();
    // An unsupported target and an empty target list give different errors. Traditional Chinese is
    // refused although Simplified Chinese is supported.
    EXPECT_EQ(open_error(provider, {.target_langs = {Lang::JaJp}}), "operation not supported by this provider");
    EXPECT_EQ(open_error(provider, {.target_langs = {Lang::ZhHant}}), "operation not supported by this provider");
    EXPECT_EQ(open_error(provider, {}), "protocol error: doubao: no target language configured");
    // The checks run before any socket is opened, so the server must not have seen a connection.
    EXPECT_EQ(ast.server->connection_count(), 0u);
}

TEST_F(DoubaoAstProviderTest, ReaderScriptEndsWithClosedAfterSealing) {
    ast.serve([](WsPeer& peer) {
        // The script goes back from sequence 2 to 1, sends bytes that can't be decoded, and then
        // closes normally. None of this may end the stream before the close does.
        peer.send_binary(ast_reply({.event = 651, .sequence = 2, .text = "你好"}));
        peer.send_binary(ast_reply({.event = 651, .sequence = 1, .text = "早"}));  // regression
        peer.send_binary("\xff\xff");                                              // skipped
        peer.send_binary(ast_reply({.event = 654, .sequence = 2, .text = "Hello."}));
        peer.close(1000, "done");
        read_ast_request(peer);
    });
    auto provider = key_provider();
    auto session = open(provider, {.target_langs = {Lang::EnUs}, .source_transcript = true}).value();
    auto events = session->events();
    auto got = drain(events);
    std::vector<TranslateEvent::Kind> kinds;
    for (const auto& e : got) {
        kinds.push_back(e.kind());
    }
    using K = TranslateEvent::Kind;
    // Three readable replies give two partials each, at indexes 0 to 5. The close seals what is
    // still open into four finals, at 6 to 9, and Closed comes last at 10.
    EXPECT_EQ(kinds, (std::vector<K>{K::Partial, K::Partial, K::Partial, K::Partial, K::Partial, K::Partial, K::Final,
                                     K::Final, K::Final, K::Final, K::Closed}));
    const auto& last_final = std::get<TranslateEvent::Final>(got[9].value);
    // The last final pairs the text and translation sent under sequence 2. The late reply with
    // sequence 1 must not have replaced its source.
    EXPECT_EQ(last_final.source, "你好");
    EXPECT_EQ(last_final.translations.at("en-US"), "Hello.");
    EXPECT_EQ(last_final.source_lang, Lang::ZhCn);
    const auto lines = log.lines();
    // The regression is logged with the new number first and then the highest one seen. The
    // undecodable message is logged exactly once.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "doubao sequence regression: 1 after 2"), lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) { return l.starts_with("doubao response decode failed: "); }),
              1);
    (void)runtime->block_on(close_session(std::move(session)));
}

TEST_F(DoubaoAstProviderTest, SlowAudioStatusEndsWithWarningAndNoClosed) {
    ast.serve([](WsPeer& peer) {
        // An ordinary transcript event with a failing status is enough to end the stream. That
        // leaves a single warning, with no transcript event and no Closed.
        peer.send_binary(ast_reply({.event = 651, .sequence = 1, .status = 45000014, .message = "slow"}));
        read_ast_request(peer);
    });
    auto provider = key_provider();
    auto session = open(provider, {.target_langs = {Lang::EnUs}}).value();
    auto events = session->events();
    auto got = drain(events);
    ASSERT_EQ(got.size(), 1u);
    const auto& warning = std::get<TranslateEvent::Warning>(got[0].value);
    // Only the start is compared, because the durations in the brackets depend on real time in
    // this fixture.
    EXPECT_TRUE(warning.text.starts_with("45000014: slow [实发音频 ")) << warning.text;
    (void)runtime->block_on(close_session(std::move(session)));
}

TEST_F(DoubaoAstProviderTest, PushAfterTheWriterStoppedReportsConnectionClosed) {
    ast.serve([](WsPeer& peer) { peer.drop(); });
    auto provider = key_provider();
    auto session = open(provider, {.target_langs = {Lang::EnUs}}).value();
    auto events = session->events();
    // Draining first makes sure the client has noticed the drop before the pushes begin.
    drain(events);  // the reader saw the end
    auto push_until_closed = [](TranslateSession& s) -> asio::awaitable<int> {
        const PcmFrame frame{SharedBytes::from(std::vector<std::uint8_t>(2400, 0)), 24000, 1, 16, 0};
        // The writer may stop a little after the reader, so early pushes can still succeed. With a
        // 2 ms pause after each, 2000 tries allow at least 4 s for the failure to appear.
        for (int i = 0; i < 2000; ++i) {
            auto pushing = s.push_audio(frame);
            auto pushed = co_await std::move(pushing);
            if (!pushed) {
                // Returns the index of the first push refused with ConnectionClosed, -1 for a
                // different error and -2 if no push ever failed, so the caller only has to check
                // for zero or more.
                co_return pushed.error().kind() == ProviderError::Kind::ConnectionClosed ? i : -1;
            }
            co_await rt::sleep(std::chrono::milliseconds(2));
        }
        co_return -2;
    };
    EXPECT_GE(runtime->block_on(push_until_closed(*session)).value(), 0);
    // Closing must still succeed when the connection is already gone.
    EXPECT_TRUE(runtime->block_on(close_session(std::move(session))).value());
}

// Speech-like test signal: a vowel-ish tone with a syllable-rate envelope.
std::vector<std::uint8_t> speech_frame(std::size_t index) {
    std::vector<std::uint8_t> out;
    out.reserve(2400);
    for (std::size_t i = 0; i < 1200; ++i) {
        // Time counts from the start of the signal and not of the frame, so the tone runs on
        // without a jump: frame 1 starts at 1200 / 24000 = 0.05 s.
        const double t = static_cast<double>(index * 1200 + i) / 24000.0;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
        const double v = envelope * (0.3 * std::sin(2 * M_PI * 180 * t) + 0.15 * std::sin(2 * M_PI * 720 * t));
        // The two tones add up to at most 0.45 and the envelope to at most 1, so the peak is below
        // 14746 and fits in 16 bits.
        const auto s = static_cast<std::int16_t>(v * 32767);
        // Low byte first, the sample order the 16-bit frames use. 1200 samples make the 2400 bytes
        // of a 50 ms frame.
        out.push_back(static_cast<std::uint8_t>(s & 0xff));
        out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
    }
    return out;
}

TEST_F(DoubaoAstProviderTest, EndToEndThreeSecondsOfSpeech) {
    // Hands the recorded requests from the server script to the test body. Waiting on the future
    // also keeps the promise alive until the script has set it.
    std::promise<std::vector<pb::TranslateRequest>> received;
    ast.serve([&received](WsPeer& peer) {
        std::vector<pb::TranslateRequest> requests;
        bool spoke = false;
        while (auto request = read_ast_request(peer)) {
            requests.push_back(*request);
            // Answers after the twelfth request, in the middle of the audio, and only once.
            // AstServer has already taken the start request, so these twelve are audio packets of
            // 80 ms, nearly a second of speech.
            if (!spoke && requests.size() >= 12) {
                spoke = true;
                peer.send_binary(ast_reply({.event = 650, .sequence = 1}));
                peer.send_binary(ast_reply({.event = 651, .sequence = 1, .text = "今天"}));
                peer.send_binary(ast_reply({.event = 651, .sequence = 1, .text = "天气很好。"}));
                peer.send_binary(ast_reply({.event = 653, .sequence = 1}));
                peer.send_binary(ast_reply({.event = 654, .sequence = 1, .text = "The weather"}));
                peer.send_binary(ast_reply({.event = 655, .sequence = 1, .text = "The weather is nice today."}));
                peer.send_binary(ast_reply({.event = 350, .sequence = 1}));
                peer.send_binary(ast_reply({.event = 352, .sequence = 1, .data = testing::f32le({0.1f, -0.1f, 0.2f})}));
                peer.send_binary(ast_reply({.event = 351, .sequence = 1}));
            }
            // The finish is answered with 152 and ends the recording, which makes it the last
            // element of requests.
            if (request->event() == kEventFinishSession) {
                peer.send_binary(ast_reply({.event = 152, .sequence = 1}));
                break;
            }
        }
        // Also reached when the client leaves without a finish, so the test body gets what was
        // recorded and doesn't wait forever.
        received.set_value(std::move(requests));
        read_ast_request(peer);
    });
    auto provider = key_provider();
    auto session = open(provider, {.target_langs = {Lang::EnUs}, .speech_output = true}).value();
    auto events = session->events();
    auto push_all = [](TranslateSession& s) -> asio::awaitable<bool> {
        for (std::size_t i = 0; i < 60; ++i) {
            // Sixty frames of 50 ms, with timestamps in steps of 50, make 3 s of input at 24 kHz.
            auto pushing = s.push_audio(PcmFrame{SharedBytes::from(speech_frame(i)), 24000, 1, 16, i * 50});
            auto pushed = co_await std::move(pushing);
            if (!pushed) {
                co_return false;
            }
        }
        co_return true;
    };
    ASSERT_TRUE(runtime->block_on(push_all(*session)).value());
    // close() is used here and not close_session(), so the session object stays in place while the
    // remaining events are drained.
    ASSERT_TRUE(runtime->block_on(session->close()).value());
    auto got = drain(events);
    auto requests = received.get_future().get();

    std::size_t partials = 0;
    std::vector<TranslateEvent::Final> finals;
    std::vector<TranslateEvent::TtsAudio> speech;
    for (auto& e : got) {
        if (e.kind() == TranslateEvent::Kind::Partial) {
            ++partials;
        } else if (auto* f = std::get_if<TranslateEvent::Final>(&e.value)) {
            finals.push_back(*f);
        } else if (auto* a = std::get_if<TranslateEvent::TtsAudio>(&e.value)) {
            speech.push_back(*a);
        }
    }
    EXPECT_EQ(partials, 2u);  // source transcript off: translation increments only
    ASSERT_EQ(finals.size(), 2u);
    // The two source pieces are joined into one final. The translation final takes the complete
    // text of the last reply and not the shorter "The weather" before it.
    EXPECT_EQ(finals[0].source, "今天天气很好。");
    EXPECT_EQ(finals[1].translations.at("en-US"), "The weather is nice today.");
    ASSERT_EQ(speech.size(), 1u);
    // The speech belongs to the same segment as the transcript it was made from.
    EXPECT_EQ(speech[0].segment_id, finals[0].segment_id);
    // The float samples are scaled by 32767 and rounded: 0.1 gives 3276.7 and so 3277, and 0.2
    // gives 6553.4 and so 6553.
    EXPECT_EQ(samples_from_le16(speech[0].audio.data.span()), (std::vector<std::int16_t>{3277, -3277, 6553}));
    EXPECT_EQ(got.back().kind(), TranslateEvent::Kind::Closed);

    // 3 s at 16 kHz is 37 whole packets, numbered from 2; the finish takes the next number.
    std::size_t audio_packets = 0;
    // The start request used number 1. With exactly 37 packets the audio runs from 2 to 38 and the
    // finish is 39.
    std::int32_t expected_sequence = 2;
    for (const auto& r : requests) {
        if (r.event() == kEventAudio) {
            ++audio_packets;
            EXPECT_EQ(r.request_meta().sequence(), expected_sequence++);
            EXPECT_EQ(r.source_audio().binary_data().size(), 2560u);
            // Audio requests must not repeat the session parameters, which belong to the start
            // request.
            EXPECT_FALSE(r.has_request());
        }
    }
    // 3 s are 48000 samples at 16 kHz, and 48000 / 1280 is 37.5. The half packet left over need
    // not be sent, so 37 is the lower bound.
    EXPECT_GE(audio_packets, 37u);
    EXPECT_EQ(requests.back().event(), kEventFinishSession);
    EXPECT_EQ(requests.back().request_meta().sequence(), expected_sequence);
}

}  // namespace
}  // namespace halvet::doubao_ast
