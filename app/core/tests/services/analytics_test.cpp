/*
 * Checks what an analytics client posts, when and in which order. The harness fills the client's
 * options with a recording transport, a manual clock and a runtime of its own; tests alter those
 * options first and then build the client from them. Tracked events go from the client through the
 * transport, where tests read back the bodies or event names. A gated transport holds posts open
 * to show that sending happens in the background and one at a time, and a last test sends over
 * real HTTP to a loopback server.
 */
#include "app/core/services/analytics.h"

#include "app/core/testing/recording_analytics_transport.h"
#include "base/rt/rt.h"
#include "base/rt/test_runtime.h"
#include "testing/http_loopback_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>

namespace halvet::analytics {
namespace {

using testing::RecordingAnalyticsTransport;

const CollectorConfig kCollector{"G-ABCDEFGHIJ", "secret-22-characters-x", "https://collect.test"};

struct Harness {
    explicit Harness(bool enabled = true, std::map<std::string, std::string> env = {}, std::string locale = "en_US") {
        options.client_id = "5b1a6b0e-0000-4000-8000-000000000001";
        options.enabled = enabled;
        options.session_seconds = 1700000000;
        options.collector = kCollector;
        options.transport = transport;
        options.clock = &clock;
        // Captures its own copy of the map, which outlives the constructor argument. A variable
        // set to an empty string is still found, so it is told apart from one that is not set.
        options.environment.variable = [env](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        options.locale_name = [locale] { return locale; };
        options.runtime = [this]() -> rt::Runtime& { return runtime.runtime(); };
    }
    // Builds from the options as they stand now, so a test has to change them before this call.
    Client make() { return Client(options); }

    nlohmann::ordered_json body(std::size_t i) const {
        return nlohmann::ordered_json::parse(transport->posts().at(i).body);
    }
    nlohmann::ordered_json params(std::size_t i) const { return body(i)["events"][0]["params"]; }

    // Declared before the transport, whose initializer takes this runtime's address. Clients are
    // made after the harness and so are destroyed before it, while the runtime and clock they were
    // given still exist.
    rt::TestRuntime runtime;
    clock::ManualClock clock;
    std::shared_ptr<RecordingAnalyticsTransport> transport =
        std::make_shared<RecordingAnalyticsTransport>(&runtime.runtime());
    ClientOptions options;
};

// Holds each post until the test lets it end, and notes which have begun.
class GatedTransport final : public Transport {
public:
    boost::asio::awaitable<void> post(std::string event_name, std::string, std::string) override {
        begun.push_back(event_name);
        // One release lets one waiting post end; until then the post stays open.
        co_await gate.receiver.recv();
    }
    void release() { ASSERT_TRUE(gate.sender.send(true)); }

    std::vector<std::string> begun;
    rt::Channel<bool> gate = rt::channel<bool>();
};

TEST(Analytics, BodyIsBuiltInMemberOrder) {
    Harness h(true, {}, "zh_Hans_CN");
    Client client = h.make();
    client.set_user_prop("ui_locale", "zh-CN");
    client.set_user_prop("theme", "dark");
    client.set_user_prop("ui_locale", "en-US");  // replaced in place
    h.clock.advance(std::chrono::milliseconds(1500));
    client.track("export_script", {{"format", "srt"}, {"session_id", "caller"}});
    const auto posts = h.transport->posts();
    ASSERT_EQ(posts.size(), 1U);
    const auto& post = posts[0];
    EXPECT_EQ(post.url,
              "https://collect.test/mp/collect?measurement_id=G-ABCDEFGHIJ&api_secret=secret-22-characters-x");
    // Compared as text, because parsing would hide the member order. The caller's "session_id"
    // appears once and comes first although it was passed after "format", and the engagement time
    // is the 1,500 ms the clock moved.
    EXPECT_EQ(
        post.body,
        R"({"client_id":"5b1a6b0e-0000-4000-8000-000000000001","user_properties":{"app_version":{"value":"0.8.5"},)"
        R"("platform":{"value":"linux"},"ui_locale":{"value":"en-US"},"theme":{"value":"dark"}},)"
        R"("user_location":{"country_id":"CN"},"events":[{"name":"export_script","params":)"
        R"({"session_id":"caller","engagement_time_msec":1500,"format":"srt"}}]})");
}

TEST(Analytics, EngagementIsCappedAndAtLeastOneMillisecond) {
    Harness h;
    Client client = h.make();
    // 400 seconds are cut to the cap of 300,000 ms. The second event follows with no time passed
    // and is raised to 1, and the third counts from the second, not from the start.
    h.clock.advance(std::chrono::seconds(400));
    client.track("search_commit", {});
    client.track("search_commit", {});  // same millisecond
    h.clock.advance(std::chrono::milliseconds(2750));
    client.track("search_commit", {});
    EXPECT_EQ(h.params(0)["engagement_time_msec"], 300000);
    EXPECT_EQ(h.params(1)["engagement_time_msec"], 1);
    EXPECT_EQ(h.params(2)["engagement_time_msec"], 2750);
}

TEST(Analytics, MeetingEndCarriesBucketMinutesAndTheWholeDuration) {
    struct Case {
        std::uint64_t seconds;
        std::string bucket;
        std::uint64_t minutes;
    };
    // Minutes are rounded down, so 1,799 s gives 29, and a lower bound belongs to its bucket, so
    // 300 s falls in "5-15". The clock stands still before the end is reported: engagement comes
    // from the duration, at least 1 ms, and 3,600 s passes uncut by the cap on tracked events.
    const Case cases[] = {{59, "0-5", 0}, {0, "0-5", 0}, {300, "5-15", 5}, {1799, "15-30", 29}, {3600, "60+", 60}};
    for (const Case& c : cases) {
        Harness h;
        Client client = h.make();
        client.meeting_end("translate", c.seconds);
        auto params = h.params(0);
        EXPECT_EQ(params["mode"], "translate");
        EXPECT_EQ(params["duration_bucket"], c.bucket) << c.seconds;
        EXPECT_EQ(params["duration_min"], c.minutes) << c.seconds;
        EXPECT_EQ(params["engagement_time_msec"], std::max<std::uint64_t>(1, c.seconds * 1000)) << c.seconds;
        // The end resets the engagement start: the next event counts from here.
        h.clock.advance(std::chrono::milliseconds(20));
        client.track("playback_open", {});
        EXPECT_EQ(h.params(1)["engagement_time_msec"], 20);
    }
}

TEST(Analytics, OptInIsTheFirstEventAndOptOutTheLast) {
    // Starts switched off, so "app_open" is dropped, not kept for later. Switching on or off sends
    // its own event, and the opt-out still goes out although it turns sending off.
    Harness h(false);
    Client client = h.make();
    client.track("app_open", {});
    client.set_enabled(true);
    client.track("search_commit", {});
    client.set_enabled(false);
    client.track("search_commit", {});
    EXPECT_EQ(h.transport->events(),
              (std::vector<std::string>{"analytics_opt_in", "search_commit", "analytics_opt_out"}));
}

TEST(Analytics, NothingIsSentWhileTheFixtureIsRequestedOrTheCollectorIsNotConfigured) {
    {
        // The value is empty: being set at all is enough to stop sending.
        Harness h(true, {{"HALVET_CONSENTED_SYSTEM_AUDIO_FIXTURE_REQUEST", ""}});
        Client client = h.make();
        client.track("app_open", {});
        client.meeting_end("translate", 10);
        EXPECT_TRUE(h.transport->posts().empty());
    }
    const CollectorConfig unconfigured[] = {
        {"", kCollector.api_secret, kCollector.base},
        {kCollector.measurement_id, "", kCollector.base},
        {kCollector.measurement_id, kCollector.api_secret, ""},
    };
    for (const auto& collector : unconfigured) {
        Harness h;
        h.options.collector = collector;
        Client client = h.make();
        client.track("app_open", {});
        EXPECT_TRUE(h.transport->posts().empty());
    }
}

TEST(Analytics, CountryTable) {
    struct Case {
        std::string locale;
        std::optional<std::string> country;
    };
    // A two-letter last part gives the country in capitals, and a bare two-letter language is used
    // the same way, so "fr" gives "FR". Digits, three letters or a single letter give none, and
    // the body then leaves the location out.
    const Case cases[] = {
        {"en-US", "US"},          {"zh_Hans_CN", "CN"},     {"de_at", "AT"},    {"fr", "FR"},
        {"es_419", std::nullopt}, {"en_USA", std::nullopt}, {"", std::nullopt}, {"C", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(country_from_locale(c.locale), c.country) << c.locale;
    }
    Harness h(true, {}, "en_USA");
    Client client = h.make();
    client.track("app_open", {});
    EXPECT_FALSE(h.body(0).contains("user_location"));
}

TEST(Analytics, TheCallerOnlyRecordsAndPostsRunOneAtATimeInTrackedOrder) {
    Harness h;
    auto gated = std::make_shared<GatedTransport>();
    h.options.transport = gated;
    Client client = h.make();
    client.track("app_open", {});
    client.track("search_commit", {});
    client.meeting_end("translate", 61);
    EXPECT_TRUE(gated->begun.empty());  // nothing built or posted on the caller's thread

    h.runtime.settle();
    EXPECT_EQ(gated->begun, std::vector<std::string>{"app_open"});  // the next waits for this post to end
    gated->release();
    h.runtime.settle();
    EXPECT_EQ(gated->begun, (std::vector<std::string>{"app_open", "search_commit"}));
    gated->release();
    h.runtime.settle();
    EXPECT_EQ(gated->begun, (std::vector<std::string>{"app_open", "search_commit", "meeting_end"}));
}

TEST(Analytics, RecordedEventsOutliveTheClientAndASendingRuntimeThatWasShutDown) {
    {
        Harness h;
        auto client = std::make_unique<Client>(h.options);
        client->track("app_open", {});
        client->track("search_commit", {});
        client.reset();
        EXPECT_EQ(h.transport->events(), (std::vector<std::string>{"app_open", "search_commit"}));
    }
    // The shared runtime can be shut down and made anew; sending must start again on the new one.
    Harness h;
    auto gated = std::make_shared<GatedTransport>();
    h.options.transport = gated;
    rt::TestRuntime second;
    rt::Runtime* current = &h.runtime.runtime();
    // Asked for the runtime anew, this returns whichever one current points to, so a later send
    // can reach the second runtime. "app_open" had begun before the shutdown and is not posted
    // again, hence its single entry below.
    h.options.runtime = [&]() -> rt::Runtime& { return *current; };
    Client client = h.make();
    client.track("app_open", {});
    h.runtime.settle();
    h.runtime.runtime().shutdown();  // the post of "app_open" is cut off
    current = &second.runtime();
    client.track("search_commit", {});
    second.settle();
    EXPECT_EQ(gated->begun, (std::vector<std::string>{"app_open", "search_commit"}));
}

// The real transport posts to a loopback collector in the background.
TEST(Analytics, HttpTransportPostsTheBodyAsJson) {
    auto server = halvet::testing::HttpLoopbackServer::start({}).value();
    server->push(halvet::testing::HttpReply::with_status(204, ""));
    Harness h;
    h.options.collector.base = server->url("");
    h.options.transport = std::make_shared<HttpTransport>();
    h.options.runtime = nullptr;  // the shared runtime, as in the application
    Client client = h.make();
    client.track("app_open", {});
    auto request = server->wait_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/mp/collect?measurement_id=G-ABCDEFGHIJ&api_secret=secret-22-characters-x");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(request.body)["events"][0]["name"], "app_open");
}

}  // namespace
}  // namespace halvet::analytics
