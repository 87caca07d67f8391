// analytics track() on the caller's thread: the goal is under 20 µs per event, never waiting on the network. The
// caller only records the event; the shared runtime builds and posts it. The first figure drops each finished body,
// the second posts it to a loopback collector, so any wait on the network or the body's building would show.
#include "app/core/services/analytics.h"
#include "base/rt/runtime.h"
#include "testing/http_loopback_server.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace halvet {
namespace {

analytics::ClientOptions options(std::shared_ptr<analytics::Transport> transport, std::string base) {
    analytics::ClientOptions o;
    o.client_id = "5b1a6b0e-0000-4000-8000-000000000001";
    o.enabled = true;
    o.session_seconds = 1700000000;
    o.collector = {"G-ABCDEFGHIJ", "secret-22-characters-x", std::move(base)};
    o.transport = std::move(transport);
    o.environment.variable = [](std::string_view) { return std::optional<std::string>(); };
    o.locale_name = [] { return std::string("en_US"); };
    return o;
}

class DroppingTransport final : public analytics::Transport {
public:
    boost::asio::awaitable<void> post(std::string, std::string, std::string body) override {
        benchmark::DoNotOptimize(body.data());
        co_return;
    }
};

void BM_AnalyticsTrackBody(benchmark::State& state) {
    analytics::Client client(options(std::make_shared<DroppingTransport>(), "https://collect.test"));
    client.set_user_prop("ui_locale", "en-US");
    client.set_user_prop("theme", "dark");
    client.set_user_prop("appearance", "system");
    for (auto _ : state) {
        client.track("meeting_start",
                     {{"mode", "translate"}, {"source", "manual"}, {"lang_self", "en-US"}, {"lang_peer", "zh-CN"}});
    }
    rt::shutdown_shared();
}
// Bounded: the events queue up faster than the runtime drains them.
BENCHMARK(BM_AnalyticsTrackBody)->Iterations(20000);

// Counts the posts, so the loop can wait for the sending task to go idle before the next event.
class CountingTransport final : public analytics::Transport {
public:
    boost::asio::awaitable<void> post(std::string, std::string, std::string body) override {
        benchmark::DoNotOptimize(body.data());
        posted.fetch_add(1, std::memory_order_release);
        co_return;
    }
    std::atomic<std::int64_t> posted{0};
};

// Events as the application makes them, far apart: each one wakes the idle sending task.
void BM_AnalyticsTrackWhileIdle(benchmark::State& state) {
    auto transport = std::make_shared<CountingTransport>();
    analytics::Client client(options(transport, "https://collect.test"));
    client.set_user_prop("ui_locale", "en-US");
    std::int64_t sent = 0;
    for (auto _ : state) {
        client.track("search_commit", {});
        state.PauseTiming();
        ++sent;
        while (transport->posted.load(std::memory_order_acquire) < sent) {
            std::this_thread::yield();
        }
        state.ResumeTiming();
    }
    rt::shutdown_shared();
}
BENCHMARK(BM_AnalyticsTrackWhileIdle)->Iterations(2000);

void BM_AnalyticsTrackToSilentCollector(benchmark::State& state) {
    auto server = testing::HttpLoopbackServer::start({}).value();
    analytics::Client client(options(std::make_shared<analytics::HttpTransport>(), server->url("")));
    client.set_user_prop("ui_locale", "en-US");
    for (auto _ : state) {
        client.track("search_commit", {});
    }
    // Ends the posts still in flight before the collector goes away.
    rt::shutdown_shared();
}
BENCHMARK(BM_AnalyticsTrackToSilentCollector)->Iterations(2000);

}  // namespace
}  // namespace halvet
