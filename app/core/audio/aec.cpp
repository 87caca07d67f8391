/*
 * Pairs microphone frames with the far-end audio from around the same time and runs both through
 * WebRTC, which subtracts the echo. Far-end frames wait in m_render and microphone frames in
 * m_capture; feed_render merely stores, while submit_capture drives the processing of both queues.
 * The free functions in namespace aec share a single Aec behind a mutex, and enable must have
 * succeeded before they accept frames. Sample buffers circulate between the queues and m_spare to
 * save allocations.
 */
#include "app/core/audio/aec.h"

#include "app/core/audio/audio_globals.h"
#include "app/core/audio/audio_log.h"
#include "app/core/audio/pcm.h"
#include "base/clock.h"

#include <mutex>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#pragma GCC diagnostic pop

namespace halvet {
namespace {

constexpr int kRate = 24000;
// The alignment already feeds the reference ahead of each capture frame, and the processor estimates the remaining
// delay itself (delay-agnostic mode with the extended filter); a reported 0 measured best in double talk.
constexpr int kStreamDelayMs = 0;

// Echo cancellation with the capture high-pass filter; nothing else touches the level or the noise.
struct ConfigureStep {
    const char* what;
    int (*apply)(webrtc::AudioProcessing&);
};

// Applied from top to bottom by configure. The lambdas capture nothing, so they convert to the
// plain function pointers that a constexpr table can hold.
constexpr ConfigureStep kConfigureSteps[] = {
    {"enable echo cancellation", [](webrtc::AudioProcessing& apm) { return apm.echo_cancellation()->Enable(true); }},
    {"disable drift compensation",
     [](webrtc::AudioProcessing& apm) { return apm.echo_cancellation()->enable_drift_compensation(false); }},
    {"enable high-pass filter", [](webrtc::AudioProcessing& apm) { return apm.high_pass_filter()->Enable(true); }},
    {"disable noise suppression", [](webrtc::AudioProcessing& apm) { return apm.noise_suppression()->Enable(false); }},
    {"disable gain control", [](webrtc::AudioProcessing& apm) { return apm.gain_control()->Enable(false); }},
    {"disable level estimator", [](webrtc::AudioProcessing& apm) { return apm.level_estimator()->Enable(false); }},
    {"disable voice detection", [](webrtc::AudioProcessing& apm) { return apm.voice_detection()->Enable(false); }},
};

// Stops at the first step that fails and names it.
Result<Ok> configure(webrtc::AudioProcessing& apm) {
    for (const ConfigureStep& step : kConfigureSteps) {
        if (int code = step.apply(apm); code != webrtc::AudioProcessing::kNoError) {
            return errf("echo canceller: configure: {}: error {}", step.what, code);
        }
    }
    return Ok{};
}

}  // namespace

Aec::Aec(std::uint64_t created_at_ms) : m_block(kBlock), m_created_at_ms(created_at_ms) {}

Aec::~Aec() = default;

Result<std::unique_ptr<Aec>> Aec::create(std::uint64_t created_at_ms) {
    webrtc::Config config;
    // Config::Set takes ownership of the raw pointer, so nothing here deletes it.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm) {
        return err("echo canceller: could not create the audio processor");
    }
    const webrtc::StreamConfig mono(kRate, 1);
    // The four formats are capture in, capture out, reverse in and reverse out. Keeping them equal
    // lets the process methods pass one buffer as both input and output.
    webrtc::ProcessingConfig streams{{mono, mono, mono, mono}};
    if (int code = apm->Initialize(streams); code != webrtc::AudioProcessing::kNoError) {
        return errf("echo canceller: initialize: error {}", code);
    }
    if (auto configured = configure(*apm); !configured) {
        return err(std::move(configured.error()));
    }
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<Aec> aec(new Aec(created_at_ms));
    aec->m_apm = std::move(apm);
    return aec;
}

// Hands out a spare buffer with its old capacity, or a new one; it is empty either way, because
// callers append to it.
std::vector<std::int16_t> Aec::take_buffer() {
    if (m_spare.empty()) {
        return {};
    }
    std::vector<std::int16_t> buffer = std::move(m_spare.back());
    m_spare.pop_back();
    buffer.clear();
    return buffer;
}

void Aec::recycle(std::vector<std::int16_t> buffer) {
    // At most eight spares are kept; a further buffer is freed with the parameter.
    if (m_spare.size() < 8) {
        m_spare.push_back(std::move(buffer));
    }
}

void Aec::feed_render(std::span<const std::uint8_t> bytes, std::uint64_t timestamp_ms) {
    // queued_at_ms stays 0 because the waiting limit is measured on microphone entries alone.
    Entry entry{.timestamp_ms = timestamp_ms, .queued_at_ms = 0, .samples = take_buffer()};
    pcm::append_i16_from_pcm16(bytes, entry.samples);
    m_render.push_back(std::move(entry));
    while (m_render.size() > kMaxRenderFrames) {
        recycle(std::move(m_render.front().samples));
        m_render.pop_front();
    }
}

void Aec::log_first_error(const char* what, int code) {
    // One flag serves both directions: after the first error from either, later ones go unlogged,
    // so a lasting failure cannot flood the log at 100 blocks per second of audio.
    if (!m_error_logged) {
        m_error_logged = true;
        audio_log::warn("AEC {} error (first): {}", what, code);
    }
}

void Aec::process_render(std::span<const std::int16_t> samples) {
    const webrtc::StreamConfig mono(kRate, 1);
    // Takes whole blocks: 480 samples make two passes, and the loop stops once fewer than 240
    // remain.
    for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            m_block[i] = pcm::i16_to_f32(samples[at + i]);
        }
        float* channel = m_block.data();
        // The output written back to m_block is ignored; the call matters for the echo reference
        // it leaves inside the processor.
        if (int code = m_apm->ProcessReverseStream(&channel, mono, mono, &channel);
            code != webrtc::AudioProcessing::kNoError) {
            log_first_error("process_render_f32", code);
        }
    }
}

void Aec::process_capture(std::span<std::int16_t> samples) {
    const webrtc::StreamConfig mono(kRate, 1);
    for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            m_block[i] = pcm::i16_to_f32(samples[at + i]);
        }
        float* channel = m_block.data();
        // WebRTC expects the delay to be set again before each ProcessStream call while echo
        // cancellation is on; without it the call returns an error.
        m_apm->set_stream_delay_ms(kStreamDelayMs);
        if (int code = m_apm->ProcessStream(&channel, mono, mono, &channel);
            code != webrtc::AudioProcessing::kNoError) {
            log_first_error("process_capture_f32", code);
            continue;  // the block stays as it was
        }
        for (std::size_t i = 0; i < kBlock; ++i) {
            samples[at + i] = pcm::f32_to_i16(m_block[i]);
        }
    }
}

// Works through m_capture from the oldest frame and stops at the first that must still wait, so
// output keeps the input order. For a microphone frame stamped 1000 the deadline is 1060: a newest
// reference of 1040 holds it back, one of 1060 releases it. No timer runs here, so a held frame's
// waiting time is checked again when the next microphone frame is submitted.
CaptureStatus Aec::submit_capture(std::span<const std::uint8_t> bytes, std::uint64_t timestamp_ms, std::uint64_t now_ms,
                                  std::vector<AecFrame>& ready) {
    Entry entry{.timestamp_ms = timestamp_ms, .queued_at_ms = now_ms, .samples = take_buffer()};
    pcm::append_i16_from_pcm16(bytes, entry.samples);
    m_capture.push_back(std::move(entry));

    const std::size_t ready_before = ready.size();
    while (!m_capture.empty()) {
        Entry& front = m_capture.front();
        // An empty queue counts as time 0, which normally makes the frame wait. Reading the back
        // entry relies on far-end frames being fed in timestamp order.
        const std::uint64_t newest = m_render.empty() ? 0 : m_render.back().timestamp_ms;
        // Saturates rather than wraps; a wrapped deadline would be tiny and release the frame at
        // once.
        const std::uint64_t deadline =
            front.timestamp_ms > UINT64_MAX - kLagMs ? UINT64_MAX : front.timestamp_ms + kLagMs;
        // Clamped at 0, since an unsigned subtraction would turn a clock reading below the
        // queueing time into a huge wait.
        const std::uint64_t waited = now_ms > front.queued_at_ms ? now_ms - front.queued_at_ms : 0;
        if (waited < kMaxWaitMs && newest < deadline) {
            break;  // the reference has not caught up yet
        }
        // Render before capture: every reference frame up to the deadline, oldest first.
        while (!m_render.empty() && m_render.front().timestamp_ms <= deadline) {
            process_render(m_render.front().samples);
            recycle(std::move(m_render.front().samples));
            m_render.pop_front();
        }
        // Overwrites the samples in place. References later than the deadline remain queued for
        // the following microphone frames.
        process_capture(front.samples);
        m_bytes.clear();
        pcm::append_pcm16_from_i16(front.samples, m_bytes);
        ready.push_back(AecFrame{.timestamp_ms = front.timestamp_ms, .bytes = SharedBytes::copy_of(m_bytes)});
        // front refers into the deque, so its buffer has to be rescued before pop_front destroys
        // the entry.
        recycle(std::move(front.samples));
        m_capture.pop_front();
    }
    // Compares sizes because the caller's vector may already hold frames from before this call.
    return ready.size() > ready_before ? CaptureStatus::Ready : CaptureStatus::Pending;
}

namespace aec {
namespace {

struct Cell {
    std::mutex mutex;
    std::unique_ptr<Aec> aec;
};

Cell& cell() {
    static Cell instance;
    return instance;
}

}  // namespace

// Builds the new canceller before taking the lock, so audio tasks are not held up by the setup. If
// that fails, any running canceller and the flag stay as they were. The old instance is destroyed
// after the lock is released, and the flag is set last so that it does not announce a canceller
// before one is installed.
Result<Ok> enable() {
    auto created = Aec::create(clock::monotonic_ms());
    if (!created) {
        audio_log::warn("{}", created.error());
        return err(created.error());
    }
    std::unique_ptr<Aec> previous;
    {
        std::lock_guard lock(cell().mutex);
        previous = std::exchange(cell().aec, std::move(*created));
    }
    audio::AEC_ENABLED.store(true, std::memory_order_seq_cst);
    return Ok{};
}

void disable() {
    audio::AEC_ENABLED.store(false, std::memory_order_seq_cst);
    // Declared ahead of the lock guard: locals are destroyed in reverse order, so the mutex is
    // released before the old canceller is torn down.
    std::unique_ptr<Aec> previous;
    std::lock_guard lock(cell().mutex);
    previous = std::move(cell().aec);
}

void feed_render(std::span<const std::uint8_t> bytes, std::uint64_t timestamp_ms) {
    std::lock_guard lock(cell().mutex);
    // While off, the far-end frame is dropped, not saved for a later enable.
    if (cell().aec) {
        cell().aec->feed_render(bytes, timestamp_ms);
    }
}

CaptureStatus submit_capture(std::span<const std::uint8_t> bytes, std::uint64_t timestamp_ms,
                             std::vector<AecFrame>& ready) {
    std::lock_guard lock(cell().mutex);
    // Off leaves ready untouched and queues nothing, so the caller still has to deal with this
    // frame itself.
    if (!cell().aec) {
        return CaptureStatus::Off;
    }
    // The clock is read with the mutex held, so a call that had to wait for the lock does not
    // bring in a reading older than the queueing times already stored.
    return cell().aec->submit_capture(bytes, timestamp_ms, clock::monotonic_ms(), ready);
}

std::optional<std::uint64_t> created_at_ms() {
    std::lock_guard lock(cell().mutex);
    if (!cell().aec) {
        return std::nullopt;
    }
    return cell().aec->created_at_ms();
}

}  // namespace aec
}  // namespace halvet
