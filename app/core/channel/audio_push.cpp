/*
 * Carries the frames of one capture channel from the queue to their target and closes the run with
 * a health report. AudioPush::run receives a frame, handle_received mutes or echo-cancels it, road
 * gates it and feeds the side consumers, and deliver hands it over; a false from these ends the
 * loop, and finish then drains, counts and reports. The microphone and system runs meet in
 * process-wide state: the system run feeds the canceller its far-end reference and extends the
 * far-audio window, which the microphone run's echo gate reads. FarAudioDetector supplies the
 * adaptive line behind that window.
 */
#include "app/core/channel/audio_push.h"

#include "app/core/audio/activity.h"
#include "app/core/audio/aec.h"
#include "app/core/audio/audio_dump.h"
#include "app/core/audio/audio_globals.h"
#include "app/core/audio/audio_output.h"
#include "app/core/audio/capture_health.h"
#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/audio/record_mix.h"
#include "app/core/audio/record_tap.h"
#include "app/core/channel/channel_log_target.h"
#include "base/clock.h"
#include "base/log_sink.h"
#include "base/rt/clock.h"
#include "base/rt/runtime.h"
#include "base/rt/time.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace halvet {
namespace {

namespace asio = boost::asio;

constexpr std::uint32_t kDumpRate = 24000;
// This line and the leak line below are compared with the microphone level after the automatic
// gain is taken back out: a frame at -30 dBFS with 12 dB of gain counts as -42, over the leak line
// but under this one.
constexpr double kNearSpeechDbfs = -40.0;
constexpr double kHeadphoneLeakDbfs = -45.0;
constexpr std::uint64_t kPresenterHoldMs = 700;
// On headphones a microphone frame above the leak line is the user talking; the quieter frames of the same talk
// (soft consonants, the gaps between words) are too, for this long after it, and are not taken for leakage.
constexpr std::uint64_t kUserTalkHoldMs = 700;
constexpr std::uint64_t kFarAudioHoldMs = 600;
constexpr std::uint64_t kAecConvergenceMs = 2000;
// The sink smooths its backlog over the speed observations too, so they keep their pace though nobody shows them.
constexpr std::uint64_t kSpeedObserveEvery = 5;
// The window draws levels once per fast tick: frames handled within one report their loudest once.
constexpr std::uint64_t kLevelReportMs = 50;
constexpr auto kDrainLimit = std::chrono::seconds(2);
constexpr auto kDrainPoll = std::chrono::milliseconds(25);

// The record of one run, its report and (system channel only) the consented fixture it feeds.
class ProductCaptureHealth final : public CaptureHealthRun {
public:
    ProductCaptureHealth(app_paths::Environment env, ConsentedSystemAudioFixture fixture)
        : m_env(std::move(env)), m_fixture(std::move(fixture)) {}

    void observe(const PcmFrame& frame, std::uint64_t uptime_ms) override { m_timing.observe(frame, uptime_ms); }
    bool fixture_armed() const override { return m_fixture.armed(); }
    void record_diarizer_queue_outcome(const PcmFrame& frame, std::uint8_t code) override {
        // Codes other than 1 and 2 count as accepted, so a new drop reason needs a branch here as
        // well as a code in offer_to_diarizer.
        const auto outcome = code == 1   ? DiarizerQueueOutcome::DroppedFull
                             : code == 2 ? DiarizerQueueOutcome::DroppedDisconnected
                                         : DiarizerQueueOutcome::Accepted;
        m_fixture.record_diarizer_queue_outcome(frame, outcome);
    }
    Result<std::string> write_report(const CaptureRunEnd& end) override {
        auto written = capture_health::write_local_report(report_of(end), m_env);
        if (!written) {
            return err(std::move(written.error()));
        }
        return written->string();
    }
    std::optional<Result<std::string>> finish_fixture(const CaptureRunEnd& end) override {
        // The fixture is finished as an rvalue and may be used up by it, so this belongs after
        // write_report and once per run.
        std::optional<FixtureCompletion> done = std::move(m_fixture).finish(report_of(end));
        if (!done) {
            return std::nullopt;
        }
        // A manifest path marks a completed fixture; without one the reason becomes the error
        // text.
        if (done->manifest) {
            return Result<std::string>(done->manifest->string());
        }
        return Result<std::string>(err(std::move(done->reason)));
    }

private:
    // The push task keeps its outcome counts itself; they become the record's at the end of the run.
    ProductPathHealthReport report_of(const CaptureRunEnd& end) {
        CaptureOutcomeCounters& c = m_timing.counters();
        // The counts are stored, not added, because report_of runs for the written report and
        // again for the fixture, and both must show the same totals.
        c.provider_processed_frames.store(end.counts.provider_processed_frames, std::memory_order_relaxed);
        c.provider_bypassed_frames.store(end.counts.provider_bypassed_frames, std::memory_order_relaxed);
        c.provider_failed_frames.store(end.counts.provider_failed_frames, std::memory_order_relaxed);
        c.policy_dropped_output_muted.store(end.counts.policy_dropped_output_muted, std::memory_order_relaxed);
        c.policy_dropped_aec_warming.store(end.counts.policy_dropped_aec_warming, std::memory_order_relaxed);
        c.policy_dropped_echo_gate.store(end.counts.policy_dropped_echo_gate, std::memory_order_relaxed);
        // Must follow the stores above: remote_audio_uploads_performed is derived from the
        // processed count in this snapshot, not from the configuration flags.
        const CaptureTimingHealthSnapshot capture = m_timing.snapshot();
        const ProductPathFlags& f = end.flags;
        return ProductPathHealthReport{
            .schema_version = 1,
            .channel = end.channel,
            .app_lock_suppressed_for_fixture = end.channel == "system" && end.fixture_scope_active,
            .voiceprint_read = f.voiceprint_read,
            .voiceprint_write = f.voiceprint_write,
            .identity_suggestions_exposed = f.identity_suggestions_exposed,
            .remote_provider_configured = f.remote_provider_configured,
            .remote_audio_uploads_performed = capture.provider_processed_frames > 0,
            .microphone_capture_enabled = f.microphone_capture_enabled,
            .regular_meeting_recording_enabled = f.regular_meeting_recording_enabled,
            .remote_content_generation_enabled = f.remote_content_generation_enabled,
            .reply_audio_output_enabled = f.reply_audio_output_enabled,
            .debug_audio_dump_enabled = f.debug_audio_dump_enabled,
            .analytics_enabled = f.analytics_enabled,
            .capture = capture,
            .diarizer_queue = end.diarizer_queue,
            .privacy = PrivacyReport{},
        };
    }

    app_paths::Environment m_env;
    CaptureTimingHealth m_timing{kPcmSampleRate};
    ConsentedSystemAudioFixture m_fixture;
};

// Writes as many zero bytes as the dropped frame held, so the mic-sent dump keeps its length in
// time. At 24000 16-bit samples a second, 2400 bytes stand for 50 ms of one channel.
void dump_silence(std::size_t bytes) {
    const std::vector<std::uint8_t> silence(bytes, 0);
    audio_dump::dump_pcm16_rate("mic-sent", silence, kDumpRate);
}

// The road of one channel run. Owned by its task; nothing here is shared but the process-wide cells.
class AudioPush {
public:
    explicit AudioPush(AudioPushSetup setup)
        : m_setup(std::move(setup)), m_is_mic(m_setup.channel == "mic"), m_is_system(m_setup.channel == "system") {
        // A run set up without a health side (tests, benchmarks) keeps no record and writes no report.
        if (m_setup.capture_health) {
            // Opened in the constructor, so a fixture is armed before run() takes the first frame
            // from the queue.
            CaptureHealthOpening opening = m_setup.capture_health(m_setup.channel, m_setup.flags);
            m_health = std::move(opening.run);
            if (opening.fixture_error) {
                log::warn(kChannelLogTarget, "[{}] consented system-audio fixture was not armed: {}", label(),
                          *opening.fixture_error);
            }
        }
    }

    asio::awaitable<void> run() {
        // Kept outside the loop so that its storage is reused from frame to frame.
        std::vector<AecFrame> released;
        while (true) {
            std::optional<PcmFrame> received = co_await m_setup.frames.recv();
            if (!received) {
                break;
            }
            if (!co_await handle_received(std::move(*received), released)) {
                break;
            }
        }
        // Both ways out of the loop, a closed queue and a false from handle_received, come through
        // here, so a run that failed still gets its report.
        co_await finish();
    }

private:
    const std::string& label() const { return m_setup.channel; }

    // Steps 2 to 5 once per received frame, then 6 to 13 for each frame that comes out of the first stage. False
    // ends the loop.
    asio::awaitable<bool> handle_received(PcmFrame frame, std::vector<AecFrame>& released) {
        // Observed ahead of every drop rule, so muted, warming and gated frames are in the timing
        // record too.
        if (m_health) {
            m_health->observe(frame, clock::monotonic_ms());
        }
        if (!m_setup.flags.fixture_privacy_mode) {
            audio_dump::dump_pcm16_rate(m_is_mic ? "mic-raw" : "system-in", frame.data.span(), kDumpRate);
        }
        // Taken before the canceller; every frame it releases for this one is judged by it.
        const double level = frame_level_dbfs(frame.data.span());

        if (!m_is_mic) {
            // A muted frame stops before road, so it reaches neither the canceller's reference nor
            // the recording, the diarizer or far-audio detection. The result is still true: muting
            // drops frames but does not end the run.
            if (output_muted()) {
                ++m_counts.policy_dropped_output_muted;
                co_return true;
            }
            co_return co_await road(std::move(frame), level, false);
        }

        // The vector outlives this call, and the bytes of its last frames were moved out; clearing
        // it leaves none of them to be walked again.
        released.clear();
        // The canceller may give back no frame or several for one submitted. Off sends the raw
        // frame on marked unprocessed, which lets the echo gate close on it; Pending drops it and
        // puts silence in the dump.
        switch (aec::submit_capture(frame.data.span(), frame.timestamp_ms, released)) {
            case CaptureStatus::Off:
                co_return co_await road(std::move(frame), level, false);
            case CaptureStatus::Pending:
                dump_silence(frame.data.size());
                ++m_counts.policy_dropped_aec_warming;
                co_return true;
            case CaptureStatus::Ready:
                break;
        }
        // The recorder's microphone tap takes every cleaned frame before the gate, so the track has no holes.
        for (const AecFrame& cleaned : released) {
            audio_capture::push_to_mic_tap(cleaned.bytes.span(), cleaned.timestamp_ms);
        }
        for (AecFrame& cleaned : released) {
            // Copied from the received frame to keep its other fields; the samples and the
            // timestamp are the canceller's.
            PcmFrame out = frame;
            out.data = std::move(cleaned.bytes);
            out.timestamp_ms = cleaned.timestamp_ms;
            if (!co_await road(std::move(out), level, true)) {
                co_return false;
            }
        }
        co_return true;
    }

    bool output_muted() {
        const bool muted = audio::OUTPUT_MUTED.load(std::memory_order_relaxed);
        // Logs on a change of state, not per frame; the remembered value starts as false, so a run
        // that begins unmuted logs nothing.
        if (muted != m_output_muted_seen) {
            m_output_muted_seen = muted;
            if (muted) {
                log::warn(kChannelLogTarget, "[{}] output muted — dropping system audio (no subtitles)", label());
            } else {
                log::warn(kChannelLogTarget, "[{}] output unmuted — system audio resumed", label());
            }
        }
        return muted;
    }

    // Steps 6 to 13 for one frame. False ends the loop.
    asio::awaitable<bool> road(PcmFrame frame, double level, bool processed) {
        // echo_gate moves the presenter window and the talk hold as well as giving a verdict, so
        // it must run once for each microphone frame. A gated frame goes no further, not even to
        // the level report.
        if (m_is_mic && echo_gate(level, processed)) {
            dump_silence(frame.data.size());
            ++m_counts.policy_dropped_echo_gate;
            co_return true;
        }
        if (m_is_system) {
            // Gives the canceller the far side to subtract from the microphone, with its
            // timestamp. It has to stay on the system channel: fed with microphone frames, the
            // canceller would treat the user's voice as echo.
            aec::feed_render(frame.data.span(), frame.timestamp_ms);
            record_mix::mix(frame.data.span());
        } else if (m_is_mic) {
            audio_dump::dump_pcm16_rate("mic-sent", frame.data.span(), kDumpRate);
        }
        if (m_setup.mic_mix) {
            // A failed push into the mixer is logged and the frame goes on to the other consumers.
            if (auto pushed = m_setup.mic_mix->push_mic(frame.data); !pushed) {
                log::warn(kChannelLogTarget, "[{}] mic→mixer push failed: {}", label(), pushed.error());
            }
        }
        if (m_setup.diarizer) {
            offer_to_diarizer(frame);
        }
        if (m_setup.usage) {
            // Counted ahead of delivery and for every kind of target, so bypassed frames and a
            // frame whose push fails add their bytes too.
            m_setup.usage->sent_bytes.fetch_add(frame.data.size(), std::memory_order_relaxed);
        }
        report_level(level);
        if (m_is_system) {
            detect_far_audio(level);
        }
        ++m_frames_delivered;
        if (m_setup.speech_sink && m_frames_delivered % kSpeedObserveEvery == 0) {
            // The read itself steps the sink's backlog smoothing; the window shows no speed.
            (void)m_setup.speech_sink->playback_speed();
        }
        // Last, because the frame is moved away here; the steps above still read its bytes.
        co_return co_await deliver(std::move(frame));
    }

    // Keeps the loudest level since the last report. With a report at 1000 ms, frames of 0.7 at
    // 1010 and 0.4 at 1020 are held back, and a frame of 0.3 at 1050 sends 0.7. The first frame of
    // a run is reported at once, since no time is stored yet.
    void report_level(double level) {
        m_level_peak = std::max(m_level_peak, input_level_report(level));
        const std::uint64_t now = audio_output::now_ms();
        if (m_level_reported_ms && now < *m_level_reported_ms + kLevelReportMs) {
            return;
        }
        // A receiver that is gone no longer wants it.
        (void)m_setup.events.send(RuntimeEvent{runtime_event::InputLevel{m_level_peak}});
        m_level_peak = 0.0;
        m_level_reported_ms = now;
    }

    // Decides whether this microphone frame is dropped as echo or leakage. It first updates the
    // speech state, then asks whether the far side or the app's own speech makes gating desirable,
    // and last whether the canceller already deals with it.
    bool echo_gate(double level, bool processed) {
        const std::uint64_t now = audio_output::now_ms();
        ActivityWindows& windows = audio_output::activity();
        // The gain is subtracted so that the fixed lines below mean the same whatever the
        // automatic gain is doing.
        const double pre_gain = level - static_cast<double>(audio::MIC_AGC_GAIN_DB.load(std::memory_order_relaxed));
        const bool own_speech =
            m_setup.presenter && now < windows.self_tts_audible_until_ms.load(std::memory_order_relaxed);
        if (m_setup.presenter) {
            const bool above = pre_gain > kNearSpeechDbfs;
            // Two frames in a row must be above the line before the presenter counts as speaking,
            // so a single click does not open the 700 ms window.
            if (above && m_near_speech_seen) {
                ActivityWindows::raise(windows.presenter_speaking_until_ms, now + kPresenterHoldMs);
            }
            m_near_speech_seen = above;
        }
        // Both deadlines are shared atomics; the system one is extended by detect_far_audio in the
        // system channel's run.
        const bool far_side = now < windows.peer_tts_audible_until_ms.load(std::memory_order_relaxed) ||
                              now < windows.system_audio_active_until_ms.load(std::memory_order_relaxed);
        const bool loudspeaker = audio::OUTPUT_NOT_HEADPHONES.load(std::memory_order_relaxed);
        // Set before leak is worked out. A frame at -38 at 5000 ms holds until 5700, so one at -55
        // at 5600 still passes as talk, while the same level at 5700 is leakage if the far side
        // plays.
        if (pre_gain >= kHeadphoneLeakDbfs) {
            m_user_talking_until_ms = now + kUserTalkHoldMs;
        }
        const bool leak = pre_gain < kHeadphoneLeakDbfs && now >= m_user_talking_until_ms;
        // The app's own speech asks for the gate on either output. Far-side audio asks for it at
        // any microphone level on a loudspeaker, but on headphones just for frames judged to be
        // leakage.
        const bool wanted = own_speech || (loudspeaker && far_side) || (!loudspeaker && far_side && leak);
        bool gate = false;
        if (wanted) {
            // Outside listen-only mode a frame cleaned by the canceller passes, and the gate
            // closes just on unprocessed ones. In listen-only mode the canceller's age decides
            // instead, and without a canceller the gate stays open.
            if (!m_setup.listen_only) {
                gate = !processed;
            } else if (auto created = aec::created_at_ms()) {
                const std::uint64_t uptime = clock::monotonic_ms();
                // Clamped at zero because the values are unsigned and a creation time ahead of the
                // uptime would wrap to a huge age. Created at 10000, the canceller gates at 11500
                // (1500 ms old) and no longer at 12000.
                const std::uint64_t since = uptime >= *created ? uptime - *created : 0;
                gate = since < kAecConvergenceMs;
            }
        }
        if (gate != m_echo_gate_on) {
            m_echo_gate_on = gate;
            if (gate) {
                log::warn(kChannelLogTarget, "[{}] echo gate ON ({}) — mic muted (far-side audio playing)", label(),
                          loudspeaker ? "speaker echo" : "headphone leak");
            } else {
                log::warn(kChannelLogTarget, "[{}] echo gate OFF — mic resumed", label());
            }
        }
        return gate;
    }

    // Offers the frame without waiting. A full or disconnected queue costs the diarizer this
    // frame, while the road goes on to delivery.
    void offer_to_diarizer(const PcmFrame& frame) {
        const PcmSendOutcome outcome = m_setup.diarizer->try_send(frame.data);
        std::uint8_t code = 0;
        switch (outcome.status) {
            case PcmSendStatus::Accepted:
                // Updated on acceptance alone, so that the fingerprint covers the same bytes as
                // the diarizer's queue.
                if (m_setup.fingerprint) {
                    m_setup.fingerprint->update(frame.data.span());
                }
                code = 0;
                break;
            case PcmSendStatus::Full:
                code = 1;
                break;
            case PcmSendStatus::Disconnected:
                code = 2;
                break;
        }
        if (m_health) {
            m_health->record_diarizer_queue_outcome(frame, code);
        }
    }

    void detect_far_audio(double level) {
        const std::uint64_t now = audio_output::now_ms();
        auto& deadline = audio_output::activity().system_audio_active_until_ms;
        const bool was_active = now < deadline.load(std::memory_order_relaxed);
        // The level enters the detector before the line is read, so a frame quieter than the
        // remembered floor lowers the line it is judged by.
        m_detector.update(level);
        const double trigger = m_detector.trigger_dbfs();
        // Between loud frames the state stays on until the deadline passes, which bridges pauses
        // shorter than 600 ms.
        bool active = was_active;
        if (level > trigger) {
            ActivityWindows::raise(deadline, now + kFarAudioHoldMs);
            active = true;
        }
        if (active != m_far_audio_active) {
            m_far_audio_active = active;
            log::warn(kChannelLogTarget, "[{}] far-audio {} (dbfs={:.1f}, floor={:.1f}, trigger_line={:.1f})", label(),
                      active ? "ON" : "OFF", level, m_detector.noise_floor_dbfs(), trigger);
        }
    }

    // Hands the frame to the target. False, for an empty slot, a closed session or a failed push,
    // ends the whole run.
    asio::awaitable<bool> deliver(PcmFrame frame) {
        switch (m_setup.target.kind) {
            case AudioPushTarget::Kind::ProviderSession: {
                if (!m_setup.target.session) {
                    co_return false;
                }
                // The guard lives until the case ends, so the slot stays locked while the push is
                // awaited and the session cannot be taken out through that lock midway.
                auto guard = co_await m_setup.target.session->lock();
                if (!*guard) {
                    co_return false;  // the session was closed
                }
                auto pushed = co_await (*guard)->push_audio(std::move(frame));
                if (!pushed) {
                    // Counted before returning, since finish copies the counts for the report
                    // right after the loop.
                    ++m_counts.provider_failed_frames;
                    log::warn(kChannelLogTarget, "[{}] push_audio failed: {}", label(), pushed.error().to_string());
                    co_return false;
                }
                ++m_counts.provider_processed_frames;
                co_return true;
            }
            case AudioPushTarget::Kind::Bypass:
                ++m_counts.provider_bypassed_frames;
                co_return true;
            case AudioPushTarget::Kind::MergedRecord:
                record_mix::publish(frame.data.span());
                co_return true;
        }
        co_return true;
    }

    // The order matters: the drain comes before the queue snapshot, and the snapshot before the
    // report that contains it.
    asio::awaitable<void> finish() {
        if (m_setup.diarizer) {
            co_await wait_for_diarizer_drain();
        }
        CaptureRunEnd end{
            .channel = m_setup.channel,
            .flags = m_setup.flags,
            .counts = m_counts,
            .fixture_scope_active = audio::FIXTURE_SCOPE_ACTIVE.load(std::memory_order_relaxed),
            .diarizer_queue = std::nullopt,
        };
        if (m_setup.diarizer) {
            end.diarizer_queue = m_setup.diarizer->counters()->snapshot();
        }
        if (m_health) {
            co_await report_health(end);
        }
        log::info(kChannelLogTarget, "[{}] audio push task ended", label());
    }

    // The run's capture health report and, when one is armed, the consented fixture.
    asio::awaitable<void> report_health(const CaptureRunEnd& end) {
        // A failed write is logged and the fixture is still finished below.
        if (auto written = m_health->write_report(end)) {
            log::info(kChannelLogTarget, "[{}] capture health written to {}", label(), *written);
        } else {
            log::warn(kChannelLogTarget, "[{}] capture health write failed: {}", label(), written.error());
        }
        std::optional<Result<std::string>> fixture;
        // The raw pointer stays valid because this coroutine waits for the job and m_health is not
        // replaced meanwhile; the end record is copied into the job.
        if (m_health->fixture_armed()) {
            // Alignment and the content check of a long run take seconds: they go to the blocking pool.
            CaptureHealthRun* health = m_health.get();
            auto job = rt::spawn_blocking([health, end] { return health->finish_fixture(end); });
            auto joined = co_await job.join();
            if (joined) {
                fixture = std::move(*joined);
            } else {
                // A job that could not be joined becomes an error result, so it is logged as an
                // incomplete fixture.
                fixture = Result<std::string>(err(joined.error().text()));
            }
        } else {
            fixture = m_health->finish_fixture(end);
        }
        // The outer optional says whether there was a fixture at all, the inner result whether it
        // completed.
        if (fixture) {
            if (*fixture) {
                log::info(kChannelLogTarget, "[{}] consented system-audio fixture completed: {}", label(), **fixture);
            } else {
                log::warn(kChannelLogTarget, "[{}] consented system-audio fixture incomplete: {}", label(),
                          fixture->error());
            }
        }
    }

    // Every run with a diarizer gives it up to two seconds to take what was accepted, so the queue health in the
    // report (and a fixture's alignment) sees the frames the diarizer really got.
    asio::awaitable<void> wait_for_diarizer_drain() {
        rt::Clock& clock = rt::clock_of(co_await asio::this_coro::executor);
        const rt::TimePoint deadline = clock.now() + kDrainLimit;
        const auto counters = m_setup.diarizer->counters();
        while (true) {
            const std::uint64_t accepted = counters->accepted_frames.load(std::memory_order_relaxed);
            const std::uint64_t dequeued = counters->dequeued_frames();
            const std::uint64_t abandoned = counters->abandoned_frames.load(std::memory_order_relaxed);
            // The counters are read one after another while the diarizer works, so dequeued may be
            // ahead of accepted; the test keeps the subtraction from wrapping.
            const std::uint64_t waiting = accepted > dequeued ? accepted - dequeued : 0;
            // Abandoned frames will not be dequeued, so they are not waited for: 100 accepted, 90
            // dequeued and 10 abandoned ends the wait, but with 4 abandoned it goes on polling. At
            // the deadline it returns without an error.
            if (waiting <= abandoned || clock.now() >= deadline) {
                co_return;
            }
            co_await rt::sleep(clock, kDrainPoll);
        }
    }

    // Declared first because members are initialised in this order and the two flags below read
    // the channel from it.
    AudioPushSetup m_setup;
    const bool m_is_mic;
    const bool m_is_system;
    // Null for a run without a health side, so each use is guarded.
    std::unique_ptr<CaptureHealthRun> m_health;
    FarAudioDetector m_detector;
    CapturePolicyCounts m_counts;
    std::uint64_t m_frames_delivered = 0;
    double m_level_peak = 0.0;  // the loudest frame not yet reported
    std::optional<std::uint64_t> m_level_reported_ms;
    bool m_echo_gate_on = false;
    // On the audio_output::now_ms clock; zero means no talk has been heard yet.
    std::uint64_t m_user_talking_until_ms = 0;
    bool m_near_speech_seen = false;
    bool m_output_muted_seen = false;
    bool m_far_audio_active = false;
};

// Holds the shared pointer in its own coroutine frame, which keeps the AudioPush alive while run()
// is suspended.
asio::awaitable<void> run_push(std::shared_ptr<AudioPush> push) {
    co_await push->run();
}

}  // namespace

// Eight slots of 20 levels form a ring. A quiet moment holds the floor down until its slot is
// reused, seven to eight slots later. The starting floors of -50 keep the line at -40 or lower for
// the first 160 frames, however loud they are.
void FarAudioDetector::update(double level_dbfs) {
    double& floor = m_slot_floors[m_slot];
    if (!std::isnan(level_dbfs) && (std::isnan(floor) || level_dbfs < floor)) {
        floor = level_dbfs;
    }
    if (++m_slot_frames >= kSlotFrames) {
        m_slot_frames = 0;
        m_slot = (m_slot + 1) % kSlots;
        // Infinity lets the first level of the reused slot become its floor, whatever its value.
        m_slot_floors[m_slot] = std::numeric_limits<double>::infinity();
    }
}

double FarAudioDetector::noise_floor_dbfs() const {
    double lowest = std::numeric_limits<double>::infinity();
    for (const double floor : m_slot_floors) {
        if (!std::isnan(floor) && floor < lowest) {
            lowest = floor;
        }
    }
    return lowest;
}

// A floor of -48 gives a line of -38. A floor of -80 would give -70 and is lifted to -50, so faint
// noise after silence does not trigger; a floor of -30 would give -20 and is lowered to -35, so
// loud audio still does.
double FarAudioDetector::trigger_dbfs() const {
    double line = noise_floor_dbfs() + 10.0;
    if (line < -50.0) {
        line = -50.0;
    }
    if (line > -35.0) {
        line = -35.0;
    }
    return line;
}

double frame_level_dbfs(std::span<const std::uint8_t> bytes) {
    // An odd last byte is ignored: five bytes hold two samples.
    const std::size_t samples = bytes.size() / 2;
    if (samples == 0) {
        return -120.0;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        // Joins the low byte and the high byte into a signed sample. The bytes 0x00 0x40 give
        // 16384, which is 0.5 of full scale; a frame filled with it measures about -6 dBFS.
        const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                                   static_cast<std::uint16_t>(bytes[2 * i + 1] << 8));
        const double x = static_cast<double>(raw) / 32768.0;
        sum += x * x;
    }
    const double rms = std::sqrt(sum / static_cast<double>(samples));
    // The lower bound keeps log10 away from zero, so a frame of pure zeros measures -200 dBFS,
    // below the -120 given for an empty one.
    return 20.0 * std::log10(std::max(rms, 1e-10));
}

double input_level_report(double level_dbfs) {
    const double report = (level_dbfs + 60.0) / 60.0;
    // Tested before the clamp, which would let NaN through because its comparisons are all false.
    if (std::isnan(report)) {
        return 0.0;
    }
    return std::clamp(report, 0.0, 1.0);
}

CaptureHealthFactory product_capture_health(app_paths::Environment env) {
    return [env = std::move(env)](std::string_view channel, const ProductPathFlags& flags) {
        CaptureHealthOpening opening;
        // Channels other than the system one, and a system run whose arming failed, go on with
        // this default fixture.
        ConsentedSystemAudioFixture fixture;
        if (channel == "system") {
            auto armed = ConsentedSystemAudioFixture::from_process_environment(flags, env);
            if (armed) {
                fixture = std::move(*armed);
            } else {
                opening.fixture_error = std::move(armed.error());
            }
        }
        // The environment is copied, not moved, because the factory may be called again for
        // another run.
        opening.run = std::make_unique<ProductCaptureHealth>(env, std::move(fixture));
        return opening;
    };
}

asio::awaitable<void> run_audio_push_task(AudioPushSetup setup) {
    // The body of an awaitable starts when it is awaited, so here the health side opens at that
    // point rather than at the call.
    auto push = std::make_shared<AudioPush>(std::move(setup));
    co_await push->run();
}

void spawn_audio_push_task(rt::Runtime& runtime, AudioPushSetup setup) {
    // The health side opens (and a fixture is armed) before the task starts.
    auto push = std::make_shared<AudioPush>(std::move(setup));
    // Detached: nothing waits for the task to end.
    (void)runtime.spawn(run_push(std::move(push)));
}

}  // namespace halvet
