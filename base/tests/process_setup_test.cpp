/*
 * Checks descriptor ownership, complete writes, SIGPIPE handling and hashing during process exit
 * against the real kernel. Inheritance is judged from inside an exec'ed shell that looks itself up
 * in /proc, so these tests need that filesystem. Tests that write to a pipe without a reader call
 * ignore_sigpipe() first, because the default signal action would end the test binary. The exit
 * test runs in its own process, where an exit handler and a detached worker hand control to each
 * other through one atomic stage value.
 */
#include "base/process_setup.h"

#include "base/fd.h"
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halvet {
namespace {

// Whether descriptor `fd` is open in a freshly exec'ed /bin/sh started by this process.
bool child_sees_fd(int fd) {
    // The shell expands $$ to its own pid, so for descriptor 5 it tests /proc/<its pid>/fd/5,
    // after exec has closed the close-on-exec ones.
    std::string script = "test -e /proc/$$/fd/" + std::to_string(fd);
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    pid_t child = 0;
    EXPECT_EQ(::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ProcessSetupTest, CloseOnExecDescriptorsAreNotInherited) {
    auto pipe = fd::pipe_cloexec();
    ASSERT_TRUE(pipe.has_value()) << pipe.error();
    auto file = fd::open_cloexec("/dev/null", O_RDONLY);
    ASSERT_TRUE(file.has_value()) << file.error();
    for (int descriptor : {pipe->read.get(), pipe->write.get(), file->get()}) {
        EXPECT_TRUE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
        EXPECT_FALSE(child_sees_fd(descriptor)) << descriptor;
    }

    // Control: a plain descriptor does reach the child, so the check above can fail.
    fd::UniqueFd plain(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(plain.valid());
    EXPECT_TRUE(child_sees_fd(plain.get()));
}

TEST(ProcessSetupTest, OpenFailureKeepsContextAndErrno) {
    auto missing = fd::open_cloexec("/nonexistent/halvet", O_RDONLY);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(missing.error(), "open /nonexistent/halvet: No such file or directory");
}

TEST(ProcessSetupTest, UniqueFdClosesOnDestructionAndMove) {
    int raw = -1;
    {
        auto file = fd::open_cloexec("/dev/null", O_RDONLY);
        ASSERT_TRUE(file.has_value());
        raw = file->get();
        // The move must empty the source, or both owners would close the same number when the
        // scope ends.
        fd::UniqueFd moved = std::move(*file);
        EXPECT_FALSE(file->valid());
        EXPECT_EQ(moved.get(), raw);
        EXPECT_NE(::fcntl(raw, F_GETFD), -1);
    }
    // Nothing may open a descriptor between the scope's end and this probe, since the kernel
    // reuses the lowest free number.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(ProcessSetupTest, WritingToAClosedPipeFailsWithEpipeInsteadOfKillingTheProcess) {
    ignore_sigpipe();
    struct sigaction current = {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);

    auto pipe = fd::pipe_cloexec();
    ASSERT_TRUE(pipe.has_value()) << pipe.error();
    pipe->read.reset();
    EXPECT_EQ(::write(pipe->write.get(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST(ProcessSetupTest, WriteAllDeliversEveryByteOrReportsTheCause) {
    ignore_sigpipe();
    auto pipe = fd::pipe_cloexec();
    ASSERT_TRUE(pipe.has_value()) << pipe.error();
    // Several pipe buffers' worth, so the writer waits on the reader part-way.
    std::string payload(1 << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The i / 251 term breaks the 256-byte period of i * 7: byte 251 is 222 rather than 221.
        // Without it, two swapped 4096-byte blocks would look the same.
        payload[i] = static_cast<char>(i * 7 + i / 251);
    }
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(pipe->read.get(), buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(got));
        }
    });
    auto sent = fd::write_all(pipe->write.get(), payload);
    // Closing the write end gives the reader its end of file, without which join() would never
    // return. The result is asserted only after the join, because leaving the test with a joinable
    // thread would terminate the process.
    pipe->write.reset();
    reader.join();
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_TRUE(received == payload);

    auto closed = fd::pipe_cloexec();
    ASSERT_TRUE(closed.has_value()) << closed.error();
    closed->read.reset();
    auto failed = fd::write_all(closed->write.get(), "x");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Broken pipe");
    EXPECT_TRUE(fd::write_all(closed->write.get(), "").has_value());
}

// A detached worker that hashes once the process has begun to exit, as a meeting's end work may when a quit comes.
enum ExitDigest : int { kWaiting, kGo, kRight, kWrong };
// Moves one way: the exit handler sets kGo, then the worker sets kRight or kWrong.
std::atomic<int> g_exit_digest{kWaiting};

void let_the_worker_hash_and_wait() {
    g_exit_digest = kGo;
    g_exit_digest.notify_all();
    g_exit_digest.wait(kGo);
    if (g_exit_digest != kRight) {
        // Calling exit() again from an exit handler is undefined, so a wrong digest ends the
        // process directly with status 1.
        std::_Exit(1);
    }
}

[[noreturn]] void exit_while_a_worker_hashes() {
    std::thread([] {
        // Blocks until the exit handler has started, so the hash cannot run too early.
        g_exit_digest.wait(kWaiting);
        const bool right = sha256_hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        g_exit_digest = right ? kRight : kWrong;
        g_exit_digest.notify_all();
    }).detach();
    // Registered before the crypto library starts, so exit() runs this after the library's own cleanup.
    std::atexit(let_the_worker_hash_and_wait);
    keep_crypto_through_exit();
    (void)sha256_hex("start");
    std::exit(0);
}

TEST(ProcessSetupTest, AWorkerStillHashingWhileTheProcessExitsGetsItsDigest) {
    // A fresh process, in which nothing has started the crypto library yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_while_a_worker_hashes(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace halvet
