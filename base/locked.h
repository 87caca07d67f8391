// A value behind its own mutex, for state that several threads share one item at a time.
//
//   Locked<std::vector<Decision>> decisions;
//   decisions.with([&](auto& list) { list.push_back(d); });          // one edit per lock
//   auto count = decisions.read([](const auto& list) { return list.size(); });
//   auto all = decisions.copy();                                     // copied out whole
//
// Thread-safe: the lock is held for one call and never while another is taken; what must outlive the call is
// copied out, never pointed into.
#pragma once

#include <mutex>
#include <utility>

namespace halvet {

template <typename T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : m_value(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    template <typename Fn>
    auto with(Fn&& fn) {
        std::lock_guard lock(m_mutex);
        return std::forward<Fn>(fn)(m_value);
    }

    template <typename Fn>
    auto read(Fn&& fn) const {
        std::lock_guard lock(m_mutex);
        return std::forward<Fn>(fn)(std::as_const(m_value));
    }

    T copy() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};

}  // namespace halvet
