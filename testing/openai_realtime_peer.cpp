/*
 * Plays the service's side of a realtime speech session over a loopback WebSocket. Each accepted
 * connection runs the handler installed in `start` on its own thread, which either plays a timed
 * script against the client's audio or runs actions queued through a handle, one after another.
 * Handle and thread meet in a shared `State`: `post` queues work, the thread runs it, and a future
 * carries the result back. The script functions turn sentences into time-ordered events, and the
 * event functions write and read the JSON that crosses the wire.
 */
#include "testing/openai_realtime_peer.h"

#include "base/base64.h"
#include "base/json/json.h"
#include "base/text.h"
#include "testing/wait_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace halvet::testing {

// Owned jointly by the handle and the connection's thread, so either may go first. `mutex` guards
// `actions` and `released`; `request` is written before the state is published and not changed
// afterwards, so it is read without the lock.
struct RealtimeConnection::State {
    UpgradeRequest request;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void(WsPeer&)>> actions;
    // Ends the connection's thread once `actions` is empty; actions already queued still run
    // first.
    bool released = false;
};

// Held by the server and by the connection handler. Its mutex is never held together with a
// connection's own, so the two have no lock order to respect.
struct OpenAiRealtimeServer::Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<RealtimeConnection::State>> fresh;
    // Keeps the handed-out connections too, unlike `fresh`, because the destructor must release
    // them all.
    std::vector<std::shared_ptr<RealtimeConnection::State>> all;
    // None: connections are handed out through `next_connection`. An empty list still counts as a
    // script and is played to its end at once.
    std::optional<std::vector<openai_script::TimedEvent>> script;
    std::size_t played = 0;
    bool stopping = false;
};

namespace {

constexpr std::int64_t kSamplesPerMs = 24;
using openai_script::kAudiblePeak;

bool audible(std::int16_t sample) {
    // Widened to int first, since the magnitude of -32768 does not fit in 16 bits. The comparison
    // is strict: a sample of exactly the peak is not audible.
    return std::abs(int{sample}) > kAudiblePeak;
}

bool ended(const WsPeer::Message& message) {
    return message.kind == WsPeer::Message::Kind::Closed || message.kind == WsPeer::Message::Kind::Ended;
}

// Sends the script paced by the client's audio; false when the client let go first.
bool play_script(WsPeer& peer, const std::vector<openai_script::TimedEvent>& script) {
    std::optional<std::int64_t> heard;  // samples since the first audible one
    std::size_t next = 0;
    while (next < script.size()) {
        const WsPeer::Message message = peer.read();
        if (ended(message)) {
            return false;
        }
        const auto samples =
            message.kind == WsPeer::Message::Kind::Text ? openai_events::appended_audio(message.data) : std::nullopt;
        // The client's configuration and other messages without audio do not move the script's
        // clock.
        if (!samples) {
            continue;
        }
        if (!heard) {
            // Appends that are quiet throughout are dropped until speech starts. The append with
            // the first audible sample then counts in full, its quiet head included: 480 samples
            // with the first loud one at 100 put the clock at 480.
            if (std::ranges::none_of(*samples, audible)) {
                continue;
            }
            heard = 0;
        }
        *heard += static_cast<std::int64_t>(samples->size());
        // One append can make several events due: an event at 200 ms goes out once 4800 samples
        // are counted. The loop stops at the first event not yet due, so the script must be sorted
        // by time.
        for (; next < script.size() && script[next].at.count() * kSamplesPerMs <= *heard; ++next) {
            if (!peer.send_text(script[next].json)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

template <typename T>
std::future<T> RealtimeConnection::post(std::function<T(WsPeer&)> action) {
    // The packaged task hands the action's result to the future. It can only be moved, while
    // std::function needs a copyable target, hence the shared pointer around it below.
    std::packaged_task<T(WsPeer&)> task(std::move(action));
    auto done = task.get_future();
    {
        std::lock_guard lock(m_state->mutex);
        m_state->actions.push_back([task = std::make_shared<std::packaged_task<T(WsPeer&)>>(std::move(task))](
                                       WsPeer& peer) { (*task)(peer); });
    }
    m_state->changed.notify_all();
    return done;
}

template <typename T>
T RealtimeConnection::run(std::function<T(WsPeer&)> action) {
    auto done = post(std::move(action));
    // Giving up does not withdraw the action: it stays queued and may run after this call has
    // returned, so an action must own whatever it uses.
    if (done.wait_for(kWaitLimit) != std::future_status::ready) {
        ADD_FAILURE() << "realtime peer: the connection did not answer within " << kWaitLimit.count() << " s";
        return T{};
    }
    return done.get();
}

UpgradeRequest RealtimeConnection::request() const {
    return m_state->request;
}

WsPeer::Message RealtimeConnection::read() {
    return run<WsPeer::Message>([](WsPeer& peer) { return peer.read(); });
}

std::future<std::vector<WsPeer::Message>> RealtimeConnection::read_to_end() {
    // Occupies the connection's thread until the client is gone; actions posted meanwhile wait
    // behind it.
    return post<std::vector<WsPeer::Message>>([](WsPeer& peer) {
        std::vector<WsPeer::Message> out;
        for (;;) {
            out.push_back(peer.read());
            const auto kind = out.back().kind;
            if (kind == WsPeer::Message::Kind::Closed || kind == WsPeer::Message::Kind::Ended) {
                return out;
            }
        }
    });
}

bool RealtimeConnection::send(std::string_view json) {
    // The text is copied because the action can outlive the caller's view when the wait runs out.
    return run<bool>([text = std::string(json)](WsPeer& peer) { return peer.send_text(text); });
}

std::future<bool> RealtimeConnection::close(std::uint16_t code, std::string_view reason) {
    return post<bool>([code, why = std::string(reason)](WsPeer& peer) { return peer.close(code, why); });
}

void RealtimeConnection::drop() {
    run<bool>([state = m_state](WsPeer& peer) {
        peer.drop();
        // Runs on the connection's thread, which holds no lock while an action runs, so locking
        // here cannot deadlock. No notify is needed: the only thread that waits on `changed` is
        // this one, and it checks `released` before waiting again.
        std::lock_guard lock(state->mutex);
        state->released = true;
        return true;
    });
}

Result<std::unique_ptr<OpenAiRealtimeServer>> OpenAiRealtimeServer::start(WsLoopbackServer::Options options) {
    auto server = WsLoopbackServer::start(options);
    if (!server) {
        return std::unexpected(server.error());
    }
    auto shared = std::make_shared<Shared>();
    (*server)->set_script([shared](WsPeer& peer) {
        auto state = std::make_shared<RealtimeConnection::State>();
        state->request = peer.request();
        std::optional<std::vector<openai_script::TimedEvent>> script;
        {
            // Checking `stopping` and registering the state happen under one lock. A connection is
            // therefore either in `all` when the destructor copies it, or sees `stopping` and
            // leaves; otherwise its thread could wait for a release that never comes.
            std::lock_guard lock(shared->mutex);
            if (shared->stopping) {
                return;
            }
            // Copied, so the lock is free while the script plays and a later script does not
            // disturb this one.
            script = shared->script;
            if (!script) {
                shared->fresh.push_back(state);
                shared->all.push_back(state);
            }
        }
        if (script) {
            if (play_script(peer, *script)) {
                std::lock_guard lock(shared->mutex);
                ++shared->played;
            }
            // Keeps taking the client's messages after the script, whether or not it was sent in
            // full, until the connection ends.
            while (!ended(peer.read())) {
            }
            return;
        }
        shared->changed.notify_all();
        for (;;) {
            std::function<void(WsPeer&)> action;
            {
                std::unique_lock lock(state->mutex);
                state->changed.wait(lock, [&] { return state->released || !state->actions.empty(); });
                // Woken with nothing queued means released.
                if (state->actions.empty()) {
                    return;
                }
                // Taken out and run after the lock is dropped, so that `post` is not held up by an
                // action that blocks in a read.
                action = std::move(state->actions.front());
                state->actions.pop_front();
            }
            action(peer);
        }
    });
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<OpenAiRealtimeServer>(new OpenAiRealtimeServer(std::move(*server), std::move(shared)));
}

OpenAiRealtimeServer::OpenAiRealtimeServer(std::unique_ptr<WsLoopbackServer> server, std::shared_ptr<Shared> shared)
    : m_server(std::move(server)), m_shared(std::move(shared)) {}

OpenAiRealtimeServer::~OpenAiRealtimeServer() {
    std::vector<std::shared_ptr<RealtimeConnection::State>> all;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        all = m_shared->all;
    }
    // Releasing comes before the server is torn down: a thread waiting for actions that no one
    // will post has no other way to return.
    for (const auto& state : all) {
        {
            std::lock_guard lock(state->mutex);
            state->released = true;
        }
        state->changed.notify_all();
    }
    m_server.reset();
}

std::shared_ptr<RealtimeConnection> OpenAiRealtimeServer::next_connection() {
    std::unique_lock lock(m_shared->mutex);
    // The predicate is checked before waiting, so a client that upgraded before this call is found
    // at once.
    if (!m_shared->changed.wait_for(lock, kWaitLimit, [&] { return !m_shared->fresh.empty(); })) {
        ADD_FAILURE() << "next_connection: no client upgraded within " << kWaitLimit.count() << " s";
        // No thread serves this state, so each blocking call on the handle runs into the wait
        // limit and fails the test as well.
        return std::make_shared<RealtimeConnection>(std::make_shared<RealtimeConnection::State>());
    }
    auto state = std::move(m_shared->fresh.front());
    m_shared->fresh.pop_front();
    return std::make_shared<RealtimeConnection>(std::move(state));
}

void OpenAiRealtimeServer::play_on_every_connection(std::vector<openai_script::TimedEvent> script) {
    // A connection makes its choice once, when it upgrades; those already handed out stay with
    // their handles.
    std::lock_guard lock(m_shared->mutex);
    m_shared->script = std::move(script);
}

std::size_t OpenAiRealtimeServer::scripts_played() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->played;
}

namespace openai_script {

namespace {

// The words of a text, each after the first with the white space before it.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        // Searching from `start + 1` passes over the space that opens the current word. "Let us
        // look" gives "Let", " us", " look", which join back into the text exactly.
        std::size_t space = text.find(' ', start + 1);
        // In a run of spaces only the last opens the next word; the others stay with the word
        // before.
        while (space != std::string_view::npos && space + 1 < text.size() && text[space + 1] == ' ') {
            ++space;
        }
        const std::size_t end = space == std::string_view::npos ? text.size() : space;
        words.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return words;
}

std::vector<std::string> pieces_of(std::string_view text, std::size_t chars) {
    std::vector<std::string> pieces;
    // Counted in code points, not bytes, so no Chinese character is cut in two. Ten characters in
    // pieces of four give 4, 4 and 2. `chars` must be at least 1, or the loop would not advance.
    const std::size_t count = text::code_point_count(text);
    for (std::size_t at = 0; at < count; at += chars) {
        pieces.emplace_back(text::slice_code_points(text, at, std::min(chars, count - at)));
    }
    return pieces;
}

// The events of the sentences, the words of each spread evenly from its span's start to its end.
std::vector<TimedEvent> events_over(std::span<const Sentence> sentences, std::span<const Heard> words,
                                    const Pacing& pacing) {
    std::vector<TimedEvent> events;
    std::chrono::milliseconds translated_until{0};  // the service says one translation at a time
    // A sentence without a span gets no events.
    for (std::size_t i = 0; i < sentences.size() && i < words.size(); ++i) {
        const Sentence& sentence = sentences[i];
        const std::vector<std::string> said = words_of(sentence.source);
        // The number of gaps between words, at least 1 so that a sentence of one word or none does
        // not divide by zero.
        const auto steps = static_cast<std::int64_t>(std::max<std::size_t>(said.size(), 2) - 1);
        std::chrono::milliseconds last_word = words[i].start;
        for (std::size_t k = 0; k < said.size(); ++k) {
            // Multiplying before dividing puts the last word exactly on the span's end: six words
            // over 0 to 1000 ms go out at 0, 200, 400, 600, 800 and 1000.
            last_word = words[i].start + (words[i].end - words[i].start) * static_cast<std::int64_t>(k) / steps;
            events.push_back({last_word, openai_events::input_transcript_delta(said[k])});
        }
        // With the last word at 1000 ms, a trailing delay of 600 and the previous translation out
        // at 1700, the pieces start at 1700, not 1600.
        std::chrono::milliseconds piece_at =
            std::max(last_word + sentence.trailing.value_or(std::chrono::milliseconds{0}), translated_until);
        for (const std::string& piece : pieces_of(sentence.translation, std::max<std::size_t>(pacing.piece_chars, 1))) {
            events.push_back({piece_at, openai_events::output_transcript_delta(piece)});
            translated_until = piece_at;
            // Without a delay every piece keeps the same time, which makes the burst.
            if (sentence.trailing) {
                piece_at += pacing.word;
            }
        }
    }
    // Trailing pieces overlap the next sentence's words, so the events are not yet in order. The
    // sort must be stable: events of equal time keep their order here, which keeps a burst's
    // pieces in sequence and behind the sentence's last word.
    std::ranges::stable_sort(events, {}, &TimedEvent::at);
    return events;
}

}  // namespace

std::vector<TimedEvent> timeline(std::span<const Sentence> sentences, const Pacing& pacing) {
    // Each sentence's words from its first to its last, then the pause to the next sentence's first.
    std::vector<Heard> words;
    std::chrono::milliseconds at{0};
    for (const Sentence& sentence : sentences) {
        // At least 1, so that an empty source does not end before it starts. With the default
        // pacing four words span 0 to 600 ms and the next sentence starts at 1100.
        const auto count = static_cast<std::int64_t>(std::max<std::size_t>(words_of(sentence.source).size(), 1));
        words.push_back({at, at + pacing.word * (count - 1)});
        at = words.back().end + pacing.between;
    }
    return events_over(sentences, words, pacing);
}

std::vector<TimedEvent> timeline(std::span<const Sentence> sentences, std::span<const Heard> heard,
                                 const Pacing& pacing) {
    // A word is sent once it has been said: the first after its share of the sentence, the last at the end.
    std::vector<Heard> words;
    for (std::size_t i = 0; i < sentences.size() && i < heard.size(); ++i) {
        const auto count = static_cast<std::int64_t>(std::max<std::size_t>(words_of(sentences[i].source).size(), 1));
        // Four words heard from 0 to 1000 ms start at 250, and `events_over` then spreads them to
        // 250, 500, 750 and 1000.
        words.push_back({heard[i].start + (heard[i].end - heard[i].start) / count, heard[i].end});
    }
    return events_over(sentences, words, pacing);
}

std::vector<Heard> heard_spans(std::span<const std::int16_t> samples,
                               std::span<const std::pair<std::size_t, std::size_t>> ranges) {
    // When nothing is audible this is the end of the samples; every range then takes the silent
    // branch below and gets a span of 0 to 0.
    const auto first = std::ranges::find_if(samples, audible);
    const auto origin = static_cast<std::size_t>(first - samples.begin());
    const auto ms = [origin](std::size_t sample) {
        // The subtraction is unsigned, so positions before the origin are raised to it and come
        // out as 0 instead of wrapping around.
        return std::chrono::milliseconds((std::max(sample, origin) - origin) / kSamplesPerMs);
    };
    std::vector<Heard> spans;
    std::chrono::milliseconds last_end{0};
    for (const auto& [from, to] : ranges) {
        const std::size_t begin = std::min(from, samples.size());
        // Both ends are clamped to the samples, and a range that ends before it begins becomes
        // empty, which counts as silent.
        const auto range = samples.subspan(begin, std::max(std::min(to, samples.size()), begin) - begin);
        const auto loud = std::ranges::find_if(range, audible);
        if (loud == range.end()) {
            spans.push_back({last_end, last_end});
            continue;
        }
        // Searches backwards; `base()` turns the reverse iterator into the position one past the
        // last audible sample.
        const auto quiet = std::find_if(range.rbegin(), range.rend(), audible).base();
        spans.push_back({ms(begin + static_cast<std::size_t>(loud - range.begin())),
                         ms(begin + static_cast<std::size_t>(quiet - range.begin()))});
        last_end = spans.back().end;
    }
    return spans;
}

std::optional<std::string> translation_of(std::span<const Sentence> sentences, std::string_view source) {
    // Tries each sentence as the start of the run. Sources are matched end to end with nothing
    // between them, so a space between two sentences matches only if one of the sources contains
    // it.
    for (std::size_t first = 0; first < sentences.size(); ++first) {
        std::string_view rest = source;
        std::string translation;
        for (std::size_t i = first; i < sentences.size() && rest.starts_with(sentences[i].source); ++i) {
            rest.remove_prefix(sentences[i].source.size());
            translation += sentences[i].translation;
            if (rest.empty()) {
                return translation;
            }
        }
    }
    return std::nullopt;
}

}  // namespace openai_script

namespace openai_events {

namespace {

std::string with_delta(std::string_view type, std::string_view delta) {
    json::Value event = json::Value::object();
    event["type"] = type;
    event["delta"] = delta;
    return json::write_compact(event);
}

std::string item_event(std::string_view type, std::string_view item_id, std::string_view key, std::string_view text) {
    json::Value event = json::Value::object();
    event["type"] = type;
    event["item_id"] = item_id;
    event[std::string(key)] = text;
    return json::write_compact(event);
}

}  // namespace

std::string input_transcript_delta(std::string_view delta) {
    return with_delta("session.input_transcript.delta", delta);
}

std::string output_transcript_delta(std::string_view delta) {
    return with_delta("session.output_transcript.delta", delta);
}

std::string output_audio_delta(std::span<const std::uint8_t> pcm) {
    return with_delta("session.output_audio.delta", base64::encode(pcm));
}

std::string transcription_delta(std::string_view item_id, std::string_view delta) {
    return item_event("conversation.item.input_audio_transcription.delta", item_id, "delta", delta);
}

std::string transcription_completed(std::string_view item_id, std::string_view transcript) {
    return item_event("conversation.item.input_audio_transcription.completed", item_id, "transcript", transcript);
}

std::optional<std::vector<std::int16_t>> appended_audio(std::string_view message) {
    auto event = json::parse(message);
    // The order matters: the message must be known to be an object before its key is looked up. An
    // append is recognised by a string under "audio", not by its type.
    if (!event || !event->is_object() || !event->contains("audio") || !(*event)["audio"].is_string()) {
        return std::nullopt;
    }
    auto pcm = base64::decode((*event)["audio"].get<std::string>());
    if (!pcm) {
        return std::nullopt;
    }
    // An odd last byte is dropped: five bytes give two samples.
    std::vector<std::int16_t> samples(pcm->size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1 through the cast.
        samples[i] = static_cast<std::int16_t>((*pcm)[2 * i] | ((*pcm)[2 * i + 1] << 8));
    }
    return samples;
}

std::string error(std::string_view message) {
    json::Value event = json::Value::object();
    event["type"] = "error";
    event["error"] = {{"message", message}};
    return json::write_compact(event);
}

}  // namespace openai_events

}  // namespace halvet::testing
