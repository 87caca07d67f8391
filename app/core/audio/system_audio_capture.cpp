#include "app/core/audio/system_audio_capture.h"

#include "app/core/audio/audio_globals.h"
#include "app/core/audio/audio_log.h"
#include "app/core/audio/capture_ring.h"
#include "app/core/audio/coreaudio.h"
#include "app/core/audio/monitor_bridge.h"
#include "app/core/audio/pcm.h"
#include "app/core/audio/record_tap.h"
#include "app/core/diarizer_launch/diarizer_engine.h"
#include "base/clock.h"
#include "base/thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <unistd.h>

namespace halvet {

void MonitorMixer::add(std::uint32_t id, std::span<const float> past) {
    auto ended = std::find_if(m_lanes.begin(), m_lanes.end(), [&](const Lane& l) { return l.id == id && l.ended; });
    if (ended != m_lanes.end()) {
        ended->ended = false;  // back before its tail went out
        ended->buffer.insert(ended->buffer.end(), past.begin(), past.end());
        ended->behind = ended->buffer.size();
        return;
    }
    if (std::none_of(m_lanes.begin(), m_lanes.end(), [&](const Lane& l) { return l.id == id; })) {
        Lane lane;
        lane.id = id;
        lane.buffer.reserve(4 * kMaxLagSamples + past.size());
        lane.buffer.assign(past.begin(), past.end());
        lane.behind = past.size();
        m_lanes.push_back(std::move(lane));
    }
}

void MonitorMixer::remove(std::uint32_t id) {
    for (auto& lane : m_lanes) {
        if (lane.id == id) {
            lane.ended = true;
        }
    }
    std::erase_if(m_lanes, [&](const Lane& l) { return l.id == id && l.buffer.empty(); });
}

void MonitorMixer::discard(std::uint32_t id) {
    std::erase_if(m_lanes, [&](const Lane& l) { return l.id == id; });
}

void MonitorMixer::drain(std::vector<float>& out) {
    push_into(nullptr, {}, out);
}

void MonitorMixer::push(std::uint32_t id, std::span<const float> samples, std::vector<float>& out) {
    auto it = std::find_if(m_lanes.begin(), m_lanes.end(), [&](const Lane& l) { return l.id == id; });
    if (it == m_lanes.end()) {
        return;
    }
    push_into(&*it, samples, out);
}

void MonitorMixer::push_into(Lane* it, std::span<const float> samples, std::vector<float>& out) {
    if (it != nullptr) {
        // What it holds was never mixed: it goes out before what it delivers now.
        it->idle = false;
        it->buffer.insert(it->buffer.end(), samples.begin(), samples.end());
    }
    // Lag is measured on what each lane delivered in real time, not on a recovered past it still holds.
    auto current = [](const Lane& lane) { return lane.buffer.size() - std::min(lane.behind, lane.buffer.size()); };
    auto bounds = [&] {
        std::size_t lo = SIZE_MAX;
        std::size_t hi = 0;
        std::size_t hi_current = 0;
        std::size_t hi_ended = 0;
        for (const auto& lane : m_lanes) {
            if (lane.ended) {
                hi_ended = std::max(hi_ended, lane.buffer.size());
            } else if (!lane.idle) {
                lo = std::min(lo, lane.buffer.size());
                hi = std::max(hi, lane.buffer.size());
                hi_current = std::max(hi_current, current(lane));
            }
        }
        // With no stream playing, what ended streams still hold goes out.
        return std::tuple(lo == SIZE_MAX ? hi_ended : lo, hi, hi_current);
    };
    auto [ready, longest, longest_current] = bounds();
    if (longest - ready > kMaxLagSamples) {
        for (auto& lane : m_lanes) {
            if (!lane.idle && !lane.ended && lane.buffer.size() < longest &&
                current(lane) + kMaxLagSamples < longest_current) {
                lane.idle = true;
            }
        }
        ready = std::get<0>(bounds());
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
        lane.behind = std::min(lane.behind, lane.buffer.size());
    }
    std::erase_if(m_lanes, [](const Lane& l) { return l.ended && l.buffer.empty(); });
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

// Chunk tags: a program's stream is tagged with its index; the sink monitors and the monitors of our own streams
// (watched only to know when we play) carry a flag beside theirs.
constexpr std::uint32_t kSinkMonitorTag = 0x8000'0000u;
// A sink's monitor only keeps the history a new stream's start is found in: it may deliver less often.
constexpr std::uint32_t kSinkMonitorFragmentMs = 250;
constexpr std::uint32_t kOwnStreamTag = 0x4000'0000u;
constexpr std::uint32_t kIndexMask = 0x3fff'ffffu;

constexpr std::size_t kSinkHistorySamples = 4 * kPcmSampleRate;
// How much of a new stream's own monitor places it in its sink's history.
constexpr std::size_t kHeadSamples = 1200;
// Taken from the sink before the change that announced the stream: the announcement and the sink's audio travel
// apart, and before the stream plays the sink held only quiet (see others_quiet).
constexpr std::uint64_t kPreRollSamples = 2400;
// A stream whose start cannot be placed by then joins without it.
constexpr std::size_t kGiveUpSamples = kPcmSampleRate / 2;
// Peak above which a stream counts as sounding (-50 dBFS).
constexpr float kSoundingPeak = 0.00316f;
constexpr std::uint64_t kQuietMarginMs = 300;

// A program's stream or one of our own, as the mixing side knows it.
struct StreamLane {
    std::uint32_t sink = 0;
    std::uint64_t last_sound_ms = 0;
};

// A new stream whose start is being recovered from its sink's monitor: its own monitor's samples wait here until
// they are placed in the sink's history.
struct PendingStart {
    std::uint32_t sink = 0;
    std::uint64_t change_ms = 0;  // when the sound server announced a change, at or before the stream's start
    bool recoverable = true;      // every other stream on the sink is watched
    std::vector<float> held;
    std::uint64_t first_ms = 0;  // arrival of its monitor's first chunk
    std::size_t first_size = 0;
    std::size_t sink_chunks = 0;  // the sink's chunks that came after its first
};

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
    std::map<std::uint32_t, SinkHistory> histories;  // by sink index
    std::map<std::uint32_t, StreamLane> lanes;       // by stream index
    std::map<std::uint32_t, PendingStart> pending;   // by stream index

    // The stream callbacks only queue here; declared before `streams` so the streams close first.
    std::unique_ptr<CapturePump> pump;

    std::mutex reconcile_mutex;  // one probe or reconcile at a time; never taken on the audio thread
    std::map<std::uint32_t, std::unique_ptr<platform::AudioStream>> streams;
    std::map<std::uint32_t, std::unique_ptr<platform::AudioStream>> own_streams;
    std::map<std::uint32_t, std::unique_ptr<platform::AudioStream>> sink_monitors;
    // The first change the sound server announced since the last reconcile (0: none); set on the audio thread.
    std::atomic<std::uint64_t> change_ms{0};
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
        const std::uint32_t index = chunk.tag & kIndexMask;
        if ((chunk.tag & kSinkMonitorTag) != 0) {
            if (auto history = histories.find(index); history != histories.end()) {
                history->second.append(in, chunk.stamp_ms);
                settle_pending(index, chunk.stamp_ms);
            }
            out.clear();
            mixer.drain(out);
            send(chunk.stamp_ms);
            return;
        }
        if (auto lane = lanes.find(index); lane != lanes.end()) {
            const bool sounding =
                std::any_of(in.begin(), in.end(), [](float s) { return std::abs(s) > kSoundingPeak; });
            if (sounding) {
                lane->second.last_sound_ms = chunk.stamp_ms;
            }
        }
        if ((chunk.tag & kOwnStreamTag) != 0) {
            return;
        }
        if (auto start = pending.find(index); start != pending.end()) {
            auto& held = start->second.held;
            if (held.empty()) {
                start->second.first_ms = chunk.stamp_ms;
                start->second.first_size = in.size();
            }
            held.insert(held.end(), in.begin(), in.end());
            try_settle(start, chunk.stamp_ms);
            return;
        }
        out.clear();
        mixer.push(index, in, out);
        send(chunk.stamp_ms);
    }

    void send(std::uint64_t stamp_ms) {
        if (!out.empty() && !cutter.push(out, stamp_ms)) {
            consumer_gone = true;
        }
    }

    // Whether nothing else sounded on the stream's sink since just before it was announced, so that what the sink
    // played meanwhile is the new stream alone (never our own speech, never another program twice).
    bool others_quiet(std::uint32_t index, const PendingStart& start) const {
        return std::none_of(lanes.begin(), lanes.end(), [&](const auto& entry) {
            return entry.first != index && entry.second.sink == start.sink &&
                   entry.second.last_sound_ms + kQuietMarginMs >= start.change_ms && entry.second.last_sound_ms != 0;
        });
    }

    void settle_pending(std::uint32_t sink, std::uint64_t stamp_ms) {
        for (auto it = pending.begin(); it != pending.end();) {
            auto next = std::next(it);
            if (it->second.sink == sink) {
                it->second.sink_chunks += it->second.held.empty() ? 0 : 1;
                try_settle(it, stamp_ms);
            }
            it = next;
        }
    }

    // Joins a pending stream to the mix once its start is placed in its sink's history (or cannot be): the sink's
    // samples from the announcement up to its monitor's first sample, then its own samples.
    void try_settle(std::map<std::uint32_t, PendingStart>::iterator it, std::uint64_t stamp_ms) {
        PendingStart& start = it->second;
        auto history = histories.find(start.sink);
        const bool have_history = history != histories.end() && start.recoverable;
        const bool gave_up = start.held.size() >= kGiveUpSamples;
        if (have_history && !gave_up) {
            // The sink's monitor must have passed the head: it delivers at the same pace, one chunk behind at most.
            if (start.held.size() < kHeadSamples || start.sink_chunks < 2) {
                return;
            }
        }
        std::vector<float> past;
        if (have_history && start.held.size() >= kHeadSamples && others_quiet(it->first, start)) {
            const SinkHistory& h = history->second;
            const std::uint64_t announced = h.position_at(start.change_ms);
            const std::uint64_t from = announced - std::min<std::uint64_t>(kPreRollSamples, announced - h.begin());
            const std::uint64_t arrived = h.position_at(start.first_ms);
            const std::uint64_t estimate = arrived - std::min<std::uint64_t>(start.first_size, arrived - h.begin());
            const auto placed = locate_stream_start(h, std::span(start.held).first(kHeadSamples), from, estimate);
            if (placed) {
                h.copy(from, placed->position, past);
                for (float& s : past) {
                    s *= placed->gain;
                }
            }
        }
        const std::uint32_t index = it->first;
        past.insert(past.end(), start.held.begin(), start.held.end());
        pending.erase(it);
        mixer.add(index, past);
        out.clear();
        mixer.push(index, {}, out);
        send(stamp_ms);
    }

    // Keeps a monitor on every sink, opens a monitor stream for every foreign playback stream (of the locked program
    // only, when locked) and for each of our own (to know when we play), and closes the rest. Caller holds
    // reconcile_mutex.
    void reconcile() {
        const std::uint64_t changed = change_ms.exchange(0);
        auto inputs = system->sink_inputs();
        auto sinks = system->sinks();
        if (!inputs || !sinks) {
            std::uint64_t none = 0;
            change_ms.compare_exchange_strong(none, changed);
            return;
        }
        const std::uint64_t announced = changed != 0 ? changed : clock::monotonic_ms();
        const pid_t only = locked.load();
        struct Target {
            std::uint32_t sink = 0;
            std::string monitor;
        };
        std::map<std::uint32_t, std::string> sink_wanted;
        for (const auto& sink : *sinks) {
            if (sink.monitor_source) {
                sink_wanted[sink.index] = *sink.monitor_source;
            }
        }
        std::map<std::uint32_t, Target> wanted;
        std::map<std::uint32_t, Target> own;
        std::set<std::uint32_t> unwatched_sinks;  // sinks that play a stream we do not monitor
        for (const auto& input : *inputs) {
            auto monitor = sink_wanted.find(input.device_index);
            if (monitor == sink_wanted.end()) {
                continue;
            }
            const Target target{input.device_index, monitor->second};
            if (input.pid == own_pid) {
                own[input.index] = target;
            } else if (only != 0 && input.pid != only) {
                unwatched_sinks.insert(input.device_index);
            } else {
                wanted[input.index] = target;
            }
        }
        std::vector<std::unique_ptr<platform::AudioStream>> closing;
        auto close_unwanted = [&](auto& open, const auto& keep, auto forget) {
            for (auto it = open.begin(); it != open.end();) {
                if (!keep.contains(it->first)) {
                    {
                        std::lock_guard lock(mix_mutex);
                        forget(it->first);
                    }
                    closing.push_back(std::move(it->second));
                    it = open.erase(it);
                } else {
                    ++it;
                }
            }
        };
        std::set<std::uint32_t> playing;
        for (const auto& input : *inputs) {
            playing.insert(input.index);
        }
        auto forget_stream = [&](std::uint32_t index) {
            // A stream that ended still has what it played go out; one left out by narrowing is dropped at once.
            if (auto start = pending.find(index); start != pending.end()) {
                if (!playing.contains(index)) {
                    mixer.add(index, start->second.held);
                }
                pending.erase(start);
            }
            if (playing.contains(index)) {
                mixer.discard(index);
            } else {
                mixer.remove(index);
            }
            lanes.erase(index);
        };
        close_unwanted(streams, wanted, forget_stream);
        close_unwanted(own_streams, own, forget_stream);
        close_unwanted(sink_monitors, sink_wanted, [&](std::uint32_t index) { histories.erase(index); });
        closing.clear();  // outside the mix lock: closing waits for a running callback

        // Sinks first: a stream's start is recovered from a monitor already running.
        for (const auto& [index, monitor] : sink_wanted) {
            if (sink_monitors.contains(index)) {
                continue;
            }
            {
                std::lock_guard lock(mix_mutex);
                histories.emplace(index, SinkHistory(kSinkHistorySamples));
            }
            auto stream = open_monitor(monitor, std::nullopt, kSinkMonitorTag | index, kSinkMonitorFragmentMs);
            if (stream) {
                sink_monitors[index] = std::move(*stream);
            } else {
                std::lock_guard lock(mix_mutex);
                histories.erase(index);
            }
        }
        open_streams(own_streams, own, kOwnStreamTag, [&](std::uint32_t index, const Target& target) {
            lanes[index] = StreamLane{.sink = target.sink};
        });
        open_streams(streams, wanted, 0, [&](std::uint32_t index, const Target& target) {
            lanes[index] = StreamLane{.sink = target.sink};
            if (histories.contains(target.sink)) {
                pending[index] = PendingStart{
                    .sink = target.sink, .change_ms = announced, .recoverable = !unwatched_sinks.contains(target.sink)};
            } else {
                mixer.add(index);
            }
        });
    }

    template <typename Targets, typename Join>
    void open_streams(std::map<std::uint32_t, std::unique_ptr<platform::AudioStream>>& open, const Targets& targets,
                      std::uint32_t flag, Join join) {
        for (const auto& [index, target] : targets) {
            if (open.contains(index)) {
                continue;
            }
            {
                std::lock_guard lock(mix_mutex);
                join(index, target);
            }
            auto stream = open_monitor(target.monitor, index, flag | index);
            if (stream) {
                open[index] = std::move(*stream);
            } else {
                // The program may have ended between the listing and the open; the next change retries.
                std::lock_guard lock(mix_mutex);
                mixer.remove(index);
                lanes.erase(index);
                pending.erase(index);
            }
        }
    }

    Result<std::unique_ptr<platform::AudioStream>> open_monitor(const std::string& monitor,
                                                                std::optional<std::uint32_t> sink_input,
                                                                std::uint32_t tag, std::uint32_t fragment_ms = 0) {
        return system->open_capture(
            {.device = monitor,
             .format = {platform::SampleFormat::F32, kPcmSampleRate, 1},
             .monitor_sink_input = sink_input,
             .stream_name = "system audio",
             .fragment_ms = fragment_ms},
            // Every stream closes before the pump stops (see GuardedCapture), so the pointer outlives the calls.
            [raw = pump.get(), tag](std::span<const std::uint8_t> bytes) { raw->push(tag, bytes); }, nullptr);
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
            m_core->own_streams.clear();
            m_core->sink_monitors.clear();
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
            std::uint64_t none = 0;
            c->change_ms.compare_exchange_strong(none, clock::monotonic_ms());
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
                                      DiarizerParams diarizer) {
    auto capture = scstream_capture::start_capture(std::move(system), std::move(frames));
    if (!capture) {
        return std::unexpected(capture.error());
    }
    return SystemAudio{std::move(*capture), spawn_diarizer_wiring(std::move(diarizer))};
}

}  // namespace system_audio_capture
}  // namespace halvet
