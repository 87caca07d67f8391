#include "testing/openai_realtime_peer.h"

#include "base/base64.h"
#include "base/json/json.h"
#include "testing/wait_limit.h"

#include <gtest/gtest.h>

namespace halvet::testing {

struct RealtimeConnection::State {
    UpgradeRequest request;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void(WsPeer&)>> actions;
    bool released = false;
};

struct OpenAiRealtimeServer::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<RealtimeConnection::State>> fresh;
    std::vector<std::shared_ptr<RealtimeConnection::State>> all;
    bool stopping = false;
};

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
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stopping) {
                return;
            }
            shared->fresh.push_back(state);
            shared->all.push_back(state);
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

std::string error(std::string_view message) {
    json::Value event = json::Value::object();
    event["type"] = "error";
    event["error"] = {{"message", message}};
    return json::write_compact(event);
}

}  // namespace openai_events

}  // namespace halvet::testing
