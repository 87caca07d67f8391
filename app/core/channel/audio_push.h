// The audio-push task of a channel run: the one consumer of the capture queue. Frame by frame it keeps the capture
// health counts, writes the dump points, runs the echo canceller, the mute and echo-gate rules and far-audio
// detection, feeds the virtual-microphone mix and the diarizer, reports level and playback speed, and delivers the
// frame to its target (provider session, bypass count or recording mix). It ends when the capture queue closes, the
// session slot is empty or a push fails, then writes the capture health report.
//
//   SessionSlot slot(std::move(session));
//   spawn_audio_push_task(runtime, AudioPushSetup{
//       .channel = "mic", .target = AudioPushTarget::provider_session(slot), .frames = std::move(capture_rx),
//       .usage = usage, .events = events_tx, .flags = flags});
//
// The task runs on the runtime; FarAudioDetector is a plain value owned by one task.
#pragma once

#include "app/core/audio/product_path_flags.h"
#include "app/core/channel/channel_events.h"
#include "app/core/channel/diarizer_audio_fingerprint.h"
#include "app/core/channel/session_slot.h"
#include "app/core/support/app_paths.h"
#include "base/result.h"
#include "base/rt/channel.h"
#include "base/rt/runtime.h"
#include "diarization/queue_health.h"
#include "model-sdk/provider.h"
#include "types/pcm_frame.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvet {

class AudioSink;
class MicMixSink;

// Where a frame goes at the end of its road.
struct AudioPushTarget {
    enum class Kind : std::uint8_t {
        ProviderSession,  // pushed to the session in the slot
        Bypass,           // only counted: nothing leaves the machine
        MergedRecord,     // published to the recording mix
    };
    Kind kind = Kind::Bypass;
    std::optional<SessionSlot> session;  // ProviderSession only

    static AudioPushTarget provider_session(SessionSlot slot) { return {Kind::ProviderSession, std::move(slot)}; }
    static AudioPushTarget bypass() { return {Kind::Bypass, std::nullopt}; }
    static AudioPushTarget merged_record() { return {Kind::MergedRecord, std::nullopt}; }
};

// The adaptive trigger line of far-side audio on the system channel: the lowest frame level of each of the last
// eight one-second slots (20 frames each).
class FarAudioDetector {
public:
    static constexpr std::size_t kSlots = 8;
    static constexpr std::uint32_t kSlotFrames = 20;
    static constexpr double kInitialFloorDbfs = -50.0;

    // Puts one frame level into the current slot (NaN is ignored); a full slot moves on and starts the next empty.
    void update(double level_dbfs);
    // The smallest slot floor, ignoring NaN; +infinity when every slot is NaN.
    double noise_floor_dbfs() const;
    // The noise floor + 10 dB, kept within [-50, -35].
    double trigger_dbfs() const;

private:
    std::array<double, kSlots> m_slot_floors{kInitialFloorDbfs, kInitialFloorDbfs, kInitialFloorDbfs,
                                             kInitialFloorDbfs, kInitialFloorDbfs, kInitialFloorDbfs,
                                             kInitialFloorDbfs, kInitialFloorDbfs};
    std::size_t m_slot = 0;
    std::uint32_t m_slot_frames = 0;
};

// The level of PCM16 samples in dBFS: -120 without a whole sample, else 20·log10(max(rms, 1e-10)).
double frame_level_dbfs(std::span<const std::uint8_t> bytes);
// The input-level report of a level: (level + 60) / 60 within [0, 1]; NaN gives 0.
double input_level_report(double level_dbfs);

// The per-run counts the task keeps for the capture health report.
struct CapturePolicyCounts {
    std::uint64_t provider_processed_frames = 0;
    std::uint64_t provider_bypassed_frames = 0;
    std::uint64_t provider_failed_frames = 0;
    std::uint64_t policy_dropped_output_muted = 0;
    std::uint64_t policy_dropped_aec_warming = 0;
    std::uint64_t policy_dropped_echo_gate = 0;

    friend bool operator==(const CapturePolicyCounts&, const CapturePolicyCounts&) = default;
};

// What the capture health report of a run is built from at its end.
struct CaptureRunEnd {
    std::string channel;
    ProductPathFlags flags;
    CapturePolicyCounts counts;
    bool fixture_scope_active = false;  // FIXTURE_SCOPE_ACTIVE at the end
    std::optional<DiarizerQueueHealthSnapshot> diarizer_queue;
};

// The capture health and consented-fixture side of one run, called in the road's order. Owned by the task.
class CaptureHealthRun {
public:
    virtual ~CaptureHealthRun() = default;
    // Per received frame, with the uptime in ms (0 when the clock cannot be read).
    virtual void observe(const PcmFrame& frame, std::uint64_t uptime_ms) = 0;
    virtual bool fixture_armed() const = 0;
    // Per frame offered to the diarizer: 0 accepted, 1 queue full, 2 disconnected. Nothing without a fixture.
    virtual void record_diarizer_queue_outcome(const PcmFrame& frame, std::uint8_t code) = 0;
    // Builds and writes the report; the written path, or the error text.
    virtual Result<std::string> write_report(const CaptureRunEnd& end) = 0;
    // Nothing without a fixture; else the published path or the error text.
    virtual std::optional<Result<std::string>> finish_fixture(const CaptureRunEnd& end) = 0;
};

struct CaptureHealthOpening {
    std::unique_ptr<CaptureHealthRun> run;
    std::optional<std::string> fixture_error;  // a fixture was requested but not armed; the run goes on
};

// Opens the capture health side of a run at spawn (arming the fixture for "system"). Thread-safe.
using CaptureHealthFactory = std::function<CaptureHealthOpening(std::string_view channel, const ProductPathFlags&)>;

// The product's side: a CaptureTimingHealth per run, the report in "<app data>/speaker-evaluation/health", and for
// "system" the consented fixture armed from the request variable of `env`.
CaptureHealthFactory product_capture_health(app_paths::Environment env = app_paths::Environment::process());

struct AudioPushSetup {
    std::string channel;  // "mic" or "system": every log line's label, and the per-channel steps
    AudioPushTarget target;
    rt::Receiver<PcmFrame> frames;
    std::shared_ptr<MicMixSink> mic_mix;     // the virtual-microphone sink the microphone is mixed into
    std::shared_ptr<AudioSink> speech_sink;  // asked for its playback speed
    std::optional<DiarizerPcmSender> diarizer;
    std::shared_ptr<DiarizerAudioFingerprint> fingerprint;  // updated with every accepted frame
    std::shared_ptr<UsageCounter> usage;
    rt::Sender<RuntimeEvent> events;
    bool listen_only = false;
    bool presenter = false;
    ProductPathFlags flags;
    CaptureHealthFactory capture_health;  // empty: no record and no report (tests, benchmarks)
};

// Spawns the task on `runtime` and detaches it; it runs until its own end.
void spawn_audio_push_task(rt::Runtime& runtime, AudioPushSetup setup);

// The task itself, for callers that want its handle.
boost::asio::awaitable<void> run_audio_push_task(AudioPushSetup setup);

}  // namespace halvet
