/*
 * Passes audio chunks from one or more producers to a single consumer through a fixed ring that
 * refuses rather than waits, and counts what becomes of them. Sender and receiver are handles on
 * one shared queue: the sender count decides when the consumer sees the end, and releasing the
 * receiver turns later offers away. An offer stamps its chunk and the take turns that stamp into a
 * lag. The queue's lock and the lag accumulator's lock are never held together.
 */
#include "diarization/queue_health.h"

#include "base/clock.h"

#include <limits>
#include <utility>

namespace halvet {

namespace {

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

std::uint64_t dequeue_lag_ms(std::uint64_t enqueued_at_ms, std::uint64_t now_ms) {
    return saturating_sub(now_ms, enqueued_at_ms);
}

void QueueCounters::record_lag(std::uint64_t lag_ms) {
    std::lock_guard lock(m_lag_mutex);
    ++m_count;
    // Testing against the room left avoids an addition that would wrap; once the total is pinned
    // at the maximum, the mean taken from it is only a lower bound.
    m_total_ms = lag_ms > std::numeric_limits<std::uint64_t>::max() - m_total_ms
                     ? std::numeric_limits<std::uint64_t>::max()
                     : m_total_ms + lag_ms;
    m_min_ms = m_min_ms ? std::min(*m_min_ms, lag_ms) : lag_ms;
    m_max_ms = m_max_ms ? std::max(*m_max_ms, lag_ms) : lag_ms;
}

std::uint64_t QueueCounters::dequeued_frames() const {
    std::lock_guard lock(m_lag_mutex);
    return m_count;
}

DiarizerQueueHealthSnapshot QueueCounters::snapshot() const {
    DiarizerQueueHealthSnapshot out;
    {
        std::lock_guard lock(m_lag_mutex);
        out.dequeued_frames = m_count;
        out.dequeue_lag_ms.samples = m_count;
        out.dequeue_lag_ms.min_ms = m_min_ms;
        out.dequeue_lag_ms.max_ms = m_max_ms;
        if (m_count > 0) {
            out.dequeue_lag_ms.mean_ms = m_total_ms / m_count;
        }
    }
    out.send_attempts = send_attempts.load(std::memory_order_relaxed);
    out.accepted_frames = accepted_frames.load(std::memory_order_relaxed);
    out.dropped_full = dropped_full.load(std::memory_order_relaxed);
    out.dropped_disconnected = dropped_disconnected.load(std::memory_order_relaxed);
    out.abandoned_frames = abandoned_frames.load(std::memory_order_relaxed);
    // The atomics are read one after another while producers run, so abandoned_frames can include
    // chunks accepted after accepted_frames was read; stopping at 0 keeps such a mix from
    // wrapping. With 10 accepted, 7 dequeued and 2 abandoned, 1 is pending.
    out.pending_frames = saturating_sub(saturating_sub(out.accepted_frames, out.dequeued_frames), out.abandoned_frames);
    return out;
}

namespace detail {

PcmSendOutcome PcmQueue::offer(SharedBytes chunk) {
    counters->send_attempts.fetch_add(1, std::memory_order_relaxed);
    // Stamped before the lock, so the recorded lag includes the time spent waiting for it.
    const std::uint64_t stamp = clock::monotonic_ms();
    {
        std::lock_guard lock(m_mutex);
        if (!m_receiver_alive) {
            counters->dropped_disconnected.fetch_add(1, std::memory_order_relaxed);
            return {PcmSendStatus::Disconnected, std::move(chunk)};
        }
        if (m_size == m_ring.size()) {
            counters->dropped_full.fetch_add(1, std::memory_order_relaxed);
            return {PcmSendStatus::Full, std::move(chunk)};
        }
        m_ring[(m_head + m_size) % m_ring.size()] = QueuedPcm{std::move(chunk), stamp};
        ++m_size;
        // Counted under the lock, so a release that races this offer sees the element as abandoned and
        // pending_frames still returns to 0.
        counters->accepted_frames.fetch_add(1, std::memory_order_relaxed);
    }
    m_ready.notify_one();
    return {PcmSendStatus::Accepted, {}};
}

std::optional<QueuedPcm> PcmQueue::take() {
    std::unique_lock lock(m_mutex);
    // Chunks still queued when the last sender leaves are handed out first; the end shows only
    // once the ring is empty as well.
    m_ready.wait(lock, [&] { return m_size > 0 || m_senders == 0; });
    if (m_size == 0) {
        return std::nullopt;
    }
    QueuedPcm out = std::move(m_ring[m_head]);
    m_head = (m_head + 1) % m_ring.size();
    --m_size;
    // Unlocked before the lag is recorded, so producers do not wait on the accumulator's mutex;
    // until then a snapshot still counts this chunk as pending.
    lock.unlock();
    counters->record_lag(dequeue_lag_ms(out.enqueued_at_ms, clock::monotonic_ms()));
    return out;
}

void PcmQueue::close_receiver() {
    std::lock_guard lock(m_mutex);
    if (!m_receiver_alive) {
        return;
    }
    m_receiver_alive = false;
    counters->abandoned_frames.fetch_add(m_size, std::memory_order_relaxed);
    for (; m_size > 0; --m_size) {
        m_ring[m_head] = QueuedPcm{};
        m_head = (m_head + 1) % m_ring.size();
    }
}

void PcmQueue::add_sender() {
    std::lock_guard lock(m_mutex);
    ++m_senders;
}

void PcmQueue::drop_sender() {
    {
        std::lock_guard lock(m_mutex);
        // Each call must pair with one add_sender, since the count is unsigned and would wrap
        // below zero. Only the last departure can end the consumer's wait.
        if (--m_senders > 0) {
            return;
        }
    }
    m_ready.notify_all();
}

}  // namespace detail

DiarizerPcmSender::DiarizerPcmSender(std::shared_ptr<detail::PcmQueue> queue) : m_queue(std::move(queue)) {
    if (m_queue) {
        m_queue->add_sender();
    }
}

DiarizerPcmSender::DiarizerPcmSender(const DiarizerPcmSender& other) : DiarizerPcmSender(other.m_queue) {}

DiarizerPcmSender& DiarizerPcmSender::operator=(const DiarizerPcmSender& other) {
    if (this != &other) {
        // Building the copy registers the new producer; the move then drops this handle's old
        // registration and takes over the copy's, so the sender count stays exact.
        DiarizerPcmSender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

DiarizerPcmSender& DiarizerPcmSender::operator=(DiarizerPcmSender&& other) noexcept {
    if (this != &other) {
        reset();
        m_queue = std::move(other.m_queue);
    }
    return *this;
}

DiarizerPcmSender::~DiarizerPcmSender() {
    reset();
}

void DiarizerPcmSender::reset() {
    if (m_queue) {
        m_queue->drop_sender();
        m_queue.reset();
    }
}

PcmSendOutcome DiarizerPcmSender::try_send(SharedBytes chunk) const {
    if (!m_queue) {
        return {PcmSendStatus::Disconnected, std::move(chunk)};
    }
    return m_queue->offer(std::move(chunk));
}

std::shared_ptr<QueueCounters> DiarizerPcmSender::counters() const {
    return m_queue ? m_queue->counters : nullptr;
}

DiarizerPcmReceiver& DiarizerPcmReceiver::operator=(DiarizerPcmReceiver&& other) noexcept {
    if (this != &other) {
        release();
        m_queue = std::move(other.m_queue);
    }
    return *this;
}

std::optional<QueuedPcm> DiarizerPcmReceiver::recv() {
    return m_queue ? m_queue->take() : std::nullopt;
}

void DiarizerPcmReceiver::release() {
    if (m_queue) {
        m_queue->close_receiver();
        m_queue.reset();
    }
}

std::shared_ptr<QueueCounters> DiarizerPcmReceiver::counters() const {
    return m_queue ? m_queue->counters : nullptr;
}

DiarizerPcmQueue make_diarizer_pcm_queue() {
    // The two handles keep the queue alive after this local pointer goes. Building the sender
    // makes the count 1, so the receiver cannot mistake a fresh queue for a finished one.
    auto queue = std::make_shared<detail::PcmQueue>();
    return DiarizerPcmQueue{DiarizerPcmSender(queue), DiarizerPcmReceiver(queue)};
}

}  // namespace halvet
