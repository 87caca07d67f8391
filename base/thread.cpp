/*
 * Starts threads that carry a full name for logs and a shortened one for the OS, and ties each to
 * a handle that by default joins it on destruction. spawn hands the name and body to the new
 * thread, then waits until that thread has named itself and sent back its id. run_detached builds
 * on spawn and runs the body itself when that fails.
 */
#include "base/thread.h"

#include <array>
#include <future>
#include <memory>
#include <system_error>

#include <pthread.h>
#include <unistd.h>

namespace halvet {

namespace {

thread_local std::string t_full_name;

constexpr std::string_view kProjectPrefix = "halvet-";

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

// Longest prefix of `text` of at most `bytes` bytes that ends on a UTF-8 boundary.
std::string_view head(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    // text[bytes] is the first byte cut off; if it continues a sequence, the cut moves back to
    // that sequence's start.
    while (bytes > 0 && is_continuation(text[bytes])) {
        --bytes;
    }
    return text.substr(0, bytes);
}

// Longest suffix of `text` of at most `bytes` bytes that starts on a UTF-8 boundary.
std::string_view tail(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    std::size_t start = text.size() - bytes;
    while (start < text.size() && is_continuation(text[start])) {
        ++start;
    }
    return text.substr(start);
}

}  // namespace

namespace thread {

std::string os_name_for(std::string_view full_name) {
    if (full_name.size() <= kMaxOsNameBytes) {
        return std::string(full_name);
    }
    if (full_name.starts_with(kProjectPrefix)) {
        full_name.remove_prefix(kProjectPrefix.size());
        if (full_name.size() <= kMaxOsNameBytes) {
            return std::string(full_name);
        }
    }
    // Head 7, mark 1 and tail 7 make 15 bytes: "halvet-audio-capture-worker-12" becomes
    // "audio-c~rker-12".
    constexpr std::size_t kHead = 7;
    constexpr std::size_t kTail = kMaxOsNameBytes - kHead - 1;
    std::string name(head(full_name, kHead));
    name += '~';
    name += tail(full_name, kTail);
    return name;
}

void set_current_name(std::string_view full_name) {
    t_full_name = std::string(full_name);
    pthread_setname_np(pthread_self(), os_name_for(full_name).c_str());
}

std::string current_name() {
    if (!t_full_name.empty()) {
        return t_full_name;
    }
    std::array<char, 64> buffer{};
    if (pthread_getname_np(pthread_self(), buffer.data(), buffer.size()) != 0) {
        return {};
    }
    return std::string(buffer.data());
}

}  // namespace thread

Result<NamedThread> NamedThread::spawn(std::string name, std::move_only_function<void()> body) {
    NamedThread handle;
    handle.m_os_name = thread::os_name_for(name);
    std::promise<pid_t> started;
    auto tid = started.get_future();
    try {
        // The name is copied because the error text and the handle still need it; the body is
        // moved, so it is lost if the thread cannot start.
        handle.m_thread = std::thread([full = name, started = std::move(started), body = std::move(body)]() mutable {
            thread::set_current_name(full);
            // Set after naming and before the body, so spawn returns with the name in place and
            // without waiting for the body to finish.
            started.set_value(gettid());
            body();
        });
    } catch (const std::system_error& error) {
        return errf("spawn thread {}: {}", name, error.what());
    }
    handle.m_tid = tid.get();
    handle.m_name = std::move(name);
    return handle;
}

Result<Ok> run_detached(std::string name, std::move_only_function<void()> body) {
    // Shared so that the body is still here to run when the thread never starts.
    auto shared = std::make_shared<std::move_only_function<void()>>(std::move(body));
    auto thread = NamedThread::spawn(name, [shared] { (*shared)(); });
    if (!thread) {
        (*shared)();
        // The body has already run by now, so a caller must not run it again on this error.
        return errf("ran {} on the calling thread: {}", name, thread.error());
    }
    // Without this the handle's destructor would join and block until the body ends.
    thread->detach();
    return Ok{};
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        // Assigning over a std::thread that is still joinable ends the process, so the old one is
        // joined first.
        if (joinable()) {
            join();
        }
        m_name = std::move(other.m_name);
        m_os_name = std::move(other.m_os_name);
        m_tid = std::exchange(other.m_tid, 0);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

NamedThread::~NamedThread() {
    if (!m_thread.joinable()) {
        return;
    }
    // A thread cannot join itself, and destroying a joinable std::thread ends the process, so it
    // is detached.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
        return;
    }
    m_thread.join();
}

void NamedThread::join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

void NamedThread::detach() {
    if (m_thread.joinable()) {
        m_thread.detach();
    }
}

}  // namespace halvet
