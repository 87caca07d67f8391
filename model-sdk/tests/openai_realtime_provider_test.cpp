/*
 * Checks a speech session provider end to end: what it writes on the wire, which events its reader
 * yields and how opening or sending fails. Tests open a session through the fixture, take the
 * matching server connection, read off the first message (the session.update), then script the
 * service and compare events as text. Time is virtual and moves when a test advances it, while
 * socket traffic is real. A test therefore waits for the events of a sent message before moving
 * the clock, or the timers could run ahead of the data. The event stream has to be taken before
 * the session is closed or dropped.
 */
#include "base/clock.h"
#include "base/rt/rt.h"
#include "base/rt/test_runtime.h"
#include "model-sdk/providers/openai_realtime/realtime_provider.h"
#include "model-sdk/providers/openai_realtime/session_config.h"
#include "model-sdk/providers/openai_realtime/source_stream.h"
#include "testing/capabilities_text.h"
#include "testing/openai_realtime_peer.h"
#include "testing/recording_log_sink.h"
#include "testing/translate_event_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace halvet::openai_realtime {
namespace {

namespace asio = boost::asio;
namespace events = testing::openai_events;
using namespace std::chrono_literals;
using testing::RealtimeConnection;
using testing::UpgradeAnswer;
using testing::WsPeer;
using Opened = ProviderResult<std::unique_ptr<TranslateSession>>;
using Strings = std::vector<std::string>;

// Takes the bytes by value and moves them into shared storage. The rest of the frame is fixed, so
// tests differ only in payload.
PcmFrame frame_of(std::vector<std::uint8_t> bytes) {
    return PcmFrame{SharedBytes::from(std::move(bytes)), kPcmSampleRate, 1, 16, 0};
}

// A session on virtual time against the loopback service: the test thread drives both the runtime and the service.
class OpenAiSessionTest : public ::testing::Test {
protected:
    // Initialises the members in the order they are declared, not the order written here, so the
    // runtime exists before its clock is installed. A loopback service that fails to start makes
    // value() fail here, before any test body runs.
    OpenAiSessionTest() : scoped(runtime.clock()), server(testing::OpenAiRealtimeServer::start().value()) {}

    // Each call builds a new provider, but all of them share the fixture's server and its two
    // sinks. Lines from an earlier provider stay in the sinks until a test clears them.
    OpenAiRealtimeProvider provider(std::string key = "sk-test") {
        OpenAiRealtimeOptions options;
        options.log = &log;
        options.trace = &trace;
        return OpenAiRealtimeProvider(std::move(key), server->base_url(), std::move(options));
    }

    // There are two layers of result: the outer one belongs to block_on and is expected to hold,
    // the inner one says whether the session opened and is left to the caller to judge.
    Opened open(OpenAiRealtimeProvider& p, TranslateConfig config) {
        auto joined = runtime.block_on(p.open_translate_session(std::move(config)));
        EXPECT_TRUE(joined);
        return std::move(*joined);
    }

    // Gives an empty string if the session opened after all, so the error of a successful result
    // is not read and the caller's comparison against a message fails as well.
    std::string open_error(OpenAiRealtimeProvider& p, TranslateConfig config) {
        auto opened = open(p, std::move(config));
        EXPECT_FALSE(opened);
        return opened ? std::string() : opened.error().to_string();
    }

    // The next `n` events (runs the runtime until they have arrived).
    Strings next(EventStream& stream, std::size_t n) {
        // The list has exactly n entries. A finished stream is written as "end" instead of
        // shortening the list, which lets a test assert that nothing follows "Closed". Asking for
        // more events than will arrive keeps the runtime waiting.
        Strings out;
        for (std::size_t i = 0; i < n; ++i) {
            auto event = runtime.block_on(stream.next()).value();
            out.push_back(event ? testing::event_text(*event) : "end");
        }
        return out;
    }

    // Waits for the service side while the runtime runs.
    template <typename T>
    T drive_until(std::future<T>& done) {
        // done.get() blocks its thread, so it runs on a blocking worker while the test thread
        // keeps the runtime going. Called directly here, it would stop the session from sending
        // the very bytes the service is waiting for. Capturing the future by reference works
        // because the join below completes before this function returns.
        auto waiting = runtime.runtime().spawn_blocking([&done] { return done.get(); });
        return runtime.block_on(waiting.join()).value().value();
    }

    // Events already queued, without waiting.
    Strings queued(EventStream& stream) {
        // Lets work that is already possible finish first, so its events are in the queue before
        // polling starts. The clock is not advanced, and the loop stops at the first poll that
        // yields nothing.
        runtime.settle();
        Strings out;
        while (auto event = stream.poll_next()) {
            out.push_back(testing::event_text(*event));
        }
        return out;
    }

    // Flattens messages to strings so that a whole exchange compares in one step. A close frame
    // with code 0 becomes "<close 0>", and an unexpected kind shows up as "<other>" rather than
    // being skipped.
    Strings texts(const std::vector<WsPeer::Message>& messages) {
        Strings out;
        for (const auto& m : messages) {
            out.push_back(m.kind == WsPeer::Message::Kind::Text     ? m.data
                          : m.kind == WsPeer::Message::Kind::Closed ? fmt::format("<close {}>", m.close_code)
                                                                    : "<other>");
        }
        return out;
    }

    Strings trace_lines() { return trace.lines(); }

    // Must stay ahead of the scoped clock, which is built from this runtime's clock and, by
    // reverse order of destruction, is also gone before the runtime is.
    rt::TestRuntime runtime;
    clock::ScopedClock scoped;
    std::unique_ptr<testing::OpenAiRealtimeServer> server;
    // Receives failures such as a broken writer send, while the trace sink below receives the
    // session open and watchdog lines.
    testing::RecordingLogSink log;
    testing::RecordingLogSink trace;
};

TEST_F(OpenAiSessionTest, ReportsItselfAndItsAddresses) {
    auto p = provider();
    EXPECT_EQ(p.id(), "openai-realtime-translate");
    EXPECT_EQ(testing::capabilities_text(p.capabilities()), "3600 11110110");
    EXPECT_FALSE(p.supported_target_langs());
    // Both addresses are derived from the base URL passed to the constructor. They are plain
    // fields that can be changed before opening, which the opening failure test relies on.
    EXPECT_EQ(p.translate_url, server->base_url() + "/v1/realtime/translations");
    EXPECT_EQ(p.transcribe_url, server->base_url() + "/v1/realtime");
    EXPECT_EQ(p.translate_model, "gpt-realtime-translate");
    EXPECT_EQ(p.transcribe_model, "gpt-realtime-whisper");
}

// What goes on the wire per session kind: address, credential, the exact session.update, the audio events and the
// close sequence.
TEST_F(OpenAiSessionTest, WirePerSessionKind) {
    // One row per session kind: target is the path and query of the upgrade request, update the
    // exact first message, open_line the whole trace after opening, and close everything sent
    // after the two audio frames.
    struct Case {
        std::string name;
        TranslateConfig config;
        std::string target;
        std::string update;
        std::string open_line;
        std::string append_type;
        Strings close;
    };
    const std::string base = server->base_url();
    // The rows pin how the config is reduced. Targets EnUs and JaJp yield the single output
    // language "ja", and an empty list yields "zh". Without source_transcript the transcription
    // block is left out. In transcription the silence is held between 500 and 5000 ms, so 200
    // becomes 500 and 9000 becomes 5000. It appears in the trace line but not in the update, and
    // the target language and speech_output leave no mark on the update either.
    const std::vector<Case> cases = {
        {"translation with transcript",
         {.target_langs = {Lang::EnUs, Lang::JaJp}, .silence_ms = 9000, .source_transcript = true},
         "/v1/realtime/translations?model=gpt-realtime-translate",
         R"({"type":"session.update","session":{"audio":{"input":{"transcription":{"model":"gpt-realtime-whisper"},)"
         R"("noise_reduction":{"type":"near_field"}},"output":{"language":"ja"}}}})",
         "[halvet-translate] session open: " + base + "/v1/realtime/translations?model=gpt-realtime-translate",
         "session.input_audio_buffer.append",
         {R"({"type":"session.close"})", "<close 0>"}},
        {"translation without transcript, no target",
         {.target_langs = {}},
         "/v1/realtime/translations?model=gpt-realtime-translate",
         R"({"type":"session.update","session":{"audio":{"input":{"noise_reduction":{"type":"near_field"}},)"
         R"("output":{"language":"zh"}}}})",
         "[halvet-translate] session open: " + base + "/v1/realtime/translations?model=gpt-realtime-translate",
         "session.input_audio_buffer.append",
         {R"({"type":"session.close"})", "<close 0>"}},
        {"transcription, short silence",
         {.target_langs = {Lang::EnUs}, .silence_ms = 200, .speech_output = true, .transcribe_only = true},
         "/v1/realtime?intent=transcription",
         R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":)"
         R"({"type":"audio/pcm","rate":24000},"transcription":{"model":"gpt-realtime-whisper"},)"
         R"("noise_reduction":{"type":"near_field"}}}}})",
         "[halvet-transcribe] session open: " + base +
             "/v1/realtime?intent=transcription model=gpt-realtime-whisper silence=500ms",
         "input_audio_buffer.append",
         {"<close 0>"}},
        {"transcription, long silence",
         {.silence_ms = 9000, .transcribe_only = true},
         "/v1/realtime?intent=transcription",
         R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":)"
         R"({"type":"audio/pcm","rate":24000},"transcription":{"model":"gpt-realtime-whisper"},)"
         R"("noise_reduction":{"type":"near_field"}}}}})",
         "[halvet-transcribe] session open: " + base +
             "/v1/realtime?intent=transcription model=gpt-realtime-whisper silence=5000ms",
         "input_audio_buffer.append",
         {"<close 0>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sink is shared by all rows, and the check below expects the open line to be the only
        // one.
        trace.clear();
        auto p = provider();
        auto opened = open(p, c.config);
        ASSERT_TRUE(opened) << opened.error().to_string();
        auto session = std::move(*opened);
        auto conn = server->next_connection();
        const auto request = conn->request();
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
        EXPECT_FALSE(request.has_header("X-Api-Key"));
        EXPECT_FALSE(request.has_header("OpenAI-Beta"));
        // The configuration has to be the first message, ahead of any audio.
        EXPECT_EQ(conn->read().data, c.update);
        EXPECT_EQ(trace_lines(), Strings{c.open_line});

        // Bytes 1,0,3,4 encode to "AQADBA==" and 2,0,3,4 to "AgADBA==", so the differing first
        // byte shows which frame arrived first.
        for (std::uint8_t first : {1, 2}) {
            EXPECT_TRUE(runtime.block_on(session->push_audio(frame_of({first, 0, 3, 4}))).value());
        }
        // Neither the commit nor the mode change may write to the wire: a message from either
        // would turn up in the comparison with c.close below.
        EXPECT_TRUE(runtime.block_on(session->commit()).value());
        session->set_segmentation_mode(SegmentationMode::Source);
        // Gives the session's writer its turn, since reading on the service side does not run the
        // runtime.
        runtime.settle();
        EXPECT_EQ(conn->read().data, fmt::format(R"({{"type":"{}","audio":"AQADBA=="}})", c.append_type));
        EXPECT_EQ(conn->read().data, fmt::format(R"({{"type":"{}","audio":"AgADBA=="}})", c.append_type));

        // Taken now because the session is moved into close_session on the next line. The stream
        // outlives it and still delivers the ending.
        EventStream stream = session->events();
        EXPECT_TRUE(runtime.block_on(close_session(std::move(session))).value());
        auto wire = conn->read_to_end();
        EXPECT_EQ(texts(drive_until(wire)), c.close);
        EXPECT_EQ(next(stream, 2), (Strings{"Closed", "end"}));
    }
}

// A session dropped without close is still finished: no remote session is left open.
TEST_F(OpenAiSessionTest, DroppedSessionIsFinishedLikeAClose) {
    // Translation says session.close before the close frame, while transcription sends the close
    // frame alone.
    struct Case {
        bool transcribe_only;
        Strings wire;
    };
    for (const Case& c : {Case{false, {R"({"type":"session.close"})", "<close 0>"}}, Case{true, {"<close 0>"}}}) {
        auto p = provider();
        auto session = open(p, {.target_langs = {Lang::ZhCn}, .transcribe_only = c.transcribe_only}).value();
        auto conn = server->next_connection();
        conn->read();
        EventStream stream = session->events();
        // Destroys the session with no call to close_session, so the destructor's path alone has
        // to produce the same wire sequence and the same final events.
        session.reset();
        auto wire = conn->read_to_end();
        EXPECT_EQ(texts(drive_until(wire)), c.wire) << c.transcribe_only;
        EXPECT_EQ(next(stream, 2), (Strings{"Closed", "end"}));
    }
}

// Frames queued faster than the writer runs go out one event each, in order, and the close sequence follows the
// last of them.
TEST_F(OpenAiSessionTest, QueuedFramesGoOutInOrderBeforeTheClose) {
    auto p = provider();
    auto session = open(p, {.target_langs = {Lang::ZhCn}}).value();
    auto conn = server->next_connection();
    conn->read();
    Strings expected;
    for (std::uint8_t i = 0; i < 12; ++i) {
        // Every frame carries its own index three times, so a swapped, lost or merged frame
        // changes the text. Frame 1, for example, is 1,1,1 and encodes to "AQEB".
        const std::vector<std::uint8_t> bytes(3, i);
        EXPECT_TRUE(runtime.block_on(session->push_audio(frame_of(bytes))).value());
        // Built with the provider's own encoder, so this test is about order and count. The
        // literal JSON is pinned in WirePerSessionKind.
        expected.push_back(audio_append_event(kTranslationAppendType, bytes));
    }
    EventStream stream = session->events();
    EXPECT_TRUE(runtime.block_on(close_session(std::move(session))).value());
    expected.push_back(R"({"type":"session.close"})");
    expected.push_back("<close 0>");
    auto wire = conn->read_to_end();
    EXPECT_EQ(texts(drive_until(wire)), expected);
    EXPECT_EQ(next(stream, 2), (Strings{"Closed", "end"}));
}

// Runs one session along a single clock, so each step depends on the ones before it. Deltas arrive
// at 0 s, the source is cut at 0.8 s, new source words come at 9 s, translation at 30 s, the
// warning at 40 s and the recovery at 50 s. Changing one advance shifts the seconds quoted in the
// watchdog lines.
TEST_F(OpenAiSessionTest, TranslationReaderOnVirtualTime) {
    auto p = provider();
    auto session = open(p, {.target_langs = {Lang::JaJp}, .silence_ms = 800, .source_transcript = true}).value();
    auto conn = server->next_connection();
    conn->read();
    EventStream stream = session->events();

    // A translated sentence is cut at once; the source waits for its silence.
    conn->send(events::input_transcript_delta("Good morning everyone"));
    EXPECT_EQ(next(stream, 2), (Strings{"Partial Source en-US 'Good morning everyone'",
                                        "Partial Translation en-US 'Good morning everyone'"}));
    conn->send(events::output_transcript_delta("皆さん、おはようございます。"));
    EXPECT_EQ(next(stream, 3),
              (Strings{"Partial Source en-US 'Good morning everyone' ja-JP=皆さん、おはようございます。",
                       "Partial Translation en-US 'Good morning everyone' ja-JP=皆さん、おはようございます。",
                       "Final Translation en-US 'Good morning everyone' ja-JP=皆さん、おはようございます。"}));
    const std::vector<std::uint8_t> speech{1, 2, 3, 4, 5, 6};
    conn->send(events::output_audio_delta(speech));
    auto tts = runtime.block_on(stream.next()).value();
    // Has to stop the test on any other kind, because std::get below would throw.
    ASSERT_TRUE(tts && tts->kind() == TranslateEvent::Kind::TtsAudio);
    const auto& audio = std::get<TranslateEvent::TtsAudio>(tts->value);
    EXPECT_EQ(audio.audio.data.size(), 6u);
    EXPECT_EQ(audio.lang, Lang::JaJp);
    // Exact equality holds because the virtual clock has not moved since the audio was sent.
    EXPECT_EQ(audio.timestamp_ms, static_cast<std::uint64_t>(runtime.clock().unix_ms()));
    // The silence limit is met at exactly 800 ms: nothing is cut at 799, and the next millisecond
    // brings the final, which still carries the translation received meanwhile.
    runtime.advance(799ms);
    EXPECT_TRUE(queued(stream).empty());
    runtime.advance(1ms);
    EXPECT_EQ(queued(stream),
              (Strings{"Final Source en-US 'Good morning everyone' ja-JP=皆さん、おはようございます。"}));

    // A boundary request cuts only the stream that has text.
    conn->send(events::input_transcript_delta("今日は"));
    EXPECT_EQ(next(stream, 2), (Strings{"Partial Source ja-JP '今日は'", "Partial Translation ja-JP '今日は'"}));
    // The Translation stream has source words but no translated text yet, so it is not cut. Its
    // "今日は" stays open and reappears in front of "Let us begin" in the next partial.
    session->request_segment_boundary();
    EXPECT_EQ(queued(stream), (Strings{"Final Source ja-JP '今日は'"}));

    // Watchdog: source quiet from 9 s, translation flowing at 30 s; the tick at 40 s warns (31 s quiet).
    runtime.advance(8200ms);
    conn->send(events::input_transcript_delta("Let us begin"));
    EXPECT_EQ(next(stream, 2),
              (Strings{"Partial Source en-US 'Let us begin'", "Partial Translation ja-JP '今日はLet us begin'"}));
    runtime.advance(21s);
    EXPECT_EQ(queued(stream), (Strings{"Final Source en-US 'Let us begin'"}));
    // Translation with no source words to go under (the transcript has stalled) stays out of the Source stream.
    const std::string flowing(150, 'x');
    conn->send(events::output_transcript_delta(flowing));
    EXPECT_EQ(next(stream, 1), (Strings{"Partial Translation ja-JP '今日はLet us begin' ja-JP=" + flowing}));
    runtime.advance(10s);
    EXPECT_EQ(queued(stream), (Strings{"Final Translation ja-JP '今日はLet us begin' ja-JP=" + flowing,
                                       "Warning source transcript stalled 31s (translation still flowing)"}));
    // The source is still quiet, but the warning is not repeated while it stands.
    runtime.advance(10s);
    EXPECT_TRUE(queued(stream).empty());
    // The first source delta after the stall clears the warning before its own partials go out.
    // The last source words came at 9 s and it is now 50 s, hence the 41 s in the trace.
    conn->send(events::input_transcript_delta("Sorry"));
    EXPECT_EQ(next(stream, 3),
              (Strings{"WarningCleared", "Partial Source en-US 'Sorry'", "Partial Translation en-US 'Sorry'"}));
    const Strings lines = trace_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[halvet-translate] WATCHDOG +40s: no input_transcript.delta for 31s while translation keeps "
                        "flowing — whisper bypass looks stalled (150 translation chars since last source delta)"),
              lines.end());
    EXPECT_EQ(lines.back(),
              "[halvet-translate] WATCHDOG +50s: input_transcript resumed after 41s quiet (150 translation chars "
              "meanwhile); first delta: \"Sorry\"");

    // A service error settles both streams and the session goes on; the service's close ends it.
    conn->send(events::error("slow down"));
    EXPECT_EQ(next(stream, 3),
              (Strings{"Final Source en-US 'Sorry'", "Final Translation en-US 'Sorry'", "Error slow down"}));
    conn->send(events::input_transcript_delta("Still here"));
    EXPECT_EQ(next(stream, 2).size(), 2u);
    // The close yields a future that can complete only while the runtime runs. Reading the
    // remaining events drives it, and the result is collected afterwards. Text still open is
    // settled before "Closed".
    auto closing = conn->close(1000, "bye");
    EXPECT_EQ(next(stream, 4),
              (Strings{"Final Source en-US 'Still here'", "Final Translation en-US 'Still here'", "Closed", "end"}));
    EXPECT_TRUE(drive_until(closing));
}

// The service's translations reach the reader after their sentences, in a burst or trailing into the next
// sentence's words, over the wire and on virtual time: each Source final pairs its own sentence, and a sentence left
// untranslated settles on the reader's own timer, before the close.
TEST_F(OpenAiSessionTest, ScriptedTranslationsPairWithTheirOwnSentences) {
    auto p = provider();
    auto session = open(p, {.target_langs = {Lang::ZhCn}, .silence_ms = 800, .source_transcript = true}).value();
    auto conn = server->next_connection();
    conn->read();
    EventStream stream = session->events();
    const std::vector<testing::openai_script::Sentence> sentences = {
        {"Good morning, everyone.", "大家早上好。"},
        {"Let us look at the numbers.", "我们来看看数据。", 600ms},
        {"Sales grew by ten percent.", ""},
    };
    Strings finals;
    // Keeps only Source finals and the closing event. Partials and Translation events are dropped,
    // so the expected list does not depend on how many of them a delta produces.
    const auto keep_finals = [&finals](const Strings& events) {
        for (const std::string& e : events) {
            if (e.starts_with("Final Source") || e == "Closed") {
                finals.push_back(e);
            }
        }
    };
    std::chrono::milliseconds elapsed{0};
    for (const auto& event : testing::openai_script::timeline(sentences)) {
        // Script times count from the start of the timeline, so the clock moves by the difference
        // from the previous event: from 400 ms to 600 ms it advances 200.
        runtime.advance(event.at - elapsed);
        elapsed = event.at;
        conn->send(event.json);
        keep_finals(next(stream, 1));  // every delta makes at least the Translation partial
        keep_finals(queued(stream));
    }
    // Gives the sentence without a translation the full wait, so that the reader's timer can
    // settle it before the close is sent.
    runtime.advance(kTranslationWait);
    keep_finals(queued(stream));
    auto closing = conn->close(1000, "bye");
    // Reads one event at a time because the number left after the close is not fixed. Calling
    // front() is valid since next returns exactly one entry, "end" included.
    for (Strings last = next(stream, 1); last.front() != "end"; last = next(stream, 1)) {
        keep_finals(last);
    }
    EXPECT_TRUE(drive_until(closing));
    EXPECT_EQ(finals, (Strings{"Final Source en-US 'Good morning, everyone.' zh-CN=大家早上好。",
                               "Final Source en-US 'Let us look at the numbers.' zh-CN=我们来看看数据。",
                               "Final Source en-US 'Sales grew by ten percent.'", "Closed"}));
}

// In a transcription session the Source and Translation streams carry the same text and are cut
// together, so the events below come in pairs.
TEST_F(OpenAiSessionTest, TranscriptionReaderOnVirtualTime) {
    auto p = provider();
    auto session = open(p, {.target_langs = {Lang::ZhCn}, .silence_ms = 200, .transcribe_only = true}).value();
    auto conn = server->next_connection();
    conn->read();
    EventStream stream = session->events();

    conn->send(events::transcription_delta("item_1", "Hello and welcome"));
    EXPECT_EQ(next(stream, 2),
              (Strings{"Partial Source en-US 'Hello and welcome'", "Partial Translation en-US 'Hello and welcome'"}));
    // A new item settles the old one first; the language follows each text's script.
    conn->send(events::transcription_delta("item_2", "大家好"));
    EXPECT_EQ(next(stream, 4),
              (Strings{"Final Source en-US 'Hello and welcome'", "Final Translation en-US 'Hello and welcome'",
                       "Partial Source zh-CN '大家好'", "Partial Translation zh-CN '大家好'"}));
    // 200 ms of silence is used as 500.
    runtime.advance(499ms);
    EXPECT_TRUE(queued(stream).empty());
    runtime.advance(1ms);
    EXPECT_EQ(queued(stream), (Strings{"Final Source zh-CN '大家好'", "Final Translation zh-CN '大家好'"}));

    // A sentence end cuts once 800 ms have passed since the last cut; "completed" then has nothing left.
    runtime.advance(800ms);
    conn->send(events::transcription_delta("item_2", "今天我们来讨论预算问题。"));
    EXPECT_EQ(next(stream, 4), (Strings{"Partial Source zh-CN '今天我们来讨论预算问题。'",
                                        "Partial Translation zh-CN '今天我们来讨论预算问题。'",
                                        "Final Source zh-CN '今天我们来讨论预算问题。'",
                                        "Final Translation zh-CN '今天我们来讨论预算问题。'"}));
    // Expected to yield no event: the next two events read are already the partials of item_3.
    conn->send(events::transcription_completed("item_2", "今天我们来讨论预算问题。"));
    conn->send(events::transcription_delta("item_3", "Next point"));
    EXPECT_EQ(next(stream, 2),
              (Strings{"Partial Source en-US 'Next point'", "Partial Translation en-US 'Next point'"}));
    // Both streams hold text here, so both are cut, unlike in the translation session, where only
    // the source was.
    session->request_segment_boundary();
    EXPECT_EQ(queued(stream), (Strings{"Final Source en-US 'Next point'", "Final Translation en-US 'Next point'"}));

    // Nothing is open after the boundary cut, so the error comes alone, and so does the ending
    // after the close.
    conn->send(events::error("bad audio"));
    EXPECT_EQ(next(stream, 1), (Strings{"Error bad audio"}));
    auto closing = conn->close(1000, "done");
    EXPECT_EQ(next(stream, 2), (Strings{"Closed", "end"}));
    EXPECT_TRUE(drive_until(closing));
}

TEST_F(OpenAiSessionTest, OpeningFailures) {
    {
        // A line break cannot stand in a header value, so opening fails before any connection is
        // made. This block has to run first, as the count covers every connection the server has
        // seen so far.
        auto p = provider("sk-bad\nkey");
        EXPECT_EQ(open_error(p, {}), "auth failed (0): failed to parse header value");
        EXPECT_EQ(server->ws().connection_count(), 0u);
    }
    {
        // A tab is allowed inside a header value, so this key is accepted and reaches the service
        // unchanged.
        auto p = provider("sk-tab\tkey");
        auto opened = open(p, {});
        ASSERT_TRUE(opened) << opened.error().to_string();
        EXPECT_EQ(server->next_connection()->request().header("Authorization"), "Bearer sk-tab\tkey");
    }
    {
        auto p = provider();
        // The scheme is rejected while the URL is being read, which gives a protocol error rather
        // than a network one.
        p.translate_url = "https://127.0.0.1/v1/realtime/translations";
        EXPECT_EQ(open_error(p, {}), "protocol error: invalid url: unsupported scheme \"https\"");
    }
    {
        // The policy stays on the server for later connections, so blocks that need a normal
        // upgrade must come before this one. The refusal's status and body both end up in the
        // error text.
        server->ws().set_upgrade_policy([](const testing::UpgradeRequest&) {
            return UpgradeAnswer{UpgradeAnswer::Kind::Refuse, 401, "bad key"};
        });
        auto p = provider();
        EXPECT_EQ(open_error(p, {.transcribe_only = true}),
                  "network error: websocket connect: http status 401: bad key");
    }
    {
        server->ws().set_upgrade_policy(
            [](const testing::UpgradeRequest&) { return UpgradeAnswer{UpgradeAnswer::Kind::Hang}; });
        auto p = provider();
        // Spawned rather than awaited, because the test has to move the clock while the attempt is
        // pending. At 9999 ms it must still be open, and one more millisecond reaches the 10 s
        // limit.
        auto opening = runtime.spawn(p.open_translate_session({}));
        runtime.advance(9999ms);
        EXPECT_FALSE(opening.is_finished());
        runtime.advance(1ms);
        // The cancelled attempt still unwinds through the network; no more time passes meanwhile.
        auto opened = runtime.block_on(opening.join()).value().value();
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().to_string(), "network error: websocket connect timeout (10s)");
    }
}

TEST_F(OpenAiSessionTest, FailedAudioSendEndsTheWriter) {
    auto p = provider();
    auto session = open(p, {.target_langs = {Lang::ZhCn}}).value();
    auto conn = server->next_connection();
    conn->read();
    conn->drop();
    // Starts as a success so that the loop runs at least once. It then holds the latest push
    // result and ends the loop at the first failure.
    ProviderResult<Ok> pushed = Ok{};
    // The service's socket closes on its own thread; the writer fails at the first send after that.
    for (int i = 0; i < 1000 && pushed; ++i) {
        pushed = runtime.block_on(session->push_audio(frame_of(std::vector<std::uint8_t>(2400, 7)))).value();
        // Lets the writer attempt its send, as a push only hands the frame over and can succeed on
        // a connection that is already gone. The limit of 1000 rounds keeps the test from running
        // forever.
        runtime.settle();
    }
    ASSERT_FALSE(pushed);
    // The caller gets this general message, while the cause of the failed send goes to the log.
    // Only the beginning of that log line is compared, because the rest is the text of the network
    // error.
    EXPECT_EQ(pushed.error().to_string(), "connection closed");
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("openai writer send failed: "); }));
    // Closing must still succeed after the writer has ended, so callers need no special path for a
    // broken connection.
    EXPECT_TRUE(runtime.block_on(close_session(std::move(session))).value());
}

}  // namespace
}  // namespace halvet::openai_realtime
