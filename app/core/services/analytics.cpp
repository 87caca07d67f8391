#include "app/core/services/analytics.h"

#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/support/logging.h"
#include "base/json/writer.h"
#include "base/rt/rt.h"
#include "model-sdk/net/http_stream.h"

#include <QtCore/QLocale>
#include <fmt/format.h>

#include <algorithm>
#include <variant>

#ifndef HALVET_GA4_MEASUREMENT_ID
#define HALVET_GA4_MEASUREMENT_ID ""
#endif
#ifndef HALVET_GA4_API_SECRET
#define HALVET_GA4_API_SECRET ""
#endif
#ifndef HALVET_GA4_COLLECTOR
#define HALVET_GA4_COLLECTOR ""
#endif

namespace halvet::analytics {

namespace asio = boost::asio;
namespace {

// Replaces the value of a name already present in place, else appends.
template <typename V>
void put(std::vector<std::pair<std::string, V>>& list, std::string name, V value) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == name; });
    if (it != list.end()) {
        it->second = std::move(value);
    } else {
        list.emplace_back(std::move(name), std::move(value));
    }
}

asio::awaitable<void> post_event(std::string event_name, std::string url, std::string body) {
    auto executor = co_await asio::this_coro::executor;
    net::HttpPostOptions options;
    options.headers = {{"Content-Type", "application/json"}};
    options.total_timeout = kPostTimeout;
    auto posting = net::http_post(executor, std::move(url), std::move(body), std::move(options));
    auto response = co_await std::move(posting);
    if (!response) {
        log::debug("analytics", "analytics: {}: {}", event_name, response.error());
    }
}

}  // namespace

std::optional<std::string> CollectorConfig::collect_url() const {
    if (measurement_id.empty() || api_secret.empty() || base.empty()) {
        return std::nullopt;
    }
    std::string root = base;
    while (root.ends_with('/')) {
        root.pop_back();
    }
    return fmt::format("{}{}?{}", root, kCollectPath,
                       net::form_encode({{"measurement_id", measurement_id}, {"api_secret", api_secret}}));
}

CollectorConfig built_in_collector() {
    return {HALVET_GA4_MEASUREMENT_ID, HALVET_GA4_API_SECRET, HALVET_GA4_COLLECTOR};
}

void HttpTransport::post(std::string event_name, std::string url, std::string body) {
    // The handle is dropped: the post runs on by itself.
    (void)rt::shared().spawn(post_event(std::move(event_name), std::move(url), std::move(body)));
}

std::optional<std::string> country_from_locale(std::string_view locale_name) {
    const auto cut = locale_name.find_last_of("-_");
    const std::string_view part = cut == std::string_view::npos ? locale_name : locale_name.substr(cut + 1);
    if (part.size() != 2 ||
        !std::ranges::all_of(part, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) {
        return std::nullopt;
    }
    std::string country(part);
    for (char& c : country) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return country;
}

std::optional<std::string> region_country_id() {
    return country_from_locale(QLocale::system().name().toStdString());
}

std::string_view duration_bucket(std::uint64_t seconds) {
    if (seconds < 300) {
        return "0-5";
    }
    if (seconds < 900) {
        return "5-15";
    }
    if (seconds < 1800) {
        return "15-30";
    }
    if (seconds < 3600) {
        return "30-60";
    }
    return "60+";
}

Client::Client(ClientOptions options)
    : m_options(std::move(options)),
      m_session_id(std::to_string(m_options.session_seconds)),
      m_enabled(m_options.enabled) {
    if (!m_options.clock) {
        static const clock::SystemClock system;
        m_options.clock = &system;
    }
    if (!m_options.transport) {
        m_options.transport = std::make_shared<HttpTransport>();
    }
    if (!m_options.environment.variable) {
        m_options.environment = app_paths::Environment::process();
    }
    m_last_event_ms = m_options.clock->now_ms();
}

void Client::set_user_prop(std::string name, std::string value) {
    std::lock_guard lock(m_props_mutex);
    put(m_user_props, std::move(name), std::move(value));
}

std::uint64_t Client::take_elapsed_ms() {
    const std::uint64_t now = m_options.clock->now_ms();
    std::lock_guard lock(m_last_mutex);
    const std::uint64_t elapsed = now > m_last_event_ms ? now - m_last_event_ms : 0;
    m_last_event_ms = now;
    return elapsed;
}

void Client::track(std::string_view name, Params params) {
    const std::uint64_t engagement = std::clamp<std::uint64_t>(take_elapsed_ms(), 1, kMaxEngagementMs);
    send(name, std::move(params), {}, engagement);
}

std::optional<std::string> Client::country() {
    std::call_once(m_country_once, [this] {
        m_country = country_from_locale(m_options.locale_name ? m_options.locale_name()
                                                              : QLocale::system().name().toStdString());
    });
    return m_country;
}

void Client::send(std::string_view name, Params text, NumericParams numbers, std::uint64_t engagement_ms) {
    if (consented_system_audio_fixture::requested(m_options.environment) || !m_enabled.load()) {
        return;
    }
    auto url = m_options.collector.collect_url();
    if (!url) {
        return;
    }
    std::vector<std::pair<std::string, std::string>> props;
    {
        std::lock_guard lock(m_props_mutex);
        props = m_user_props;
    }
    // Text parameters first, then numbers; a repeated name replaces the value in its place.
    using ParamValue = std::variant<std::string, std::uint64_t>;
    std::vector<std::pair<std::string, ParamValue>> params;
    params.reserve(2 + text.size() + numbers.size());
    params.emplace_back("session_id", m_session_id);
    params.emplace_back("engagement_time_msec", engagement_ms);
    for (auto& [key, value] : text) {
        put(params, std::move(key), ParamValue(std::move(value)));
    }
    for (auto& [key, value] : numbers) {
        put(params, std::move(key), ParamValue(value));
    }
    std::vector<std::pair<std::string, std::string>> all_props{{"app_version", std::string(kAppVersion)},
                                                               {"platform", std::string(kPlatform)}};
    for (auto& [key, value] : props) {
        put(all_props, std::move(key), std::move(value));
    }

    json::Writer body;
    body.reserve(512);
    body.begin_object();
    body.key("client_id");
    body.string(m_options.client_id);
    body.key("user_properties");
    body.begin_object();
    for (const auto& [key, value] : all_props) {
        body.key(key);
        body.begin_object();
        body.key("value");
        body.string(value);
        body.end_object();
    }
    body.end_object();
    if (auto country_id = country()) {
        body.key("user_location");
        body.begin_object();
        body.key("country_id");
        body.string(*country_id);
        body.end_object();
    }
    body.key("events");
    body.begin_array();
    body.begin_object();
    body.key("name");
    body.string(name);
    body.key("params");
    body.begin_object();
    for (const auto& [key, value] : params) {
        body.key(key);
        if (const auto* number = std::get_if<std::uint64_t>(&value)) {
            body.integer(*number);
        } else {
            body.string(std::get<std::string>(value));
        }
    }
    body.end_object();
    body.end_object();
    body.end_array();
    body.end_object();
    m_options.transport->post(std::string(name), std::move(*url), body.take());
}

void Client::set_enabled(bool enabled) {
    if (enabled) {
        m_enabled.store(true);
        track("analytics_opt_in", {});
    } else {
        track("analytics_opt_out", {});
        m_enabled.store(false);
    }
}

bool Client::enabled() const {
    return m_enabled.load();
}

void Client::meeting_end(std::string mode, std::uint64_t duration_seconds) {
    {
        std::lock_guard lock(m_last_mutex);
        m_last_event_ms = m_options.clock->now_ms();
    }
    send("meeting_end",
         {{"mode", std::move(mode)}, {"duration_bucket", std::string(duration_bucket(duration_seconds))}},
         {{"duration_min", duration_seconds / 60}}, std::max<std::uint64_t>(1, duration_seconds * 1000));
}

namespace {

std::mutex& global_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<Client>& global_slot() {
    static std::unique_ptr<Client> client;
    return client;
}

// Set once and never replaced, so the pointer stays valid without the lock.
Client* global() {
    std::lock_guard lock(global_mutex());
    return global_slot().get();
}

}  // namespace

void init(ClientOptions options) {
    std::lock_guard lock(global_mutex());
    if (!global_slot()) {
        global_slot() = std::make_unique<Client>(std::move(options));
    }
}

void init(std::string client_id, bool enabled, std::int64_t started_unix_s) {
    init(ClientOptions{.client_id = std::move(client_id),
                       .enabled = enabled,
                       .session_seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(0, started_unix_s)),
                       .collector = built_in_collector()});
}

bool initialised() {
    return global() != nullptr;
}

void set_user_prop(std::string name, std::string value) {
    if (auto* client = global()) {
        client->set_user_prop(std::move(name), std::move(value));
    }
}

void track(std::string name, Params params) {
    if (auto* client = global()) {
        client->track(name, std::move(params));
    }
}

void send(std::string name, Params text, NumericParams numbers, std::uint64_t engagement_ms) {
    if (auto* client = global()) {
        client->send(name, std::move(text), std::move(numbers), engagement_ms);
    }
}

void set_enabled(bool enabled) {
    if (auto* client = global()) {
        client->set_enabled(enabled);
    }
}

void meeting_end(std::string mode, std::uint64_t duration_seconds) {
    if (auto* client = global()) {
        client->meeting_end(std::move(mode), duration_seconds);
    }
}

}  // namespace halvet::analytics
