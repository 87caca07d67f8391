/*
 * Drives the task that takes captured frames and hands them to a provider session, a diarizer
 * queue, a microphone mixer and a record tap, and checks which frames get through, which are
 * dropped and how they are counted. The fixture runs the task on a virtual clock, sends frames
 * over a channel and settles the runtime after each one, so results can be read straight away. The
 * health report with the counters is written when the run ends, so tests close the channel before
 * they read counts. Mute state, audible windows, the canceller and the record tap are process-wide
 * and are reset around each test. The last two tests use the product's own health writer and read
 * its files.
 */
#include "app/core/channel/audio_push.h"

#include "app/core/audio/activity.h"
#include "app/core/audio/aec.h"
#include "app/core/audio/audio_globals.h"
#include "app/core/audio/audio_output.h"
#include "app/core/audio/record_tap.h"
#include "app/core/session_io/demo_clips.h"
#include "app/core/tests/audio/fixture_test_support.h"
#include "app/core/tests/support/shell_test_support.h"
#include "base/clock.h"
#include "base/rt/test_runtime.h"
#include "base/sha256.h"
#include "testing/pcm_frames.h"
#include "testing/queued_session_peer.h"
#include "testing/recording_log_sink.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace halvet {
namespace {

using namespace std::chrono_literals;
namespace cp = channel_payload;

// Well above zero, so a window deadline of 0 lies in the past and reads as closed.
constexpr std::uint64_t kStartNowMs = 100'000;

// Records what the task hands to the capture health side.
struct HealthRecord {
    // A fixture run finishes on a real thread of the blocking pool, so the fields are written
    // under a lock.
    std::mutex mutex;
    std::vector<std::uint64_t> observed_uptimes;
    std::vector<std::uint8_t> diarizer_outcomes;
    // Stays empty until write_report() runs, which is how reported() knows that the run has
    // written its report.
    std::optional<CaptureRunEnd> report;
    bool fixture_finished = false;
};

// Stands in for the health side and writes into a shared record. The task owns this object and may
// destroy it at the end of the run, while the test still reads the record.
class RecordingHealth final : public CaptureHealthRun {
public:
    RecordingHealth(std::shared_ptr<HealthRecord> record, bool fixture, bool write_fails)
        : m_record(std::move(record)), m_fixture(fixture), m_write_fails(write_fails) {}
    void observe(const PcmFrame&, std::uint64_t uptime_ms) override {
        std::lock_guard lock(m_record->mutex);
        m_record->observed_uptimes.push_back(uptime_ms);
    }
    bool fixture_armed() const override { return m_fixture; }
    // Keeps the code of each queue outcome in order. The full-queue test expects 1 for a full
    // queue and 2 for a receiver that is gone.
    void record_diarizer_queue_outcome(const PcmFrame&, std::uint8_t code) override {
        std::lock_guard lock(m_record->mutex);
        m_record->diarizer_outcomes.push_back(code);
    }
    // The end of the run is stored before the failure is returned, so tests can read the counters
    // even when the write is made to fail.
    Result<std::string> write_report(const CaptureRunEnd& end) override {
        std::lock_guard lock(m_record->mutex);
        m_record->report = end;
        if (m_write_fails) {
            return err("write health.json: disk full");
        }
        return "/data/health/" + end.channel + ".json";
    }
    // An empty result means that no fixture was armed. An armed one always fails with a fixed
    // text, which the tests look for in the log.
    std::optional<Result<std::string>> finish_fixture(const CaptureRunEnd&) override {
        if (!m_fixture) {
            return std::nullopt;
        }
        std::lock_guard lock(m_record->mutex);
        m_record->fixture_finished = true;
        return Result<std::string>(err("alignment failed"));
    }

private:
    std::shared_ptr<HealthRecord> m_record;
    bool m_fixture;
    bool m_write_fails;
};

// Counts how often the task asks for the playback speed. Audio pushed into it is accepted and
// dropped.
class FixedSpeedSink final : public AudioSink {
public:
    Result<Ok> push(SharedBytes) override { return Ok{}; }
    float playback_speed() override {
        ++observed;
        return 1.5F;
    }
    void flush_queued() override {}
    int observed = 0;
};

// Refuses each push, to show that a broken mixer costs only a warning and not the frame's
// delivery. 2400 bytes are 1200 samples of 16 bits, one 50 ms frame.
class FailingMixSink final : public MicMixSink {
public:
    Result<Ok> push_mic(SharedBytes pcm) override {
        ++pushes;
        EXPECT_EQ(pcm.size(), 2400U);
        return err("virtual microphone is closed");
    }
    int pushes = 0;
};

PcmFrame frame_at(std::int16_t value, std::uint64_t timestamp_ms) {
    PcmFrame frame = testing::constant_frame(value);
    frame.timestamp_ms = timestamp_ms;
    return frame;
}

// Constant sample values with known levels.
constexpr std::int16_t kMinus30Dbfs = 1036;  // -30.0 dBFS
// For a constant signal the level is that of its one value: 20 * log10(184 / 32768) is about
// -45.0.
constexpr std::int16_t kMinus45Dbfs = 184;   // -45.0 dBFS
constexpr std::int16_t kMinus50Dbfs = 104;   // -49.9 dBFS
constexpr std::int16_t kMinus60Dbfs = 33;    // -59.9 dBFS

// What one run is given. The defaults describe a microphone run into a provider session with no
// mixer, diarizer, speech sink or fixture, so a test names only what it changes.
struct RunOptions {
    std::string channel = "mic";
    AudioPushTarget::Kind target = AudioPushTarget::Kind::ProviderSession;
    bool listen_only = false;
    bool presenter = false;
    bool speech_sink = false;
    bool fixture = false;
    bool write_fails = false;
    std::optional<DiarizerPcmSender> diarizer;
    std::shared_ptr<DiarizerAudioFingerprint> fingerprint;
    std::shared_ptr<MicMixSink> mic_mix;
    std::optional<std::string> fixture_error;
    ProductPathFlags flags{.remote_provider_configured = true};
    CaptureHealthFactory capture_health;  // empty: the recording fake above
};

// A test calls start(), then send() for each frame, then end_capture(), and reads counts() last. A
// test with several runs replaces `health` between them where it compares counters, and `peer`
// where audio goes to a session.
class AudioPushTest : public ::testing::Test {
protected:
    AudioPushTest() : runtime(rt::VirtualClock::Start{.now_ms = kStartNowMs}), scoped_clock(runtime.clock()) {}

    void SetUp() override { reset_cells(); }
    // Closing the channel and settling lets a task that is still running end first. If the cells
    // were reset before that, the task could write to them again and leak state into the next
    // test.
    void TearDown() override {
        frames.reset();
        runtime.settle();
        aec::disable();
        audio_capture::set_mic_record_tap(std::nullopt);
        reset_cells();
    }

    // Clears the process-wide state that the gates read. A deadline of 0 closes a window, and an
    // output that is not flagged otherwise counts as headphones.
    static void reset_cells() {
        audio::OUTPUT_MUTED.store(false);
        audio::OUTPUT_NOT_HEADPHONES.store(false);
        audio::FIXTURE_SCOPE_ACTIVE.store(false);
        audio::MIC_AGC_GAIN_DB.store(0.0F);
        ActivityWindows& windows = audio_output::activity();
        windows.presenter_speaking_until_ms.store(0);
        windows.peer_tts_audible_until_ms.store(0);
        windows.self_tts_audible_until_ms.store(0);
        windows.system_audio_active_until_ms.store(0);
    }

    // Builds fresh channels and starts the task. The previous frame sender and event receiver are
    // replaced, so an earlier run has to be ended first and its events read.
    void start(RunOptions options = {}) {
        auto [frames_tx, frames_rx] = rt::channel<PcmFrame>();
        auto [events_tx, events_rx] = rt::channel<RuntimeEvent>();
        frames.emplace(std::move(frames_tx));
        events.emplace(std::move(events_rx));
        AudioPushTarget target = AudioPushTarget::bypass();
        if (options.target == AudioPushTarget::Kind::ProviderSession) {
            // The session is moved out of the peer, so each further run with a provider session
            // needs a new queued_session() in `peer`.
            slot.emplace(std::move(peer.session));
            target = AudioPushTarget::provider_session(*slot);
        } else if (options.target == AudioPushTarget::Kind::MergedRecord) {
            target = AudioPushTarget::merged_record();
        }
        // The factory holds its own pointer, so swapping `health` for a later run does not
        // redirect what this run records.
        auto record = health;
        CaptureHealthFactory factory = [record, options](std::string_view, const ProductPathFlags&) {
            return CaptureHealthOpening{std::make_unique<RecordingHealth>(record, options.fixture, options.write_fails),
                                        options.fixture_error};
        };
        AudioPushSetup setup{
            .channel = options.channel,
            .target = std::move(target),
            .frames = std::move(frames_rx),
            .mic_mix = options.mic_mix,
            .speech_sink = options.speech_sink ? speech_sink : nullptr,
            .diarizer = std::move(options.diarizer),
            .fingerprint = options.fingerprint,
            .usage = usage,
            .events = std::move(events_tx),
            .listen_only = options.listen_only,
            .presenter = options.presenter,
            .flags = options.flags,
            .capture_health = options.capture_health ? options.capture_health : std::move(factory),
        };
        task.emplace(runtime.spawn(run_audio_push_task(std::move(setup))));
    }

    // Settling lets the task work through the frame before the call returns. The virtual clock
    // does not move, so several sends fall on the same instant unless the test advances it.
    void send(PcmFrame frame) {
        ASSERT_TRUE(frames->send(std::move(frame)));
        runtime.settle();
    }
    // Destroying the only sender closes the channel, which the task takes as the end of the
    // capture.
    void end_capture() {
        frames.reset();
        runtime.settle();
    }
    // With a diarizer queue nobody reads, the run ends once its two seconds of grace have passed.
    void end_capture_unread() {
        end_capture();
        runtime.advance(2s);
    }
    bool reported() {
        std::lock_guard lock(health->mutex);
        return health->report.has_value();
    }
    // A fixture's completion runs on the blocking pool, a real thread.
    void wait_for_task() {
        // The number of rounds is limited, so a task that never finishes fails the caller's next
        // check instead of hanging the test.
        for (int i = 0; i < 1'000'000 && !task->is_finished(); ++i) {
            std::this_thread::yield();
            runtime.settle();
        }
    }

    // Takes the events out of the channel, so each one is seen once. levels() builds on this,
    // which means a second call returns only what was reported since the first, and other events
    // are lost to the caller.
    std::vector<RuntimeEvent> take_events() {
        std::vector<RuntimeEvent> out;
        while (auto event = events->try_recv()) {
            out.push_back(std::move(*event));
        }
        return out;
    }
    std::vector<double> levels() {
        std::vector<double> out;
        for (const RuntimeEvent& event : take_events()) {
            if (const auto* level = std::get_if<cp::InputLevel>(&event.value)) {
                out.push_back(level->level);
            }
        }
        return out;
    }
    // Reads the whole log since it was last cleared. A test that compares warnings per case has to
    // clear the log in between.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& entry : log.entries()) {
            if (entry.level == LogLevel::Warn) {
                out.push_back(entry.message);
            }
        }
        return out;
    }
    // Gives all zeros while there is no report. An expected zero therefore proves something only
    // once the run is known to have ended.
    CapturePolicyCounts counts() {
        std::lock_guard lock(health->mutex);
        return health->report ? health->report->counts : CapturePolicyCounts{};
    }
    std::uint64_t now() const { return audio_output::now_ms(); }

    // The order of these members matters: the log exists before it captures, and the runtime
    // before the scoped clock that uses its clock. The channels and the task come later and are
    // therefore destroyed before the runtime.
    testing::RecordingLogSink log;
    testing::RecordingLogSink::ProcessCapture capture{log};
    rt::TestRuntime runtime;
    clock::ScopedClock scoped_clock;
    testing::QueuedSessionPeer peer = testing::queued_session();
    std::optional<SessionSlot> slot;
    std::optional<rt::Sender<PcmFrame>> frames;
    std::optional<rt::Receiver<RuntimeEvent>> events;
    std::shared_ptr<UsageCounter> usage = std::make_shared<UsageCounter>();
    std::shared_ptr<HealthRecord> health = std::make_shared<HealthRecord>();
    std::shared_ptr<FixedSpeedSink> speech_sink = std::make_shared<FixedSpeedSink>();
    std::optional<rt::JoinHandle<void>> task;
};

TEST(AudioPushLevels, FrameLevelAndInputLevelReport) {
    // Alternates between 32767 and -32767, low byte first. That is one step below full scale: 20 *
    // log10(32767 / 32768) = -0.000265 dBFS.
    std::vector<std::uint8_t> square;
    for (int i = 0; i < 1200; ++i) {
        const std::int16_t s = i % 2 == 0 ? 32767 : -32767;
        square.push_back(static_cast<std::uint8_t>(s & 0xff));
        square.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
    }
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        double level;
        double report;
    };
    const auto bytes_of = [](std::int16_t value) {
        const PcmFrame frame = testing::constant_frame(value);
        return std::vector<std::uint8_t>(frame.data.span().begin(), frame.data.span().end());
    };
    const std::vector<std::uint8_t> full = bytes_of(-32768);
    const std::vector<std::uint8_t> quiet = bytes_of(32);
    // Input without a whole sample reads as -120 dBFS. The report maps -60 to 0 dBFS onto 0 to 1:
    // a value of 32 is -60.2 dBFS and ends at 0, while -30 gives exactly 0.5.
    const std::vector<Case> cases = {
        {"no bytes", {}, -120.0, 0.0},         {"one byte", {0x7f}, -120.0, 0.0},
        {"full scale", full, 0.0, 1.0},        {"full-scale square wave", square, -0.000265, 1.0},
        {"below -60 dBFS", quiet, -60.2, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double level = frame_level_dbfs(c.bytes);
        EXPECT_NEAR(level, c.level, 0.01);
        EXPECT_NEAR(input_level_report(level), c.report, 1e-4);
    }
    // NaN would pass through ordinary comparisons, so it is checked on its own and has to give 0.
    EXPECT_EQ(input_level_report(std::nan("")), 0.0);
    EXPECT_EQ(input_level_report(-30.0), 0.5);
}

// The line lies 10 dB above the floor but is kept between -50 and -35: a floor of -55 gives -45, a
// floor of -70 would give -60 and is held at -50, and a floor of -40 would give -30 and is held at
// -35.
TEST(AudioPushLevels, FarAudioTriggerLineFollowsTheFloorWithinItsBounds) {
    struct Case {
        std::string name;
        std::optional<double> steady_level;
        double floor;
        double line;
    };
    const std::vector<Case> cases = {
        {"initial floors", std::nullopt, -50.0, -40.0},
        {"quiet room", -70.0, -70.0, -50.0},
        {"steady -60", -60.0, -60.0, -50.0},
        {"loud floor", -40.0, -40.0, -35.0},
        {"floor -55", -55.0, -55.0, -45.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FarAudioDetector detector;
        if (c.steady_level) {
            // Fills every slot, so nothing of the initial floors is left in the result.
            for (std::uint32_t i = 0; i < FarAudioDetector::kSlots * FarAudioDetector::kSlotFrames; ++i) {
                detector.update(*c.steady_level);
            }
        }
        EXPECT_EQ(detector.noise_floor_dbfs(), c.floor);
        EXPECT_EQ(detector.trigger_dbfs(), c.line);
    }
    // A loud second ages out after eight slots; NaN never lowers a floor.
    FarAudioDetector detector;
    // Puts a very low level into the history. The 280 updates that follow push it out, and the
    // floor must then read the -45 of the real updates, untouched by the NaN between them.
    for (int i = 0; i < 20; ++i) {
        detector.update(-80.0);
    }
    for (int i = 0; i < 140; ++i) {
        detector.update(std::nan(""));
        detector.update(-45.0);
    }
    EXPECT_EQ(detector.noise_floor_dbfs(), -45.0);
}

TEST_F(AudioPushTest, DeliversEveryFrameReportsTheLoudestLevelOncePerTickAndCountsTheBytes) {
    start({.speech_sink = true});
    // The first frame reports at once; the rest of the window's tick only raise the level it reports next.
    const std::vector<std::pair<std::int16_t, std::chrono::milliseconds>> frames_and_waits = {
        {kMinus60Dbfs, 0ms}, {kMinus30Dbfs, 0ms}, {kMinus45Dbfs, 20ms}, {kMinus60Dbfs, 29ms}, {kMinus60Dbfs, 1ms}};
    // The fourth frame comes 49 ms after the first and the fifth at 50 ms, which closes the tick.
    // Its report is the loudest level since the first one, -30 dBFS or 0.5, although the frame
    // itself is at -60.
    std::vector<double> seen;
    for (std::size_t i = 0; i < frames_and_waits.size(); ++i) {
        runtime.advance(frames_and_waits[i].second);
        send(frame_at(frames_and_waits[i].first, 1000 + 50 * i));
        for (const double level : levels()) {
            seen.push_back(level);
        }
    }
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_NEAR(seen[0], 0.0017, 1e-3);
    EXPECT_NEAR(seen[1], 0.5, 1e-3);
    // Five frames of 1200 samples at two bytes each.
    EXPECT_EQ(usage->sent_bytes.load(), 5U * 2400U);
    EXPECT_EQ(speech_sink->observed, 1);  // every fifth delivered frame

    const std::vector<PcmFrame> pushed = testing::take_audio(peer);
    ASSERT_EQ(pushed.size(), 5U);
    // The last frame was stamped 1000 + 50 * 4, so the stamps reach the service unchanged.
    EXPECT_EQ(pushed[4].timestamp_ms, 1200U);
    end_capture();
    EXPECT_TRUE(task->is_finished());
    EXPECT_EQ(counts().provider_processed_frames, 5U);
    EXPECT_EQ(health->observed_uptimes.size(), 5U);
}

TEST_F(AudioPushTest, AFailedPushEndsTheTaskAndStillWritesTheReport) {
    start();
    // With the writer closed before the frame is sent, push_audio fails on the first frame.
    peer.close_writer();
    send(frame_at(kMinus30Dbfs, 1000));
    ASSERT_TRUE(task->is_finished());
    // The frame counts as failed and not as processed, and the report is written although the run
    // ended on an error.
    EXPECT_EQ(counts().provider_failed_frames, 1U);
    EXPECT_EQ(counts().provider_processed_frames, 0U);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[mic] push_audio failed: connection closed",
                                                     "[mic] capture health written to /data/health/mic.json",
                                                     "[mic] audio push task ended"}));
    // The ended task has let go of its receiver, so whoever captures sees a closed channel and can
    // stop.
    EXPECT_TRUE(frames->is_closed());
}

TEST_F(AudioPushTest, AnEmptySessionSlotEndsTheLoop) {
    start();
    // Takes the session out from under the running task, holding the slot's lock. The next frame
    // finds no session and ends the loop without counting a provider failure.
    ASSERT_TRUE(runtime.block_on([](SessionSlot s) -> rt::asio::awaitable<void> {
        auto guard = co_await s.lock();
        guard->reset();
    }(*slot)));
    send(frame_at(kMinus30Dbfs, 1000));
    EXPECT_TRUE(task->is_finished());
    EXPECT_EQ(counts(), CapturePolicyCounts{});
}

// Neither a fixture that could not be armed nor a report that could not be written stops the run;
// both end as a log line. The report is still complete for a run without frames.
TEST_F(AudioPushTest, ARunWithoutFramesStillReportsAndAFailedWriteIsLogged) {
    start({.channel = "system", .write_fails = true, .fixture_error = "request file is not absolute"});
    end_capture();
    ASSERT_TRUE(task->is_finished());
    ASSERT_TRUE(health->report);
    EXPECT_EQ(health->report->channel, "system");
    EXPECT_EQ(health->report->counts, CapturePolicyCounts{});
    // No diarizer was given, so the report has no queue health at all, which differs from a queue
    // with zero counts.
    EXPECT_FALSE(health->report->diarizer_queue);
    EXPECT_TRUE(health->report->flags.remote_provider_configured);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[system] consented system-audio fixture was not armed: request file is not "
                                        "absolute",
                                        "[system] capture health write failed: write health.json: disk full",
                                        "[system] audio push task ended"}));
}

// Neither target sends audio to a provider. Bypass counts each such frame as bypassed, while for a
// merged record the provider counters stay at zero. Input levels are reported in both cases.
TEST_F(AudioPushTest, BypassAndMergedRecordTargetsSendNothingAway) {
    for (const auto target : {AudioPushTarget::Kind::Bypass, AudioPushTarget::Kind::MergedRecord}) {
        const bool merged = target == AudioPushTarget::Kind::MergedRecord;
        SCOPED_TRACE(merged ? "merged record" : "bypass");
        health = std::make_shared<HealthRecord>();
        start({.target = target});
        send(frame_at(kMinus30Dbfs, 1000));
        send(frame_at(kMinus30Dbfs, 1050));
        end_capture();
        EXPECT_EQ(counts().provider_bypassed_frames, merged ? 0U : 2U);
        EXPECT_EQ(counts().provider_processed_frames, 0U);
        EXPECT_EQ(levels().size(), 1U);  // both frames within one tick
    }
}

// A muted output drops system frames ahead of everything else: no provider audio, no attempt on
// the diarizer queue and no input level. Two frames are sent in each state to show that only the
// change is logged.
TEST_F(AudioPushTest, MutedOutputDropsSystemFramesAndLogsEachChangeOnce) {
    auto queue = make_diarizer_pcm_queue();
    audio::OUTPUT_MUTED.store(true);
    start({.channel = "system", .diarizer = queue.sender});
    send(frame_at(kMinus30Dbfs, 1000));
    send(frame_at(kMinus30Dbfs, 1050));
    EXPECT_TRUE(testing::take_audio(peer).empty());
    EXPECT_EQ(queue.sender.counters()->send_attempts.load(), 0U);
    EXPECT_TRUE(levels().empty());
    audio::OUTPUT_MUTED.store(false);
    send(frame_at(kMinus30Dbfs, 1100));
    send(frame_at(kMinus30Dbfs, 1150));
    EXPECT_EQ(testing::take_audio(peer).size(), 2U);
    // The two frames accepted after unmuting are still in the queue and nobody takes them, so the
    // run has to sit out its grace time.
    end_capture_unread();
    EXPECT_EQ(counts().policy_dropped_output_muted, 2U);
    const std::vector<std::string> mute_lines = {"[system] output muted — dropping system audio (no subtitles)",
                                                 "[system] output unmuted — system audio resumed"};
    // Frames at -30 dBFS lie above the initial far-audio line of -40, which can add warnings of
    // its own. Only the lines about the output are compared.
    std::vector<std::string> seen;
    for (const std::string& line : warnings()) {
        if (line.find("output") != std::string::npos) {
            seen.push_back(line);
        }
    }
    EXPECT_EQ(seen, mute_lines);
}

TEST_F(AudioPushTest, FarAudioTurnsOnAboveTheLineAndOffAfterItsDeadline) {
    start({.channel = "system"});
    // Ten seconds of frames at -59.9 dBFS bring the floor down to that level and the line to
    // -49.9. No frame is above the line on the way, so nothing is logged.
    for (int i = 0; i < 200; ++i) {
        send(frame_at(kMinus60Dbfs, 1000 + 50 * i));
    }
    EXPECT_TRUE(warnings().empty());
    const std::uint64_t at = now();
    // At -45 dBFS the frame is above the line and opens the window for 600 ms. The clock stands
    // still during send(), so the deadline can be compared exactly.
    send(frame_at(kMinus45Dbfs, 20'000));
    EXPECT_EQ(audio_output::activity().system_audio_active_until_ms.load(), at + 600);
    send(frame_at(kMinus60Dbfs, 20'050));
    runtime.advance(599ms);
    // At 599 ms the window is still open. One millisecond later the deadline is reached, and the
    // next quiet frame turns far audio off; the change shows when a frame arrives.
    send(frame_at(kMinus60Dbfs, 20'100));
    EXPECT_EQ(warnings().size(), 1U);
    runtime.advance(1ms);
    send(frame_at(kMinus60Dbfs, 20'150));
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{"[system] far-audio ON (dbfs=-45.0, floor=-59.9, trigger_line=-49.9)",
                                        "[system] far-audio OFF (dbfs=-59.9, floor=-59.9, trigger_line=-49.9)"}));
}

// `gated` says whether the first frame, sent while the other side is audible, has to be dropped.
struct GateCase {
    std::string name;
    bool loudspeaker;
    std::int16_t sample;
    bool gated;
};

// On headphones the level decides: -50 dBFS counts as leakage and -30 dBFS as the user talking. On
// a loudspeaker without a canceller the echo can be as loud as the user, so both levels are
// dropped.
TEST_F(AudioPushTest, EchoGateOnHeadphonesAndLoudspeakerWithoutACanceller) {
    const std::vector<GateCase> cases = {
        {"headphones, quiet microphone", false, kMinus50Dbfs, true},
        {"headphones, user talking", false, kMinus30Dbfs, false},
        {"loudspeaker, quiet microphone", true, kMinus50Dbfs, true},
        {"loudspeaker, user talking", true, kMinus30Dbfs, true},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        peer = testing::queued_session();
        health = std::make_shared<HealthRecord>();
        audio::OUTPUT_NOT_HEADPHONES.store(c.loudspeaker);
        // The window covers the first frame, since the clock does not move. It is then closed by
        // hand, so the second frame passes in every case and, if the gate was on, logs that it
        // went off.
        audio_output::activity().peer_tts_audible_until_ms.store(now() + 1000);
        start();
        send(frame_at(c.sample, 1000));
        audio_output::activity().peer_tts_audible_until_ms.store(0);
        send(frame_at(c.sample, 1050));
        end_capture();
        EXPECT_EQ(counts().policy_dropped_echo_gate, c.gated ? 1U : 0U);
        EXPECT_EQ(testing::take_audio(peer).size(), c.gated ? 1U : 2U);
        std::vector<std::string> expected;
        if (c.gated) {
            expected = {fmt::format("[mic] echo gate ON ({}) — mic muted (far-side audio playing)",
                                    c.loudspeaker ? "speaker echo" : "headphone leak"),
                        "[mic] echo gate OFF — mic resumed"};
        }
        EXPECT_EQ(warnings(), expected);
    }
}

// The user's spoken sentence (the demo meeting's clips) as 50 ms frames, scaled so that its loudest frame lies at
// `peak_dbfs`.
std::vector<PcmFrame> spoken_frames(std::string_view clip, double peak_dbfs) {
    const std::vector<std::int16_t> samples = demo_session::decode_clip(demo_session::embedded_data(), clip);
    std::vector<PcmFrame> frames;
    double loudest = -120.0;
    // Cuts the clip into frames of 1200 samples. A shorter rest at the end is left out, because a
    // frame has to be whole.
    for (std::size_t at = 0; at + 1200 <= samples.size(); at += 1200) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = at; i < at + 1200; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(samples[i] & 0xff));
            bytes.push_back(static_cast<std::uint8_t>((samples[i] >> 8) & 0xff));
        }
        loudest = std::max(loudest, frame_level_dbfs(bytes));
        // The timestamp stays 0 here; the caller stamps each frame when it sends it.
        frames.push_back(PcmFrame{SharedBytes::from(std::move(bytes)), 24000, 1, 16, 0});
    }
    // Turns a level difference into a factor: from -26 to -20 dBFS is +6 dB, or 10^(6/20), about
    // 2.0. All frames share the factor, so pauses stay as far below the speech as they were.
    const double scale = std::pow(10.0, (peak_dbfs - loudest) / 20.0);
    for (PcmFrame& frame : frames) {
        std::vector<std::uint8_t> bytes(frame.data.span().begin(), frame.data.span().end());
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto raw = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
            // The result is not clamped, so `peak_dbfs` has to leave headroom for single samples
            // that rise above their frame's level.
            const auto scaled = static_cast<std::int16_t>(std::lround(raw * scale));
            bytes[i] = static_cast<std::uint8_t>(scaled & 0xff);
            bytes[i + 1] = static_cast<std::uint8_t>((scaled >> 8) & 0xff);
        }
        frame.data = SharedBytes::from(std::move(bytes));
    }
    return frames;
}

// Both sides talk on headphones: the other side's audio keeps far audio on while the user speaks, at a loud and at a
// quiet microphone's level. The user's speech (frames within 40 dB of its loudest) reaches the service but for the
// soft start of its first word; the gate closes only where the user does not talk.
TEST_F(AudioPushTest, OnHeadphonesTheUsersSpeechPassesWhileTheOtherSideTalks) {
    for (const double peak : {-20.0, -30.0}) {
        std::size_t speech = 0;
        std::size_t dropped = 0;
        for (const char* clip : {"t02-en-US-src.flac", "t04-en-US-src.flac", "t06-en-US-src.flac"}) {
            SCOPED_TRACE(::testing::Message() << clip << " at " << peak << " dBFS");
            peer = testing::queued_session();
            health = std::make_shared<HealthRecord>();
            const std::vector<PcmFrame> spoken = spoken_frames(clip, peak);
            ASSERT_GT(spoken.size(), 40U);
            // An hour of far audio, far longer than a clip, so the window cannot close while the
            // clock advances through the frames.
            audio_output::activity().system_audio_active_until_ms.store(now() + 3'600'000);
            start();
            for (std::size_t i = 0; i < spoken.size(); ++i) {
                // Sends a copy, because the unstamped originals are compared with the delivered
                // audio below.
                PcmFrame frame = spoken[i];
                frame.timestamp_ms = 1000 + 50 * i;
                send(std::move(frame));
                // Clock and timestamps advance together by one frame length, as in a live capture.
                // Without this the hold after loud frames would never run out.
                runtime.advance(50ms);
            }
            end_capture();
            // What reached the service, in order: a frame the gate dropped is missing from it.
            const std::vector<PcmFrame> sent = testing::take_audio(peer);
            std::size_t next = 0;
            for (const PcmFrame& frame : spoken) {
                // Both lists are walked in step. A spoken frame equal to the next one sent was
                // delivered; otherwise it was dropped and the sent position stays where it is.
                const bool delivered =
                    next < sent.size() && std::ranges::equal(sent[next].data.span(), frame.data.span());
                next += delivered ? 1 : 0;
                if (frame_level_dbfs(frame.data.span()) > peak - 40.0) {
                    ++speech;
                    dropped += delivered ? 0 : 1;
                }
            }
            // All sent frames must have found their match, which shows that they arrived in order
            // and with unchanged bytes.
            EXPECT_EQ(next, sent.size());
        }
        // The loudest frame of each clip lies at `peak`, well above peak - 40, so `speech` is not
        // zero here.
        const double share = static_cast<double>(dropped) / static_cast<double>(speech);
        RecordProperty(fmt::format("speech_dropped_at_{}_dbfs", static_cast<int>(peak)), fmt::format("{:.3f}", share));
        EXPECT_LT(share, 0.02) << dropped << " of " << speech << " speech frames dropped at " << peak << " dBFS";
    }
}

// The hold that keeps the user's talk: quiet frames within 700 ms of a loud one pass, later ones are leakage again.
TEST_F(AudioPushTest, OnHeadphonesQuietFramesAreLeakageOnlyAfterTheUserStoppedTalking) {
    audio_output::activity().system_audio_active_until_ms.store(now() + 3'600'000);
    start();
    send(frame_at(kMinus30Dbfs, 1000));
    // The quiet frames follow at 50, 100, up to 1000 ms after the loud one. The 13 up to 650 ms
    // pass and the 7 from 700 ms on are dropped, so 1 + 13 = 14 reach the service.
    for (int i = 1; i <= 20; ++i) {
        runtime.advance(50ms);
        send(frame_at(kMinus50Dbfs, 1000 + 50 * i));
    }
    end_capture();
    EXPECT_EQ(testing::take_audio(peer).size(), 14U);
    EXPECT_EQ(counts().policy_dropped_echo_gate, 7U);
    // There is no "OFF" line, because no frame passes again after the gate has closed.
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"[mic] echo gate ON (headphone leak) — mic muted (far-side audio playing)"});
}

TEST_F(AudioPushTest, MicrophoneAgcGainIsTakenOffBeforeTheLeakTest) {
    audio::MIC_AGC_GAIN_DB.store(20.0F);  // -30 dBFS after the gain was -50 before it
    audio_output::activity().system_audio_active_until_ms.store(now() + 1000);
    // With no gain a -30 dBFS frame passes on headphones as the user talking. Here the 20 dB are
    // subtracted first, and the remaining -50 counts as leakage.
    start();
    send(frame_at(kMinus30Dbfs, 1000));
    end_capture();
    EXPECT_EQ(counts().policy_dropped_echo_gate, 1U);
}

// The same loud frame on a loudspeaker is dropped when there is no canceller. Once the canceller
// has processed it, the echo is taken to be removed and the gate stays open.
TEST_F(AudioPushTest, OnALoudspeakerAFrameTheCancellerProcessedIsTrusted) {
    audio::OUTPUT_NOT_HEADPHONES.store(true);
    audio_output::activity().peer_tts_audible_until_ms.store(now() + 10'000);
    ASSERT_TRUE(aec::enable());
    // Frames and reference have to share one time base, the monotonic clock, for the canceller to
    // line them up. The audible windows use now() instead.
    const std::uint64_t t = clock::monotonic_ms();
    start();
    // The silent reference is fed before the frame and stamped later than it, so the canceller
    // does not hold the frame back to wait for it.
    aec::feed_render(testing::constant_frame(0).data.span(), t + 100);
    send(frame_at(kMinus30Dbfs, t));
    EXPECT_EQ(testing::take_audio(peer).size(), 1U);
    end_capture();
    EXPECT_EQ(counts().policy_dropped_echo_gate, 0U);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(AudioPushTest, ListenOnlyGateCoversOnlyTheCancellersConvergence) {
    audio::OUTPUT_NOT_HEADPHONES.store(true);
    audio_output::activity().peer_tts_audible_until_ms.store(now() + 10'000);
    // No canceller: never gated.
    start({.listen_only = true});
    send(frame_at(kMinus30Dbfs, 1000));
    end_capture();
    EXPECT_EQ(counts().policy_dropped_echo_gate, 0U);
    EXPECT_EQ(testing::take_audio(peer).size(), 1U);

    // From here the canceller is on. At 1500 ms after enabling a listen-only frame is still
    // dropped, and at 2000 ms it passes.
    ASSERT_TRUE(aec::enable());
    runtime.advance(1500ms);
    const std::uint64_t t = clock::monotonic_ms();
    // The second run needs its own record and peer, or its counts and audio would mix with those
    // of the first.
    health = std::make_shared<HealthRecord>();
    peer = testing::queued_session();
    start({.listen_only = true});
    aec::feed_render(testing::constant_frame(0).data.span(), t + 100);
    send(frame_at(kMinus30Dbfs, t));
    EXPECT_TRUE(testing::take_audio(peer).empty());
    // The other side's window was opened for 10 s and is still open, so the frame passes because
    // the canceller has had its time and not because the far side fell silent.
    runtime.advance(500ms);
    aec::feed_render(testing::constant_frame(0).data.span(), t + 700);
    send(frame_at(kMinus30Dbfs, t + 500));
    EXPECT_EQ(testing::take_audio(peer).size(), 1U);
    end_capture();
    EXPECT_EQ(counts().policy_dropped_echo_gate, 1U);
}

// No reference is fed, so the canceller keeps both frames. They count as warming, and not even an
// input level is reported for them.
TEST_F(AudioPushTest, WhileTheCancellerWaitsForItsReferenceNothingIsSent) {
    ASSERT_TRUE(aec::enable());
    const std::uint64_t t = clock::monotonic_ms();
    start();
    send(frame_at(kMinus30Dbfs, t));
    send(frame_at(kMinus30Dbfs, t + 50));
    EXPECT_TRUE(testing::take_audio(peer).empty());
    EXPECT_TRUE(levels().empty());
    end_capture();
    EXPECT_EQ(counts().policy_dropped_aec_warming, 2U);
}

TEST_F(AudioPushTest, EveryFrameTheCancellerReleasesTakesTheRoadWithTheReceivedLevel) {
    std::vector<std::uint64_t> tapped;
    // The tap writes to a local vector, so the run has to end inside the test body, before that
    // vector is gone.
    audio_capture::set_mic_record_tap(
        [&tapped](std::span<const std::int16_t>, std::uint64_t ts) { tapped.push_back(ts); });
    ASSERT_TRUE(aec::enable());
    const std::uint64_t t = clock::monotonic_ms();
    auto queue = make_diarizer_pcm_queue();
    start({.speech_sink = true, .diarizer = queue.sender});
    // These two full-scale frames arrive before any reference and are held. The third frame, sent
    // after the reference, releases all three in order.
    send(frame_at(-32768, t));
    send(frame_at(-32768, t + 50));
    aec::feed_render(testing::constant_frame(0).data.span(), t + 200);
    send(frame_at(kMinus30Dbfs, t + 100));  // releases all three

    const std::vector<PcmFrame> pushed = testing::take_audio(peer);
    ASSERT_EQ(pushed.size(), 3U);
    EXPECT_EQ(pushed[0].timestamp_ms, t);
    EXPECT_EQ(pushed[1].timestamp_ms, t + 50);
    EXPECT_EQ(pushed[2].timestamp_ms, t + 100);
    const std::vector<double> seen = levels();
    ASSERT_EQ(seen.size(), 1U);  // the three within one tick
    // The level is that of the frame received last, -30 dBFS or 0.5. Measuring the released
    // full-scale frames would have given 1.0.
    EXPECT_NEAR(seen[0], 0.5, 1e-3);
    EXPECT_EQ(queue.sender.counters()->accepted_frames.load(), 3U);
    EXPECT_EQ(tapped, (std::vector<std::uint64_t>{t, t + 50, t + 100}));
    end_capture_unread();
    EXPECT_EQ(counts().provider_processed_frames, 3U);
    // The two held frames were counted as warming when they arrived and as processed when they
    // were released, so these counters overlap and do not add up to the frames received.
    EXPECT_EQ(counts().policy_dropped_aec_warming, 2U);
}

TEST_F(AudioPushTest, TheRecordTapKeepsFramesTheGateDrops) {
    std::vector<std::uint64_t> tapped;
    audio_capture::set_mic_record_tap(
        [&tapped](std::span<const std::int16_t>, std::uint64_t ts) { tapped.push_back(ts); });
    ASSERT_TRUE(aec::enable());
    audio::OUTPUT_NOT_HEADPHONES.store(true);
    audio_output::activity().peer_tts_audible_until_ms.store(now() + 10'000);
    const std::uint64_t t = clock::monotonic_ms();
    start({.listen_only = true});
    // The reference reaches beyond both frames, so the canceller releases each at once and the
    // gate alone keeps them from the service.
    aec::feed_render(testing::constant_frame(0).data.span(), t + 200);
    send(frame_at(kMinus30Dbfs, t));
    send(frame_at(kMinus30Dbfs, t + 50));
    EXPECT_TRUE(testing::take_audio(peer).empty());
    // The tap sees the frames before the gate decides, so a recording has no holes where the
    // service got nothing.
    EXPECT_EQ(tapped, (std::vector<std::uint64_t>{t, t + 50}));
    end_capture();
    EXPECT_EQ(counts().policy_dropped_echo_gate, 2U);
}

TEST_F(AudioPushTest, PresenterNeedsTwoLoudFramesInARow) {
    struct Case {
        std::string name;
        std::vector<std::int16_t> samples;
        bool speaking;
    };
    const std::vector<Case> cases = {
        {"one loud frame", {kMinus30Dbfs}, false},
        {"two loud frames", {kMinus30Dbfs, kMinus30Dbfs}, true},
        {"a quiet frame between", {kMinus30Dbfs, kMinus50Dbfs, kMinus30Dbfs}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The deadline is process-wide and would otherwise carry over from the case before.
        audio_output::activity().presenter_speaking_until_ms.store(0);
        peer = testing::queued_session();
        start({.presenter = true});
        for (const std::int16_t sample : c.samples) {
            send(frame_at(sample, 1000));
        }
        // Two loud frames in a row open the window for 700 ms; a quiet one in between starts the
        // count again. The clock has not moved since the last frame, so the sum is exact.
        EXPECT_EQ(audio_output::activity().presenter_speaking_until_ms.load(), c.speaking ? now() + 700 : 0U);
        end_capture();
    }
}

TEST_F(AudioPushTest, PresenterOwnSpeechGatesAndDroppedFramesDoNotCountForSpeed) {
    // While the presenter's own synthetic speech is audible, three loud frames are dropped as
    // echo. The window is then closed by hand.
    audio_output::activity().self_tts_audible_until_ms.store(now() + 1000);
    start({.presenter = true, .speech_sink = true});
    for (int i = 0; i < 3; ++i) {
        send(frame_at(kMinus30Dbfs, 1000 + 50 * i));
    }
    audio_output::activity().self_tts_audible_until_ms.store(0);
    for (int i = 0; i < 4; ++i) {
        send(frame_at(kMinus30Dbfs, 2000 + 50 * i));
    }
    // The speed is read on every fifth delivered frame. If the three dropped ones counted, the
    // second frame after the gate would already have been the fifth.
    EXPECT_EQ(speech_sink->observed, 0);
    send(frame_at(kMinus30Dbfs, 3000));
    EXPECT_EQ(speech_sink->observed, 1);
    end_capture();
    EXPECT_EQ(counts().policy_dropped_echo_gate, 3U);
}

TEST_F(AudioPushTest, AFullOrGoneDiarizerQueueDropsOnlyItsCopy) {
    auto queue = make_diarizer_pcm_queue();
    // Fills the queue directly, not through the task, so these frames appear neither in the
    // outcomes nor in the fingerprint.
    for (std::size_t i = 0; i < kDiarizerPcmQueueCapacity; ++i) {
        ASSERT_EQ(queue.sender.try_send(testing::constant_frame(1).data).status, PcmSendStatus::Accepted);
    }
    auto fingerprint = std::make_shared<DiarizerAudioFingerprint>();
    auto mix = std::make_shared<FailingMixSink>();
    start({.diarizer = queue.sender, .fingerprint = fingerprint, .mic_mix = mix});
    send(frame_at(kMinus30Dbfs, 1000));
    // The first frame found a full queue; from here the receiver is gone, so the second fails for
    // the other reason.
    queue.receiver.release();
    send(frame_at(kMinus30Dbfs, 1050));
    EXPECT_EQ(testing::take_audio(peer).size(), 2U);
    EXPECT_EQ(mix->pushes, 2);
    // The fingerprint covers accepted frames only. Neither frame was accepted, so it is the hash
    // of no bytes.
    EXPECT_EQ(fingerprint->digest(), sha256_hex(std::string_view()));
    // No two seconds of grace are needed: with the receiver gone there is nobody left to wait for.
    end_capture();
    EXPECT_EQ(health->diarizer_outcomes, (std::vector<std::uint8_t>{1, 2}));
    ASSERT_TRUE(health->report->diarizer_queue);
    EXPECT_EQ(health->report->diarizer_queue->dropped_full, 1U);
    EXPECT_EQ(health->report->diarizer_queue->dropped_disconnected, 1U);
    const std::vector<std::string> mix_lines(2, "[mic] mic→mixer push failed: virtual microphone is closed");
    EXPECT_EQ(warnings(), mix_lines);
}

TEST_F(AudioPushTest, ARunWaitsAtMostTwoSecondsForAnUnreadDiarizerQueue) {
    for (const bool fixture : {false, true}) {
        SCOPED_TRACE(fixture ? "fixture" : "regular");
        auto queue = make_diarizer_pcm_queue();
        health = std::make_shared<HealthRecord>();
        start({.target = AudioPushTarget::Kind::Bypass, .fixture = fixture, .diarizer = queue.sender});
        send(frame_at(kMinus30Dbfs, 1000));
        end_capture();
        EXPECT_FALSE(task->is_finished());
        // 1975 ms are just short of the grace time and the last 25 ms complete it. Until then
        // neither the task's end nor the report may show.
        runtime.advance(1975ms);
        EXPECT_FALSE(task->is_finished());
        EXPECT_FALSE(reported());
        runtime.advance(25ms);
        // Needed for the fixture round, whose completion runs on a real thread that the virtual
        // clock does not control.
        wait_for_task();
        EXPECT_TRUE(task->is_finished());
        ASSERT_TRUE(reported());
        ASSERT_TRUE(health->report->diarizer_queue);
        // The frame nobody took is reported as pending.
        EXPECT_EQ(health->report->diarizer_queue->pending_frames, 1U);
        EXPECT_EQ(health->fixture_finished, fixture);
    }
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(lines.back(), "[mic] audio push task ended");
    // The log covers both rounds, so a count of one shows that the regular run did not try to
    // finish a fixture.
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "[mic] consented system-audio fixture incomplete: alignment failed"), 1);
}

// The report's queue health must show what the diarizer really took, so it is written only once the queue has
// drained: every accepted frame taken, or left behind by a diarizer that went away.
TEST_F(AudioPushTest, ARegularRunWritesItsReportOnceTheDiarizerQueueHasDrained) {
    struct Case {
        const char* name;
        bool diarizer_stays;  // takes the last frame, or goes away with it still queued
        std::uint64_t dequeued;
        std::uint64_t abandoned;
    };
    for (const Case& c : {Case{"the diarizer takes every frame", true, 2, 0},
                          Case{"the diarizer goes away with a frame queued", false, 1, 1}}) {
        SCOPED_TRACE(c.name);
        auto queue = make_diarizer_pcm_queue();
        health = std::make_shared<HealthRecord>();
        const rt::TimePoint started_at = runtime.clock().now();
        start({.target = AudioPushTarget::Kind::Bypass, .diarizer = queue.sender});
        send(frame_at(kMinus30Dbfs, 1000));
        send(frame_at(kMinus30Dbfs, 1050));
        end_capture();
        EXPECT_FALSE(reported());
        // Takes the first of two frames. One is still queued after the next 25 ms, so the report
        // has to wait.
        ASSERT_TRUE(queue.receiver.recv());
        runtime.advance(25ms);
        EXPECT_FALSE(reported());
        if (c.diarizer_stays) {
            ASSERT_TRUE(queue.receiver.recv());
        } else {
            queue.receiver.release();
        }
        // The queue is looked at again after this step and found empty or abandoned, which ends
        // the wait.
        runtime.advance(25ms);
        ASSERT_TRUE(reported());
        EXPECT_TRUE(task->is_finished());
        // The run ends 50 ms after its start, as soon as the queue has drained, and does not use
        // up its two seconds.
        EXPECT_EQ(runtime.clock().now() - started_at, 50ms);
        const std::optional<DiarizerQueueHealthSnapshot>& drained = health->report->diarizer_queue;
        ASSERT_TRUE(drained);
        // The counts have to add up: 2 accepted are 2 taken, or 1 taken and 1 abandoned, with none
        // pending.
        EXPECT_EQ(drained->accepted_frames, 2U);
        EXPECT_EQ(drained->dequeued_frames, c.dequeued);
        EXPECT_EQ(drained->abandoned_frames, c.abandoned);
        EXPECT_EQ(drained->pending_frames, 0U);
    }
    EXPECT_EQ(log.lines().back(), "[mic] audio push task ended");
}

TEST_F(AudioPushTest, TheFingerprintOfAcceptedFramesIsTheHashOfTheirBytes) {
    auto queue = make_diarizer_pcm_queue();
    auto fingerprint = std::make_shared<DiarizerAudioFingerprint>();
    EXPECT_EQ(fingerprint->digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    start({.diarizer = queue.sender, .fingerprint = fingerprint});
    const PcmFrame a = frame_at(kMinus30Dbfs, 1000);
    const PcmFrame b = frame_at(-1234, 1050);
    send(a);
    send(b);
    // Nobody reads the queue. The fingerprint grows when a frame is accepted, so it is complete
    // without a reader.
    end_capture_unread();

    const testing::TempDir temp;
    const auto file = temp.path() / "ab.pcm";
    {
        // The stream lives in its own scope so that the file is flushed and closed before the
        // command reads it. The frames are written back to back without a header, as the
        // fingerprint covers only sample bytes.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(a.data.data()), static_cast<std::streamsize>(a.data.size()));
        out.write(reinterpret_cast<const char*>(b.data.data()), static_cast<std::streamsize>(b.data.size()));
    }
    // A SHA-256 digest prints as 64 hex digits at the start of the line. Only those are read, and
    // the file name after them is left.
    std::string printed(64, '\0');
    FILE* pipe = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    const std::size_t read = std::fread(printed.data(), 1, printed.size(), pipe);
    ::pclose(pipe);
    ASSERT_EQ(read, 64U);
    EXPECT_EQ(fingerprint->digest(), printed);
    // Asking for the digest must not finish or alter the running hash, so two calls agree.
    EXPECT_EQ(fingerprint->digest(), fingerprint->digest());
}

}  // namespace
}  // namespace halvet

namespace halvet {
namespace {

namespace fs = std::filesystem;

// Uses the error code form, so a folder that does not exist gives an empty list and the caller's
// size check fails with a clear message.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        out.push_back(entry.path());
    }
    return out;
}

TEST_F(AudioPushTest, TheProductSideWritesTheRunsHealthReport) {
    testing_shell::TempDir home;
    testing_shell::FakeEnv env;
    // The product code finds its data folder through this environment, so the report lands in the
    // temporary home.
    env.variables["HOME"] = home.path().string();
    start({.channel = "system",
           .target = AudioPushTarget::Kind::Bypass,
           .capture_health = product_capture_health(env.environment())});
    send(frame_at(kMinus30Dbfs, 1000));
    send(frame_at(kMinus30Dbfs, 1050));
    // Muting before the third frame gives the report two kinds of outcome: 3 received are 2
    // bypassed plus 1 dropped.
    audio::OUTPUT_MUTED.store(true);
    send(frame_at(kMinus30Dbfs, 1100));
    end_capture();
    ASSERT_TRUE(task->is_finished());
    const fs::path folder = *app_paths::app_data_dir(env.environment()) / "speaker-evaluation" / "health";
    const std::vector<fs::path> reports = files_in(folder);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_TRUE(reports[0].filename().string().starts_with("system-"));
    const json::Value report = json::parse(test::read_text(reports[0])).value();
    EXPECT_EQ(report["channel"], "system");
    EXPECT_EQ(report["remote_provider_configured"], true);
    EXPECT_EQ(report["app_lock_suppressed_for_fixture"], false);
    EXPECT_EQ(report["capture"]["capture_received_frames"], 3);
    EXPECT_EQ(report["capture"]["provider_bypassed_frames"], 2);
    EXPECT_EQ(report["capture"]["policy_dropped_output_muted"], 1);
    // The stamps are 50 ms apart, exactly the length of 1200 samples at 24 kHz, so there is no
    // drift.
    EXPECT_EQ(report["capture"]["sample_clock_drift_ms"]["max_absolute_ms"], 0);
    EXPECT_TRUE(report["diarizer_queue"].is_null());
    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[system] capture health written to " + reports[0].string()),
              lines.end());
}

TEST_F(AudioPushTest, AConsentedFixtureRunPublishesThroughThePushTask) {
    testing_shell::TempDir home;
    const test::WrittenFixtureRequest request = test::write_fixture_request(home.path() / "eval");
    testing_shell::FakeEnv env;
    env.variables["HOME"] = home.path().string();
    // The variable points to the request file that arms the fixture.
    env.variables[std::string(consented_system_audio_fixture::kRequestVariable)] = request.request.string();

    auto queue = make_diarizer_pcm_queue();
    const auto counters = queue.sender.counters();
    // A real thread plays the diarizer and takes frames until the queue gives no more. It moves
    // the receiver in, so the counters were fetched beforehand.
    std::thread reader([receiver = std::move(queue.receiver)]() mutable {
        while (receiver.recv()) {
        }
    });
    start({.channel = "system",
           .target = AudioPushTarget::Kind::Bypass,
           .diarizer = std::move(queue.sender),
           .flags = ProductPathFlags{.fixture_privacy_mode = true},
           .capture_health = product_capture_health(env.environment())});
    ASSERT_TRUE(SystemAudioFixtureScope::active());
    test::SimulatedExternalPlayer player(request.run_folder);
    // Each frame is taken by the diarizer before the next is offered, so the bounded queue never fills.
    const auto send_drained = [&](const PcmFrame& frame) {
        send(frame);
        // The reader is outside the virtual runtime, so the test waits for it by watching the
        // counters.
        while (counters->dequeued_frames() < counters->accepted_frames.load()) {
            std::this_thread::yield();
        }
    };
    // Four silent frames come before the marker: 4 * 1200 = 4800 samples, the position the
    // manifest must name for the marker below.
    for (const PcmFrame& frame : test::frames_of(std::vector<std::int16_t>(4 * 1200, 0))) {
        send_drained(frame);
    }
    player.publish_marker();
    for (const PcmFrame& frame : test::frames_of(player.captured({}), 1200)) {
        send_drained(frame);
    }
    end_capture();
    // The completion runs on the blocking pool, so closing the channel alone does not finish the
    // task.
    wait_for_task();
    ASSERT_TRUE(task->is_finished());
    // The order matters: the task was given the queue's sender, and the reader's loop ends only
    // when the queue gives out. The task is therefore released before the join.
    task.reset();
    reader.join();

    const fs::path manifest = request.run_folder / "manifest.json";
    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[system] consented system-audio fixture completed: " + manifest.string()),
              lines.end())
        << ::testing::PrintToString(lines);
    const json::Value health = json::parse(test::read_text(request.run_folder / "health.json")).value();
    EXPECT_EQ(health["app_lock_suppressed_for_fixture"], true);
    // Every received frame was bypassed, so none went to a provider during the fixture.
    EXPECT_EQ(health["capture"]["provider_bypassed_frames"], health["capture"]["capture_received_frames"]);
    EXPECT_EQ(health["diarizer_queue"]["pending_frames"], 0);
    EXPECT_EQ(json::parse(test::read_text(manifest)).value()["audit"]["alignment"]["coarse_marker_accepted_sample"],
              4800);
    // The scope was active while the run lasted and has to be gone afterwards, or later runs would
    // still count as fixture runs.
    EXPECT_FALSE(SystemAudioFixtureScope::active());
}

}  // namespace
}  // namespace halvet
