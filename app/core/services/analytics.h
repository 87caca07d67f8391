// Usage events, one Measurement Protocol POST per event, sent in the background; nothing waits for the answer.
//
//   analytics::init(client_id, prefs.analytics_enabled, unix_seconds);   // once, at start-up
//   analytics::set_user_prop("ui_locale", prefs.ui_locale);
//   analytics::track("app_open", {});
//   analytics::meeting_end("translate", elapsed_seconds);                  // through send(), engagement uncapped
//
// The collector (measurement id, API secret, host) is build configuration, empty by default: while any part is
// empty nothing is sent. Nothing is sent either while the consented capture-fixture request variable is present.
// Thread-safe. The caller's thread only records the event; one task per client on the shared runtime builds each
// body and posts it, one at a time in the order the events were recorded, so none is lost or overtaken while the
// process runs.
#pragma once

#include "app/core/support/app_paths.h"
#include "base/clock.h"
#include "base/rt/channel.h"
#include "base/rt/runtime.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::analytics {

using Params = std::vector<std::pair<std::string, std::string>>;
using NumericParams = std::vector<std::pair<std::string, std::uint64_t>>;

inline constexpr std::string_view kAppVersion = "0.8.5";
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kCollectPath = "/mp/collect";
// Engagement between two tracked events is capped here.
inline constexpr std::uint64_t kMaxEngagementMs = 300000;
inline constexpr std::chrono::seconds kPostTimeout{6};

struct CollectorConfig {
    std::string measurement_id;
    std::string api_secret;
    std::string base;  // scheme, host and port of the collection endpoint

    // "{base}/mp/collect?measurement_id=..&api_secret=..", or none while any part is empty.
    std::optional<std::string> collect_url() const;
};

// What the build was configured with (CMake cache entries HALVET_GA4_*); the collector's address is the service
// hosts' (HALVET_GA4_COLLECTOR in the environment overrides it).
CollectorConfig built_in_collector();

// Delivers one finished request, on the client's runtime; the next request waits until this one is over.
class Transport {
public:
    virtual ~Transport() = default;
    virtual boost::asio::awaitable<void> post(std::string event_name, std::string url, std::string body) = 0;
};

// Posts with a 6 s whole-request limit; a failure is logged at debug level and forgotten.
class HttpTransport final : public Transport {
public:
    boost::asio::awaitable<void> post(std::string event_name, std::string url, std::string body) override;
};

// The last "-" or "_" part of a locale name when it is two ASCII letters, upper-cased.
std::optional<std::string> country_from_locale(std::string_view locale_name);
// The country of the system locale.
std::optional<std::string> region_country_id();

// "0-5", "5-15", "15-30", "30-60" or "60+" for a meeting of that many seconds.
std::string_view duration_bucket(std::uint64_t seconds);

struct ClientOptions {
    std::string client_id;
    bool enabled = false;
    std::uint64_t session_seconds = 0;
    CollectorConfig collector;
    std::shared_ptr<Transport> transport;
    // Engagement is measured on now_ms().
    const clock::Clock* clock = nullptr;
    app_paths::Environment environment;
    std::function<std::string()> locale_name;
    // Where bodies are built and posted, asked again whenever the sending task has to start; unset: rt::shared().
    std::function<rt::Runtime&()> runtime;
};

// One analytics state. The process has one (init); tests make their own.
class Client {
public:
    explicit Client(ClientOptions options);

    void set_user_prop(std::string name, std::string value);
    // Engagement since the previous tracked event (capped at 300 s, at least 1 ms), then send.
    void track(std::string_view name, Params params);
    void send(std::string_view name, Params text, NumericParams numbers, std::uint64_t engagement_ms);
    // On: set the flag, then "analytics_opt_in". Off: "analytics_opt_out", then clear the flag.
    void set_enabled(bool enabled);
    bool enabled() const;
    // "meeting_end" with the mode, the bucket and whole minutes; engagement is the whole duration, not capped.
    void meeting_end(std::string mode, std::uint64_t duration_seconds);

    using UserProps = std::vector<std::pair<std::string, std::string>>;
    // One event as its caller left it; the body is made from it later.
    struct Recorded {
        std::string name;
        Params text;
        NumericParams numbers;
        std::uint64_t engagement_ms = 0;
        std::shared_ptr<const UserProps> user_props;
    };
    // What the sending task needs; shared with it, so it outlives the client while events are still queued.
    struct Outbox;

private:
    std::uint64_t take_elapsed_ms();
    void enqueue(Recorded event);

    ClientOptions m_options;
    std::shared_ptr<Outbox> m_outbox;
    std::atomic<bool> m_enabled;
    std::mutex m_last_mutex;
    std::uint64_t m_last_event_ms;
    // Replaced, never changed in place, so an event keeps the properties of its moment for the price of a pointer.
    std::mutex m_props_mutex;
    std::shared_ptr<const UserProps> m_user_props;
    // The sending task's queue; restarted when that task's runtime was shut down.
    std::mutex m_queue_mutex;
    std::optional<rt::Sender<std::shared_ptr<const Recorded>>> m_queue;
};

// The process-wide state: set once, never replaced (a second init changes nothing).
void init(std::string client_id, bool enabled, std::int64_t started_unix_s);
// The same with another transport and collector, for tests that watch what the process sends.
void init(ClientOptions options);
bool initialised();
void set_user_prop(std::string name, std::string value);
void track(std::string name, Params params);
void send(std::string name, Params text, NumericParams numbers, std::uint64_t engagement_ms);
void set_enabled(bool enabled);
void meeting_end(std::string mode, std::uint64_t duration_seconds);

}  // namespace halvet::analytics
