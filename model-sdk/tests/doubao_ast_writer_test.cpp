/*
 * Runs the writer coroutine on a virtual clock against a fake send half and checks what it sends,
 * when, and how it ends. Commands enter through a channel; the writer packs audio into 80 ms
 * packets, fills gaps with silence and adds to the sent time in PacingStats, from which its lag is
 * measured. A finish command or a dropped sender leads to a finish message and, after a grace
 * period, to closing the connection. A failed send ends the writer at once.
 */
#include "base/rt/rt.h"
#include "base/rt/test_runtime.h"
#include "model-sdk/providers/doubao_ast/writer.h"
#include "testing/pcm_frames.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace halvet::doubao_ast {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Records what the writer sends, with the virtual time of each send.
struct Wire {
    struct Sent {
        pb::TranslateRequest request;
        rt::TimePoint at;
    };
    std::vector<Sent> sent;
    std::optional<rt::TimePoint> closed_at;
    bool fail_sends = false;
};

// The writer owns this object and takes it along when it ends, so the records live in a Wire that
// the test holds and can read afterwards.
class FakeSendHalf final : public SendHalf {
public:
    FakeSendHalf(Wire& wire, rt::Clock& clock) : m_wire(wire), m_clock(clock) {}
    asio::awaitable<Result<Ok>> send_binary(std::span<const std::uint8_t> bytes) override {
        // Fails before recording anything, so a failed send leaves no trace in the sent list.
        if (m_wire.fail_sends) {
            co_return err("boom");
        }
        // Parses the bytes back into a message, so the tests compare fields and not the wire
        // encoding.
        pb::TranslateRequest request;
        request.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
        m_wire.sent.push_back({request, m_clock.now()});
        co_return Ok{};
    }
    asio::awaitable<Result<Ok>> close() override {
        m_wire.closed_at = m_clock.now();
        co_return Ok{};
    }

private:
    Wire& m_wire;
    rt::Clock& m_clock;
};

class WriterTest : public ::testing::Test {
protected:
    // Starts the writer as if the session became ready `behind` ago.
    void start(rt::Duration behind = 0ms) {
        auto [tx, rx] = rt::channel<WriterCmd>();
        commands.emplace(std::move(tx));
        rt::Clock& clock = runtime.clock();
        // Pacing reads the runtime's virtual clock, the one that also stamps the sends. Moving the
        // start back by `behind` makes the writer begin with that much lag.
        pacing = std::make_shared<PacingStats>(clock.now() - behind, [&clock] { return clock.now(); });
        task.emplace(runtime.spawn(run_writer(std::make_unique<FakeSendHalf>(wire, clock), SessionIds{"c", "s"},
                                              std::move(rx), pacing, &log)));
    }

    std::vector<std::int32_t> sequences() const {
        std::vector<std::int32_t> out;
        for (const auto& s : wire.sent) {
            out.push_back(s.request.request_meta().sequence());
        }
        return out;
    }

    rt::TestRuntime runtime;
    Wire wire;
    testing::RecordingLogSink log;
    std::shared_ptr<PacingStats> pacing;
    std::optional<rt::Sender<WriterCmd>> commands;
    std::optional<rt::JoinHandle<void>> task;
};

TEST_F(WriterTest, SilenceKeepsUpWithTheClockButNeverAhead) {
    start();
    runtime.advance(1000ms);
    // Ticks at 0, 80, ..., 960: each sends silence while the lag is 160 ms or more.
    ASSERT_EQ(wire.sent.size(), 11u);
    EXPECT_EQ(pacing->sent_ms.load(), 880u);
    for (std::size_t i = 0; i < wire.sent.size(); ++i) {
        const auto& request = wire.sent[i].request;
        EXPECT_EQ(request.event(), kEventAudio);
        // The writer's own numbering starts at 2, hence the offset.
        EXPECT_EQ(request.request_meta().sequence(), static_cast<std::int32_t>(i + 2));
        EXPECT_EQ(request.request_meta().connect_id(), "c");
        // 2560 bytes are 1280 samples of 16 bits, one 80 ms packet.
        EXPECT_EQ(request.source_audio().binary_data(), std::string(2560, '\0'));
        EXPECT_TRUE(request.source_audio().format().empty());
    }
}

TEST_F(WriterTest, AStalledCaptureIsBridgedAtMostFivePacketsPerTick) {
    start(1000ms);
    // Read without settling the runtime: the first tick has already run when start() returns.
    std::vector<std::size_t> per_tick = {wire.sent.size()};
    for (int tick = 0; tick < 3; ++tick) {
        const auto before = wire.sent.size();
        runtime.advance(80ms);
        per_tick.push_back(wire.sent.size() - before);
    }
    // The lag is 1000 ms at first, and five packets leave 600. The next tick finds 680 and leaves
    // 280, the third finds 360 and needs three packets to reach 120, and the fourth finds 200 and
    // needs one.
    EXPECT_EQ(per_tick, (std::vector<std::size_t>{5, 5, 3, 1}));
}

TEST_F(WriterTest, AudioThenFinishThenCloseTwoSecondsLater) {
    start();
    ASSERT_TRUE(commands->send(WriterCmd::audio(testing::constant_frame(1000))));
    runtime.settle();
    EXPECT_TRUE(wire.sent.empty());  // 800 of 1280 samples
    ASSERT_TRUE(commands->send(WriterCmd::audio(testing::constant_frame(1000))));
    runtime.settle();
    // Two frames give 1600 samples: one packet of 1280 goes out and 320 wait for more.
    ASSERT_EQ(wire.sent.size(), 1u);
    const auto& audio = wire.sent[0].request;
    EXPECT_EQ(audio.request_meta().sequence(), 2);
    EXPECT_EQ(audio.source_audio().binary_data().size(), 2560u);
    // Samples travel low byte first: 1000 is 0x03e8, so the first byte is 0xe8.
    EXPECT_EQ(static_cast<std::uint8_t>(audio.source_audio().binary_data()[0]), 1000 & 0xff);
    EXPECT_EQ(pacing->sent_ms.load(), 80u);

    ASSERT_TRUE(commands->send(WriterCmd::finish()));
    runtime.settle();
    // Only the finish message is added; the 320 waiting samples are not sent as a short packet.
    ASSERT_EQ(wire.sent.size(), 2u);
    const auto& finish = wire.sent[1].request;
    EXPECT_EQ(finish.event(), kEventFinishSession);
    EXPECT_EQ(finish.request_meta().sequence(), 3);
    EXPECT_FALSE(finish.has_source_audio());
    // The grace period runs from the sending of the finish message, and the connection has to stay
    // open until its last millisecond.
    runtime.advance(1999ms);
    EXPECT_FALSE(wire.closed_at);
    runtime.advance(1ms);
    ASSERT_TRUE(wire.closed_at);
    EXPECT_EQ(*wire.closed_at - wire.sent[1].at, kFinishGrace);
    EXPECT_TRUE(task->is_finished());
    EXPECT_FALSE(commands->send(WriterCmd::audio(testing::constant_frame(1))));  // the writer dropped its receiver
}

TEST_F(WriterTest, DroppedSessionFinishesToo) {
    start();
    // Destroying the only sender closes the channel, which the writer treats like a finish
    // command.
    commands.reset();
    runtime.settle();
    ASSERT_EQ(sequences(), (std::vector<std::int32_t>{2}));
    EXPECT_EQ(wire.sent[0].request.event(), kEventFinishSession);
    runtime.advance(2s);
    EXPECT_TRUE(wire.closed_at);
}

TEST_F(WriterTest, FailedSendsEndTheWriter) {
    struct Case {
        bool audio;
        std::string line;
    };
    for (const auto& c :
         {Case{true, "doubao writer send failed: boom"}, Case{false, "doubao keepalive send failed: boom"}}) {
        rt::TestRuntime local;
        Wire failing;
        failing.fail_sends = true;
        testing::RecordingLogSink lines;
        auto [tx, rx] = rt::channel<WriterCmd>();
        rt::Clock& clock = local.clock();
        // Starting 500 ms behind makes the very first tick send silence, so that case fails
        // without any command. The audio case starts with no lag, so its failure comes from the
        // audio packet.
        auto stats =
            std::make_shared<PacingStats>(clock.now() - (c.audio ? 0ms : 500ms), [&clock] { return clock.now(); });
        auto handle = local.spawn(run_writer(std::make_unique<FakeSendHalf>(failing, clock), SessionIds{"c", "s"},
                                             std::move(rx), stats, &lines));
        // One frame of 800 samples does not fill a packet, so two are needed to cause a send.
        if (c.audio) {
            (void)tx.send(WriterCmd::audio(testing::constant_frame(5)));
            (void)tx.send(WriterCmd::audio(testing::constant_frame(5)));
            local.settle();
        }
        EXPECT_TRUE(handle.is_finished());
        EXPECT_EQ(lines.lines(), std::vector<std::string>{c.line});
        EXPECT_FALSE(tx.send(WriterCmd::finish()));
        // After a failed send the writer ends without calling close().
        EXPECT_FALSE(failing.closed_at);
    }
}

}  // namespace
}  // namespace halvet::doubao_ast
