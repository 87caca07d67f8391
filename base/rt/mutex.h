// A lock for tasks that may be held across co_await (a std::mutex must not be).
//
//   rt::Mutex<std::optional<Session>> slot(std::move(session));   // copies share the one value
//   {
//       auto guard = co_await slot.lock();
//       co_await (*guard)->push_audio(frame);   // other tasks wait their turn without blocking a thread
//   }                                           // released here
//
// Waiters get the lock in the order they asked; a cancelled lock() leaves the queue without taking it.
#pragma once

#include "base/rt/waiter.h"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace halvet::rt {

namespace detail {

// Thread-safe. Ownership passes straight from the releasing task to the first waiter.
class LockCore : public std::enable_shared_from_this<LockCore> {
public:
    // A held lock; releases it on destruction. Empty when default-constructed or moved from.
    class Hold {
    public:
        Hold() = default;
        explicit Hold(std::shared_ptr<LockCore> core) : m_core(std::move(core)) {}
        Hold(Hold&&) noexcept = default;
        Hold& operator=(Hold&& other) noexcept {
            if (this != &other) {
                release();
                m_core = std::move(other.m_core);
            }
            return *this;
        }
        ~Hold() { release(); }
        explicit operator bool() const { return m_core != nullptr; }

    private:
        void release() {
            if (m_core) {
                m_core->unlock();
                m_core.reset();
            }
        }
        std::shared_ptr<LockCore> m_core;
    };

    using LockWaiter = Waiter<ErrorCode, Hold>;

    bool try_lock() {
        std::lock_guard lock(m_mutex);
        if (m_locked) {
            return false;
        }
        m_locked = true;
        return true;
    }

    void park_lock(LockWaiter waiter, asio::cancellation_slot slot) {
        std::unique_lock lock(m_mutex);
        if (!m_locked) {
            m_locked = true;
            lock.unlock();
            std::move(waiter).complete(ErrorCode(), Hold(shared_from_this()));
            return;
        }
        const std::uint64_t ticket = m_next_ticket++;
        m_waiters.emplace_back(ticket, std::move(waiter));
        if (slot.is_connected()) {
            slot.assign([self = shared_from_this(), ticket](asio::cancellation_type_t) { self->cancel(ticket); });
        }
    }

private:
    void unlock() {
        std::unique_lock lock(m_mutex);
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        auto next = std::move(m_waiters.front().second);
        m_waiters.pop_front();
        lock.unlock();
        // Still locked: the hold travels with the completion, so a waiter torn down before it resumes releases it.
        std::move(next).complete(ErrorCode(), Hold(shared_from_this()));
    }

    void cancel(std::uint64_t ticket) {
        std::unique_lock lock(m_mutex);
        for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
            if (it->first == ticket) {
                auto waiter = std::move(it->second);
                m_waiters.erase(it);
                lock.unlock();
                std::move(waiter).complete(asio::error::operation_aborted, Hold());
                return;
            }
        }
    }

    std::mutex m_mutex;
    bool m_locked = false;
    std::list<std::pair<std::uint64_t, LockWaiter>> m_waiters;
    std::uint64_t m_next_ticket = 0;
};

template <typename T>
struct MutexCell {
    template <typename... Args>
    explicit MutexCell(Args&&... args) : core(std::make_shared<LockCore>()), value(std::forward<Args>(args)...) {}
    std::shared_ptr<LockCore> core;
    T value;
};

}  // namespace detail

// Access to the guarded value while the lock is held. One task at a time (the holder).
template <typename T>
class MutexGuard {
public:
    MutexGuard(std::shared_ptr<detail::MutexCell<T>> cell, detail::LockCore::Hold hold)
        : m_cell(std::move(cell)), m_hold(std::move(hold)) {}
    MutexGuard(MutexGuard&&) noexcept = default;
    MutexGuard& operator=(MutexGuard&&) noexcept = default;

    T& operator*() const { return m_cell->value; }
    T* operator->() const { return &m_cell->value; }

private:
    std::shared_ptr<detail::MutexCell<T>> m_cell;
    detail::LockCore::Hold m_hold;
};

// Thread-safe. A shared handle: copies guard the same value.
template <typename T>
class Mutex {
public:
    Mutex() : m_cell(std::make_shared<detail::MutexCell<T>>()) {}
    explicit Mutex(T value) : m_cell(std::make_shared<detail::MutexCell<T>>(std::move(value))) {}

    // Waits for the lock. Cancellable: a cancelled wait never takes the lock. A free lock is taken in place, without
    // parking: it is free only while nobody waits, so the order of waiters holds (a cancelled task still parks, and
    // fails there as before).
    asio::awaitable<MutexGuard<T>> lock() const {
        auto cell = m_cell;
        const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
        if (cancel.cancelled() == asio::cancellation_type::none && cell->core->try_lock()) {
            detail::LockCore::Hold hold(cell->core);
            co_return MutexGuard<T>(std::move(cell), std::move(hold));
        }
        auto parked = detail::park<ErrorCode, detail::LockCore::Hold>(
            [core = cell->core](detail::LockCore::LockWaiter waiter, asio::cancellation_slot slot) {
                core->park_lock(std::move(waiter), slot);
            });
        auto hold = co_await std::move(parked);
        co_return MutexGuard<T>(std::move(cell), std::move(hold));
    }

    std::optional<MutexGuard<T>> try_lock() const {
        if (!m_cell->core->try_lock()) {
            return std::nullopt;
        }
        return MutexGuard<T>(m_cell, detail::LockCore::Hold(m_cell->core));
    }

private:
    std::shared_ptr<detail::MutexCell<T>> m_cell;
};

}  // namespace halvet::rt
