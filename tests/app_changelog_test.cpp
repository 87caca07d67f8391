// The changelog window from the real executable: HALVET_SHOW_CHANGELOG=1 opens it at start-up, and its page is
// fetched from the release feed's origin.
#include "testing/http_loopback_server.h"
#include "testing/scoped_environment.h"
#include "testing/test_paths.h"
#include "tests/app_process.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace halvet {
namespace {

using testing::HttpLoopbackServer;
using testing::HttpReply;
using testing_app::AppProcess;
using testing_app::PrivateHome;

TEST(AppChangelog, TheEnvironmentSwitchOpensTheWindowWhichFetchesTheReleaseNotes) {
    if (!testing::app_path()) {
        GTEST_SKIP() << "headless build has no executable";
    }
    auto server = HttpLoopbackServer::start({}).value();
    server->push(HttpReply::with_status(200, "<h1>Halvet 0.8.5</h1>"));
    testing::ScopedEnvironment show("HALVET_SHOW_CHANGELOG", "1");
    testing::ScopedEnvironment feed("HALVET_RELEASE_FEED_BASE", server->url(""));
    PrivateHome home;
    AppProcess app(testing::app_path()->string(), home);
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    const auto request = server->wait_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/sorvi-lab/halvet/releases/changelog.html");
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace halvet
