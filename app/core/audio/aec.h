// Echo canceller: removes the loudspeaker echo of the far end (the system-audio frames) from the microphone frames.
// A WebRTC-style processor at 24 kHz mono in 10 ms blocks of 240 samples, behind an alignment buffer that holds each
// microphone frame until the reference covering it (its timestamp + 60 ms) has arrived, or 1000 ms have passed.
//
//   aec::enable();                                           // arming logic (UI thread)
//   aec::feed_render(system_frame_bytes, system_frame_ts);   // system channel's audio-push task
//   std::vector<AecFrame> ready;
//   switch (aec::submit_capture(mic_bytes, mic_ts, ready)) { // microphone channel's audio-push task
//       case CaptureStatus::Off: /* send the frame unprocessed */ break;
//       case CaptureStatus::Pending: /* send nothing for it */ break;
//       case CaptureStatus::Ready: /* send every frame of `ready`, oldest first */ break;
//   }
//   aec::disable();
//
// Aec is not thread-safe; the process-wide functions serialise on one mutex held for each whole call.
#pragma once

#include "base/result.h"
#include "types/pcm_frame.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace webrtc {
class AudioProcessing;
}

namespace halvet {

// A processed microphone frame: its original timestamp and its cleaned PCM16 bytes.
struct AecFrame {
    std::uint64_t timestamp_ms = 0;
    SharedBytes bytes;
};

enum class CaptureStatus { Off, Pending, Ready };

class Aec {
public:
    static constexpr std::size_t kBlock = 240;
    static constexpr std::size_t kMaxRenderFrames = 200;
    static constexpr std::uint64_t kLagMs = 60;
    static constexpr std::uint64_t kMaxWaitMs = 1000;

    // A fresh processor with empty queues; fails only when the processor cannot be built.
    static Result<std::unique_ptr<Aec>> create(std::uint64_t created_at_ms);
    ~Aec();
    Aec(const Aec&) = delete;
    Aec& operator=(const Aec&) = delete;

    // Queues a far-end frame; beyond 200 queued frames the oldest are dropped.
    void feed_render(std::span<const std::uint8_t> bytes, std::uint64_t timestamp_ms);

    // Queues a microphone frame, processes every frame whose reference has arrived (or that waited 1000 ms; now_ms
    // is on the same monotonic clock as the queueing), and appends every processed frame, oldest first, to ready.
    // Returns Ready when it appended any, Pending otherwise.
    CaptureStatus submit_capture(std::span<const std::uint8_t> bytes, std::uint64_t timestamp_ms, std::uint64_t now_ms,
                                 std::vector<AecFrame>& ready);

    std::uint64_t created_at_ms() const { return m_created_at_ms; }
    std::size_t render_queued() const { return m_render.size(); }
    std::size_t capture_queued() const { return m_capture.size(); }

private:
    struct Entry {
        std::uint64_t timestamp_ms = 0;
        std::uint64_t queued_at_ms = 0;
        std::vector<std::int16_t> samples;
    };

    explicit Aec(std::uint64_t created_at_ms);
    std::vector<std::int16_t> take_buffer();
    void recycle(std::vector<std::int16_t> buffer);
    void process_render(std::span<const std::int16_t> samples);
    void process_capture(std::span<std::int16_t> samples);
    void log_first_error(const char* what, int code);

    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    std::vector<float> m_block;  // one 10 ms block, reused for every call
    std::deque<Entry> m_render;
    std::deque<Entry> m_capture;
    std::vector<std::vector<std::int16_t>> m_spare;  // sample buffers of consumed entries, reused
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_created_at_ms;
    bool m_error_logged = false;
};

namespace aec {

// The process-wide canceller queues frames on the shared monotonic clock (clock::monotonic_ms), the clock
// microphone frames are stamped with.
// Builds a fresh canceller (dropping any existing one and its queued frames), then sets AEC_ENABLED.
Result<Ok> enable();
// Clears AEC_ENABLED, then drops the canceller and its queued frames.
void disable();
void feed_render(std::span<const std::uint8_t> bytes, std::uint64_t timestamp_ms);
CaptureStatus submit_capture(std::span<const std::uint8_t> bytes, std::uint64_t timestamp_ms,
                             std::vector<AecFrame>& ready);
// The monotonic uptime at which the current canceller was built; none while off.
std::optional<std::uint64_t> created_at_ms();

}  // namespace aec
}  // namespace halvet
