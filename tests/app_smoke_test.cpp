// Starts the real executable headless, waits until its window is up, asks it to quit and checks a clean exit.
#include "testing/test_paths.h"
#include "tests/app_process.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace halvet
