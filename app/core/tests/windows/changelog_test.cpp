// The changelog window's logic: the page address, the bounds, the fetch against a loopback server (a page, its
// refusals and its limits, the stall on virtual time), the error page and the "Don't show again" rule.
#include "app/core/windows/changelog.h"

#include "app/core/i18n/i18n.h"
#include "base/rt/test_runtime.h"
#include "testing/http_loopback_server.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

namespace halvet::changelog {
namespace {

using halvet::testing::HttpLoopbackServer;
using halvet::testing::HttpReply;
using halvet::testing::pump_until;

// Fills in the release feed's address alone and leaves the other services at their defaults. An
// empty origin stands for a feed that is not configured, which the tests use to reach the error
// path without a server.
ServiceHosts feed_at(std::string origin) {
    ServiceHosts hosts;
    hosts.addresses[static_cast<std::size_t>(ServiceHost::ReleaseFeed)] = std::move(origin);
    return hosts;
}

TEST(Changelog, AddressAndBounds) {
    // The origin's trailing slash is not doubled when the path is joined to it.
    EXPECT_EQ(page_address(feed_at("http://127.0.0.1:9/")).value(),
              "http://127.0.0.1:9/sorvi-lab/halvet/releases/changelog.html");
    EXPECT_EQ(page_address(feed_at("")).error(), "the release feed is not configured (set HALVET_RELEASE_FEED_BASE)");

    // The 620 × 760 window is centred on the screen: (1920 - 620) / 2 = 650 and (1080 - 760) / 2 =
    // 160. The second screen's own origin is added, so x is 1920 + 330 = 2250 and y is 100 + 132 =
    // 232. With no screen the result is that of a 1440 × 900 screen at the origin.
    EXPECT_EQ(window_bounds(QRectF(0, 0, 1920, 1080)), QRectF(650, 160, 620, 760));
    EXPECT_EQ(window_bounds(QRectF(1920, 100, 1280, 1024)), QRectF(2250, 232, 620, 760));
    EXPECT_EQ(window_bounds(std::nullopt), QRectF(410, 70, 620, 760));
}

class ChangelogFetch : public ::testing::Test {
protected:
    // The reply is queued before the request goes out, so the server has its answer ready when the
    // request arrives.
    Result<std::string> fetch(HttpReply reply) {
        server->push(std::move(reply));
        return fetch_from(server->url("/sorvi-lab/halvet/releases/changelog.html"));
    }
    // Pumps the runtime until the task is finished and only then joins it. The value() removes the
    // join's own result and leaves the fetch's, which may still hold an error.
    Result<std::string> fetch_from(std::string address) {
        auto task = runtime.spawn(fetch_page(std::move(address)));
        EXPECT_TRUE(pump_until(runtime, [&] { return task.is_finished(); }));
        return task.join_blocking().value();
    }

    rt::TestRuntime runtime;
    // Held by pointer so that a test can shut the server down halfway and keep the fixture.
    std::unique_ptr<HttpLoopbackServer> server = HttpLoopbackServer::start({}).value();
};

TEST_F(ChangelogFetch, APageAndEveryWayItIsRefused) {
    EXPECT_EQ(fetch(HttpReply::with_status(200, "<h1>0.8.5</h1>")).value(), "<h1>0.8.5</h1>");
    EXPECT_EQ(server->wait_request().target, "/sorvi-lab/halvet/releases/changelog.html");

    // The limit is inclusive: a page of exactly kPageByteLimit bytes is returned whole, and one
    // byte more turns it into an error rather than a cut-off page.
    const std::string limit(kPageByteLimit, 'x');
    EXPECT_EQ(fetch(HttpReply::with_status(200, limit)).value().size(), kPageByteLimit) << "exactly 2 MiB is fine";
    EXPECT_EQ(fetch(HttpReply::with_status(200, limit + "x")).error(), "the page is larger than 2 MiB");
    EXPECT_EQ(fetch(HttpReply::with_status(404, "gone")).error(), "HTTP 404 Not Found");

    // The address has to be taken while the server still exists. After the reset nothing listens
    // there, so the fetch fails at the connect stage.
    const std::string closed = server->url("/x");
    server.reset();
    const auto refused = fetch_from(closed);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("connect")) << refused.error();
}

TEST_F(ChangelogFetch, AStalledServerEndsAfterThirtySecondsOfRuntimeTime) {
    // The status and part of the body arrive before the stall, so the time limit has to cover
    // reading the body and not only the wait for a reply.
    server->push(HttpReply{.status = 200, .pieces = {"<h1>half"}, .end = HttpReply::End::Stall});
    auto task = runtime.spawn(fetch_page(server->url("/sorvi-lab/halvet/releases/changelog.html")));
    // The clock is moved only after the server has seen the request; the stall is then what the
    // time runs out on.
    ASSERT_TRUE(pump_until(runtime, [&] { return server->requests().size() == 1; }));
    // Time is advanced by hand, so the test takes no real half minute. At 29 s the task must still
    // be waiting; one more second reaches the limit of 30.
    runtime.advance(std::chrono::seconds(29));
    EXPECT_FALSE(task.is_finished());
    runtime.advance(std::chrono::seconds(1));
    ASSERT_TRUE(pump_until(runtime, [&] { return task.is_finished(); }));
    EXPECT_EQ(task.join_blocking().value().error(), "request timed out");
}

TEST(Changelog, TheErrorPageNamesAddressAndErrorAsText) {
    i18n::set_locale("en-US");
    const std::string page = error_page("/sorvi-lab/halvet/releases/changelog.html", "HTTP 500 <b>&</b>");
    EXPECT_NE(page.find("What's New"), std::string::npos);
    EXPECT_NE(page.find("/sorvi-lab/halvet/releases/changelog.html"), std::string::npos);
    // The error text is escaped before it goes into the page, so markup inside it is displayed and
    // not interpreted.
    EXPECT_NE(page.find("HTTP 500 &lt;b&gt;&amp;&lt;/b&gt;"), std::string::npos) << page;
}

TEST(Changelog, TheEntityShowsTheLoadedPageOrTheErrorPage) {
    i18n::set_locale("en-US");
    // No runtime is given: with an unconfigured feed load() settles at once on the error page, so
    // html() can be read directly after it. The address is then only the path, as there is no host
    // to put before it.
    ChangelogPage unset({.hosts = feed_at("")});
    unset.load();
    ASSERT_TRUE(unset.html());
    EXPECT_TRUE(unset.failed());
    EXPECT_EQ(unset.address(), "/sorvi-lab/halvet/releases/changelog.html");
    EXPECT_NE(unset.html()->find("HALVET_RELEASE_FEED_BASE"), std::string::npos);

    rt::TestRuntime runtime;
    auto server = HttpLoopbackServer::start({}).value();
    server->push(HttpReply::with_status(200, "<h1>Halvet 0.9</h1>"));
    ChangelogPage page({.hosts = feed_at(server->url("")), .runtime = &runtime.runtime()});
    page.load();
    EXPECT_FALSE(page.html()) << "loading";
    // Each check also turns the Qt event loop, so both the runtime and Qt make progress while the
    // test waits for the page.
    ASSERT_TRUE(pump_until(runtime, [&] {
        QCoreApplication::processEvents();
        return page.html().has_value();
    }));
    EXPECT_FALSE(page.failed());
    EXPECT_EQ(*page.html(), "<h1>Halvet 0.9</h1>");
}

TEST(Changelog, DontShowIsTheNegationOfTheStoredSwitch) {
    // The save callback reports success and writes nothing, so the switch is tested in memory
    // alone.
    PreferencesStore store(AppPreferences{}, {.save = [](const AppPreferences&) -> Result<Ok> { return Ok{}; }});
    EXPECT_FALSE(dont_show_checked(&store));
    set_dont_show(&store, true);
    EXPECT_FALSE(store.prefs().show_changelog_after_update);
    EXPECT_TRUE(dont_show_checked(&store));
    set_dont_show(&store, false);
    EXPECT_TRUE(store.prefs().show_changelog_after_update);
    // Without a store the box reads as unticked, and setting it is accepted and has no effect.
    EXPECT_FALSE(dont_show_checked(nullptr));
    set_dont_show(nullptr, true);  // nothing to change
}

}  // namespace
}  // namespace halvet::changelog
