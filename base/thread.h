// Named OS threads owned by RAII handles.
//
//   auto worker = NamedThread::spawn("final-speaker-reconciliation", [] { ... });
//   if (!worker) return fail(worker.error());
//   log("{} started", worker->name());   // full name; the OS sees a short one ("final-s~liation")
//   // ~NamedThread joins, unless detach() was called
//
// Linux keeps at most 15 bytes of a thread name, so the OS name is a shortened form and the full name is kept for
// logs (thread::current_name() inside the thread).
#pragma once

#include "base/result.h"

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <sys/types.h>

namespace halvet {

// Owner thread only: join(), detach() and destruction are called by the thread that owns the handle.
class NamedThread {
public:
    // Starts `body` on a new thread named `name`. Returns once the thread runs and carries its name.
    static Result<NamedThread> spawn(std::string name, std::move_only_function<void()> body);

    NamedThread() = default;
    NamedThread(NamedThread&& other) noexcept = default;
    NamedThread& operator=(NamedThread&& other) noexcept;
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;
    // Joins a thread that is still attached; a thread dropping its own handle detaches instead.
    ~NamedThread();

    const std::string& name() const { return m_name; }
    const std::string& os_name() const { return m_os_name; }
    // Kernel thread id (the number under /proc/self/task/); 0 for an empty handle.
    pid_t tid() const { return m_tid; }

    bool joinable() const { return m_thread.joinable(); }
    void join();
    // Lets the thread run on without an owner; its name is kept.
    void detach();

private:
    std::string m_name;
    std::string m_os_name;
    pid_t m_tid = 0;
    std::thread m_thread;
};

// Runs `body` on a detached thread named `name`. When no thread can be started it runs `body` on the calling thread
// instead, so work that must happen (finishing a recording, releasing a device) is never dropped; the error then says
// why, for the caller's log.
Result<Ok> run_detached(std::string name, std::move_only_function<void()> body);

namespace thread {

// Linux limit for an OS thread name, in bytes, without the terminator.
inline constexpr std::size_t kMaxOsNameBytes = 15;

// The OS name used for a full thread name: unchanged when it fits; otherwise without a leading "halvet-", and if
// still too long, its head and tail around a '~' so that numbered siblings stay apart. Never splits a UTF-8 sequence.
std::string os_name_for(std::string_view full_name);

// Names the calling thread: the short OS name and the full name kept for current_name().
void set_current_name(std::string_view full_name);

// The full name of the calling thread: the one given through NamedThread or set_current_name, otherwise the OS name.
std::string current_name();

}  // namespace thread

}  // namespace halvet
