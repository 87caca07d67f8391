// Output lanes: a lane levels synthesized speech, hands a copy to the recording tap, applies the output gain and a
// soft limiter, speeds it up when a backlog builds, converts it to the device rate and queues it; the device's
// render callback pulls mono samples from it. A virtual-microphone lane also mixes in the live microphone.
//
//   auto lane = SinkInner::create(48000, /*is_self=*/false, /*track_activity=*/true, /*hold_for_presenter=*/false);
//   lane->push_pcm16(tts_bytes);            // speech-delivering task
//   lane->drain_mono(device_buffer);        // device render thread: never allocates, never logs; false: idle
//   lane->observe_speed();                  // audio-push task, every fifth frame
//   lane->flush_tts();                      // the user skipped the current translation
//
// SinkInner is thread-safe: every mutable part has its own lock (see the .cpp for the order).
#pragma once

#include "app/core/audio/activity.h"
#include "app/core/audio/loudness.h"
#include "app/core/audio/resample.h"
#include "app/core/audio/sample_ring.h"
#include "app/core/audio/time_stretch.h"
#include "base/result.h"
#include "types/pcm_frame.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace halvet {

class TtsRecordTaps;

// Every lane. Implementations are shared between the tasks of one channel and must be thread-safe.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Takes over the byte buffer of a 24 kHz mono 16-bit frame.
    virtual Result<Ok> push(SharedBytes pcm) = 0;
    // 1.0 to 2.0: how fast the lane currently plays its backlog.
    virtual float playback_speed() = 0;
    // Drops the queued, not yet played speech (with a 5 ms fade).
    virtual void flush_queued() = 0;
};

// Virtual-microphone lanes: the live microphone is mixed into what the far side hears.
class MicMixSink {
public:
    virtual ~MicMixSink() = default;
    virtual Result<Ok> push_mic(SharedBytes pcm) = 0;
};

// What a lane reads from the rest of the process; tests substitute their own clock, windows and taps.
struct LaneEnvironment {
    ActivityWindows* activity = nullptr;
    TtsRecordTaps* taps = nullptr;
    const std::atomic<float>* tts_gain = nullptr;
    std::function<std::uint64_t()> now_ms;
    // Called after samples were queued: the device stream may have paused while the lane was empty.
    std::function<void()> wake_output;

    static LaneEnvironment process();
};

class SinkInner {
public:
    static constexpr std::uint64_t kHoldTimeoutMs = 10'000;
    static constexpr float kAudiblePeak = 0.005f;

    static std::shared_ptr<SinkInner> create(std::uint32_t rate, bool is_self, bool track_activity,
                                             bool hold_for_presenter, LaneEnvironment env = LaneEnvironment::process());

    // Little-endian 16-bit samples at 24 kHz. An odd byte count is dropped with a warning.
    void push_pcm16(std::span<const std::uint8_t> bytes);
    // Fills every element of out; called from the device's render callback. False when the lane had nothing to
    // play and holds nothing for later, so that the stream may pause until the next push.
    bool drain_mono(std::span<float> out);
    void flush_tts();
    // Updates the smoothed backlog and returns the playback speed for it.
    float observe_speed();
    // Microphone audio of a virtual-microphone lane; "sink closed" once the sink is released.
    Result<Ok> push_mic(std::span<const std::uint8_t> bytes);

    void close();
    bool closed() const;

    // Writes log lines the render thread deferred (it never logs itself); the pushing side calls it.
    void log_deferred();

    std::uint32_t rate() const { return m_rate; }
    bool is_self() const { return m_is_self; }
    std::size_t queued() const;
    std::size_t mic_queued() const;
    std::size_t queue_max() const { return m_queue_max; }
    std::size_t prebuffer() const { return m_prebuffer; }
    bool hold_playing() const;

    SinkInner(std::uint32_t rate, bool is_self, bool track_activity, bool hold_for_presenter, LaneEnvironment env);

private:
    double step() const { return 24000.0 / static_cast<double>(rate_divisor()); }
    std::uint64_t rate_divisor() const { return m_rate < 2 ? 1 : m_rate; }
    bool decide_hold_play(std::uint64_t now);
    void wake_output() const;

    LaneEnvironment m_env;

    std::mutex m_push_mutex;  // serialises pushers over the scratch buffers below; outermost lock
    std::vector<float> m_samples;
    std::vector<float> m_stretched;
    std::vector<float> m_resampled;
    std::mutex m_mic_push_mutex;  // the same for push_mic
    std::vector<float> m_mic_samples;
    std::vector<float> m_mic_resampled;

    mutable std::mutex m_normalizer_mutex;
    LoudnessNormalizer m_normalizer{LoudnessNormalizer::spoken_translation()};
    std::mutex m_resampler_mutex;
    ResampleState m_resampler;
    std::mutex m_mic_resampler_mutex;
    ResampleState m_mic_resampler;
    std::mutex m_backlog_mutex;
    double m_backlog_ms = 0.0;
    mutable std::mutex m_queue_mutex;
    SampleRing m_queue;
    bool m_hold_playing = false;  // guarded by m_queue_mutex
    mutable std::mutex m_mic_queue_mutex;
    SampleRing m_mic_queue;
    std::size_t m_queue_max;
    std::size_t m_prebuffer;
    std::mutex m_stretch_mutex;
    std::unique_ptr<TimeStretch> m_stretch;
    std::atomic<std::uint64_t> m_hold_since_ms{0};
    std::size_t m_mic_queue_max;
    std::uint32_t m_rate;
    std::mutex m_primed_mutex;
    bool m_primed = false;
    mutable std::mutex m_closed_mutex;
    bool m_closed = false;
    bool m_is_self;
    bool m_track_activity;
    bool m_hold_for_presenter;

    std::atomic<std::uint32_t> m_hold_timeouts_to_log{0};
};

// The soft limiter of the lanes: above 0.9 in magnitude, 0.9 + 0.1 * tanh((|s| - 0.9) / 0.1).
float soft_limit(float s);
// The lanes' speed rule for a smoothed backlog in whole milliseconds.
float speed_for_backlog_ms(std::uint64_t backlog_ms);

}  // namespace halvet
