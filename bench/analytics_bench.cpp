// analytics track() on the caller's thread: the goal is under 20 µs per event, never waiting on the network. The
// first figure is the body alone (a transport that drops it), the second hands each post to the shared runtime,
// aimed at a loopback collector, so any wait on the network would show.
#include "app/core/services/analytics.h"
#include "base/rt/runtime.h"
#include "testing/http_loopback_server.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace halvet;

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
    void post(std::string, std::string, std::string body) override { benchmark::DoNotOptimize(body.data()); }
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
}
BENCHMARK(BM_AnalyticsTrackBody);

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
