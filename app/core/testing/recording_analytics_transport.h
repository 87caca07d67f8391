// An analytics transport that keeps every request instead of sending it.
//
//   auto transport = std::make_shared<RecordingAnalyticsTransport>();
//   analytics::Client client({..., .transport = transport, ...});
//   client.track("app_open", {});
//   auto posts = transport->posts();   // event name, URL and JSON body of each
//
// Thread-safe.
#pragma once

#include "app/core/services/analytics.h"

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

    void post(std::string event_name, std::string url, std::string body) override {
        std::lock_guard lock(m_mutex);
        m_posts.push_back({std::move(event_name), std::move(url), std::move(body)});
    }

    std::vector<Post> posts() const {
        std::lock_guard lock(m_mutex);
        return m_posts;
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> names;
        for (const auto& post : m_posts) {
            names.push_back(post.event);
        }
        return names;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Post> m_posts;
};

// The process's analytics sent to a recording transport: the first call installs it (analytics::init takes only
// the first), later calls return the same one.
inline const RecordingAnalyticsTransport& process_analytics_recorder() {
    static const auto transport = [] {
        auto recording = std::make_shared<RecordingAnalyticsTransport>();
        analytics::ClientOptions options;
        options.client_id = "test-client";
        options.enabled = true;
        options.collector = {"G-TEST", "test-secret", "http://127.0.0.1:9"};
        options.transport = recording;
        analytics::init(std::move(options));
        return recording;
    }();
    return *transport;
}

}  // namespace halvet::testing
