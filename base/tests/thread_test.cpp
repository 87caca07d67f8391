/*
 * Checks thread names and lifetimes: how a long name is shortened for the kernel, when a handle
 * joins its thread, and what a detached run does if no thread can start. Latches fix the order of
 * events between the test and its threads, so nothing depends on sleeping. The last test limits
 * the address space of its process, and therefore does so in a death-test child.
 */
#include "base/thread.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace halvet {
namespace {

// Reads the name as the kernel holds it. The entry exists only while the thread lives; after that
// the open fails and the result is empty.
std::string comm_of(pid_t tid) {
    std::ifstream file(fmt::format("/proc/self/task/{}/comm", tid));
    std::string name;
    std::getline(file, name);
    return name;
}

struct NameCase {
    std::string full;
    std::string os;
};

class OsName : public ::testing::TestWithParam<NameCase> {};

TEST_P(OsName, FitsTheKernelLimit) {
    const NameCase& c = GetParam();
    const std::string os = thread::os_name_for(c.full);
    EXPECT_EQ(os, c.os);
    EXPECT_LE(os.size(), thread::kMaxOsNameBytes);
}

// A name that fits is kept, prefix included. Otherwise "halvet-" is dropped if that suffices: 22
// bytes become 15 for the migration thread. Longer names keep seven bytes from each end around
// "~", which also makes 15. With two-byte letters each end holds only three, as a seventh byte
// would split one.
INSTANTIATE_TEST_SUITE_P(Cases, OsName,
                         ::testing::Values(NameCase{"halvet-mic", "halvet-mic"},
                                           NameCase{"diarizer-stderr", "diarizer-stderr"},
                                           NameCase{"halvet-audio-out[12]", "audio-out[12]"},
                                           NameCase{"halvet-audio-migration", "audio-migration"},
                                           NameCase{"final-speaker-reconciliation", "final-s~liation"},
                                           NameCase{"recover-final-speaker-reconciliation", "recover~liation"},
                                           NameCase{"recover-speaker-alias-backfill", "recover~ackfill"},
                                           // Never a split UTF-8 sequence: "é" is two bytes.
                                           NameCase{"ééééééééé", "ééé~ééé"}));

TEST(NamedThread, KernelSeesTheShortNameAndTheThreadKeepsTheFullOne) {
    std::latch named(1);
    std::latch release(1);
    std::string inside;
    auto worker = NamedThread::spawn("final-speaker-reconciliation", [&] {
        inside = thread::current_name();
        // Counting down after the assignment makes it safe for the test to read the string once
        // its wait returns.
        named.count_down();
        // Keeps the thread alive while the test reads its entry under /proc.
        release.wait();
    });
    ASSERT_TRUE(worker.has_value()) << worker.error();
    named.wait();
    EXPECT_EQ(worker->name(), "final-speaker-reconciliation");
    EXPECT_EQ(worker->os_name(), "final-s~liation");
    EXPECT_EQ(comm_of(worker->tid()), "final-s~liation");
    EXPECT_EQ(inside, "final-speaker-reconciliation");
    release.count_down();
}

TEST(NamedThread, HandleJoinsOnDestructionUnlessDetached) {
    std::atomic<bool> finished{false};
    {
        auto worker = NamedThread::spawn("joins", [&] { finished = true; });
        ASSERT_TRUE(worker.has_value());
    }
    EXPECT_TRUE(finished.load()) << "destruction waited for the body";

    // The latches are shared because the detached body may still be using them when the test
    // returns.
    auto gate = std::make_shared<std::latch>(1);
    auto done = std::make_shared<std::latch>(1);
    {
        auto worker = NamedThread::spawn("detached", [gate, done] {
            gate->wait();
            done->count_down();
        });
        ASSERT_TRUE(worker.has_value());
        worker->detach();
        EXPECT_FALSE(worker->joinable());
    }
    gate->count_down();  // the detached thread outlived its handle
    done->wait();
}

TEST(NamedThread, ThreadDroppingItsOwnHandleDoesNotDeadlock) {
    auto slot = std::make_shared<std::optional<NamedThread>>();
    std::latch stored(1);
    std::latch dropped(1);
    auto worker = NamedThread::spawn("self-drop", [slot, &stored, &dropped] {
        // Without this wait the body could reset the slot before the handle had been moved into
        // it, and the handle would then not be dropped by its own thread.
        stored.wait();
        slot->reset();
        dropped.count_down();
    });
    ASSERT_TRUE(worker.has_value());
    slot->emplace(std::move(*worker));
    stored.count_down();
    dropped.wait();
}

TEST(RunDetached, RunsTheBodyOnItsNamedThread) {
    auto inside = std::make_shared<std::promise<std::string>>();
    auto name = inside->get_future();
    auto ran = run_detached("halvet-detached", [inside] { inside->set_value(thread::current_name()); });
    ASSERT_TRUE(ran.has_value()) << ran.error();
    // Blocks until the body has set the value, which stands in for the join that a detached thread
    // does not offer.
    EXPECT_EQ(name.get(), "halvet-detached");
}

#if !defined(__SANITIZE_ADDRESS__)
// With no address space left for a thread's stack the work still happens, on the caller's thread. (The sanitizer's
// own allocator needs more room than the limit leaves, so this runs only in plain builds.)
// Exits 0 when the body ran on this thread and the result said so.
[[noreturn]] void run_detached_without_room_for_a_stack() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    // The first field of statm is the total program size in pages, so this is the address space
    // already in use, in bytes.
    const auto now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    // The 2 MiB margin leaves room for small allocations but not for a thread stack of the usual
    // default size.
    const rlimit limit{.rlim_cur = now + (2 << 20), .rlim_max = RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
    const auto caller = std::this_thread::get_id();
    bool here = false;
    auto ran = run_detached("halvet-detached", [&] { here = std::this_thread::get_id() == caller; });
    // The fallback is reported as an error even though the body has run, so a caller must not take
    // the error as a reason to run the work again.
    const bool said = !ran.has_value() && ran.error().starts_with("ran halvet-detached on the calling thread");
    std::_Exit(here && said ? 0 : 1);
}

TEST(RunDetached, RunsTheBodyHereWhenNoThreadCanStart) {
    // A fresh process: a forked one could reuse a stack cached from an earlier test's thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_detached_without_room_for_a_stack(), ::testing::ExitedWithCode(0), "");
}
#endif
}  // namespace
}  // namespace halvet
