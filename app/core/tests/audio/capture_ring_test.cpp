/*
 * Exercises a byte ring that passes tagged, stamped buffers from a producer to a consumer, and a
 * pump that hands pushed buffers to a callback on its own named thread. In the ring a buffer takes
 * a 16-byte header plus its payload, and push() refuses and counts one that does not fit. The
 * consumer sleeps in wait() and drains with pop(), which returns nothing once the ring is empty.
 */
#include "app/core/audio/capture_ring.h"

#include "base/thread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace halvet {
namespace {

// Bytes count up from seed and wrap from 255 to 0, so a shifted or missing byte breaks the
// comparison.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

TEST(CaptureRing, BuffersComeOutWholeAndInOrderAcrossTheWrap) {
    // 100 bytes hold at most two 30-byte buffers with their headers, so positions wrap every few rounds and
    // headers and payloads are cut at every offset.
    auto ring = CaptureRing::create(100);
    ASSERT_TRUE(ring) << ring.error();
    std::vector<std::uint8_t> out;
    for (std::uint32_t round = 0; round < 40; ++round) {
        const auto a = pattern(30, static_cast<std::uint8_t>(round));
        const auto b = pattern(round % 7, static_cast<std::uint8_t>(round + 100));  // empty buffers too
        // A round takes 46 bytes plus 16 to 22, at most 68 of the 100, so both pushes must succeed
        // on the ring the previous round left empty.
        ASSERT_TRUE((*ring)->push(round, 1000 + round, a));
        ASSERT_TRUE((*ring)->push(round + 1, 2000 + round, b));
        auto first = (*ring)->pop(out);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->tag, round);
        EXPECT_EQ(first->stamp_ms, 1000 + round);
        EXPECT_EQ(out, a);
        auto second = (*ring)->pop(out);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->tag, round + 1);
        EXPECT_EQ(second->stamp_ms, 2000 + round);
        // out still held the 30 bytes of a, so pop() has to set the size as well as the contents.
        EXPECT_EQ(out, b);
        // A buffer with no payload still yields a chunk; only an empty ring yields none.
        EXPECT_FALSE((*ring)->pop(out));
    }
    EXPECT_EQ((*ring)->dropped_buffers(), 0u);
}

TEST(CaptureRing, ABufferThatDoesNotFitIsDroppedWholeAndCounted) {
    auto ring = CaptureRing::create(100);
    ASSERT_TRUE(ring);
    std::vector<std::uint8_t> out;
    EXPECT_FALSE((*ring)->push(1, 0, pattern(85, 0)));  // 16 + 85 > 100: never fits
    ASSERT_TRUE((*ring)->push(2, 0, pattern(50, 0)));
    EXPECT_FALSE((*ring)->push(3, 0, pattern(20, 0)));  // 66 used: 16 + 20 do not fit
    // 66 + 16 + 18 = 100: every byte is usable, with none held in reserve to tell full from empty.
    ASSERT_TRUE((*ring)->push(4, 0, pattern(18, 0)));   // exactly full
    EXPECT_EQ((*ring)->dropped_buffers(), 2u);
    ASSERT_EQ((*ring)->pop(out)->tag, 2u);
    // Taking tag 2 frees its 66 bytes and leaves 34 in use; 16 + 30 more makes 80.
    ASSERT_TRUE((*ring)->push(5, 0, pattern(30, 7)));  // room again once the oldest was taken
    EXPECT_EQ((*ring)->pop(out)->tag, 4u);
    EXPECT_EQ((*ring)->pop(out)->tag, 5u);
    EXPECT_EQ(out, pattern(30, 7));
    EXPECT_EQ((*ring)->dropped_buffers(), 2u);
}

TEST(CaptureRing, AProducerAndAConsumerThreadLoseNothingButWhatWasCountedAsDropped) {
    auto ring = CaptureRing::create(4096);
    ASSERT_TRUE(ring);
    constexpr std::uint32_t kBuffers = 200'000;
    // Ordinary tags end at 199,999, so this value can only be the end marker.
    constexpr std::uint32_t kEnd = 0xffffffff;
    std::uint32_t accepted = 0;
    std::uint64_t dropped = 0;
    // This thread alone writes accepted and dropped, and the main thread reads them only after
    // join().
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < kBuffers; ++i) {
            accepted += (*ring)->push(i, i, pattern(i % 300, static_cast<std::uint8_t>(i))) ? 1 : 0;
        }
        // Read before the end marker: its own refused tries count as drops too.
        dropped = (*ring)->dropped_buffers();
        // Repeated until accepted: if a full ring refused the marker for good, the consumer would
        // never finish.
        while (!(*ring)->push(kEnd, 0, {})) {
            std::this_thread::yield();
        }
    });
    std::vector<std::uint8_t> out;
    std::uint32_t taken = 0;
    std::int64_t last = -1;
    bool intact = true;
    for (bool done = false; !done;) {
        (*ring)->wait();
        while (auto chunk = (*ring)->pop(out)) {
            if (chunk->tag == kEnd) {
                done = true;
                break;
            }
            // Tags must rise but may skip, since refused buffers leave gaps. last is signed and
            // starts at -1 so that tag 0 passes.
            intact = intact && static_cast<std::int64_t>(chunk->tag) > last && chunk->stamp_ms == chunk->tag &&
                     out == pattern(chunk->tag % 300, static_cast<std::uint8_t>(chunk->tag));
            last = chunk->tag;
            ++taken;
        }
    }
    producer.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(taken, accepted);
    EXPECT_EQ(dropped, kBuffers - accepted);
}

TEST(CaptureRing, OnlyASleepingConsumerIsSignalled) {
    auto ring = CaptureRing::create(4096);
    ASSERT_TRUE(ring);
    std::vector<std::uint8_t> out;
    // The consumer is at work: the buffers wait for it without a signal, and its next wait returns at once.
    for (std::uint32_t i = 0; i < 10; ++i) {
        ASSERT_TRUE((*ring)->push(i, i, pattern(40, 0)));
    }
    EXPECT_EQ((*ring)->wake_signals(), 0u);
    (*ring)->wait();
    std::uint32_t taken = 0;
    while ((*ring)->pop(out)) {
        ++taken;
    }
    EXPECT_EQ(taken, 10u);

    // A consumer asleep on an empty ring wakes for the next buffer, and for wake() alone.
    for (const bool by_push : {true, false}) {
        SCOPED_TRACE(by_push ? "push" : "wake");
        // The push or wake may come before this thread falls asleep or after; wait() has to return
        // in both orders, or join() would hang.
        std::thread consumer([&] { (*ring)->wait(); });
        if (by_push) {
            ASSERT_TRUE((*ring)->push(99, 0, pattern(8, 0)));
        } else {
            (*ring)->wake();
        }
        consumer.join();
        // Empties the ring for the next pass, where leftover data would let wait() return without
        // wake().
        while ((*ring)->pop(out)) {
        }
    }
    // A pass gives no signal if the consumer had not yet fallen asleep, so the exact number
    // depends on scheduling.
    EXPECT_LE((*ring)->wake_signals(), 2u);
}

TEST(CapturePump, HandsEveryQueuedBufferToItsThreadInOrderBeforeStopping) {
    // Declared ahead of the pump so that they outlive it, even on an early return: its callback
    // holds references to them.
    std::mutex mutex;
    std::vector<std::uint32_t> tags;
    std::vector<std::string> threads;
    auto pump = CapturePump::start(
        "halvet-test-pump", 1 << 20,
        [&](const CaptureChunk& chunk, std::span<const std::uint8_t> bytes) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(bytes.size(), chunk.tag % 64);
            tags.push_back(chunk.tag);
            threads.push_back(thread::current_name());
        },
        nullptr);
    ASSERT_TRUE(pump) << pump.error();
    for (std::uint32_t i = 0; i < 1000; ++i) {
        ASSERT_TRUE((*pump)->push(i, pattern(i % 64, 0)));
    }
    // Destroying the pump must deliver what is queued and finish with the callback first, so the
    // vectors can be read below without the lock.
    pump->reset();
    std::vector<std::uint32_t> expected(1000);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(tags, expected);
    EXPECT_EQ(threads, std::vector<std::string>(1000, "halvet-test-pump"));
}

}  // namespace
}  // namespace halvet
