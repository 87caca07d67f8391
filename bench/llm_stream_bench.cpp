// Text-generation streams: cutting and decoding a long stream of small events, and the delay from the server's
// write of an event to its TextDelta reaching the caller over loopback.
#include "app/core/llm/chat_backend.h"
#include "base/rt/rt.h"
#include "model-sdk/net/sse.h"
#include "testing/http_loopback_server.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace halvet::llm {
namespace {

using Clock = std::chrono::steady_clock;

std::string delta_event(int i) {
    return fmt::format("data: {{\"choices\":[{{\"delta\":{{\"content\":\"word{} \"}}}}]}}\n\n", i);
}

// A body of `events` small chunks, fed in pieces of 1 KiB, split, and each block's data decoded into events.
void BM_SplitAndDecodeEvents(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    std::string body;
    for (int i = 0; i < events; ++i) {
        body += delta_event(i);
    }
    std::size_t most_buffered = 0;
    for (auto _ : state) {
        net::SseBlockSplitter blocks(net::SseBlockEnds::LfLf);
        ChatStreamState stream;
        std::size_t decoded = 0;
        for (std::size_t at = 0; at < body.size(); at += 1024) {
            (void)blocks.push(std::string_view(body).substr(at, 1024));
            most_buffered = std::max(most_buffered, blocks.buffered());
            while (auto block = blocks.next()) {
                auto handled = handle_chat_frame(net::sse_data(*block), stream);
                decoded += handled ? handled->size() : 0;
            }
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations() * events);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
    state.counters["max_buffered_bytes"] = static_cast<double>(most_buffered);
}
BENCHMARK(BM_SplitAndDecodeEvents)->Arg(1000)->Arg(100000);

// Hands the server one event at a time and remembers when it was written.
class Pacer {
public:
    void release(bool more) {
        std::lock_guard lock(m_mutex);
        m_orders.push_back(more);
        m_changed.notify_all();
    }
    bool wait_order() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_orders.empty(); });
        const bool more = m_orders.front();
        m_orders.pop_front();
        return more;
    }
    void wrote(Clock::time_point at) {
        std::lock_guard lock(m_mutex);
        m_written = at;
    }
    Clock::time_point written() const {
        std::lock_guard lock(m_mutex);
        return m_written;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<bool> m_orders;
    Clock::time_point m_written;
};

// The delay from the server's write of one event to its TextDelta on the caller's channel.
void BM_WriteToTextDelta(benchmark::State& state) {
    auto server = testing::HttpLoopbackServer::start({}).value();
    Pacer pacer;
    server->push([&pacer](testing::HttpPeer& peer) {
        peer.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (int i = 0; pacer.wait_order(); ++i) {
            const std::string event = delta_event(i);
            const std::string chunk = fmt::format("{:x}\r\n{}\r\n", event.size(), event);
            pacer.wrote(Clock::now());
            peer.send(chunk);
        }
        peer.send("0\r\n\r\n");
        peer.wait_closed();
    });
    auto runtime = rt::Runtime::start({.name = "bench-llm", .worker_threads = 1, .blocking_threads = 1}).value();
    ChatCompletions backend(server->url("/v1"), "key", "model");
    auto channel = rt::channel<LLMEvent>();
    LLMRequest request;
    request.history = {LLMTurn{LLMTurn::User{"q"}}};
    auto call = runtime->spawn(backend.run(std::move(request), std::move(channel.sender)));
    for (auto _ : state) {
        pacer.release(true);
        auto event = channel.receiver.blocking_recv();
        const auto arrived = Clock::now();
        if (!event || !std::holds_alternative<LLMEvent::TextDelta>(event->value)) {
            state.SkipWithError("the stream ended early");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(arrived - pacer.written()).count());
    }
    pacer.release(false);
    (void)call.join_blocking();
    runtime->shutdown();
}
BENCHMARK(BM_WriteToTextDelta)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet::llm
