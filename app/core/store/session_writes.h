// Writes of one meeting in the order they were started: a FIFO per meeting id whose jobs run one after another on
// the runtime's blocking pool, while writes of different meetings run side by side. An older copy of a meeting can
// thus never land after a newer one.
//
//   auto saved = db::session_writes().submit("42", [record] { return db::save_session(record); });
//   auto outcome = co_await saved.recv();     // the job's result; none when it was dropped unrun (shutdown)
//
// Thread rule: thread-safe; submit from any thread. The order is fixed when submit returns.
#pragma once

#include "base/rt/oneshot.h"
#include "base/rt/runtime.h"

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace halvet::db {

namespace detail {
struct WriteLanes;
}

class SessionWriteQueue {
public:
    // `runtime` runs the jobs; nullptr is the runtime of the submitting thread, else the shared one.
    explicit SessionWriteQueue(rt::Runtime* runtime = nullptr);
    // Jobs not yet started are dropped: their receivers get no value. A running job finishes.
    ~SessionWriteQueue();
    SessionWriteQueue(const SessionWriteQueue&) = delete;
    SessionWriteQueue& operator=(const SessionWriteQueue&) = delete;

    // Queues `job` behind every job of the same meeting submitted before; its result arrives on the receiver.
    template <typename F>
    requires(!std::is_void_v<std::invoke_result_t<F&>>) rt::OneShotReceiver<std::invoke_result_t<F&>> submit(
        std::string_view session_id, F job) {
        auto [tx, rx] = rt::oneshot<std::invoke_result_t<F&>>();
        // A receiver that is gone no longer wants it.
        enqueue(session_id, [tx = std::move(tx), job = std::move(job)]() mutable { (void)std::move(tx).send(job()); });
        return std::move(rx);
    }

private:
    void enqueue(std::string_view session_id, std::move_only_function<void()> job);

    rt::Runtime* m_runtime;
    std::shared_ptr<detail::WriteLanes> m_lanes;
};

// The process-wide queue every writer of meetings shares.
SessionWriteQueue& session_writes();

}  // namespace halvet::db
