#include "testing/openai_realtime_peer.h"

#include "base/base64.h"
#include "base/json/json.h"
#include "base/text.h"
#include "testing/wait_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace halvet::testing {

struct RealtimeConnection::State {
    UpgradeRequest request;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void(WsPeer&)>> actions;
    bool released = false;
};

struct OpenAiRealtimeServer::Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<RealtimeConnection::State>> fresh;
    std::vector<std::shared_ptr<RealtimeConnection::State>> all;
    std::optional<std::vector<openai_script::TimedEvent>> script;
    std::size_t played = 0;
    bool stopping = false;
};

namespace {

constexpr std::int64_t kSamplesPerMs = 24;
// Louder than the noise floor: speech, not the silence of an idle device.
constexpr int kAudiblePeak = 2000;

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
        if (!samples) {
            continue;
        }
        if (!heard) {
            if (std::ranges::none_of(*samples, [](std::int16_t s) { return std::abs(int{s}) > kAudiblePeak; })) {
                continue;
            }
            heard = 0;
        }
        *heard += static_cast<std::int64_t>(samples->size());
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
    return run<bool>([text = std::string(json)](WsPeer& peer) { return peer.send_text(text); });
}

std::future<bool> RealtimeConnection::close(std::uint16_t code, std::string_view reason) {
    return post<bool>([code, why = std::string(reason)](WsPeer& peer) { return peer.close(code, why); });
}

void RealtimeConnection::drop() {
    run<bool>([state = m_state](WsPeer& peer) {
        peer.drop();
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
            std::lock_guard lock(shared->mutex);
            if (shared->stopping) {
                return;
            }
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
                if (state->actions.empty()) {
                    return;
                }
                action = std::move(state->actions.front());
                state->actions.pop_front();
            }
            action(peer);
        }
    });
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
    if (!m_shared->changed.wait_for(lock, kWaitLimit, [&] { return !m_shared->fresh.empty(); })) {
        ADD_FAILURE() << "next_connection: no client upgraded within " << kWaitLimit.count() << " s";
        return std::make_shared<RealtimeConnection>(std::make_shared<RealtimeConnection::State>());
    }
    auto state = std::move(m_shared->fresh.front());
    m_shared->fresh.pop_front();
    return std::make_shared<RealtimeConnection>(std::move(state));
}

void OpenAiRealtimeServer::play_on_every_connection(std::vector<openai_script::TimedEvent> script) {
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
        std::size_t space = text.find(' ', start + 1);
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
    const std::size_t count = text::code_point_count(text);
    for (std::size_t at = 0; at < count; at += chars) {
        pieces.emplace_back(text::slice_code_points(text, at, std::min(chars, count - at)));
    }
    return pieces;
}

}  // namespace

std::vector<TimedEvent> timeline(std::span<const Sentence> sentences, const Pacing& pacing) {
    std::vector<TimedEvent> events;
    std::chrono::milliseconds at{0};
    std::chrono::milliseconds translated_until{0};  // the service says one translation at a time
    for (const Sentence& sentence : sentences) {
        std::chrono::milliseconds last_word = at;
        for (const std::string& word : words_of(sentence.source)) {
            last_word = at;
            events.push_back({at, openai_events::input_transcript_delta(word)});
            at += pacing.word;
        }
        std::chrono::milliseconds piece_at =
            std::max(last_word + sentence.trailing.value_or(std::chrono::milliseconds{0}), translated_until);
        for (const std::string& piece : pieces_of(sentence.translation, std::max<std::size_t>(pacing.piece_chars, 1))) {
            events.push_back({piece_at, openai_events::output_transcript_delta(piece)});
            translated_until = piece_at;
            if (sentence.trailing) {
                piece_at += pacing.word;
            }
        }
        at = last_word + pacing.between;
    }
    std::ranges::stable_sort(events, {}, &TimedEvent::at);
    return events;
}

std::optional<std::string> translation_of(std::span<const Sentence> sentences, std::string_view source) {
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
    if (!event || !event->is_object() || !event->contains("audio") || !(*event)["audio"].is_string()) {
        return std::nullopt;
    }
    auto pcm = base64::decode((*event)["audio"].get<std::string>());
    if (!pcm) {
        return std::nullopt;
    }
    std::vector<std::int16_t> samples(pcm->size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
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
