/*
 * Turns usage events into JSON posts to a collector, splitting the work between the caller's
 * thread and one coroutine. An event goes through send(), which drops it or pairs it with the
 * current user properties, then enqueue(), which puts it on a channel. send_in_order() takes
 * events off that channel, has the Outbox build the body, and awaits each post before the next.
 * Client and coroutine share the Outbox, filled in the constructor; separate mutexes guard the
 * last-event time, the properties and the queue. The free functions at the end forward to one
 * process-wide Client, and events sent before init() are dropped.
 */
#include "app/core/services/analytics.h"

#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/support/logging.h"
#include "app/core/support/service_hosts.h"
#include "base/json/writer.h"
#include "base/rt/rt.h"
#include "base/url_path.h"
#include "model-sdk/net/form_encoding.h"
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

namespace halvet::analytics {

namespace asio = boost::asio;
namespace {

// Replaces the value of a name already present in place, else appends.
template <typename V>
void put(std::vector<std::pair<std::string, V>>& list, std::string name, V value) {
    // A linear search over a vector keeps entries in insertion order, which is also the order they
    // are written to the body.
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == name; });
    if (it != list.end()) {
        it->second = std::move(value);
    } else {
        list.emplace_back(std::move(name), std::move(value));
    }
}

}  // namespace

std::optional<std::string> CollectorConfig::collect_url() const {
    if (measurement_id.empty() || api_secret.empty() || base.empty()) {
        return std::nullopt;
    }
    return fmt::format("{}?{}", url_path::join(base, kCollectPath),
                       net::form_encode({{"measurement_id", measurement_id}, {"api_secret", api_secret}}));
}

CollectorConfig built_in_collector() {
    return {HALVET_GA4_MEASUREMENT_ID, HALVET_GA4_API_SECRET, process_service_hosts().at(ServiceHost::Analytics)};
}

asio::awaitable<void> HttpTransport::post(std::string event_name, std::string url, std::string body) {
    auto executor = co_await asio::this_coro::executor;
    net::HttpPostOptions options;
    options.headers = {{"Content-Type", "application/json"}};
    options.total_timeout = kPostTimeout;
    auto posting = net::http_post(executor, std::move(url), std::move(body), std::move(options));
    auto response = co_await std::move(posting);
    // A failed post ends here as a log line, so send_in_order() goes on to the next event and this
    // one is not retried.
    if (!response) {
        log::debug("analytics", "analytics: {}: {}", event_name, response.error());
    }
}

std::optional<std::string> country_from_locale(std::string_view locale_name) {
    // "en_US" is cut at the underscore and leaves "US"; "zh-Hans-CN" is cut at its last hyphen and
    // leaves "CN". Without a separator the whole name is tested, so "C" gives none because it is
    // one character long.
    const auto cut = locale_name.find_last_of("-_");
    const std::string_view part = cut == std::string_view::npos ? locale_name : locale_name.substr(cut + 1);
    // The letter ranges are spelled out so the test does not depend on the C locale. A numeric
    // region such as the "419" of "es_419" is refused by its length.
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
    // Each upper bound is exclusive: 299 s is "0-5" and 300 s is already "5-15".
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

struct Client::Outbox {
    std::string client_id;
    std::string session_id;
    std::string url;
    std::shared_ptr<Transport> transport;
    std::function<std::string()> locale_name;
    std::once_flag country_once;
    std::optional<std::string> country;

    // Computed on the first event sent, from the sending task.
    const std::optional<std::string>& country_id() {
        // The result is kept even when it is none, so the locale is asked once per client and a
        // later change of locale is not noticed.
        std::call_once(country_once, [this] {
            country = country_from_locale(locale_name ? locale_name() : QLocale::system().name().toStdString());
        });
        return country;
    }

    std::string body(const Recorded& event);
};

std::string Client::Outbox::body(const Recorded& event) {
    // Text parameters first, then numbers; a repeated name replaces the value in its place.
    using ParamValue = std::variant<std::string, std::uint64_t>;
    std::vector<std::pair<std::string, ParamValue>> params;
    // Room for the two fixed parameters below plus the caller's; repeated names only make the list
    // shorter than this.
    params.reserve(2 + event.text.size() + event.numbers.size());
    params.emplace_back("session_id", session_id);
    params.emplace_back("engagement_time_msec", event.engagement_ms);
    // Because put() replaces by name, a caller's "session_id" or "engagement_time_msec" takes over
    // the value set above but keeps its place at the front.
    for (const auto& [key, value] : event.text) {
        put(params, key, ParamValue(value));
    }
    for (const auto& [key, value] : event.numbers) {
        put(params, key, ParamValue(value));
    }
    UserProps all_props{{"app_version", std::string(kAppVersion)}, {"platform", std::string(kPlatform)}};
    // Properties set by the caller are merged over the two built-in ones, so setting "app_version"
    // replaces the constant for this body.
    if (event.user_props) {
        for (const auto& [key, value] : *event.user_props) {
            put(all_props, key, value);
        }
    }

    json::Writer out;
    out.reserve(512);
    out.begin_object();
    out.key("client_id");
    out.string(client_id);
    out.key("user_properties");
    out.begin_object();
    for (const auto& [key, value] : all_props) {
        out.key(key);
        out.begin_object();
        out.key("value");
        out.string(value);
        out.end_object();
    }
    out.end_object();
    if (const auto& country_code = country_id()) {
        out.key("user_location");
        out.begin_object();
        out.key("country_id");
        out.string(*country_code);
        out.end_object();
    }
    out.key("events");
    out.begin_array();
    out.begin_object();
    out.key("name");
    out.string(event.name);
    out.key("params");
    out.begin_object();
    for (const auto& [key, value] : params) {
        out.key(key);
        // Numbers are written as JSON integers and the rest as strings, which is why the list
        // holds a variant instead of converting everything to text.
        if (const auto* number = std::get_if<std::uint64_t>(&value)) {
            out.integer(*number);
        } else {
            out.string(std::get<std::string>(value));
        }
    }
    out.end_object();
    out.end_object();
    out.end_array();
    out.end_object();
    return out.take();
}

namespace {

// Ends when the client is gone and everything it recorded has been posted.
asio::awaitable<void> send_in_order(std::shared_ptr<Client::Outbox> outbox,
                                    rt::Receiver<std::shared_ptr<const Client::Recorded>> events) {
    // `event` holds its shared pointer across the awaits, so the record outlives the post made
    // from it. Awaiting the post before the next recv() is what keeps events in order.
    while (auto event = co_await events.recv()) {
        auto posting = outbox->transport->post((*event)->name, outbox->url, outbox->body(**event));
        co_await std::move(posting);
    }
}

}  // namespace

// The initializers read m_options, not the moved-from parameter. This relies on m_options being
// declared before the members built from it.
Client::Client(ClientOptions options)
    : m_options(std::move(options)),
      m_outbox(std::make_shared<Outbox>()),
      m_enabled(m_options.enabled),
      m_user_props(std::make_shared<const UserProps>()) {
    if (!m_options.clock) {
        // Static, so the stored pointer stays valid for any client and the clock is created only
        // when one is needed.
        static const clock::SystemClock system;
        m_options.clock = &system;
    }
    if (!m_options.environment.variable) {
        m_options.environment = app_paths::Environment::process();
    }
    m_outbox->client_id = m_options.client_id;
    m_outbox->session_id = std::to_string(m_options.session_seconds);
    // An incomplete collector leaves the URL empty, and send() tests for that before it queues
    // anything.
    m_outbox->url = m_options.collector.collect_url().value_or("");
    m_outbox->transport = m_options.transport ? m_options.transport : std::make_shared<HttpTransport>();
    m_outbox->locale_name = m_options.locale_name;
    // The first tracked event measures its engagement from this moment.
    m_last_event_ms = m_options.clock->now_ms();
}

void Client::set_user_prop(std::string name, std::string value) {
    std::lock_guard lock(m_props_mutex);
    // The copy and the swap share one lock, so two threads setting different properties cannot
    // lose one another's change. Events already recorded keep pointing at the old list.
    auto next = std::make_shared<UserProps>(*m_user_props);
    put(*next, std::move(name), std::move(value));
    m_user_props = std::move(next);
}

std::uint64_t Client::take_elapsed_ms() {
    const std::uint64_t now = m_options.clock->now_ms();
    std::lock_guard lock(m_last_mutex);
    // The clock is read before the lock, so another thread may have stored a later time by now.
    // Such a case counts as 0, where the unsigned subtraction would wrap to a huge value.
    const std::uint64_t elapsed = now > m_last_event_ms ? now - m_last_event_ms : 0;
    m_last_event_ms = now;
    return elapsed;
}

void Client::track(std::string_view name, Params params) {
    // The elapsed time is taken even if send() then drops the event, so time spent disabled is not
    // added to a later one. A gap of 720000 ms is sent as 300000, and a gap of 0 as 1.
    const std::uint64_t engagement = std::clamp<std::uint64_t>(take_elapsed_ms(), 1, kMaxEngagementMs);
    send(name, std::move(params), {}, engagement);
}

void Client::send(std::string_view name, Params text, NumericParams numbers, std::uint64_t engagement_ms) {
    if (consented_system_audio_fixture::requested(m_options.environment) || !m_enabled.load() ||
        m_outbox->url.empty()) {
        return;
    }
    Recorded event{std::string(name), std::move(text), std::move(numbers), engagement_ms, nullptr};
    {
        std::lock_guard lock(m_props_mutex);
        event.user_props = m_user_props;
    }
    enqueue(std::move(event));
}

void Client::enqueue(Recorded event) {
    auto recorded = std::make_shared<const Recorded>(std::move(event));
    std::lock_guard lock(m_queue_mutex);
    // send() is given a copy of the pointer, so after a refusal the same event is still at hand
    // for the new queue. The lock is held to the end, so two threads cannot both start a task.
    if (m_queue && m_queue->send(recorded)) {
        return;
    }
    // No task yet, or its runtime was shut down: start one. What the old task had not taken yet went with it.
    auto [sender, receiver] = rt::channel<std::shared_ptr<const Recorded>>();
    rt::Runtime& runtime = m_options.runtime ? m_options.runtime() : rt::shared();
    // Detached: nothing waits for the task to end.
    (void)runtime.spawn(send_in_order(m_outbox, std::move(receiver)));
    // A receiver that is gone no longer wants it.
    (void)sender.send(std::move(recorded));
    // Stored only after the event is in the channel and still under the lock, so that event comes
    // first in the new queue. Replacing the old sender also lets go of the dead channel.
    m_queue.emplace(std::move(sender));
}

// send() drops events while the flag is clear, so each branch orders its two steps to have the
// flag set when its own event passes through.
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
        // Restarts the engagement count, because the meeting's whole length is reported below and
        // the next track() would otherwise count part of it again.
        std::lock_guard lock(m_last_mutex);
        m_last_event_ms = m_options.clock->now_ms();
    }
    // A meeting of 1000 s gives the bucket "15-30", 16 whole minutes and 1000000 ms of engagement.
    // It calls send() directly because track() would cut that to 300000; a meeting of 0 s still
    // reports 1 ms.
    send("meeting_end",
         {{"mode", std::move(mode)}, {"duration_bucket", std::string(duration_bucket(duration_seconds))}},
         {{"duration_min", duration_seconds / 60}}, std::max<std::uint64_t>(1, duration_seconds * 1000));
}

namespace {

// A function-local static is built on first use, so the lock is ready even if called during
// another file's static initialization.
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
    // Held over both the test and the construction, so of two concurrent calls one creates the
    // client and the other's options are discarded.
    std::lock_guard lock(global_mutex());
    if (!global_slot()) {
        global_slot() = std::make_unique<Client>(std::move(options));
    }
}

void init(std::string client_id, bool enabled, std::int64_t started_unix_s) {
    // A negative start time is raised to 0 before the cast, which would otherwise turn it into a
    // huge unsigned session id.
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
    // Before init() a change made here is lost, and the client starts with the flag that init() is
    // given.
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
