// Starts the real executable headless, waits until its window is up, asks it to quit and checks a clean exit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

extern char** environ;

namespace {

// The app installs its SIGTERM handler only after the main window is shown; /proc tells us when that happened.
bool catches_sigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (SIGTERM - 1)) & 1ULL;
        }
    }
    return false;
}

bool exited(pid_t pid, int& status) {
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

TEST(AppSmoke, StartsShowsWindowAndQuitsCleanly) {
#ifndef HALVET_APP_PATH
    GTEST_SKIP() << "headless build has no executable";
#else
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A private home, so the run leaves nothing in the user's folders and its log can be read back.
    char home_template[] = "/tmp/halvet-smoke.XXXXXX";
    ASSERT_NE(::mkdtemp(home_template), nullptr);
    const std::filesystem::path home(home_template);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    char path[] = HALVET_APP_PATH;
    char* argv[] = {path, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, path, nullptr, nullptr, argv, environ), 0);

    int status = 0;
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (exited(pid, status)) {
            FAIL() << "halvet-app exited before its window was up, status " << status;
        }
        if (catches_sigterm(pid)) {
            ready = true;
            break;
        }
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a condition, not waiting out a time
    }
    if (!ready) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "halvet-app did not show its window";
    }
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string first_line;
    for (const auto& entry : std::filesystem::directory_iterator(home / "state/Halvet/logs")) {
        std::ifstream log(entry.path());
        std::getline(log, first_line);
    }
    EXPECT_NE(first_line.find("Halvet 0.8.5 started"), std::string::npos) << first_line;
    std::filesystem::remove_all(home);
#endif
}
