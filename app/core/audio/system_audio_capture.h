// System-audio capture: what other programs play, without our own playback. One monitor stream per foreign
// playback stream, mixed, following streams as they come and go; a guard narrows the capture to the meeting
// program when exactly one program both records and plays, and widens it back when that stops being true.
//
//   auto [tx, rx] = rt::channel<PcmFrame>();
//   DiarizerParams diarizer{.backend = "cluster", .speaker_threshold = 0.6f, .cannot_link_seed = seed};
//   auto opened = system_audio_capture::open_system_audio(system, tx, std::move(diarizer));  // frames on rx
//   opened->diarizer.pcm_sender->try_send(frame.data);   // when present: the child runs
//   opened->capture.reset();                              // stops the guard and the streams
//   opened->diarizer = {};                                // input closed, the child ended within 10 s
//
//   // the microphone channel starts its diarizer directly; never fails (inert state when the child cannot start):
//   DiarizerWiring wiring = system_audio_capture::spawn_diarizer_wiring({.backend = "lseend"});
//
// Thread-safe. The stream callbacks run on the audio thread and only queue what they get; the "scstream-mix" thread
// mixes, cuts and sends it; the guard thread "scstream-guard" follows the streams.
#pragma once

#include "app/core/diarizer_launch/sidecar.h"
#include "app/core/platform/audio_system.h"
#include "base/result.h"
#include "base/rt/channel.h"
#include "diarization/cannot_link.h"
#include "diarization/supervisor.h"
#include "types/pcm_frame.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace halvet {

// Mixes the 24 kHz mono streams of several programs. A stream that falls more than kMaxLagSamples behind the
// others (a paused program) stops holding the mix back until it delivers again. Not thread-safe.
class MonitorMixer {
public:
    // Three of the sound server's 100 ms deliveries: streams arrive a delivery apart and jitter on a busy machine.
    static constexpr std::size_t kMaxLagSamples = 7200;  // 300 ms

    // A stream may join with samples it played before (its start, recovered late): they are mixed after what the
    // others already gave, so the stream runs that much behind them while they play and catches up when alone.
    void add(std::uint32_t id, std::span<const float> past = {});
    // An ended stream holds nothing back; what it delivered before it ended is still mixed.
    void remove(std::uint32_t id);
    // Takes one stream's samples and appends to `out` what every active stream has delivered, summed.
    void push(std::uint32_t id, std::span<const float> samples, std::vector<float>& out);
    // Drops a stream and what it holds.
    void discard(std::uint32_t id);
    // Appends to `out` what ended streams still hold once no stream plays.
    void drain(std::vector<float>& out);
    std::size_t streams() const {
        return static_cast<std::size_t>(
            std::count_if(m_lanes.begin(), m_lanes.end(), [](const Lane& l) { return !l.ended; }));
    }

private:
    struct Lane {
        std::uint32_t id = 0;
        std::vector<float> buffer;
        std::size_t behind = 0;  // how many of its samples lie before the others' (a recovered start)
        bool idle = false;
        bool ended = false;
    };
    void push_into(Lane* lane, std::span<const float> samples, std::vector<float>& out);
    std::vector<Lane> m_lanes;
};

// Cuts the mixed signal into frames, feeds the system record tap and logs the level every 2 s. Not thread-safe.
class SystemFrameCutter {
public:
    explicit SystemFrameCutter(rt::Sender<PcmFrame> frames);
    // Returns false once the receiver is gone (the samples are then dropped).
    bool push(std::span<const float> samples, std::uint64_t timestamp_ms);
    std::uint64_t frames_sent() const { return m_frames_sent; }

private:
    rt::Sender<PcmFrame> m_frames;
    std::vector<std::int16_t> m_pcm;
    std::vector<std::int16_t> m_tap_copy;
    std::uint64_t m_frames_sent = 0;
    double m_sum_sq = 0.0;
    std::uint64_t m_level_count = 0;
};

namespace scstream_capture {

// "SILENCE (nothing playing on system output)" below -55 dBFS, "very quiet" below -40, "normal speech level"
// below -20, else "loud".
std::string_view level_label(double dbfs);

// Programs that both record and play, other than us, in the order of `out_pids`.
std::vector<pid_t> lock_candidates(const std::vector<pid_t>& mic_pids, const std::vector<pid_t>& out_pids,
                                   pid_t own_pid);

class SystemCapture {
public:
    virtual ~SystemCapture() = default;
    // The program the capture is narrowed to; nullopt while it takes every program.
    virtual std::optional<pid_t> locked_pid() const = 0;
    // Runs the guard's probe now instead of at its next 2 s tick (tests, device changes).
    virtual void probe_now() = 0;
    // Programs' playback streams currently monitored.
    virtual std::size_t monitored_streams() const = 0;
};

Result<std::unique_ptr<SystemCapture>> start_capture(std::shared_ptr<platform::AudioSystem> system,
                                                     rt::Sender<PcmFrame> frames);

}  // namespace scstream_capture

// What a channel asks of its diarizer, from its StartSpec.
struct DiarizerParams {
    std::string backend;                     // "cluster" or "lseend"; the CAM++ engine always runs "v3"
    std::optional<float> speaker_threshold;  // ignored by the CAM++ engine
    std::optional<CannotLinkSnapshot> cannot_link_seed;
    std::optional<std::filesystem::path> known_speakers;        // voiceprint seed
    std::optional<std::filesystem::path> profiles_out;          // voiceprint export
    std::optional<std::filesystem::path> session_clusters;      // clusters of a resumed meeting
    std::optional<std::filesystem::path> session_clusters_out;  // clusters for a later resume
    std::optional<DiarizerExitNotifier> exit_notify;            // released once the child is reaped
};

namespace system_audio_capture {

// Starts the channel's diarizer child (engine, program and options chosen here). Never fails: when the child cannot
// start, logs "diarizer disabled: {}" and returns the inert state (no PCM sender, empty speaker state, a completion
// that already holds the unknown exit). Releasing the stop handle and the PCM sender ends the child.
// `folders` says where the programs are looked for (tests point it elsewhere).
DiarizerWiring spawn_diarizer_wiring(DiarizerParams params,
                                     const sidecar::Folders& folders = sidecar::default_folders());

struct SystemAudio {
    std::unique_ptr<scstream_capture::SystemCapture> capture;  // dropping it stops the capture
    DiarizerWiring diarizer;
};

// Starts the capture and, once it runs, the diarizer wiring with `diarizer`. The capture's start errors are
// returned as they are, and then no diarizer is started.
Result<SystemAudio> open_system_audio(std::shared_ptr<platform::AudioSystem> system, rt::Sender<PcmFrame> frames,
                                      DiarizerParams diarizer);

}  // namespace system_audio_capture
}  // namespace halvet
