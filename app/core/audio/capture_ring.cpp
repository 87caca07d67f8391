/*
 * Carries variable-sized buffers from one thread to another through a circular byte block, each
 * stored as a 16-byte header followed by its payload. The producer publishes a buffer by advancing
 * the write position, and the consumer frees the space by advancing the read position. An eventfd
 * wakes the consumer when it has gone to sleep on an empty ring. The pump adds the consuming
 * thread, which drains the ring, reports drops and sleeps, in that order, until its owner destroys
 * it.
 */
#include "app/core/audio/capture_ring.h"

#include "base/clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace halvet {

Result<std::unique_ptr<CaptureRing>> CaptureRing::create(std::size_t capacity_bytes) {
    // Non-blocking mode keeps both the wake-up write and the read that clears it from stalling;
    // close-on-exec keeps the descriptor out of programs the process starts.
    fd::UniqueFd signal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signal) {
        return errf("eventfd: {}", std::strerror(errno));
    }
    return std::make_unique<CaptureRing>(capacity_bytes, std::move(signal));
}

// The minimum of 17 bytes leaves room for a header and one payload byte. m_data is sized from
// m_capacity, so m_capacity must stay declared before it.
CaptureRing::CaptureRing(std::size_t capacity_bytes, fd::UniqueFd signal)
    : m_capacity(std::max(capacity_bytes, kHeaderBytes + 1)),
      m_data(new std::uint8_t[m_capacity]),
      m_signal(std::move(signal)) {
    // Touch every page now, so the first callbacks do not take page faults.
    std::memset(m_data.get(), 0, m_capacity);
}

// Splits the copy where the block ends: with capacity 100, position 290 and 20 bytes, the offset
// is 90, so 10 bytes go to the end and 10 to the start. The caller has already checked that n
// fits.
void CaptureRing::copy_in(std::uint64_t at, const void* bytes, std::size_t n) {
    const auto offset = static_cast<std::size_t>(at % m_capacity);
    const std::size_t first = std::min(n, m_capacity - offset);
    std::memcpy(m_data.get() + offset, bytes, first);
    std::memcpy(m_data.get(), static_cast<const std::uint8_t*>(bytes) + first, n - first);
}

void CaptureRing::copy_out(std::uint64_t at, void* bytes, std::size_t n) const {
    const auto offset = static_cast<std::size_t>(at % m_capacity);
    const std::size_t first = std::min(n, m_capacity - offset);
    std::memcpy(bytes, m_data.get() + offset, first);
    std::memcpy(static_cast<std::uint8_t*>(bytes) + first, m_data.get(), n - first);
}

bool CaptureRing::push(std::uint32_t tag, std::uint64_t stamp_ms, std::span<const std::uint8_t> bytes) {
    const std::uint64_t write = m_write.load(std::memory_order_relaxed);
    // Pairs with the release store in pop: the consumer has finished copying out of the space
    // counted as free here.
    const std::uint64_t read = m_read.load(std::memory_order_acquire);
    // With capacity 100, write 290 and read 250, 40 bytes are filled and 60 free, so a 44-byte
    // payload just fits with its header and a 45-byte one is dropped.
    const std::size_t free = m_capacity - static_cast<std::size_t>(write - read);
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max() || kHeaderBytes + bytes.size() > free) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::uint8_t header[kHeaderBytes];
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // Header layout: tag at 0, payload size at 4, stamp at 8, in native byte order. The 4-byte
    // size is why larger buffers are refused above.
    std::memcpy(header, &tag, 4);
    std::memcpy(header + 4, &size, 4);
    std::memcpy(header + 8, &stamp_ms, 8);
    copy_in(write, header, kHeaderBytes);
    if (!bytes.empty()) {
        copy_in(write + kHeaderBytes, bytes.data(), bytes.size());
    }
    // Publishes header and payload in one step; moving this store before the copies would let the
    // consumer read unfinished bytes.
    m_write.store(write + kHeaderBytes + bytes.size(), std::memory_order_release);
    // Pairs with the fence in wait(): either the consumer sees this buffer before it sleeps, or we see it asleep.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_sleeping.load(std::memory_order_relaxed)) {
        wake();
    }
    return true;
}

// An empty buffer still returns a chunk, with `out` emptied, so only nullopt means the ring is
// empty. Resizing reuses the vector's storage when it is large enough.
std::optional<CaptureChunk> CaptureRing::pop(std::vector<std::uint8_t>& out) {
    const std::uint64_t read = m_read.load(std::memory_order_relaxed);
    const std::uint64_t write = m_write.load(std::memory_order_acquire);
    if (read == write) {
        return std::nullopt;
    }
    std::uint8_t header[kHeaderBytes];
    copy_out(read, header, kHeaderBytes);
    CaptureChunk chunk;
    std::uint32_t size = 0;
    std::memcpy(&chunk.tag, header, 4);
    std::memcpy(&size, header + 4, 4);
    std::memcpy(&chunk.stamp_ms, header + 8, 8);
    out.resize(size);
    if (size > 0) {
        copy_out(read + kHeaderBytes, out.data(), size);
    }
    // Only after both copies may the space be handed back, or the producer could overwrite bytes
    // still being read.
    m_read.store(read + kHeaderBytes + size, std::memory_order_release);
    return chunk;
}

void CaptureRing::wake() {
    const std::uint64_t one = 1;
    // Non-blocking: a full counter (never reached in practice) already means "wake up".
    [[maybe_unused]] const auto written = ::write(m_signal.get(), &one, sizeof(one));
    m_wake_signals.fetch_add(1, std::memory_order_relaxed);
}

void CaptureRing::wait() {
    // The flag goes up before the ring is checked again. In the opposite order, a push between the
    // check and the flag would send no signal and its buffer would sit there until the next
    // wake-up.
    m_sleeping.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_write.load(std::memory_order_acquire) != m_read.load(std::memory_order_relaxed)) {
        m_sleeping.store(false, std::memory_order_relaxed);
        return;
    }
    pollfd waiting{m_signal.get(), POLLIN, 0};
    while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {
    }
    m_sleeping.store(false, std::memory_order_relaxed);
    std::uint64_t count = 0;
    // Resets the counter, so several signals collapse into one wake-up. A signal left over from
    // the early return above makes a later wait return with nothing queued, so callers must loop
    // around pop.
    [[maybe_unused]] const auto taken = ::read(m_signal.get(), &count, sizeof(count));
}

Result<std::unique_ptr<CapturePump>> CapturePump::start(std::string thread_name, std::size_t capacity_bytes,
                                                        ChunkFn on_chunk, DropFn on_drops) {
    auto ring = CaptureRing::create(capacity_bytes);
    if (!ring) {
        return std::unexpected(ring.error());
    }
    auto pump = std::make_unique<CapturePump>(std::move(*ring), std::move(on_chunk), std::move(on_drops));
    // The thread keeps a raw pointer, which stays valid because the pump lives on the heap and its
    // destructor joins the thread.
    auto thread = NamedThread::spawn(std::move(thread_name), [raw = pump.get()] { raw->run(); });
    if (!thread) {
        return std::unexpected(thread.error());
    }
    pump->m_thread = std::move(*thread);
    return pump;
}

CapturePump::CapturePump(std::unique_ptr<CaptureRing> ring, ChunkFn on_chunk, DropFn on_drops)
    : m_ring(std::move(ring)), m_on_chunk(std::move(on_chunk)), m_on_drops(std::move(on_drops)) {}

CapturePump::~CapturePump() {
    // The flag is set before the signal so that the woken thread sees it. The signal stays pending
    // in the eventfd, so it also works if the thread has not reached its poll yet, which has no
    // timeout.
    m_stop.store(true, std::memory_order_release);
    m_ring->wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CapturePump::push(std::uint32_t tag, std::span<const std::uint8_t> bytes) {
    return m_ring->push(tag, clock::monotonic_ms(), bytes);
}

void CapturePump::run() {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(16384);
    std::uint64_t reported = 0;
    for (;;) {
        // Read the flag first: whatever was pushed before the owner stopped us is taken below.
        const bool stopping = m_stop.load(std::memory_order_acquire);
        while (auto chunk = m_ring->pop(bytes)) {
            m_on_chunk(*chunk, bytes);
        }
        // Compares running totals, so many drops during one drain lead to a single call with the
        // new total.
        if (const std::uint64_t dropped = m_ring->dropped_buffers(); dropped != reported) {
            reported = dropped;
            if (m_on_drops) {
                m_on_drops(dropped);
            }
        }
        // Tested after the drain, using the value read before it; testing the live flag here could
        // leave late buffers behind.
        if (stopping) {
            return;
        }
        m_ring->wait();
    }
}

}  // namespace halvet
