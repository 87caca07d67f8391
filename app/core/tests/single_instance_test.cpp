/*
 * Runs the start-up gate against real helper processes, real lock files and a throwaway folder.
 * The tests that go through admit or find_running_copy hand it a small process folder built by
 * proc_view, so a copy is found only if the test listed it. admit looks at that list first and
 * turns to the data folder and its instance.lock only when no copy is found. A refusal carries an
 * exit status, a log message and a stderr text: the status is zero when a running copy was found
 * and non-zero for a held lock or a set-up failure.
 */
#include "app/core/shell/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/core/tests/process_support.h"
#include "app/core/tests/shell_test_support.h"

namespace halvet {
namespace {

using testing_shell::LockHolder;
using testing_shell::NamedSleeper;
using testing_shell::TempDir;

// A process list holding only the given real processes, so copies started by other test runs stay out of view.
std::filesystem::path proc_view(const std::filesystem::path& folder, std::initializer_list<pid_t> pids) {
    const auto root = folder / "proc";
    std::filesystem::create_directories(root);
    for (pid_t pid : pids) {
        // Each entry links to the live /proc folder, so the details read through it are those of
        // the real process. Creating a link that already exists throws, so one folder can list a
        // given pid only once.
        std::filesystem::create_directory_symlink("/proc/" + std::to_string(pid), root / std::to_string(pid));
    }
    return root;
}

std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, so comparing the result with
    // non-empty text also fails when the file is missing.
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(SingleInstance, ProcessNamesThatCountAsACopy) {
    struct Case {
        std::string name;
        bool counts;
    };
    // The comparison ignores case but needs the whole name: one letter fewer, one letter more or
    // another separator is a different program.
    const Case cases[] = {
        {"halvet-app", true}, {"HALVET-APP", true},   {"Halvet-App", true},
        {"halvet-ap", false}, {"halvet-appx", false}, {"halvet_app", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        NamedSleeper helper(dir.path(), c.name);
        // Without a live helper the cases that expect no match would pass for the wrong reason, so
        // the test stops here.
        ASSERT_GT(helper.pid(), 0) << c.name;
        const auto root = proc_view(dir.path(), {helper.pid()});
        const auto found = single_instance::find_running_copy(root, ::getpid(), ::geteuid());
        ASSERT_EQ(found.has_value(), c.counts) << c.name;
        if (c.counts) {
            EXPECT_EQ(found->pid, helper.pid());
            EXPECT_EQ(found->name, c.name);
        }
    }
}

TEST(SingleInstance, OwnProcessAndOtherUsersDoNotCount) {
    TempDir dir;
    NamedSleeper helper(dir.path(), "halvet-app");
    const auto root = proc_view(dir.path(), {helper.pid()});
    // The same helper is looked up three times with one argument changed. The last call finds it,
    // which proves that the first two come back empty because of the excluded pid and the user id.
    EXPECT_FALSE(single_instance::find_running_copy(root, helper.pid(), ::geteuid()));
    EXPECT_FALSE(single_instance::find_running_copy(root, ::getpid(), ::geteuid() + 1));
    EXPECT_TRUE(single_instance::find_running_copy(root, ::getpid(), ::geteuid()));
}

TEST(SingleInstance, RunningCopyRefusesWithStatusZeroAndLeavesTheLockAlone) {
    TempDir dir;
    NamedSleeper helper(dir.path(), "halvet-app");
    const auto data = dir.path() / "data";
    // Whether the running copy could be brought forward changes only the message; the refusal and
    // its zero status stay the same.
    for (const bool activated : {false, true}) {
        std::vector<pid_t> asked;
        // Each pass gets its own process folder, named "0" or "1", because linking the same pid
        // twice in one folder would throw.
        auto outcome =
            single_instance::admit({.proc_root = proc_view(dir.path() / std::to_string(activated), {helper.pid()}),
                                    .data_dir = data,
                                    .activate = [&](const single_instance::RunningCopy& copy) {
                                        asked.push_back(copy.pid);
                                        return activated;
                                    }});
        ASSERT_FALSE(outcome);
        const std::string expected = "another Halvet instance is already running (halvet-app, pid " +
                                     std::to_string(helper.pid()) + ", activated=" + (activated ? "true" : "false") +
                                     "); quit it before launching this copy";
        EXPECT_EQ(outcome.error().exit_status, 0);
        EXPECT_EQ(outcome.error().log_message, expected);
        EXPECT_EQ(outcome.error().stderr_text, "Halvet: " + expected + "\n");
        // Comparing the whole list shows that the callback ran exactly once and was given the
        // helper's pid.
        EXPECT_EQ(asked, std::vector<pid_t>{helper.pid()});
    }
    // Neither pass may create the data folder, so the process check has to stay ahead of any work
    // on the lock.
    EXPECT_FALSE(std::filesystem::exists(data));
}

TEST(SingleInstance, LockHeldByAProcessOfAnotherName) {
    TempDir dir;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    LockHolder holder(data / "instance.lock");
    ASSERT_TRUE(holder.locked());
    // The process list is empty, so the held lock is the only thing that can cause this refusal.
    auto outcome = single_instance::admit({.proc_root = proc_view(dir.path(), {}), .data_dir = data});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().log_message, "another Halvet instance already holds the process lock");
    EXPECT_EQ(outcome.error().stderr_text, "Halvet: another instance is already running\n");
    EXPECT_NE(outcome.error().exit_status, 0);
}

TEST(SingleInstance, StaleLockFileDoesNotBlockAndIsNotTouched) {
    TempDir dir;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    {
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the lock is taken.
        std::ofstream(data / "instance.lock") << "left by a crashed run";
        LockHolder earlier(data / "instance.lock");  // held once, then released as a crash would
        ASSERT_TRUE(earlier.locked());
    }
    auto lock = single_instance::admit({.proc_root = proc_view(dir.path(), {}), .data_dir = data});
    ASSERT_TRUE(lock) << lock.error().log_message;
    EXPECT_TRUE(lock->valid());
    // The old text must survive, so the lock file may not be truncated or rewritten when it is
    // opened.
    EXPECT_EQ(read_file(data / "instance.lock"), "left by a crashed run");
    // Held for as long as the descriptor lives: a second taker is refused.
    auto second = single_instance::lock_data_dir(data);
    // Both takers live in this process, so the lock has to conflict between two descriptors of one
    // process. Classic fcntl record locks would let the second one through.
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().held);
}

TEST(SingleInstance, FreshDataFolderAndLockFileAreOwnerOnly) {
    TempDir dir;
    // Two levels are missing, so the parent folder has to be created as well.
    const auto data = dir.path() / "a" / "data";
    auto lock = single_instance::lock_data_dir(data);
    ASSERT_TRUE(lock) << lock.error().error;
    struct stat info {};
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((data / "instance.lock").c_str(), &info), 0);
    // Only the group and other bits are tested: 0600 passes, while 0640 leaves 0040 and fails.
    EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST(SingleInstance, SetUpFailuresExitNonZeroWithTheirMessages) {
    TempDir dir;
    const auto blocker = dir.path() / "blocked";
    std::ofstream(blocker) << "a file where the data folder should be";
    // All three failures share this empty process list, so each call gets past the copy check and
    // reaches the data folder step.
    const auto root = proc_view(dir.path(), {});

    auto blocked = single_instance::admit({.proc_root = root, .data_dir = blocker});
    ASSERT_FALSE(blocked);
    const std::string error = "create app data dir " + blocker.string() + ": Not a directory";
    EXPECT_EQ(blocked.error().log_message, "single-instance check failed: " + error);
    EXPECT_EQ(blocked.error().stderr_text, "Halvet: " + error + "\n");
    EXPECT_NE(blocked.error().exit_status, 0);

    // The data folder may arrive as an error in place of a path; its text is then reported behind
    // the same prefix.
    auto unknown = single_instance::admit(
        {.proc_root = root, .data_dir = std::unexpected(std::string("could not resolve user data directory"))});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().log_message, "single-instance check failed: could not resolve user data directory");
    EXPECT_NE(unknown.error().exit_status, 0);

    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data / "instance.lock");  // a folder cannot be opened for writing
    auto unopenable = single_instance::admit({.proc_root = root, .data_dir = data});
    ASSERT_FALSE(unopenable);
    EXPECT_EQ(unopenable.error().log_message, "single-instance check failed: open instance lock " +
                                                  (data / "instance.lock").string() + ": Is a directory");
    EXPECT_NE(unopenable.error().exit_status, 0);
}

}  // namespace
}  // namespace halvet
