// Building block of the rt primitives: an awaiting coroutine parked inside a primitive until another thread
// completes it. Not for use outside base/rt.
//
//   co_await detail::park<ErrorCode>([&](detail::Waiter<ErrorCode> w, asio::cancellation_slot slot) {
//       // under the primitive's lock: complete `w` now, or store it and hook `slot` to take it back on cancel
//   });
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <utility>

namespace halvet::rt {

namespace asio = boost::asio;

// Asio's coroutines turn this error type (and only this one) into an exception in the awaiting coroutine.
using ErrorCode = boost::system::error_code;

namespace detail {

// Thread-safe to complete from any thread, once. The completion never runs inline: it is posted to the executor of
// the parked operation, so no caller (an audio callback, a clock being advanced) runs coroutine code under its locks.
template <typename... Args>
class Waiter {
public:
    template <typename Handler>
    explicit Waiter(Handler&& handler)
        : m_executor(asio::get_associated_executor(handler)), m_handler(std::forward<Handler>(handler)) {}

    const asio::any_io_executor& executor() const { return m_executor; }

    void complete(Args... args) && {
        asio::post(m_executor, [handler = std::move(m_handler), ... values = std::move(args)]() mutable {
            handler(std::move(values)...);
        });
    }

    // As complete(), and `keep` lives until the parked coroutine has resumed: resuming clears the coroutine's
    // cancellation slot, so an operation whose slot handler points into `keep` stays valid until then.
    void complete_holding(std::shared_ptr<void> keep, Args... args) && {
        asio::post(m_executor,
                   [keep = std::move(keep), handler = std::move(m_handler), ... values = std::move(args)]() mutable {
                       handler(std::move(values)...);
                       keep.reset();
                   });
    }

private:
    asio::any_io_executor m_executor;
    std::move_only_function<void(Args...)> m_handler;
};

// Suspends the calling coroutine in an operation with completion signature void(Args...). `park` receives the
// waiter and the cancellation slot of the awaiting coroutine.
template <typename... Args, typename Park>
auto park(Park park_fn) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Args...)>(
        [park_fn = std::move(park_fn)](auto handler) mutable {
            asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
            park_fn(Waiter<Args...>(std::move(handler)), slot);
        },
        asio::use_awaitable);
}

}  // namespace detail

}  // namespace halvet::rt
