// Starts the real executable headless, waits until its window is up, asks it to quit and checks a clean exit; also
// with a modal dialog of the main window open, which must not keep the application from quitting.
#include "testing/test_paths.h"
#include "tests/app_control_client.h"
#include "tests/app_process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace halvet {
namespace {

using testing_app::AppProcess;
using testing_app::PrivateHome;

TEST(AppSmoke, StartsShowsWindowAndQuitsCleanly) {
    const auto program = testing::app_path();
    if (!program) {
        GTEST_SKIP() << "headless build has no executable";
    }
    PrivateHome home;
    AppProcess app(program->string(), home);
    ASSERT_TRUE(app.wait_ready()) << "halvet-app did not show its window: " << app.stderr_text();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait_exit(), 0);

    const std::string logs = home.logs();
    EXPECT_EQ(logs.substr(0, logs.find('\n')).find("Halvet 0.8.5 started") != std::string::npos, true) << logs;
}

// A meeting started without the engine's key opens the engine-error dialog; SIGTERM with it open ends the process.
TEST(AppSmoke, QuitsWithTheEngineErrorDialogOpen) {
    const auto program = testing::app_path();
    if (!program) {
        GTEST_SKIP() << "headless build has no executable";
    }
    PrivateHome home;
    testing_app::write_extension_meeting_settings(home);
    std::filesystem::remove(home.data_dir() / "secrets.json");
    AppProcess app(program->string(), home);
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    ASSERT_TRUE(testing_app::control_server_up()) << home.logs();
    const auto started = testing_app::control_request("POST", "/start", "{}");
    ASSERT_TRUE(started) << home.logs();
    EXPECT_NE(started->status, 200) << started->body;
    const auto status = testing_app::control_request("GET", "/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, R"({"status":"ok","listening":false})");

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait_exit(), 0) << "the dialog kept the application running\n" << home.logs();
}

}  // namespace
}  // namespace halvet
