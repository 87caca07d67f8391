// The executable's start against real processes: the single-instance rule (a running copy, a lock held by another
// program, a stale lock file, a second launch handing itself over), a data folder that cannot be made, what a killed
// run left behind, and a file opened with the application that is no file.
#include "testing/test_paths.h"
#include "tests/app_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvet {
namespace {

using testing_app::AppProcess;
using testing_app::foreign_copy_running;
using testing_app::PrivateHome;

std::string comm_of(pid_t pid) {
    std::string name = testing_app::read_file("/proc/" + std::to_string(pid) + "/comm");
    return name.empty() ? name : name.substr(0, name.size() - 1);
}

// `sleep` run through a link named halvet-app: the kernel knows it by that name.
class FakeCopy {
public:
    explicit FakeCopy(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        const auto link = folder / "halvet-app";
        std::filesystem::create_symlink("/bin/sleep", link);
        std::string program = link.string();
        std::string seconds = "600";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        if (::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
            testing_app::eventually([&] { return comm_of(m_pid) == "halvet-app"; });
        }
    }
    ~FakeCopy() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
};

class AppStartup : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::app_path()) {
            GTEST_SKIP() << "headless build has no executable";
        }
    }
    PrivateHome home;
    const std::string m_app = testing::app_path().value_or(std::filesystem::path()).string();
};

TEST_F(AppStartup, ARunningCopyOfTheSameUserRefusesTheStartWithStatusZero) {
    FakeCopy copy(home.path() / "bin");
    // A copy that does not take the hand-over still holds the data folder's lock; without it this one would run.
    std::filesystem::create_directories(home.data_dir());
    const int lock = ::open((home.data_dir() / "instance.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    AppProcess app(m_app, home);
    EXPECT_EQ(app.wait_exit(), 0);
    ::close(lock);
    std::smatch match;
    const std::string text = app.stderr_text();
    ASSERT_TRUE(std::regex_match(text, match,
                                 std::regex("Halvet: another Halvet instance is already running \\(halvet-app, pid "
                                            "([0-9]+), activated=false\\); quit it before launching this copy\n")))
        << text;
    const pid_t named = std::stoi(match[1]);
    EXPECT_TRUE(named == copy.pid() || comm_of(named) == "halvet-app") << "names a process that is not a copy";
}

TEST_F(AppStartup, TheLockHeldByAnotherProgramRefusesTheStart) {
    if (foreign_copy_running()) {
        GTEST_SKIP() << "another copy of the application runs for this user";
    }
    std::filesystem::create_directories(home.data_dir());
    const auto lock = (home.data_dir() / "instance.lock").string();
    // flock(1) holds the lock while its child reads from a pipe we keep open.
    int hold[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, hold[0], STDIN_FILENO);
    std::string flock = "/usr/bin/flock", cat = "cat";
    std::string lock_arg = lock;
    char* argv[] = {flock.data(), lock_arg.data(), cat.data(), nullptr};
    pid_t holder = 0;
    ASSERT_EQ(::posix_spawn(&holder, flock.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(hold[0]);
    ASSERT_TRUE(testing_app::eventually([&] {
        const int probe = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        const bool held = probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(probe);
        return held;
    })) << "flock did not take the lock";

    AppProcess app(m_app, home);
    const auto status = app.wait_exit();
    ::close(hold[1]);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_EQ(app.stderr_text(), "Halvet: another instance is already running\n");
    EXPECT_NE(home.logs().find("another Halvet instance already holds the process lock"), std::string::npos);
}

TEST_F(AppStartup, AStaleLockFileDoesNotBlock) {
    if (foreign_copy_running()) {
        GTEST_SKIP() << "another copy of the application runs for this user";
    }
    std::filesystem::create_directories(home.data_dir());
    std::ofstream(home.data_dir() / "instance.lock") << "";
    AppProcess app(m_app, home);
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait_exit(), 0);
}

TEST_F(AppStartup, ASecondLaunchActivatesTheFirstAndHandsOverItsFile) {
    if (foreign_copy_running()) {
        GTEST_SKIP() << "another copy of the application runs for this user";
    }
    AppProcess first(m_app, home);
    ASSERT_TRUE(first.wait_ready()) << first.stderr_text();

    // A relative path, resolved against the second launch's working folder (the home).
    AppProcess second(m_app, home, {"My Meeting.halvet"});
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(second.stderr_text(), "Halvet: another Halvet instance is already running (halvet-app, pid " +
                                        std::to_string(first.pid()) +
                                        ", activated=true); quit it before launching this copy\n");
    // The running copy imports it: the file does not exist, so the import fails naming the resolved path.
    const std::string imported = "Import failed: open " + (home.path() / "My Meeting.halvet").string();
    EXPECT_TRUE(testing_app::eventually([&] { return home.logs().find(imported) != std::string::npos; }))
        << home.logs();

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(first.wait_exit(), 0);
}

TEST_F(AppStartup, ADataFolderBlockedByAFileExitsNonZero) {
    if (foreign_copy_running()) {
        GTEST_SKIP() << "another copy of the application runs for this user";
    }
    std::filesystem::create_directories(home.data_dir().parent_path());
    std::ofstream(home.data_dir()) << "not a folder";
    AppProcess app(m_app, home);
    const auto status = app.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_EQ(app.stderr_text(), "Halvet: create app data dir " + home.data_dir().string() + ": Not a directory\n");
}

// Imports killed while they extracted left their staging folders among the meetings in Documents; the next start
// removes them before anything can import, and leaves every other folder there.
TEST_F(AppStartup, StagingFoldersOfKilledImportsGoAtTheNextStart) {
    if (foreign_copy_running()) {
        GTEST_SKIP() << "another copy of the application runs for this user";
    }
    const std::filesystem::path documents = home.path() / "Documents" / "Halvet";
    const std::vector<std::string> stale = {".halvet-import-0b6f1c9e-2d4a-4c8e-9f1a-3e5d7c9b1a2f",
                                            ".halvet-import-7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f"};
    for (const std::string& name : stale) {
        std::filesystem::create_directories(documents / name);
        std::ofstream(documents / name / "peer.flac") << "half extracted";
    }
    const std::vector<std::string> kept = {"2026-03-01 Weekly #4", ".halvet-import-notes"};
    for (const std::string& name : kept) {
        std::filesystem::create_directories(documents / name);
    }

    AppProcess app(m_app, home);
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    for (const std::string& name : stale) {
        EXPECT_FALSE(std::filesystem::exists(documents / name)) << name;
    }
    for (const std::string& name : kept) {
        EXPECT_TRUE(std::filesystem::is_directory(documents / name)) << name;
    }
    EXPECT_NE(home.logs().find("removed 2 staging folders of interrupted imports"), std::string::npos) << home.logs();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait_exit(), 0);
}

// A FIFO opened with the application under a bundle's name: its import ends at once with the open error instead of
// waiting for a writer that never comes, and the application quits normally.
TEST_F(AppStartup, AFifoOpenedAsABundleFailsItsImportAtOnce) {
    if (foreign_copy_running()) {
        GTEST_SKIP() << "another copy of the application runs for this user";
    }
    const std::filesystem::path fifo = home.path() / "x.halvet";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    AppProcess app(m_app, home, {fifo.string()});
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    const std::string failed = "Import failed: open " + fifo.string() + ": not a regular file";
    EXPECT_TRUE(testing_app::eventually([&] { return home.logs().find(failed) != std::string::npos; })) << home.logs();
    // An import stuck in open() would hold the quit; a writer that opens and goes lets it end either way.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
        ::close(writer);
    }
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace halvet
