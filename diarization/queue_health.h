// The bounded queue that feeds a diarizer child its audio, and the counters that tell how much of it arrived and
// how late.
//
//   auto [sender, receiver] = make_diarizer_pcm_queue();
//   // audio-push task, once per 50 ms frame; never waits:
//   PcmSendOutcome sent = sender.try_send(frame.data);     // Full / Disconnected hand the chunk back
//   // "diarizer-stdin" thread:
//   while (auto chunk = receiver.recv()) { write(chunk->pcm); }   // lag recorded on every take
//   receiver.release();                                     // counts what was never taken as abandoned
//   // health report, any time, any thread:
//   json::write_compact(sender.counters()->snapshot());
//
// Thread rule: DiarizerPcmSender copies may be used from any thread, one copy per thread; DiarizerPcmReceiver by
// one thread; QueueCounters is thread-safe.
#pragma once

#include "base/json/json.h"
#include "types/pcm_frame.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace halvet {

// 3.2 s of 50 ms frames.
inline constexpr std::size_t kDiarizerPcmQueueCapacity = 64;

struct QueuedPcm {
    SharedBytes pcm;                   // 16-bit little-endian mono samples
    std::uint64_t enqueued_at_ms = 0;  // clock::monotonic_ms() just before the offer
};

enum class PcmSendStatus { Accepted, Full, Disconnected };

struct PcmSendOutcome {
    PcmSendStatus status = PcmSendStatus::Accepted;
    SharedBytes chunk;  // the refused chunk, handed back; empty when accepted
};

// Enqueue-to-dequeue lag of the taken chunks, in whole milliseconds.
struct LatencySummary {
    std::uint64_t samples = 0;
    std::optional<std::uint64_t> min_ms;
    std::optional<std::uint64_t> mean_ms;  // truncated
    std::optional<std::uint64_t> max_ms;

    friend bool operator==(const LatencySummary&, const LatencySummary&) = default;
};

struct DiarizerQueueHealthSnapshot {
    std::uint64_t send_attempts = 0;
    std::uint64_t accepted_frames = 0;
    std::uint64_t dropped_full = 0;
    std::uint64_t dropped_disconnected = 0;
    std::uint64_t dequeued_frames = 0;
    std::uint64_t pending_frames = 0;  // accepted - dequeued - abandoned, each step stopping at 0
    std::uint64_t abandoned_frames = 0;
    LatencySummary dequeue_lag_ms;

    friend bool operator==(const DiarizerQueueHealthSnapshot&, const DiarizerQueueHealthSnapshot&) = default;
};

// Thread-safe. The five counters are relaxed atomics; the lag accumulator has its own small mutex, taken alone.
class QueueCounters {
public:
    std::atomic<std::uint64_t> send_attempts{0};
    std::atomic<std::uint64_t> accepted_frames{0};
    std::atomic<std::uint64_t> dropped_full{0};
    std::atomic<std::uint64_t> dropped_disconnected{0};
    std::atomic<std::uint64_t> abandoned_frames{0};

    void record_lag(std::uint64_t lag_ms);
    // Chunks taken out so far, read under the accumulator's lock.
    std::uint64_t dequeued_frames() const;
    // Only the accumulator's part is one consistent picture; the atomics are read after it.
    DiarizerQueueHealthSnapshot snapshot() const;

private:
    mutable std::mutex m_lag_mutex;
    std::uint64_t m_count = 0;
    std::uint64_t m_total_ms = 0;  // saturating
    std::optional<std::uint64_t> m_min_ms;
    std::optional<std::uint64_t> m_max_ms;
};

namespace detail {

// Thread-safe. A fixed ring, so an offer never allocates; the lock is held only to move one element.
class PcmQueue {
public:
    PcmQueue() : counters(std::make_shared<QueueCounters>()) {}

    PcmSendOutcome offer(SharedBytes chunk);
    std::optional<QueuedPcm> take();
    void close_receiver();
    void add_sender();
    void drop_sender();

    const std::shared_ptr<QueueCounters> counters;

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::array<QueuedPcm, kDiarizerPcmQueueCapacity> m_ring;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
    std::size_t m_senders = 0;
    bool m_receiver_alive = true;
};

}  // namespace detail

// The producer side. Copies are further producers; the queue closes when the last one is released.
class DiarizerPcmSender {
public:
    DiarizerPcmSender() = default;
    explicit DiarizerPcmSender(std::shared_ptr<detail::PcmQueue> queue);
    DiarizerPcmSender(const DiarizerPcmSender& other);
    DiarizerPcmSender& operator=(const DiarizerPcmSender& other);
    DiarizerPcmSender(DiarizerPcmSender&& other) noexcept = default;
    DiarizerPcmSender& operator=(DiarizerPcmSender&& other) noexcept;
    ~DiarizerPcmSender();

    // Never waits: a full queue or a gone consumer hands the chunk back. Every call is counted.
    PcmSendOutcome try_send(SharedBytes chunk) const;

    std::shared_ptr<QueueCounters> counters() const;

private:
    void reset();

    std::shared_ptr<detail::PcmQueue> m_queue;
};

// The consumer side, owned by the diarizer's standard-input thread.
class DiarizerPcmReceiver {
public:
    DiarizerPcmReceiver() = default;
    explicit DiarizerPcmReceiver(std::shared_ptr<detail::PcmQueue> queue) : m_queue(std::move(queue)) {}
    DiarizerPcmReceiver(const DiarizerPcmReceiver&) = delete;
    DiarizerPcmReceiver& operator=(const DiarizerPcmReceiver&) = delete;
    DiarizerPcmReceiver(DiarizerPcmReceiver&& other) noexcept = default;
    DiarizerPcmReceiver& operator=(DiarizerPcmReceiver&& other) noexcept;
    ~DiarizerPcmReceiver() { release(); }

    // Blocks for the next chunk and records its lag; none once every sender is gone and the queue is empty.
    std::optional<QueuedPcm> recv();

    // Closes the queue: chunks still queued are counted as abandoned, later offers are refused as disconnected.
    void release();

    std::shared_ptr<QueueCounters> counters() const;

private:
    std::shared_ptr<detail::PcmQueue> m_queue;
};

struct DiarizerPcmQueue {
    DiarizerPcmSender sender;
    DiarizerPcmReceiver receiver;
};

DiarizerPcmQueue make_diarizer_pcm_queue();

// Whole milliseconds from the stamp to now; 0 when the clock reads earlier than the stamp.
std::uint64_t dequeue_lag_ms(std::uint64_t enqueued_at_ms, std::uint64_t now_ms);

// Absent extremes and mean are written as null.
constexpr auto json_description(json::For<LatencySummary>) {
    return json::record<LatencySummary>("LatencySummary", json::field("samples", &LatencySummary::samples),
                                        json::field("min_ms", &LatencySummary::min_ms),
                                        json::field("mean_ms", &LatencySummary::mean_ms),
                                        json::field("max_ms", &LatencySummary::max_ms));
}

constexpr auto json_description(json::For<DiarizerQueueHealthSnapshot>) {
    using S = DiarizerQueueHealthSnapshot;
    return json::record<S>(
        "DiarizerQueueHealthSnapshot", json::field("send_attempts", &S::send_attempts),
        json::field("accepted_frames", &S::accepted_frames), json::field("dropped_full", &S::dropped_full),
        json::field("dropped_disconnected", &S::dropped_disconnected),
        json::field("dequeued_frames", &S::dequeued_frames), json::field("pending_frames", &S::pending_frames),
        json::field("abandoned_frames", &S::abandoned_frames), json::field("dequeue_lag_ms", &S::dequeue_lag_ms));
}

}  // namespace halvet
