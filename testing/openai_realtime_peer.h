// A loopback OpenAI Realtime service for tests. Each accepted connection is driven from the test thread through a
// handle: read the client's messages, send service events, close or drop, in the order the test calls them.
//
//   auto server = testing::OpenAiRealtimeServer::start().value();
//   OpenAiRealtimeProvider provider("key", server->base_url());
//   ... open a session on the runtime ...
//   auto conn = server->next_connection();                  // blocks until a client has upgraded
//   EXPECT_EQ(conn->read().data, expected_session_update);
//   conn->send(testing::openai_events::input_transcript_delta("Hello"));
//   auto closing = conn->close(1000, "bye");                // ready once the client answered
//   auto wire = conn->read_to_end();                         // what the client sent until its close frame
//
// Or it speaks a script of sentences on its own, each translation in one burst after its sentence or trailing into
// the next sentence's words, paced by the audio the client sends:
//
//   server->play_on_every_connection(openai_script::timeline({{"Hello everyone.", "大家好。"},
//                                                             {"Let us begin.", "我们开始吧。", 600ms}}));
//
// Thread-safe. Refusing or never answering the upgrade goes through ws().set_upgrade_policy(). The destructor
// releases every connection and stops the server.
#pragma once

#include "base/result.h"
#include "testing/ws_loopback_server.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::testing {

// One accepted connection; its operations run on the connection's thread, one at a time, in call order.
class RealtimeConnection {
public:
    struct State;
    explicit RealtimeConnection(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    UpgradeRequest request() const;
    // Blocks for the client's next message (pings answered); Closed: the client's close frame, answered.
    WsPeer::Message read();
    // Reads until a close frame or the end of the connection: every message, the last one included. A close frame
    // is answered and the connection torn down, so the future is ready once the client has let go (the client's
    // runtime must run meanwhile).
    std::future<std::vector<WsPeer::Message>> read_to_end();
    bool send(std::string_view json);
    // Sends a close frame (code 0: without status); the future is ready once the client has answered (the client's
    // runtime must run meanwhile).
    std::future<bool> close(std::uint16_t code = 0, std::string_view reason = {});
    // Ends the TCP connection without a close frame and releases the connection (its socket is closed).
    void drop();

private:
    template <typename T>
    std::future<T> post(std::function<T(WsPeer&)> action);
    // Posts and waits for the answer; fails the calling test and gives T{} when none comes within kWaitLimit.
    template <typename T>
    T run(std::function<T(WsPeer&)> action);

    std::shared_ptr<State> m_state;
};

// Sentences as the service says them: the source transcript a word at a time, the translation after it.
namespace openai_script {

struct Sentence {
    std::string source;       // sent a word at a time
    std::string translation;  // empty: the service leaves the sentence untranslated
    // None: the translation follows the sentence's last word in one burst. A delay: its pieces start that long after
    // the last word, one per word step, while the next sentence's words come. Either way a translation starts only
    // once the one before it is out.
    std::optional<std::chrono::milliseconds> trailing;
};

struct Pacing {
    std::chrono::milliseconds word{200};     // between two words, and two pieces of a trailing translation
    std::chrono::milliseconds between{500};  // from a sentence's last word to the next one's first
    std::size_t piece_chars = 4;             // characters per translation piece
};

// One service event and when it goes out, counted from the first word.
struct TimedEvent {
    std::chrono::milliseconds at{0};
    std::string json;
};

// The peak above which the service takes a sample for speech: a script's time starts at the first such sample the
// client sends.
inline constexpr int kAudiblePeak = 2000;

// Where a sentence is heard in the audio the client sends, counted from its first audible sample: from its first
// audible sample to its last.
struct Heard {
    std::chrono::milliseconds start{0};
    std::chrono::milliseconds end{0};
};

// The events of the sentences in the order they go out, the words `pacing.word` apart.
std::vector<TimedEvent> timeline(std::span<const Sentence> sentences, const Pacing& pacing = {});
// The same with each sentence's words spread over where it is heard, so that a client that times its turns by the
// audio finds each turn over its own speech: a word goes out once its share of the sentence has been heard, the last
// at the sentence's end. `heard` holds one span per sentence.
std::vector<TimedEvent> timeline(std::span<const Sentence> sentences, std::span<const Heard> heard,
                                 const Pacing& pacing = {});

// Where each range of `samples` (first sample, one past the last) is heard: its audible samples, counted from the
// first audible sample of all. A range without one is heard for no time where the last one ended.
std::vector<Heard> heard_spans(std::span<const std::int16_t> samples,
                               std::span<const std::pair<std::size_t, std::size_t>> ranges);

// The translation a segment holding `source` should carry: the translations of the run of consecutive sentences
// whose sources make up `source` exactly, joined; none when `source` is no such run.
std::optional<std::string> translation_of(std::span<const Sentence> sentences, std::string_view source);

}  // namespace openai_script

class OpenAiRealtimeServer {
public:
    static Result<std::unique_ptr<OpenAiRealtimeServer>> start(WsLoopbackServer::Options options = {});
    ~OpenAiRealtimeServer();

    WsLoopbackServer& ws() { return *m_server; }
    // "ws://127.0.0.1:{port}" (or wss), the service base a provider appends its paths to.
    std::string base_url() const { return m_server->url(""); }

    // The oldest connection not yet taken; blocks until one has upgraded. Fails the calling test when none has within
    // kWaitLimit, and gives a connection that answers nothing.
    std::shared_ptr<RealtimeConnection> next_connection();

    // Every connection upgraded from now on plays `script` instead of being handed out: after the client's
    // configuration, the script's time runs with the audio the client sends (16-bit mono at 24 kHz) from its first
    // audible append, and each event goes out once that much audio has arrived. Then the connection is read until
    // the client lets go.
    void play_on_every_connection(std::vector<openai_script::TimedEvent> script);
    // Connections that have sent their whole script.
    std::size_t scripts_played() const;

private:
    struct Shared;
    OpenAiRealtimeServer(std::unique_ptr<WsLoopbackServer> server, std::shared_ptr<Shared> shared);

    std::unique_ptr<WsLoopbackServer> m_server;
    std::shared_ptr<Shared> m_shared;
};

// Service events as the service writes them.
namespace openai_events {

std::string input_transcript_delta(std::string_view delta);
std::string output_transcript_delta(std::string_view delta);
std::string output_audio_delta(std::span<const std::uint8_t> pcm);
std::string transcription_delta(std::string_view item_id, std::string_view delta);
std::string transcription_completed(std::string_view item_id, std::string_view transcript);
std::string error(std::string_view message);

// The samples (16-bit mono) of an audio append the client sent; none for any other message.
std::optional<std::vector<std::int16_t>> appended_audio(std::string_view message);

}  // namespace openai_events

}  // namespace halvet::testing
