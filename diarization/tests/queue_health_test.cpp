/*
 * Exercises a bounded queue that carries PCM chunks from any number of senders to one receiver,
 * together with the counters that both ends update. An offer ends as accepted, full or
 * disconnected, and an accepted chunk later counts as dequeued or, if the receiver releases first,
 * as abandoned. The receiver ends once the senders are gone and the queue is drained. Lag is the
 * clock time between offer and take, so the test of its JSON drives the clock by hand.
 */
#include "diarization/queue_health.h"

#include "base/clock.h"
#include "base/json/json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace halvet {
namespace {

// Each byte has the same value, so the first one is enough to recognise a chunk after its way
// through the queue.
SharedBytes chunk(std::uint8_t fill) {
    return SharedBytes::from(std::vector<std::uint8_t>(2400, fill));
}

TEST(DiarizerPcmQueue, FullHandsTheChunkBackAndDisconnectedCountsWhatWasNeverTaken) {
    auto [sender, receiver] = make_diarizer_pcm_queue();
    auto counters = sender.counters();

    // Fills the queue to the brim with chunks numbered by their fill value, so chunk 0 must be the
    // first to come out. The totals in the table below rest on a capacity of 64.
    for (std::size_t i = 0; i < kDiarizerPcmQueueCapacity; ++i) {
        ASSERT_EQ(sender.try_send(chunk(static_cast<std::uint8_t>(i))).status, PcmSendStatus::Accepted) << i;
    }
    // The three numbers are running totals after the offer, not what the offer added.
    struct Offer {
        const char* name;
        PcmSendStatus status;
        std::uint64_t accepted;
        std::uint64_t full;
        std::uint64_t disconnected;
    };
    // The first two offers meet a full queue; after one take there is room for one; after the release every
    // offer is refused as disconnected.
    const std::vector<Offer> offers = {
        {"full", PcmSendStatus::Full, 64, 1, 0},
        {"still full", PcmSendStatus::Full, 64, 2, 0},
        {"room after a take", PcmSendStatus::Accepted, 65, 2, 0},
        {"after the release", PcmSendStatus::Disconnected, 65, 2, 1},
    };
    for (const Offer& offer : offers) {
        SCOPED_TRACE(offer.name);
        // Room has to be made before the offer: the take brings 64 waiting chunks down to 63, and
        // the offer fills the queue again.
        if (offer.status == PcmSendStatus::Accepted) {
            auto taken = receiver.recv();
            ASSERT_TRUE(taken);
            EXPECT_EQ(taken->pcm.span()[0], 0);  // first in, first out
        }
        // Releasing abandons the 64 chunks still waiting, and the offer that follows is refused.
        if (offer.status == PcmSendStatus::Disconnected) {
            receiver.release();
        }
        const SharedBytes offered = chunk(0xAB);
        const PcmSendOutcome outcome = sender.try_send(offered);
        EXPECT_EQ(outcome.status, offer.status);
        if (offer.status == PcmSendStatus::Accepted) {
            EXPECT_TRUE(outcome.chunk.empty());
        } else {
            // A refused chunk comes back as the very same buffer, so the sender still holds its
            // audio without a copy.
            EXPECT_TRUE(outcome.chunk.shares_buffer_with(offered));
        }
        EXPECT_EQ(counters->accepted_frames.load(), offer.accepted);
        EXPECT_EQ(counters->dropped_full.load(), offer.full);
        EXPECT_EQ(counters->dropped_disconnected.load(), offer.disconnected);
    }

    const DiarizerQueueHealthSnapshot snapshot = counters->snapshot();
    // 65 accepted + 2 full + 1 disconnected = 68 attempts. Of the 65 accepted, 1 was taken and 64
    // abandoned; the refused last offer is not among the abandoned.
    EXPECT_EQ(snapshot.send_attempts, 68u);
    EXPECT_EQ(snapshot.dequeued_frames, 1u);
    EXPECT_EQ(snapshot.abandoned_frames, 64u);
    EXPECT_EQ(snapshot.pending_frames, 0u);
}

TEST(DiarizerPcmQueue, ReceiverEndsOnlyWhenEverySenderIsGoneAndTheQueueIsDrained) {
    auto [sender, receiver] = make_diarizer_pcm_queue();
    DiarizerPcmSender copy = sender;
    ASSERT_EQ(sender.try_send(chunk(1)).status, PcmSendStatus::Accepted);
    ASSERT_EQ(copy.try_send(chunk(2)).status, PcmSendStatus::Accepted);
    // Assigning an empty sender gives up this handle, which leaves the copy as the one that keeps
    // the queue open.
    sender = DiarizerPcmSender{};

    std::thread consumer([&] {
        std::vector<std::uint8_t> seen;
        // The take blocks while the queue is empty and a sender remains, so the loop sees chunk 3
        // whether it is sent before or after the thread starts.
        while (auto taken = receiver.recv()) {
            seen.push_back(taken->pcm.span()[0]);
        }
        EXPECT_EQ(seen, (std::vector<std::uint8_t>{1, 2, 3}));
    });
    ASSERT_EQ(copy.try_send(chunk(3)).status, PcmSendStatus::Accepted);
    copy = DiarizerPcmSender{};  // the last sender: the blocked take returns none
    // The thread uses the receiver by reference, so it must end before this scope does.
    consumer.join();
}

TEST(DiarizerQueueHealth, SnapshotJsonWritesAbsentLagsAsNullAndTruncatesTheMean) {
    clock::ManualClock manual;
    // Installed before the queue is used, so the stamp of an offer and the reading at its take
    // come from the same hand-driven clock.
    clock::ScopedClock scoped(manual);
    auto [sender, receiver] = make_diarizer_pcm_queue();

    EXPECT_EQ(json::write_compact(sender.counters()->snapshot()),
              R"({"send_attempts":0,"accepted_frames":0,"dropped_full":0,"dropped_disconnected":0,)"
              R"("dequeued_frames":0,"pending_frames":0,"abandoned_frames":0,)"
              R"("dequeue_lag_ms":{"samples":0,"min_ms":null,"mean_ms":null,"max_ms":null}})");

    // Lags of 1 and 2 ms add up to 3 over 2 samples, and integer division gives a mean of 1 rather
    // than 1.5.
    for (int lag_ms : {1, 2}) {
        ASSERT_EQ(sender.try_send(chunk(0)).status, PcmSendStatus::Accepted);
        manual.advance(std::chrono::milliseconds(lag_ms));
        ASSERT_TRUE(receiver.recv());
    }
    // Offered but not taken: it counts as pending and adds no lag sample.
    ASSERT_EQ(sender.try_send(chunk(0)).status, PcmSendStatus::Accepted);
    EXPECT_EQ(json::write_compact(sender.counters()->snapshot()),
              R"({"send_attempts":3,"accepted_frames":3,"dropped_full":0,"dropped_disconnected":0,)"
              R"("dequeued_frames":2,"pending_frames":1,"abandoned_frames":0,)"
              R"("dequeue_lag_ms":{"samples":2,"min_ms":1,"mean_ms":1,"max_ms":2}})");
}

TEST(DiarizerQueueHealth, LagIsZeroWhenTheClockReadsBeforeTheStamp) {
    // The stamp comes first and the current reading second: 1250 - 1000 = 250, while a reading of
    // 999 gives 0 instead of wrapping below zero.
    EXPECT_EQ(dequeue_lag_ms(1000, 1000), 0u);
    EXPECT_EQ(dequeue_lag_ms(1000, 999), 0u);
    EXPECT_EQ(dequeue_lag_ms(1000, 1250), 250u);

    QueueCounters counters;
    counters.record_lag(UINT64_MAX);
    counters.record_lag(UINT64_MAX);  // the total saturates instead of wrapping
    EXPECT_EQ(counters.snapshot().dequeue_lag_ms.mean_ms, UINT64_MAX / 2);
}

// Run under the tsan preset: producers race the consumer and its release; every offer is accounted for once
// and nothing accepted is left pending.
TEST(DiarizerPcmQueue, ConcurrentOffersAndReleaseAccountForEveryChunk) {
    for (int round = 0; round < 20; ++round) {
        auto [sender, receiver] = make_diarizer_pcm_queue();
        auto counters = sender.counters();
        std::atomic<bool> consumer_done{false};
        std::thread consumer([&, rx = std::move(receiver)]() mutable {
            // The number of takes grows by 10 a round, so the release falls at a different point
            // among the offers.
            for (int taken = 0; taken < 200 + round * 10; ++taken) {
                if (!rx.recv()) {
                    break;
                }
            }
            rx.release();
            consumer_done = true;
        });
        std::vector<std::thread> producers;
        for (int p = 0; p < 3; ++p) {
            producers.emplace_back([&, p, tx = sender] {
                // Each producer makes at least 2000 offers and goes on until it sees
                // consumer_done. That flag is set after the release, so the one offer after the
                // loop must be refused as disconnected.
                for (int i = 0; i < 2000 || !consumer_done; ++i) {
                    (void)tx.try_send(chunk(static_cast<std::uint8_t>(p)));
                }
                EXPECT_EQ(tx.try_send(chunk(0)).status, PcmSendStatus::Disconnected);
            });
        }
        // Leaves the producers' copies as the only senders.
        sender = DiarizerPcmSender{};
        for (auto& producer : producers) {
            producer.join();
        }
        consumer.join();
        // Read after all threads have joined, so no count can still move and the sums must be
        // exact.
        const DiarizerQueueHealthSnapshot s = counters->snapshot();
        EXPECT_EQ(s.send_attempts, s.accepted_frames + s.dropped_full + s.dropped_disconnected);
        EXPECT_EQ(s.accepted_frames, s.dequeued_frames + s.abandoned_frames);
        EXPECT_EQ(s.pending_frames, 0u);
    }
}

}  // namespace
}  // namespace halvet
