#include "app/core/store/session_writes.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace halvet::db {

namespace detail {

// One lane per meeting with queued or running jobs; a lane exists exactly while one drain owns it.
struct WriteLanes {
    std::mutex mutex;
    std::map<std::string, std::deque<std::move_only_function<void()>>, std::less<>> lanes;
};

}  // namespace detail

namespace {

// Runs a lane's jobs in order until it is empty, then removes it. Dropped unrun (the pool refused it) or cut short,
// it removes the lane with the jobs left, whose senders then tell their receivers.
class Drain {
public:
    Drain(std::shared_ptr<detail::WriteLanes> lanes, std::string session_id)
        : m_lanes(std::move(lanes)), m_session_id(std::move(session_id)) {}
    Drain(Drain&& other) noexcept
        : m_lanes(std::move(other.m_lanes)), m_session_id(std::move(other.m_session_id)), m_done(other.m_done) {}
    Drain& operator=(Drain&&) = delete;
    Drain(const Drain&) = delete;

    ~Drain() {
        if (!m_lanes || m_done) {
            return;
        }
        std::deque<std::move_only_function<void()>> dropped;
        {
            std::lock_guard lock(m_lanes->mutex);
            if (auto lane = m_lanes->lanes.find(m_session_id); lane != m_lanes->lanes.end()) {
                dropped = std::move(lane->second);
                m_lanes->lanes.erase(lane);
            }
        }
    }

    void operator()() {
        for (;;) {
            std::move_only_function<void()> job;
            {
                std::lock_guard lock(m_lanes->mutex);
                auto lane = m_lanes->lanes.find(m_session_id);
                if (lane->second.empty()) {
                    m_lanes->lanes.erase(lane);
                    m_done = true;
                    return;
                }
                job = std::move(lane->second.front());
                lane->second.pop_front();
            }
            job();
        }
    }

private:
    std::shared_ptr<detail::WriteLanes> m_lanes;
    std::string m_session_id;
    bool m_done = false;
};

}  // namespace

SessionWriteQueue::SessionWriteQueue(rt::Runtime* runtime)
    : m_runtime(runtime), m_lanes(std::make_shared<detail::WriteLanes>()) {}

SessionWriteQueue::~SessionWriteQueue() {
    std::map<std::string, std::deque<std::move_only_function<void()>>, std::less<>> dropped;
    std::lock_guard lock(m_lanes->mutex);
    for (auto& [id, jobs] : m_lanes->lanes) {
        // The running drain still owns its lane; it finds the lane empty after its current job and ends.
        dropped[id] = std::move(jobs);
        jobs.clear();
    }
}

void SessionWriteQueue::enqueue(std::string_view session_id, std::move_only_function<void()> job) {
    bool start = false;
    {
        std::lock_guard lock(m_lanes->mutex);
        auto lane = m_lanes->lanes.find(session_id);
        if (lane == m_lanes->lanes.end()) {
            lane = m_lanes->lanes.emplace(std::string(session_id), std::deque<std::move_only_function<void()>>()).first;
            start = true;
        }
        lane->second.push_back(std::move(job));
    }
    if (start) {
        rt::Runtime& runtime = m_runtime ? *m_runtime : rt::current_or_shared();
        // Detached: nothing waits for the task to end.
        (void)runtime.spawn_blocking(Drain(m_lanes, std::string(session_id)));
    }
}

SessionWriteQueue& session_writes() {
    static SessionWriteQueue queue;
    return queue;
}

}  // namespace halvet::db
