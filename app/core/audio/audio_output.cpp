// Lock order: m_push_mutex (or m_mic_push_mutex) is outermost and held through a whole push; under it the lane's
// own locks are taken one at a time. drain_mono nests m_queue_mutex -> m_primed_mutex and
// m_queue_mutex -> m_mic_queue_mutex; no path takes m_queue_mutex while holding either of those.
#include "app/core/audio/audio_output.h"

#include "app/core/audio/audio_globals.h"
#include "app/core/audio/audio_log.h"
#include "app/core/audio/pcm.h"
#include "app/core/audio/tts_record_tap.h"

#include <algorithm>
#include <cmath>

namespace halvet {

// Points a lane at the process-wide windows, taps and gain, so lanes built with it share that
// state. The wake-up hook is left at its default.
LaneEnvironment LaneEnvironment::process() {
    return LaneEnvironment{.activity = &audio_output::activity(),
                           .taps = &audio_output::tts_record_taps(),
                           .tts_gain = &audio::TTS_GAIN,
                           .now_ms = [] { return audio_output::now_ms(); }};
}

float soft_limit(float s) {
    const float magnitude = std::fabs(s);
    // Written as a negation so that NaN also takes this exit and comes back unchanged.
    if (!(magnitude > 0.9f)) {
        return s;
    }
    const float knee = 1.0f - 0.9f;  // 0.100000024, as the lanes have always computed it
    // Bends smoothly towards 1.0 above the knee: an input of 1.0 gives 0.9 + 0.1 * tanh(1), about
    // 0.976.
    const float limited = 0.9f + knee * std::tanh((magnitude - 0.9f) / knee);
    return s < 0.0f ? -limited : limited;
}

float speed_for_backlog_ms(std::uint64_t backlog_ms) {
    if (backlog_ms <= 600) {
        return 1.0f;
    }
    if (backlog_ms >= 3000) {
        return 2.0f;
    }
    // Rises in a straight line between the two limits: 1800 ms gives 1 + 1200 / 2400 = 1.5.
    return 1.0f + static_cast<float>(backlog_ms - 600) / 2400.0f;
}

std::shared_ptr<SinkInner> SinkInner::create(std::uint32_t rate, bool is_self, bool track_activity,
                                             bool hold_for_presenter, LaneEnvironment env) {
    return std::make_shared<SinkInner>(rate, is_self, track_activity, hold_for_presenter, std::move(env));
}

// Sizes follow the output rate: at 48000 Hz the speech queue has 2880000 samples (60 s), the
// microphone queue 24000 (half a second) and the prebuffer 9600 (200 ms).
SinkInner::SinkInner(std::uint32_t rate, bool is_self, bool track_activity, bool hold_for_presenter,
                     LaneEnvironment env)
    : m_env(std::move(env)),
      m_queue(std::size_t{60} * rate),
      m_mic_queue(rate / 2),
      m_queue_max(std::size_t{60} * rate),
      m_prebuffer(rate / 5),
      m_stretch(std::make_unique<TimeStretch>()),
      m_mic_queue_max(rate / 2),
      m_rate(rate),
      m_is_self(is_self),
      m_track_activity(track_activity),
      m_hold_for_presenter(hold_for_presenter) {}

void SinkInner::push_pcm16(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    if (bytes.size() % 2 != 0) {
        audio_log::warn("audio_output: odd PCM byte count {} — dropping", bytes.size());
        return;
    }
    // Held to the end so that concurrent pushes cannot interleave their audio or share the scratch
    // buffers, which are members reused from push to push.
    std::lock_guard push(m_push_mutex);
    m_samples.clear();
    pcm::append_f32_from_pcm16(bytes, m_samples);
    const std::size_t n = m_samples.size();
    double in_sum = 0.0;
    for (float x : m_samples) {
        in_sum += static_cast<double>(x) * x;
    }

    float norm_gain_db = 0.0f;
    float estimate = -180.0f;
    {
        std::lock_guard lock(m_normalizer_mutex);
        m_normalizer.process(m_samples, true);
        norm_gain_db = m_normalizer.gain_db();
        estimate = m_normalizer.estimate().value_or(-180.0f);
    }

    // The recording gets the levelled speech before the user's output gain and the limiter.
    m_env.taps->forward(m_is_self, m_samples);

    // Read once, so a change made by the user during a push takes effect at the next block and not
    // in the middle of this one.
    const float g = audio::effective_tts_gain(m_env.tts_gain->load(std::memory_order_relaxed));
    std::size_t limited = 0;
    double out_sum = 0.0;
    for (float& x : m_samples) {
        const float s = x * g;
        if (std::fabs(s) > 0.9f) {
            ++limited;
        }
        x = soft_limit(s);
        out_sum += static_cast<double>(x) * x;
    }

    std::uint64_t backlog_ms = 0;
    {
        std::lock_guard lock(m_queue_mutex);
        // The momentary depth, used only in the log line; the speed comes from the smoothed value
        // in observe_speed().
        backlog_ms = m_queue.size() * std::uint64_t{1000} / rate_divisor();
    }
    const float speed = observe_speed();

    m_stretched.clear();
    {
        std::lock_guard lock(m_stretch_mutex);
        m_stretch->stretch(m_samples, speed, m_stretched);
    }

    m_resampled.clear();
    {
        std::lock_guard lock(m_resampler_mutex);
        const std::uint64_t taken = m_resampler.pushes++;
        // Logs pushes 0, 1 and 2, then every fiftieth. flush_tts() resets the count, so the first
        // pushes after a flush are logged again.
        if (taken < 3 || taken % 50 == 0) {
            const auto m = static_cast<double>(std::max<std::size_t>(n, 1));
            audio_log::info(
                "audio_output: tts push #{} route={} in={:.1f}dBFS out={:.1f}dBFS norm={:.1f}dB est={:.1f}dBFS "
                "gain={:.1f}× speed={:.2f}× backlog={}ms limited={}/{} ({:.1f}%)",
                taken, m_is_self ? "self→peer(BlackHole)" : "peer→me(speaker)", dbfs_from_sum_squares(in_sum, n),
                dbfs_from_sum_squares(out_sum, n), norm_gain_db, estimate, g, speed, backlog_ms, limited, n,
                100.0 * static_cast<double>(limited) / m);
        }
        audio_output::resample_linear(m_resampler, m_stretched, step(), m_resampled);
    }

    {
        // Taken again just for the append: levelling, stretching and resampling run without it, so
        // drain_mono() is not kept waiting for them.
        std::lock_guard lock(m_queue_mutex);
        m_queue.append(m_resampled);
    }
    wake_output();
}

void SinkInner::wake_output() const {
    if (m_env.wake_output) {
        m_env.wake_output();
    }
}

float SinkInner::observe_speed() {
    // The render side only counts hold timeouts; this call, on the pushing side, is where they get
    // logged.
    log_deferred();
    std::size_t length = 0;
    {
        std::lock_guard lock(m_queue_mutex);
        length = m_queue.size();
    }
    const std::uint64_t ms = length * std::uint64_t{1000} / rate_divisor();
    std::uint64_t smoothed = 0;
    {
        std::lock_guard lock(m_backlog_mutex);
        // Smoothing keeps one burst from changing the speed abruptly. From 0, a first reading of
        // 2000 ms gives about 600 and still plays at 1.0; a second gives about 1020, or roughly
        // 1.17.
        m_backlog_ms = 0.3 * static_cast<double>(ms) + 0.7 * m_backlog_ms;
        smoothed = static_cast<std::uint64_t>(m_backlog_ms);
    }
    return speed_for_backlog_ms(smoothed);
}

// Called by drain_mono() with m_queue_mutex held, which guards both the queue and m_hold_playing.
// Once playback has begun, the presenter speaking again does not interrupt it.
bool SinkInner::decide_hold_play(std::uint64_t now) {
    ActivityWindows& windows = *m_env.activity;
    if (m_hold_playing) {
        // Both conditions are needed: a queue that runs dry between two pushes does not end the
        // turn while the speech just played still counts as audible.
        if (m_queue.empty() && now >= windows.self_tts_audible_until_ms.load(std::memory_order_relaxed)) {
            m_hold_playing = false;
            m_hold_since_ms.store(0, std::memory_order_relaxed);
            return false;
        }
        return true;
    }
    if (m_queue.size() < m_prebuffer) {
        return false;
    }
    if (now >= windows.presenter_speaking_until_ms.load(std::memory_order_relaxed)) {
        m_hold_playing = true;
        m_hold_since_ms.store(0, std::memory_order_relaxed);
        return true;
    }
    const std::uint64_t since = m_hold_since_ms.load(std::memory_order_relaxed);
    // Zero means no wait is in progress, so the first refusal starts the timeout clock.
    if (since == 0) {
        m_hold_since_ms.store(now, std::memory_order_relaxed);
        // Renewed on each render call while waiting, so the mark lapses by itself within 150 ms
        // once the wait is over.
        ActivityWindows::raise(windows.hold_waiting_until_ms, now + 150);
        return false;
    }
    if ((now > since ? now - since : 0) >= kHoldTimeoutMs) {
        // Logged later by the pushing side: the render thread never logs.
        m_hold_timeouts_to_log.fetch_add(1, std::memory_order_relaxed);
        m_hold_playing = true;
        m_hold_since_ms.store(0, std::memory_order_relaxed);
        return true;
    }
    ActivityWindows::raise(windows.hold_waiting_until_ms, now + 150);
    return false;
}

bool SinkInner::drain_mono(std::span<float> out) {
    std::lock_guard queue_lock(m_queue_mutex);
    const bool needs_clock = m_hold_for_presenter || m_track_activity;
    const std::uint64_t now = needs_clock ? m_env.now_ms() : 0;
    bool play = false;
    if (m_hold_for_presenter) {
        play = decide_hold_play(now);
    } else {
        std::lock_guard primed_lock(m_primed_mutex);
        // Priming is needed once: flush_tts() leaves the flag set, so later speech plays without
        // collecting 200 ms again.
        if (!m_primed && m_queue.size() >= m_prebuffer) {
            m_primed = true;
        }
        play = m_primed;
    }

    std::lock_guard mic_lock(m_mic_queue_mutex);
    // Decided before the loops below, because popping changes both queues.
    const bool took = (play && !m_queue.empty()) || !m_mic_queue.empty();
    float peak = 0.0f;
    if (play) {
        for (float& element : out) {
            // A queue that runs out yields silence for the rest of the buffer.
            const float t = m_queue.pop_front_or(0.0f);
            const float m = m_mic_queue.pop_front_or(0.0f);
            element = std::clamp(t + m, -1.0f, 1.0f);
            // Measures the speech alone, so a loud microphone passed through the lane does not
            // mark the translation as audible.
            peak = std::max(peak, std::fabs(t));
        }
    } else {
        for (float& element : out) {
            // The microphone keeps flowing while speech is still priming or held back.
            element = std::clamp(m_mic_queue.pop_front_or(0.0f) + 0.0f, -1.0f, 1.0f);
        }
    }

    if (play && m_track_activity && peak > kAudiblePeak) {
        ActivityWindows& windows = *m_env.activity;
        if (m_is_self) {
            // The window reaches 600 ms past the last audible buffer, which bridges short pauses
            // within speech.
            ActivityWindows::raise(windows.self_tts_audible_until_ms, now + 600);
            windows.self_tts_last_audible_ms.store(now, std::memory_order_relaxed);
        } else {
            ActivityWindows::raise(windows.peer_tts_audible_until_ms, now + 600);
        }
    }
    // Anything taken, or still queued (priming, or held back for the presenter), keeps the stream asking.
    return took || !m_queue.empty() || !m_mic_queue.empty();
}

void SinkInner::flush_tts() {
    {
        std::lock_guard lock(m_queue_mutex);
        // Keeps at most 5 ms (240 samples at 48000 Hz) and fades it linearly to zero, so the cut
        // does not click; the rest is discarded. An empty queue gives k = 0 and skips the loop.
        const std::size_t k = std::min<std::size_t>(m_queue.size(), m_rate / 200);
        for (std::size_t i = 0; i < k; ++i) {
            m_queue[i] *= 1.0f - static_cast<float>(i + 1) / static_cast<float>(k);
        }
        m_queue.truncate(k);
    }
    {
        // Built before the lock is taken, and the old object is destroyed after it is released, so
        // the lock covers only the swap.
        auto fresh = std::make_unique<TimeStretch>();
        std::lock_guard lock(m_stretch_mutex);
        m_stretch.swap(fresh);
    }
    {
        std::lock_guard lock(m_resampler_mutex);
        // Forgets the position and last sample so new speech is not interpolated from the
        // discarded audio.
        m_resampler.pos = 0.0;
        m_resampler.pushes = 0;
        m_resampler.last = 0.0f;
    }
    {
        std::lock_guard lock(m_backlog_mutex);
        m_backlog_ms = 0.0;
    }
    m_hold_since_ms.store(0, std::memory_order_relaxed);
}

Result<Ok> SinkInner::push_mic(std::span<const std::uint8_t> bytes) {
    if (closed()) {
        return err("sink closed");
    }
    // Unusable input is skipped but still reported as success; a closed sink is the only error.
    if (bytes.empty() || bytes.size() % 2 != 0) {
        return Ok{};
    }
    // Separate from the speech push lock, so microphone blocks do not wait for a translation being
    // processed.
    std::lock_guard push(m_mic_push_mutex);
    m_mic_samples.clear();
    pcm::append_f32_from_pcm16(bytes, m_mic_samples);
    for (float& x : m_mic_samples) {
        x = std::clamp(x, -1.0f, 1.0f);
    }
    m_mic_resampled.clear();
    {
        std::lock_guard lock(m_mic_resampler_mutex);
        audio_output::resample_linear(m_mic_resampler, m_mic_samples, step(), m_mic_resampled);
    }
    {
        std::lock_guard lock(m_mic_queue_mutex);
        m_mic_queue.append(m_mic_resampled);
    }
    wake_output();
    return Ok{};
}

void SinkInner::close() {
    std::lock_guard lock(m_closed_mutex);
    // Makes push_mic() fail from now on; drain_mono() still plays what is queued.
    m_closed = true;
}

bool SinkInner::closed() const {
    std::lock_guard lock(m_closed_mutex);
    return m_closed;
}

void SinkInner::log_deferred() {
    // The exchange reads and clears in one step, so a timeout counted by the render thread
    // meanwhile is kept for the next call.
    for (std::uint32_t n = m_hold_timeouts_to_log.exchange(0, std::memory_order_relaxed); n > 0; --n) {
        audio_log::warn("audio_output[hold]: presenter kept talking ≥{} ms — starting the queued translation anyway",
                        kHoldTimeoutMs);
    }
}

std::size_t SinkInner::queued() const {
    std::lock_guard lock(m_queue_mutex);
    return m_queue.size();
}

std::size_t SinkInner::mic_queued() const {
    std::lock_guard lock(m_mic_queue_mutex);
    return m_mic_queue.size();
}

bool SinkInner::hold_playing() const {
    std::lock_guard lock(m_queue_mutex);
    return m_hold_playing;
}

}  // namespace halvet
