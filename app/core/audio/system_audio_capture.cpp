#include "app/core/audio/system_audio_capture.h"

#include "app/core/audio/audio_globals.h"
#include "app/core/audio/audio_log.h"
#include "app/core/audio/capture_ring.h"
#include "app/core/audio/coreaudio.h"
#include "app/core/audio/pcm.h"
#include "app/core/audio/record_tap.h"
#include "app/core/diarizer_launch/diarizer_engine.h"
#include "base/thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include <unistd.h>

namespace halvet {

void MonitorMixer::add(std::uint32_t id) {
    if (std::none_of(m_lanes.begin(), m_lanes.end(), [&](const Lane& l) { return l.id == id; })) {
        Lane lane;
        lane.id = id;
        lane.buffer.reserve(4 * kMaxLagSamples);
        m_lanes.push_back(std::move(lane));
    }
}

void MonitorMixer::remove(std::uint32_t id) {
    std::erase_if(m_lanes, [&](const Lane& l) { return l.id == id; });
}

void MonitorMixer::push(std::uint32_t id, std::span<const float> samples, std::vector<float>& out) {
    auto it = std::find_if(m_lanes.begin(), m_lanes.end(), [&](const Lane& l) { return l.id == id; });
    if (it == m_lanes.end()) {
        return;
    }
    if (it->idle) {
        it->idle = false;
        it->buffer.clear();
    }
    it->buffer.insert(it->buffer.end(), samples.begin(), samples.end());
    auto bounds = [&] {
        std::size_t lo = SIZE_MAX;
        std::size_t hi = 0;
        for (const auto& lane : m_lanes) {
            if (!lane.idle) {
                lo = std::min(lo, lane.buffer.size());
                hi = std::max(hi, lane.buffer.size());
            }
        }
        return std::pair(lo == SIZE_MAX ? 0 : lo, hi);
    };
    auto [ready, longest] = bounds();
    if (longest - ready > kMaxLagSamples) {
        for (auto& lane : m_lanes) {
            if (lane.buffer.size() + kMaxLagSamples < longest) {
                lane.idle = true;
            }
        }
        ready = bounds().first;
    }
    if (ready == 0) {
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + ready, 0.0f);
    for (auto& lane : m_lanes) {
        const std::size_t n = std::min(ready, lane.buffer.size());
        for (std::size_t i = 0; i < n; ++i) {
            out[at + i] += lane.buffer[i];
        }
        lane.buffer.erase(lane.buffer.begin(), lane.buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

SystemFrameCutter::SystemFrameCutter(rt::Sender<PcmFrame> frames) : m_frames(std::move(frames)) {
    m_pcm.reserve(2400);
    m_tap_copy.reserve(kCaptureFrameSamples);
}

bool SystemFrameCutter::push(std::span<const float> samples, std::uint64_t timestamp_ms) {
    for (float s : samples) {
        m_sum_sq += static_cast<double>(s) * static_cast<double>(s);
        ++m_level_count;
        m_pcm.push_back(pcm::f32_to_i16(s));
    }
    while (m_pcm.size() >= kCaptureFrameSamples) {
        const std::span<const std::int16_t> head(m_pcm.data(), kCaptureFrameSamples);
        scstream_capture::system_record_tap_slot().with_tap([&](const RecordTap& tap) {
            m_tap_copy.assign(head.begin(), head.end());
            if (audio::OUTPUT_MUTED.load(std::memory_order_relaxed)) {
                std::fill(m_tap_copy.begin(), m_tap_copy.end(), std::int16_t{0});
            }
            tap(m_tap_copy, timestamp_ms);
        });
        std::vector<std::uint8_t> bytes;
        pcm::append_pcm16_from_i16(head, bytes);
        m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<std::ptrdiff_t>(kCaptureFrameSamples));
        if (!m_frames.send(PcmFrame{SharedBytes::from(std::move(bytes)), kPcmSampleRate, 1, 16, timestamp_ms})) {
            m_pcm.clear();
            return false;
        }
        ++m_frames_sent;
        if (m_frames_sent == 1) {
            audio_log::info("scstream_capture: first audio frame received (in_rate={} Hz, channels={})", kPcmSampleRate,
                            1);
        }
        if (m_frames_sent % 40 == 0) {
            const double level =
                20.0 *
                std::log10(std::max(
                    std::sqrt(m_sum_sq / static_cast<double>(std::max<std::uint64_t>(m_level_count, 1))), 1e-10));
            audio_log::info("scstream_capture: frames={} dBFS={:.1f} ({})", m_frames_sent, level,
                            scstream_capture::level_label(level));
            m_sum_sq = 0.0;
            m_level_count = 0;
        }
    }
    return true;
}

namespace scstream_capture {

std::string_view level_label(double dbfs) {
    if (dbfs < -55.0) {
        return "SILENCE (nothing playing on system output)";
    }
    if (dbfs < -40.0) {
        return "very quiet";
    }
    if (dbfs < -20.0) {
        return "normal speech level";
    }
    return "loud";
}

std::vector<pid_t> lock_candidates(const std::vector<pid_t>& mic_pids, const std::vector<pid_t>& out_pids,
                                   pid_t own_pid) {
    std::vector<pid_t> out;
    for (pid_t pid : out_pids) {
        if (pid > 0 && pid != own_pid && std::find(mic_pids.begin(), mic_pids.end(), pid) != mic_pids.end()) {
            out.push_back(pid);
        }
    }
    return out;
}

namespace {

std::string list_text(const std::vector<pid_t>& pids) {
    return fmt::format("[{}]", fmt::join(pids, ", "));
}

class PulseSystemCapture;

// State shared between the stream callbacks, the guard thread and the owner.
struct CaptureCore {
    std::shared_ptr<platform::AudioSystem> system;
    pid_t own_pid = ::getpid();

    std::mutex mix_mutex;  // the "scstream-mix" thread and reconcile: mixer, cutter, scratch
    MonitorMixer mixer;
    SystemFrameCutter cutter;
    std::vector<float> in;
    std::vector<float> out;
    bool consumer_gone = false;

    // The stream callbacks only queue here; declared before `streams` so the streams close first.
    std::unique_ptr<CapturePump> pump;

    std::mutex reconcile_mutex;  // one probe or reconcile at a time; never taken on the audio thread
    std::map<std::uint32_t, std::unique_ptr<platform::AudioStream>> streams;
    std::atomic<pid_t> locked{0};
    std::string last_probe;

    std::mutex guard_mutex;
    std::condition_variable wake;
    bool dirty = false;
    bool stop = false;

    CaptureCore(std::shared_ptr<platform::AudioSystem> sys, rt::Sender<PcmFrame> frames)
        : system(std::move(sys)), cutter(std::move(frames)) {
        in.reserve(4096);
        out.reserve(4096);
    }

    // On the "scstream-mix" thread, for every buffer a stream callback queued.
    void on_chunk(const CaptureChunk& chunk, std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(mix_mutex);
        if (consumer_gone) {
            return;
        }
        in.resize(bytes.size() / sizeof(float));
        std::memcpy(in.data(), bytes.data(), in.size() * sizeof(float));
        out.clear();
        mixer.push(chunk.tag, in, out);
        if (!out.empty() && !cutter.push(out, chunk.stamp_ms)) {
            consumer_gone = true;
        }
    }

    // Opens a monitor stream for every foreign playback stream (of the locked program only, when locked) and closes
    // the rest. Caller holds reconcile_mutex.
    void reconcile() {
        auto inputs = system->sink_inputs();
        auto sinks = system->sinks();
        if (!inputs || !sinks) {
            return;
        }
        const pid_t only = locked.load();
        std::map<std::uint32_t, std::string> wanted;
        for (const auto& input : *inputs) {
            if (input.pid == own_pid || (only != 0 && input.pid != only)) {
                continue;
            }
            for (const auto& sink : *sinks) {
                if (sink.index == input.device_index && sink.monitor_source) {
                    wanted[input.index] = *sink.monitor_source;
                }
            }
        }
        std::vector<std::unique_ptr<platform::AudioStream>> closing;
        for (auto it = streams.begin(); it != streams.end();) {
            if (!wanted.contains(it->first)) {
                {
                    std::lock_guard lock(mix_mutex);
                    mixer.remove(it->first);
                }
                closing.push_back(std::move(it->second));
                it = streams.erase(it);
            } else {
                ++it;
            }
        }
        closing.clear();  // outside the mix lock: closing waits for a running callback
        for (const auto& [index, monitor] : wanted) {
            if (streams.contains(index)) {
                continue;
            }
            {
                std::lock_guard lock(mix_mutex);
                mixer.add(index);
            }
            auto stream = system->open_capture(
                {.device = monitor,
                 .format = {platform::SampleFormat::F32, kPcmSampleRate, 1},
                 .monitor_sink_input = index,
                 .stream_name = "system audio"},
                // Every stream closes before the pump stops (see GuardedCapture), so the pointer outlives the calls.
                [raw = pump.get(), index](std::span<const std::uint8_t> bytes) { raw->push(index, bytes); }, nullptr);
            if (stream) {
                streams[index] = std::move(*stream);
            } else {
                // The program may have ended between the listing and the open; the next change retries.
                std::lock_guard lock(mix_mutex);
                mixer.remove(index);
            }
        }
    }

    void probe() {
        const auto mic_pids = coreaudio::list_pids_running(*system, coreaudio::ProcessActivity::Input);
        const auto out_pids = coreaudio::list_pids_running(*system, coreaudio::ProcessActivity::Output);
        const auto candidates = lock_candidates(mic_pids, out_pids, own_pid);
        const std::string signature =
            fmt::format("{}|{}|{}", list_text(mic_pids), list_text(out_pids), list_text(candidates));
        if (signature != last_probe) {
            std::vector<std::string> named;
            auto inputs = system->sink_inputs();
            for (pid_t pid : candidates) {
                std::string name = "?";
                if (inputs) {
                    for (const auto& input : *inputs) {
                        if (input.pid == pid) {
                            name = input.application;
                        }
                    }
                }
                named.push_back(fmt::format("({}, {})", name, pid));
            }
            audio_log::info(
                "scstream_capture: probe — mic-input pids={}, audio-output pids={}, capturable mic+output apps=[{}]",
                list_text(mic_pids), list_text(out_pids), fmt::join(named, ", "));
            last_probe = signature;
        }
        const pid_t current = locked.load();
        if (!audio::FIXTURE_SCOPE_ACTIVE.load(std::memory_order_acquire) && candidates.size() == 1) {
            if (current != candidates[0]) {
                locked.store(candidates[0]);
                audio_log::info(
                    "scstream_capture: locked capture to meeting app (pid {} — holds the mic and plays audio)",
                    candidates[0]);
            }
        } else if (current != 0) {
            locked.store(0);
            audio_log::info("scstream_capture: no single mic-holding app — capturing whole-system mix");
        }
        reconcile();
    }
};

class GuardedCapture final : public SystemCapture {
public:
    GuardedCapture(std::shared_ptr<CaptureCore> core, std::unique_ptr<platform::AudioWatch> watch)
        : m_core(std::move(core)), m_watch(std::move(watch)) {}

    void start_guard(NamedThread thread) { m_thread = std::move(thread); }

    ~GuardedCapture() override {
        m_watch.reset();
        {
            std::lock_guard lock(m_core->guard_mutex);
            m_core->stop = true;
        }
        m_core->wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        {
            std::lock_guard lock(m_core->reconcile_mutex);
            m_core->streams.clear();
        }
        m_core->pump.reset();  // mixes and sends what the streams queued before they closed
        audio_log::info("scstream_capture: SCStream stopped");
    }

    std::optional<pid_t> locked_pid() const override {
        const pid_t pid = m_core->locked.load();
        return pid == 0 ? std::nullopt : std::optional<pid_t>(pid);
    }

    void probe_now() override {
        std::lock_guard lock(m_core->reconcile_mutex);
        m_core->probe();
    }

    std::size_t monitored_streams() const override {
        std::lock_guard lock(m_core->reconcile_mutex);
        return m_core->streams.size();
    }

private:
    std::shared_ptr<CaptureCore> m_core;
    std::unique_ptr<platform::AudioWatch> m_watch;
    NamedThread m_thread;
};

void guard_loop(const std::shared_ptr<CaptureCore>& core) {
    while (true) {
        bool timed_out = false;
        {
            std::unique_lock lock(core->guard_mutex);
            timed_out = !core->wake.wait_for(lock, std::chrono::seconds(2), [&] { return core->stop || core->dirty; });
            if (core->stop) {
                return;
            }
            core->dirty = false;
        }
        std::lock_guard lock(core->reconcile_mutex);
        if (timed_out) {
            core->probe();
        } else {
            core->reconcile();
        }
    }
}

}  // namespace

Result<std::unique_ptr<SystemCapture>> start_capture(std::shared_ptr<platform::AudioSystem> system,
                                                     rt::Sender<PcmFrame> frames) {
    auto core = std::make_shared<CaptureCore>(std::move(system), std::move(frames));
    // Two seconds of 24 kHz mono float from each of four programs.
    auto pump = CapturePump::start(
        "scstream-mix", 8 * kPcmSampleRate * sizeof(float),
        [raw = core.get()](const CaptureChunk& chunk, std::span<const std::uint8_t> bytes) {
            raw->on_chunk(chunk, bytes);
        },
        [](std::uint64_t dropped) {
            audio_log::warn("scstream_capture: capture queue full — {} buffers dropped so far", dropped);
        });
    if (!pump) {
        return errf("spawn scstream-mix thread: {}", pump.error());
    }
    core->pump = std::move(*pump);
    std::weak_ptr<CaptureCore> weak = core;
    auto watch = core->system->watch([weak] {
        if (auto c = weak.lock()) {
            {
                std::lock_guard lock(c->guard_mutex);
                c->dirty = true;
            }
            c->wake.notify_all();
        }
    });
    if (!watch) {
        return errf("system audio: {}", watch.error());
    }
    {
        std::lock_guard lock(core->reconcile_mutex);
        core->reconcile();
    }
    audio_log::info("scstream_capture: SCStream started (target {} Hz mono, excludesCurrentProcessAudio=true)",
                    kPcmSampleRate);
    auto capture = std::make_unique<GuardedCapture>(core, std::move(*watch));
    auto thread = NamedThread::spawn("scstream-guard", [core] { guard_loop(core); });
    if (!thread) {
        return errf("spawn scstream-guard thread: {}", thread.error());
    }
    capture->start_guard(std::move(*thread));
    return std::unique_ptr<SystemCapture>(std::move(capture));
}

}  // namespace scstream_capture

namespace system_audio_capture {

DiarizerWiring spawn_diarizer_wiring(DiarizerParams params, const sidecar::Folders& folders) {
    auto intervals = std::make_shared<map::LiveSpeakerMap>();
    auto [stop, stop_receiver] = make_close_signal();
    const DiarizerEngine engine = diarizer_engine::active();
    const bool campplus = engine == DiarizerEngine::CamPlusPlus;
    // Only the failure road uses it: the launch builds its own from the seed.
    CannotLinkGraph fallback_graph;
    if (params.cannot_link_seed) {
        if (auto seeded = CannotLinkGraph::from_snapshot(*params.cannot_link_seed)) {
            fallback_graph = std::move(*seeded);
        }
    }
    SupervisorConfig config{
        .program = sidecar::sidecar_path(diarizer_engine::program_name(engine), folders),
        .sample_rate = kPcmSampleRate,
        .backend = campplus ? std::string("v3") : std::move(params.backend),
        .speaker_threshold = campplus ? std::nullopt : params.speaker_threshold,
        .embedding_model = campplus ? std::optional<std::string>(diarizer_engine::v3_embedding_key()) : std::nullopt,
        .cannot_link_seed = std::move(params.cannot_link_seed),
        .known_speakers = std::move(params.known_speakers),
        .profiles_out = std::move(params.profiles_out),
        .session_clusters = std::move(params.session_clusters),
        .session_clusters_out = std::move(params.session_clusters_out),
        .exit_notify = std::move(params.exit_notify),
    };
    auto handles = supervisor::spawn(std::move(config), intervals, std::move(stop_receiver));
    if (!handles) {
        log::warn("diarizer", "diarizer disabled: {}", handles.error());
        return inert_diarizer_wiring(make_shared_speaker_state(std::move(intervals), std::move(fallback_graph)),
                                     std::move(stop));
    }
    DiarizerCompletion completion = DiarizerCompletion::monitor(std::move(handles->exit_receiver));
    return DiarizerWiring{std::move(stop),
                          std::move(handles->pcm_sender),
                          std::move(intervals),
                          std::move(handles->timeline),
                          std::move(handles->speaker_map_generation),
                          std::move(handles->cannot_link),
                          std::move(handles->learning_decisions),
                          std::move(handles->alias_proposal),
                          std::move(handles->identity_suggestions),
                          std::move(completion)};
}

Result<SystemAudio> open_system_audio(std::shared_ptr<platform::AudioSystem> system, rt::Sender<PcmFrame> frames,
                                      const std::vector<pid_t>& include_pids, DiarizerParams diarizer) {
    if (!include_pids.empty()) {
        audio_log::warn(
            "include_pids={} ignored — SCStream captures the whole-system mix; per-app filtering is not implemented",
            fmt::format("[{}]", fmt::join(include_pids, ", ")));
    }
    auto capture = scstream_capture::start_capture(std::move(system), std::move(frames));
    if (!capture) {
        return std::unexpected(capture.error());
    }
    return SystemAudio{std::move(*capture), spawn_diarizer_wiring(std::move(diarizer))};
}

}  // namespace system_audio_capture
}  // namespace halvet
