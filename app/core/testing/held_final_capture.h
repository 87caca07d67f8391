// The diarizers' final wait as a test drives it: the reconciliation thread blocks in it until the test releases a
// snapshot of its choice (nothing, a finished or unfinished run, any fingerprint).
//
//   HeldFinalCapture capture;
//   controller.spawn_final_session_reconciliation("42", run_id, capture.wait());
//   pump_until([&] { return capture.entered(); });    // the thread claimed its job and waits
//   capture.release(snapshot);                        // or release(std::nullopt): no acoustic timeline
//
// Thread-safe. A wait dropped unused leaves entered() false; one never released blocks its thread for good, so
// that nothing reaches the store after the test.
#pragma once

#include "app/core/reconciliation/speaker_reconciliation.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace halvet {

class HeldFinalCapture {
public:
    FinalSnapshotWait wait() {
        return [state = m_state](std::chrono::milliseconds bound) {
            std::unique_lock lock(state->mutex);
            state->entered = true;
            state->bound = bound;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
            return std::move(state->snapshot);
        };
    }

    void release(std::optional<FinalSessionSnapshot> snapshot) {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->released) {
            m_state->snapshot = std::move(snapshot);
            m_state->released = true;
            m_state->changed.notify_all();
        }
    }

    bool entered() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->entered;
    }
    // The bound the thread waited with; none before it waited.
    std::optional<std::chrono::milliseconds> bound() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->bound;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        std::optional<std::chrono::milliseconds> bound;
        std::optional<FinalSessionSnapshot> snapshot;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace halvet
