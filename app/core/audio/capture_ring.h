// Hand-over of captured audio from a sound-server callback to a named capture thread. The callback only copies each
// buffer, with its arrival time and a tag, into storage reserved up front; conversion, logging and sending happen
// on the capture thread. A buffer that does not fit is dropped whole and counted, so the callback never waits.
//
//   auto pump = CapturePump::start("halvet-mic", 2 * bytes_per_second,
//                                  [&](const CaptureChunk& chunk, std::span<const std::uint8_t> bytes) { ... },
//                                  [](std::uint64_t dropped) { warn("{} buffers dropped so far", dropped); });
//   (*pump)->push(tag, bytes);   // audio callback: stamps, copies or counts a drop; never blocks or allocates
//   pump->reset();               // after the stream is closed: hands on what is queued, then joins the thread
//
// CaptureRing: one producer thread and one consumer thread at a time; wake() and the counters from any thread.
// CapturePump: push() from one producer thread at a time; the rest from the owner.
#pragma once

#include "base/fd.h"
#include "base/result.h"
#include "base/thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvet {

struct CaptureChunk {
    std::uint32_t tag = 0;       // the producer's own meaning (stream index, flags)
    std::uint64_t stamp_ms = 0;  // when the buffer arrived
};

// Lock-free single-producer, single-consumer queue of byte buffers in a fixed block of memory.
class CaptureRing {
public:
    static constexpr std::size_t kHeaderBytes = 16;

    static Result<std::unique_ptr<CaptureRing>> create(std::size_t capacity_bytes);

    // Producer: copies the buffer in, or drops it whole when it does not fit (counted); then wakes the consumer if it
    // sleeps in wait(). A consumer still at work finds the buffer without a signal.
    bool push(std::uint32_t tag, std::uint64_t stamp_ms, std::span<const std::uint8_t> bytes);
    // Consumer: the oldest buffer, copied into `out`; nothing when the ring is empty.
    std::optional<CaptureChunk> pop(std::vector<std::uint8_t>& out);
    // Consumer: returns at once when something is queued, else waits until something is pushed or wake() is called.
    void wait();
    void wake();

    std::uint64_t dropped_buffers() const { return m_dropped.load(std::memory_order_relaxed); }
    // Signals written to the consumer, by push() and wake().
    std::uint64_t wake_signals() const { return m_wake_signals.load(std::memory_order_relaxed); }
    std::size_t capacity() const { return m_capacity; }

    CaptureRing(std::size_t capacity_bytes, fd::UniqueFd signal);

private:
    void copy_in(std::uint64_t at, const void* bytes, std::size_t n);
    void copy_out(std::uint64_t at, void* bytes, std::size_t n) const;

    std::size_t m_capacity;
    std::unique_ptr<std::uint8_t[]> m_data;
    fd::UniqueFd m_signal;  // eventfd: a non-blocking write from the producer, a poll by the consumer
    // Positions grow without bound; their difference is the filled part.
    alignas(64) std::atomic<std::uint64_t> m_write{0};
    alignas(64) std::atomic<std::uint64_t> m_read{0};
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_wake_signals{0};
    // Set by the consumer while it sleeps in wait(): the producer signals only then.
    alignas(64) std::atomic<bool> m_sleeping{false};
};

// A CaptureRing drained by its own named thread.
class CapturePump {
public:
    using ChunkFn = std::function<void(const CaptureChunk&, std::span<const std::uint8_t>)>;
    // Called on the capture thread with the running count whenever buffers were dropped since the last call.
    using DropFn = std::function<void(std::uint64_t)>;

    static Result<std::unique_ptr<CapturePump>> start(std::string thread_name, std::size_t capacity_bytes,
                                                      ChunkFn on_chunk, DropFn on_drops);
    // Hands every buffer already pushed to on_chunk, then stops the thread. No push() may run any more.
    ~CapturePump();
    CapturePump(const CapturePump&) = delete;
    CapturePump& operator=(const CapturePump&) = delete;

    // Stamps the buffer on the monotonic clock and queues it.
    bool push(std::uint32_t tag, std::span<const std::uint8_t> bytes);
    std::uint64_t dropped_buffers() const { return m_ring->dropped_buffers(); }

    CapturePump(std::unique_ptr<CaptureRing> ring, ChunkFn on_chunk, DropFn on_drops);

private:
    void run();

    std::unique_ptr<CaptureRing> m_ring;
    ChunkFn m_on_chunk;
    DropFn m_on_drops;
    std::atomic<bool> m_stop{false};
    NamedThread m_thread;
};

}  // namespace halvet
