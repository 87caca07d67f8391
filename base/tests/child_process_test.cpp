#include "base/child_process.h"

#include "base/process_setup.h"

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvet {
namespace {

std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A child that copies its input to its standard error.
Result<process::PipedChild> echo_to_stderr() {
    return process::spawn_piped({"/bin/sh", "-c", "cat >&2"});
}

TEST(ChildProcessTest, PipedChildGetsItsInputAndItsErrorComesBack) {
    ignore_sigpipe();
    auto child = echo_to_stderr();
    ASSERT_TRUE(child) << child.error();
    for (const int fd : {child->stdin_write.get(), child->stderr_read.get()}) {
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    // More than a pipe holds, so the child must read while we write. Built by append: GCC 12 at -O2 falsely
    // warns on `std::string(n, c) + "..."`.
    std::string input(100'000, 'x');
    input.append("end");
    ASSERT_TRUE(fd::write_all(child->stdin_write.get(), input));
    child->stdin_write.reset();
    EXPECT_EQ(read_to_end(child->stderr_read.get()), input);
    EXPECT_EQ(reap(child->pid), 0);
}

TEST(ChildProcessTest, AChildStartedLaterDoesNotHoldTheInputOfAnEarlierOne) {
    ignore_sigpipe();
    auto first = echo_to_stderr();
    ASSERT_TRUE(first) << first.error();
    auto second = echo_to_stderr();
    ASSERT_TRUE(second) << second.error();
    // Had the second child inherited the first one's stdin write end, this read would never end.
    first->stdin_write.reset();
    EXPECT_EQ(read_to_end(first->stderr_read.get()), "");
    EXPECT_EQ(reap(first->pid), 0);
    second->stdin_write.reset();
    EXPECT_EQ(read_to_end(second->stderr_read.get()), "");
    EXPECT_EQ(reap(second->pid), 0);
}

TEST(ChildProcessTest, StartFailuresNameTheCause) {
    auto piped = process::spawn_piped({"/nonexistent/halvet-diarizer"});
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.error(), "No such file or directory");
    auto plain = process::spawn_process({"/nonexistent/pactl"});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "spawn /nonexistent/pactl: No such file or directory");
}

}  // namespace
}  // namespace halvet
