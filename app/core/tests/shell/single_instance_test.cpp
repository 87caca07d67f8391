/*
 * Tests how a launch decides whether it may run. Admission looks through a process list for
 * another copy of the same user and offers it the launch; when there is no such copy or it does
 * not take over, the lock file in the data folder decides. The tests replace the real surroundings
 * with a process list made of links into /proc, helper processes with chosen names and separate
 * lock holders. One test starts this program ten more times under the app's name and steers the
 * copies through pipes, with another test here serving as their body.
 */
#include "app/core/shell/single_instance.h"

#include "app/core/tests/process_support.h"
#include "app/core/tests/support/shell_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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
        // The links lead to the live entries, so name and owner are those of the real process.
        // Creating a link that exists throws, so the same pid can be added only once per folder.
        std::filesystem::create_directory_symlink("/proc/" + std::to_string(pid), root / std::to_string(pid));
    }
    return root;
}

// A file that cannot be opened reads as empty text, so a comparison with the expected content
// fails instead of the read.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(SingleInstance, ProcessNamesThatCountAsACopy) {
    struct Case {
        std::string name;
        bool counts;
    };
    // Case is ignored, but the whole name has to match: one letter less, one more or an underscore
    // for the hyphen is another program.
    const Case cases[] = {
        {"halvet-app", true}, {"HALVET-APP", true},   {"Halvet-App", true},
        {"halvet-ap", false}, {"halvet-appx", false}, {"halvet_app", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        NamedSleeper helper(dir.path(), c.name);
        ASSERT_GT(helper.pid(), 0) << c.name;
        const auto root = proc_view(dir.path(), {helper.pid()});
        const auto found = single_instance::find_running_copy(root, ::getpid(), ::geteuid());
        ASSERT_EQ(found.has_value(), c.counts) << c.name;
        if (c.counts) {
            EXPECT_EQ(found->pid, helper.pid());
            // The name is reported as the process spells it, not in a lowered form.
            EXPECT_EQ(found->name, c.name);
        }
    }
}

TEST(SingleInstance, OwnProcessAndOtherUsersDoNotCount) {
    TempDir dir;
    NamedSleeper helper(dir.path(), "halvet-app");
    const auto root = proc_view(dir.path(), {helper.pid()});
    // Passes the helper's pid as the caller's own, so the only candidate is skipped.
    EXPECT_FALSE(single_instance::find_running_copy(root, helper.pid(), ::geteuid()));
    EXPECT_FALSE(single_instance::find_running_copy(root, ::getpid(), ::geteuid() + 1));
    // The counter-check: the same list does yield the helper, so the two misses above come from
    // the pid and the user and not from a helper that failed to show up.
    EXPECT_TRUE(single_instance::find_running_copy(root, ::getpid(), ::geteuid()));
}

// A copy that takes the hand-over runs on alone. One that does not (no listener yet: it may be starting at this very
// instant) leaves the choice to the lock: this launch runs when it gets it, and reports the other copy when not.
TEST(SingleInstance, ARunningCopyTakesTheLaunchOrTheLockDecides) {
    struct Case {
        const char* name;
        bool activated;
        bool lock_held;
        bool runs;
    };
    const Case cases[] = {
        {"hand-over taken", true, false, false},
        {"no listener, lock free", false, false, true},
        {"no listener, lock held", false, true, false},
    };
    TempDir dir;
    NamedSleeper helper(dir.path(), "halvet-app");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, because the links made by proc_view and the lock file
        // must not carry over from one case to the next.
        const auto folder = dir.path() / c.name;
        const auto data = folder / "data";
        // Filled for one case only; the holder goes away at the end of the round.
        std::optional<LockHolder> holder;
        if (c.lock_held) {
            std::filesystem::create_directories(data);
            holder.emplace(data / "instance.lock");
            ASSERT_TRUE(holder->locked());
        }
        std::vector<pid_t> asked;
        auto outcome = single_instance::admit({.proc_root = proc_view(folder, {helper.pid()}),
                                               .data_dir = data,
                                               .activate = [&](const single_instance::RunningCopy& copy) {
                                                   asked.push_back(copy.pid);
                                                   return c.activated;
                                               }});
        // The copy is asked exactly once, also when the lock is free or already held.
        EXPECT_EQ(asked, std::vector<pid_t>{helper.pid()});
        if (c.runs) {
            ASSERT_TRUE(outcome) << outcome.error().log_message;
            EXPECT_TRUE(outcome->valid());
            continue;
        }
        ASSERT_FALSE(outcome);
        // The refused cases differ only in the activated part: true when the copy took the launch,
        // false when the lock was held.
        const std::string expected = "another Halvet instance is already running (halvet-app, pid " +
                                     std::to_string(helper.pid()) + ", activated=" + (c.activated ? "true" : "false") +
                                     "); quit it before launching this copy";
        // Status 0, because the other copy is known to be running and the launch has not failed.
        EXPECT_EQ(outcome.error().exit_status, 0);
        EXPECT_EQ(outcome.error().log_message, expected);
        EXPECT_EQ(outcome.error().stderr_text, "Halvet: " + expected + "\n");
        EXPECT_EQ(std::filesystem::exists(data), c.lock_held) << "a taken hand-over leaves the data folder alone";
    }
}

// Run by SimultaneousLaunchesLeaveExactlyOneCopy in copies of this executable called "halvet-app": reports "ready"
// on descriptor 3, waits for the start byte on its input, then reports whether it was admitted; an admitted copy
// holds its lock until its input closes. No listener ever answers.
TEST(SingleInstanceLaunch, ChildProcess) {
    // In an ordinary run the variable is not set and the test is skipped; without that it would
    // wait for a byte nobody sends.
    const char* folder = std::getenv("HALVET_LAUNCH_DIR");
    if (folder == nullptr) {
        GTEST_SKIP() << "only run as a launched copy";
    }
    // The negation uses the result of write, since a cast to void alone does not silence the
    // compiler's warning about ignoring it.
    auto say = [](std::string_view line) { (void)!::write(3, line.data(), line.size()); };
    say("ready\n");
    char go = 0;
    // The input ended without a start byte, so the parent gave up. Status 2 would show up there as
    // a failure.
    if (::read(0, &go, 1) != 1) {
        ::_exit(2);
    }
    // Reached only after the start byte, when the parent has finished the process list in this
    // folder.
    auto outcome = single_instance::admit({.proc_root = std::filesystem::path(folder) / "proc",
                                           .data_dir = std::filesystem::path(folder) / "data",
                                           .activate = [](const single_instance::RunningCopy&) { return false; }});
    if (!outcome) {
        say("refused " + std::to_string(outcome.error().exit_status) + "\n");
        ::_exit(0);
    }
    say("ran\n");
    // Keeps outcome, and with it the lock, alive until the parent closes the pipe. Leaving earlier
    // would free the lock while other copies may still be asking for it.
    while (::read(0, &go, 1) > 0) {
    }
    ::_exit(0);
}

TEST(SingleInstance, SimultaneousLaunchesLeaveExactlyOneCopy) {
    constexpr int kCopies = 10;
    TempDir dir;
    const auto program = dir.path() / "halvet-app";
    // A process started through this link takes its name from the link, and that name is what the
    // scan compares.
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), program);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        env_text.emplace_back(*e);
    }
    env_text.push_back("HALVET_LAUNCH_DIR=" + dir.path().string());
    std::vector<char*> env;
    // Pointers are taken only once env_text is complete: adding an entry can move the strings and
    // leave earlier pointers dangling.
    for (auto& entry : env_text) {
        env.push_back(entry.data());
    }
    // The environment array must end with a null pointer.
    env.push_back(nullptr);

    struct Copy {
        pid_t pid = 0;
        int input = -1;   // its standard input
        int report = -1;  // its descriptor 3
    };
    // One line from a copy; empty when it ended without one.
    auto line_of = [](int fd) {
        std::string line;
        char c = 0;
        // Reads byte by byte to stop right after the newline. The same pipe carries two lines, and
        // a larger read could swallow part of the second.
        while (::read(fd, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    };
    std::vector<Copy> copies(kCopies);
    for (Copy& copy : copies) {
        int input[2];
        int report[2];
        // Close-on-exec keeps later copies from inheriting the pipe ends of earlier ones;
        // otherwise closing an input here would not end it for its copy. The duplicates made as
        // descriptors 0 and 3 do stay open in the new process.
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, report[1], 3);
        // Keeps the test output of the copies out of this run's output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::string path = program.string();
        std::string filter = "--gtest_filter=SingleInstanceLaunch.ChildProcess";
        char* argv[] = {path.data(), filter.data(), nullptr};
        ASSERT_EQ(::posix_spawn(&copy.pid, path.c_str(), &actions, nullptr, argv, env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(report[1]);
        // Only the parent's own ends remain open here, so a copy that dies early ends its report
        // pipe and line_of returns an empty line instead of waiting forever.
        copy.input = input[1];
        copy.report = report[0];
    }
    std::vector<pid_t> pids;
    for (Copy& copy : copies) {
        // A copy that says ready already runs under its new name, so the scan of any other copy
        // can recognise it.
        EXPECT_EQ(line_of(copy.report), "ready");
        pids.push_back(copy.pid);
    }
    const auto root = dir.path() / "proc";
    // Built by hand because proc_view takes a fixed list, while these pids are known only now. It
    // has to be complete before the first start byte goes out.
    std::filesystem::create_directories(root);
    for (pid_t pid : pids) {
        std::filesystem::create_directory_symlink("/proc/" + std::to_string(pid), root / std::to_string(pid));
    }
    // Every copy sees the nine others from the start.
    for (Copy& copy : copies) {
        (void)!::write(copy.input, "g", 1);
    }
    // All answers are collected before any input is closed. The winner therefore still holds its
    // lock when the slowest copy asks; closing inputs in this loop could let a second one in.
    std::vector<std::string> outcomes;
    for (Copy& copy : copies) {
        outcomes.push_back(line_of(copy.report));
    }
    for (Copy& copy : copies) {
        ::close(copy.input);
        ::close(copy.report);
        int status = 0;
        ::waitpid(copy.pid, &status, 0);
        // Both the admitted and the refused copies end with 0, so any other status means that a
        // copy broke down.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(std::ranges::count(outcomes, "ran"), 1) << ::testing::PrintToString(outcomes);
    EXPECT_EQ(std::ranges::count(outcomes, "refused 0"), kCopies - 1) << ::testing::PrintToString(outcomes);
}

TEST(SingleInstance, LockHeldByAProcessOfAnotherName) {
    TempDir dir;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    LockHolder holder(data / "instance.lock");
    ASSERT_TRUE(holder.locked());
    // The process list is empty, so there is nobody to hand the launch to and no activate function
    // is given; the lock alone refuses.
    auto outcome = single_instance::admit({.proc_root = proc_view(dir.path(), {}), .data_dir = data});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().log_message, "another Halvet instance already holds the process lock");
    EXPECT_EQ(outcome.error().stderr_text, "Halvet: another instance is already running\n");
    // Unlike a refusal that names the running copy, this one counts as a failure.
    EXPECT_NE(outcome.error().exit_status, 0);
}

TEST(SingleInstance, StaleLockFileDoesNotBlockAndIsNotTouched) {
    TempDir dir;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the lock is taken.
        std::ofstream(data / "instance.lock") << "left by a crashed run";
        LockHolder earlier(data / "instance.lock");  // held once, then released as a crash would
        ASSERT_TRUE(earlier.locked());
    }
    auto lock = single_instance::admit({.proc_root = proc_view(dir.path(), {}), .data_dir = data});
    ASSERT_TRUE(lock) << lock.error().log_message;
    EXPECT_TRUE(lock->valid());
    // Taking the lock neither empties nor rewrites the file: what matters is the lock on it, not
    // its existence or content.
    EXPECT_EQ(file_text(data / "instance.lock"), "left by a crashed run");
    // Held for as long as the descriptor lives: a second taker is refused.
    auto second = single_instance::lock_data_dir(data);
    ASSERT_FALSE(second);
    // The held flag tells a lock in use apart from a failure to set it up.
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
    // Checks only the bits for group and others; the owner's bits are left open.
    EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST(SingleInstance, SetUpFailuresExitNonZeroWithTheirMessages) {
    TempDir dir;
    const auto blocker = dir.path() / "blocked";
    std::ofstream(blocker) << "a file where the data folder should be";
    const auto root = proc_view(dir.path(), {});

    auto blocked = single_instance::admit({.proc_root = root, .data_dir = blocker});
    ASSERT_FALSE(blocked);
    const std::string error = "create app data dir " + blocker.string() + ": Not a directory";
    // The same error text goes to the log and to the user, each with its own prefix.
    EXPECT_EQ(blocked.error().log_message, "single-instance check failed: " + error);
    EXPECT_EQ(blocked.error().stderr_text, "Halvet: " + error + "\n");
    EXPECT_NE(blocked.error().exit_status, 0);

    // The data folder is passed as a value or an error, so a folder that could not be worked out
    // is reported by admit like its own failures.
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
