// An analytics transport that keeps every request instead of sending it.
//
//   rt::TestRuntime runtime;
//   auto transport = std::make_shared<RecordingAnalyticsTransport>(&runtime.runtime());
//   analytics::Client client({..., .transport = transport, .runtime = [&]() -> rt::Runtime& { ... }});
//   client.track("app_open", {});
//   auto posts = transport->posts();   // event name, URL and JSON body of each
//
// Given the client's runtime (one without worker threads), reading first runs that runtime's ready work, so every
// event tracked before is there. Thread-safe.
#pragma once

#include "app/core/services/analytics.h"
#include "base/rt/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvet::testing {

class RecordingAnalyticsTransport final : public analytics::Transport {
public:
    struct Post {
        std::string event;
        std::string url;
        std::string body;
    };

    explicit RecordingAnalyticsTransport(rt::Runtime* settle = nullptr) : m_settle(settle) {}

    boost::asio::awaitable<void> post(std::string event_name, std::string url, std::string body) override {
        std::lock_guard lock(m_mutex);
        m_posts.push_back({std::move(event_name), std::move(url), std::move(body)});
        co_return;
    }

    std::vector<Post> posts() const {
        settle();
        std::lock_guard lock(m_mutex);
        return m_posts;
    }

    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& post : posts()) {
            names.push_back(post.event);
        }
        return names;
    }

private:
    void settle() const {
        if (m_settle) {
            // Not under m_mutex: the posts it runs take that lock.
            std::lock_guard lock(m_settle_mutex);
            m_settle->run_until_idle();
        }
    }

    rt::Runtime* m_settle;
    mutable std::mutex m_settle_mutex;
    mutable std::mutex m_mutex;
    std::vector<Post> m_posts;
};

// The process's analytics sent to a recording transport: the first call installs it (analytics::init takes only
// the first), later calls return the same one. Its runtime lives as long as the process.
inline const RecordingAnalyticsTransport& process_analytics_recorder() {
    static const auto transport = [] {
        auto started = rt::Runtime::start({.name = "analytics-rec", .worker_threads = 0, .blocking_threads = 1});
        if (!started) {
            std::fprintf(stderr, "%s\n", started.error().c_str());
            std::abort();
        }
        rt::Runtime* runtime = started->release();
        auto recording = std::make_shared<RecordingAnalyticsTransport>(runtime);
        analytics::ClientOptions options;
        options.client_id = "test-client";
        options.enabled = true;
        options.collector = {"G-TEST", "test-secret", "http://127.0.0.1:9"};
        options.transport = recording;
        options.runtime = [runtime]() -> rt::Runtime& { return *runtime; };
        analytics::init(std::move(options));
        return recording;
    }();
    return *transport;
}

}  // namespace halvet::testing
