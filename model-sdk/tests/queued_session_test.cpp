/*
 * Checks that a session bounds the audio it queues while nobody reads it, dropping the oldest
 * frames first. The test keeps the receiving end of the command channel and so plays the writer:
 * leaving it unread is the stall, and draining it with try_recv ends the stall. Rising timestamps
 * on the frames show afterwards which ones were kept. The loss appears as a single log line once
 * the stall is over.
 */
#include "model-sdk/queued_session.h"

#include "base/rt/test_runtime.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvet {
namespace {

constexpr std::uint64_t kFrameMs = 100;

// The buffer length has to follow kFrameMs: 16 samples per ms * 100 ms * 2 bytes = 3200. The
// samples are all zero, so the timestamp alone tells frames apart.
PcmFrame frame_at(std::uint64_t timestamp_ms) {
    // 100 ms of 16 kHz mono, 16-bit.
    return PcmFrame{SharedBytes::from(std::vector<std::uint8_t>(3200)), 16000, 1, 16, timestamp_ms};
}

// The writer is stalled (it reads nothing) for `stall_ms` of audio, then the session is closed: what the writer
// finds once it reads again, and what was logged.
struct Stall {
    std::vector<std::uint64_t> audio;  // timestamps, in queue order
    bool ends_with_finish = false;
    std::vector<std::string> log;
};

Stall stall_for(std::uint64_t stall_ms) {
    rt::TestRuntime rt;
    testing::RecordingLogSink log;
    auto [commands_tx, commands_rx] = rt::channel<WriterCmd>();
    auto [events_tx, events_rx] = rt::channel<TranslateEvent>();
    Stall out;
    {
        // The inner scope destroys the session before the log is copied, so that a line written as
        // late as its destruction is included. The sink is declared outside because the session
        // holds a pointer to it.
        QueuedSession session(std::move(commands_tx), std::move(events_rx), &log);
        for (std::uint64_t at = 0; at < stall_ms; at += kFrameMs) {
            EXPECT_TRUE(rt.block_on(session.push_audio(frame_at(at))).value().has_value());
        }
        EXPECT_TRUE(rt.block_on(session.close()).value().has_value());
        // The extra one is the command queued by close(): a bound of 60000 ms allows 600 frames,
        // 601 commands in all.
        EXPECT_LE(commands_rx.queued(), QueuedSession::kMaxQueuedAudioMs / kFrameMs + 1) << "bounded while stalled";
        EXPECT_TRUE(log.lines().empty()) << "the drops are logged once, when the stall is over";
        while (auto command = commands_rx.try_recv()) {
            if (command->kind == WriterCmd::Kind::Audio) {
                out.audio.push_back(command->frame.timestamp_ms);
            } else {
                // The first command that is not audio counts as the finish only if the queue is
                // empty after it; audio queued behind it would make this false.
                out.ends_with_finish = !commands_rx.try_recv().has_value();
            }
        }
    }
    out.log = log.lines();
    return out;
}

TEST(QueuedSession, AStallKeepsTheNewestAudioWithinTheBound) {
    struct Case {
        const char* name;
        std::uint64_t stall_ms;
        std::uint64_t first_kept_ms;  // the oldest drops below this
        std::string log;
    };
    const std::uint64_t bound = QueuedSession::kMaxQueuedAudioMs;
    // The ten-minute case pushes 6000 frames, stamped 0 to 599900. The last 600 are kept, from
    // 540000 on, and 5400 are dropped.
    const Case cases[] = {
        {"a short stall loses nothing", 5'000, 0, ""},
        {"a stall just within the bound loses nothing", bound, 0, ""},
        {"a stall one frame too long loses the oldest frame", bound + kFrameMs, kFrameMs,
         "send queue stalled: dropped the oldest 100 ms of audio (1 frames)"},
        {"a ten-minute stall keeps the last minute", 600'000, 600'000 - bound,
         "send queue stalled: dropped the oldest 540000 ms of audio (5400 frames)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Stall stall = stall_for(c.stall_ms);
        // Stops here on an empty list, since front() and back() need at least one element.
        ASSERT_FALSE(stall.audio.empty());
        EXPECT_EQ(stall.audio.front(), c.first_kept_ms);
        EXPECT_EQ(stall.audio.back(), c.stall_ms - kFrameMs);
        EXPECT_EQ(stall.audio.size(), (c.stall_ms - c.first_kept_ms) / kFrameMs) << "no gap in what is kept";
        EXPECT_TRUE(stall.ends_with_finish);
        EXPECT_EQ(stall.log, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    }
}

// Drops are counted per stall: a stall that ends is logged then, and the next one starts from zero.
TEST(QueuedSession, EachStallIsLoggedOnceWhenItEnds) {
    rt::TestRuntime rt;
    testing::RecordingLogSink log;
    auto [commands_tx, commands_rx] = rt::channel<WriterCmd>();
    auto [events_tx, events_rx] = rt::channel<TranslateEvent>();
    QueuedSession session(std::move(commands_tx), std::move(events_rx), &log);
    std::uint64_t at = 0;
    for (int stall = 0; stall < 2; ++stall) {
        // Three frames more than the bound holds, so each round drops exactly three.
        const std::uint64_t end = at + QueuedSession::kMaxQueuedAudioMs + 3 * kFrameMs;
        for (; at < end; at += kFrameMs) {
            ASSERT_TRUE(rt.block_on(session.push_audio(frame_at(at))).value().has_value());
        }
        while (commands_rx.try_recv()) {
        }
        // The queue has just been emptied, so this frame fits, and the stall counts as over.
        ASSERT_TRUE(rt.block_on(session.push_audio(frame_at(at))).value().has_value());
        at += kFrameMs;
        // Without this second drain the next round would start with one frame queued and drop four
        // instead of three.
        while (commands_rx.try_recv()) {
        }
    }
    // Two equal lines show that the count restarts; a running total would make the second one 6
    // frames.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>(2, "send queue stalled: dropped the oldest 300 ms of audio (3 frames)"));
}

}  // namespace
}  // namespace halvet
