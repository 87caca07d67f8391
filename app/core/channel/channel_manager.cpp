/*
 * Carries one audio channel from a start request to its teardown. A start first archives the
 * previous run's speaker state, then builds the new run entirely in a local PreparedRun, and arms
 * it only once every check and opening has succeeded, so an early return releases what was built
 * through destructors. Arming splits the run: tasks receive the receiving ends and shared handles,
 * while the manager keeps the stop senders, the capture and the speaker state. Closing and
 * destruction both go through release_run, which lets go of those handles but leaves the speaker
 * state readable until the next start archives it.
 */
#include "app/core/channel/channel_manager.h"

#include "app/core/channel/audio_push.h"
#include "app/core/channel/bridge.h"
#include "app/core/channel/channel_log_target.h"
#include "base/thread.h"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

namespace halvet {
namespace {

// The coroutine takes the provider by value so that its frame owns it while the opening is
// suspended; the caller has nothing to keep alive.
boost::asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> open_session(
    std::unique_ptr<Provider> provider, TranslateConfig config) {
    auto opened = co_await provider->open_translate_session(std::move(config));
    // Frees the provider as soon as the attempt is over, successful or not, rather than when the
    // coroutine frame is destroyed.
    provider.reset();
    co_return opened;
}

// The microphone of one run: opened here, held until the stop line fires or every sender of it is gone.
void run_mic_thread(const std::function<Result<std::unique_ptr<audio_capture::MicStream>>(rt::Sender<PcmFrame>)>& open,
                    rt::Sender<PcmFrame> frames, rt::Receiver<std::monostate> stop, LogSink& log) {
    // The frame sender moves into the opener, so this thread keeps none of its own while it waits
    // for the stop signal.
    auto stream = open(std::move(frames));
    if (!stream) {
        // Opening happens after the spawn has returned, so the result of start_listen cannot carry
        // this error; the log is where it goes.
        log_to(log, LogLevel::Error, kChannelLogTarget, "open mic failed: {}", stream.error());
        return;
    }
    log_to(log, LogLevel::Info, kChannelLogTarget, "mic thread armed, waiting for stop signal");
    // A stop line or its sender's end both mean stop.
    (void)stop.blocking_recv();
    // The arrow reaches the unique_ptr inside the Result, so this destroys the stream itself, on
    // the thread that opened it and before the log line that says so.
    stream->reset();
    log_to(log, LogLevel::Info, kChannelLogTarget, "mic thread exited (stream dropped)");
}

// An absent text stays absent, while a present but empty one becomes an empty path.
std::optional<std::filesystem::path> path_of(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return std::filesystem::path(*text);
}

// Copies from the request instead of moving, because prepare_run still reads the voiceprint fields
// for the fixture check and later hands the whole request on.
DiarizerParams diarizer_params(const StartSpec& request) {
    return DiarizerParams{
        .backend = request.diarizer_engine,
        .speaker_threshold = request.speaker_threshold,
        .cannot_link_seed = request.cannot_link_seed,
        .known_speakers = path_of(request.known_speakers),
        .profiles_out = path_of(request.profiles_out),
        .session_clusters = path_of(request.session_clusters),
        .session_clusters_out = path_of(request.session_clusters_out),
        .exit_notify = request.voiceprint_signal,
    };
}

}  // namespace

// The factory holds one copy of the seams and each manager gets a copy of that. The runtime and
// log in it are raw pointers, so their targets must outlive the managers.
ChannelManagerFactory make_channel_manager_factory(ChannelSeams seams) {
    return [seams = std::move(seams)](ChannelKind kind) { return std::make_unique<ChannelManager>(kind, seams); };
}

ChannelManager::ChannelManager(ChannelKind kind, ChannelSeams seams, QObject* parent)
    : EventEmitter(parent), m_kind(kind), m_seams(std::move(seams)) {}

ChannelManager::~ChannelManager() {
    // At teardown the runtime may already be gone: the capture is released here, and no event is emitted.
    release_run(false);
}

rt::Runtime& ChannelManager::runtime() const {
    return m_seams.runtime != nullptr ? *m_seams.runtime : rt::shared();
}

LogSink& ChannelManager::log() const {
    return sink_or_process(m_seams.log);
}

// Only stores the state. Callers emit and notify themselves, after the store, so a handler that
// reads state() already sees the new value.
void ChannelManager::set_state(ChannelState state) {
    m_fields.state = std::move(state);
}

void ChannelManager::mark_running() {
    set_state(ChannelState::running());
    notify();
}

// Leaves the run's handles in place. Failed is not Idle, so a later close() still releases them
// and emits SessionEnded. The text is copied into the state first because the event then takes it
// by move.
void ChannelManager::report_run_failure(std::string text) {
    set_state(ChannelState::failed(text));
    emit_event(ChannelEvent{channel_event::Error{std::move(text)}});
    notify();
}

// Moves the current run's speaker handles into the history and leaves them empty, so a second call
// in a row adds nothing. The audio ranges are shared rather than taken; arm_provider_run replaces
// that handle with a new object.
void ChannelManager::archive_speaker_state() {
    if (m_speaker_timeline) {
        m_timeline_captures.push_back(SpeakerTimelineCapture{
            .timeline = std::exchange(m_speaker_timeline, nullptr),
            .segment_audio_ranges = m_segment_audio_ranges,
            .learning_decisions = std::exchange(m_learning_decisions, nullptr),
            .alias_proposal = std::exchange(m_alias_proposal, nullptr),
            .diarizer_completion = std::exchange(m_diarizer_completion, std::nullopt),
        });
    }
    // The graph is archived on its own condition, so a run with a graph but no timeline still
    // keeps it.
    if (m_cannot_link_graph) {
        m_cannot_link_history.push_back(std::exchange(m_cannot_link_graph, nullptr));
    }
    // Identity suggestions are never archived, only dropped. The three resets after it matter when
    // there was no timeline; otherwise the exchanges above have already emptied those members.
    m_identity_suggestions.reset();
    m_learning_decisions.reset();
    m_alias_proposal.reset();
    m_diarizer_completion.reset();
}

// What a run holds of its capture: the system capture or the microphone's stop line, and the diarizer's wiring.
struct ChannelManager::RunCapture {
    std::unique_ptr<scstream_capture::SystemCapture> system_capture;
    std::optional<rt::Sender<std::monostate>> mic_stop;
    std::optional<DiarizerWiring> wiring;
};

// A run checked and opened up to its provider session: what arming it takes.
struct ChannelManager::PreparedRun {
    StartSpec request;
    Lang target;
    std::unique_ptr<Provider> provider;
    SpeechOutput output;
    TranslateConfig config;
    rt::Receiver<PcmFrame> capture_rx;
    // The two stop pairs serve only a provider run; a merged-record run lets them end with this
    // struct.
    rt::OneShotSender<std::monostate> drain_stop_tx;
    rt::OneShotReceiver<std::monostate> drain_stop_rx;
    rt::OneShotSender<std::monostate> usage_stop_tx;
    rt::OneShotReceiver<std::monostate> usage_stop_rx;
    // A merged-record run splits the queue between the push task and the bridge; a provider run
    // hands both ends to the session task.
    rt::Sender<RuntimeEvent> events_tx;
    rt::Receiver<RuntimeEvent> events_rx;
    RunCapture capture;
    ProductPathFlags flags;
};

Result<ChannelManager::RunCapture> ChannelManager::open_run_capture(const StartSpec& request,
                                                                    rt::Sender<PcmFrame> frames,
                                                                    DiarizerParams voiceprint) {
    LogSink& sink = log();
    RunCapture capture;
    if (request.kind == ChannelKind::System) {
        auto opened = m_seams.open_system_audio(std::move(frames), std::move(voiceprint));
        if (!opened) {
            return err(std::move(opened.error()));
        }
        capture.system_capture = std::move(opened->capture);
        capture.wiring = std::move(opened->diarizer);
    } else {
        if (request.diarize) {
            capture.wiring = m_seams.spawn_diarizer_wiring(std::move(voiceprint));
        }
        auto [stop_tx, stop_rx] = rt::channel<std::monostate>();
        // The thread is detached and can outlive the manager, so it gets its own copy of the
        // opener instead of reaching through m_seams. The log sink is held by reference and must
        // outlive the thread.
        auto thread = NamedThread::spawn(
            "halvet-mic", [open = m_seams.open_microphone, frames = std::move(frames), stop = std::move(stop_rx),
                           &sink]() mutable { run_mic_thread(open, std::move(frames), std::move(stop), sink); });
        if (!thread) {
            // Returning here also drops the diarizer wiring already placed in `capture`.
            return err(fmt::format("spawn mic thread: {}", thread.error()));
        }
        // Nothing joins this thread; the stop sender kept below is the manager's only hold on it.
        thread->detach();
        capture.mic_stop = std::move(stop_tx);
    }
    // A consented fixture runs without identity suggestions. Dropping them here also makes
    // prepare_run compute its flags without them.
    if (capture.wiring && request.consented_fixture) {
        capture.wiring->identity_suggestions.reset();
    }
    return capture;
}

// Capture is opened last, so a refusal before it has started no device or diarizer. Of the
// manager's own state only two things change: the segmentation cell, which keeps its new value if
// a later step fails, and the usage counter, on success.
Result<ChannelManager::PreparedRun> ChannelManager::prepare_run(StartSpec request) {
    LogSink& sink = log();
    // 1-3: the refusals that need nothing opened.
    if (request.consented_fixture && request.kind == ChannelKind::Mic) {
        return err("consented system-audio fixture forbids microphone capture and device access");
    }
    const std::optional<Lang> target = lang_from_code(request.target_lang);
    if (!target) {
        return err(fmt::format("unsupported target language: {}", request.target_lang));
    }
    // 4-7: provider, speech output, text stream, session configuration.
    auto provider = make_provider(request, m_seams.providers, sink);
    if (!provider) {
        return err(std::move(provider.error()));
    }
    const bool speech_output = speech_output_wanted(request, sink);
    auto output = open_speech_output(request, speech_output, m_seams.sinks);
    if (!output) {
        return err(std::move(output.error()));
    }
    m_cells->segmentation.store(request.segmentation_mode, std::memory_order_relaxed);
    TranslateConfig config = translate_config(request, *target, speech_output);

    // 8-10: the run's queues and signals; the fixture's voiceprint refusal.
    auto [capture_tx, capture_rx] = rt::channel<PcmFrame>();
    auto [drain_stop_tx, drain_stop_rx] = rt::oneshot<std::monostate>();
    auto [usage_stop_tx, usage_stop_rx] = rt::oneshot<std::monostate>();
    auto [events_tx, events_rx] = rt::channel<RuntimeEvent>();
    DiarizerParams voiceprint = diarizer_params(request);
    // One of the four is enough to refuse. For the two path texts presence counts, so even an
    // empty string does.
    if (request.consented_fixture &&
        (request.voiceprint_signal || request.known_speakers || request.profiles_out || request.voiceprint_session)) {
        return err("consented system-audio fixture forbids voiceprint seed, match, export, and persistence");
    }

    // 11: capture and diarizer.
    auto capture = open_run_capture(request, std::move(capture_tx), std::move(voiceprint));
    if (!capture) {
        return err(std::move(capture.error()));
    }

    // 12-16.
    const bool keeps_suggestions = capture->wiring && capture->wiring->identity_suggestions != nullptr;
    // Worked out before the return statement, which moves away the request, provider and capture
    // that the flags depend on.
    const ProductPathFlags flags = product_path_flags(request, (*provider)->id(), keeps_suggestions, speech_output);
    // The counter object is reused across runs. Without the reset, 96000 bytes left from the last
    // run would make this one begin at 2 seconds. Nothing can refuse the start after this point,
    // so a failed start leaves the old totals readable.
    m_usage->reset();
    return PreparedRun{
        .request = std::move(request),
        .target = *target,
        .provider = std::move(*provider),
        .output = std::move(*output),
        .config = std::move(config),
        .capture_rx = std::move(capture_rx),
        .drain_stop_tx = std::move(drain_stop_tx),
        .drain_stop_rx = std::move(drain_stop_rx),
        .usage_stop_tx = std::move(usage_stop_tx),
        .usage_stop_rx = std::move(usage_stop_rx),
        .events_tx = std::move(events_tx),
        .events_rx = std::move(events_rx),
        .capture = std::move(*capture),
        .flags = flags,
    };
}

Result<Ok> ChannelManager::start_listen(StartSpec request) {
    // Must come before arming, which overwrites the current speaker handles.
    archive_speaker_state();
    auto run = prepare_run(std::move(request));
    if (!run) {
        return err(std::move(run.error()));
    }
    if (run->request.merged_record_source) {
        arm_merged_record_run(std::move(*run));
    } else {
        arm_provider_run(std::move(*run));
    }
    // For a provider run this means armed, not connected: the session may still be opening, and a
    // later failure arrives through report_run_failure.
    return Ok{};
}

void ChannelManager::arm_merged_record_run(PreparedRun run) {
    // 17: no provider; the audio only feeds the recording mix, and the bridge reports levels.
    const std::string label(channel_label(m_kind));
    rt::Runtime& run_on = runtime();
    spawn_audio_push_task(run_on, AudioPushSetup{
                                      .channel = label,
                                      .target = AudioPushTarget::merged_record(),
                                      .frames = std::move(run.capture_rx),
                                      .mic_mix = nullptr,
                                      .speech_sink = run.output.sink,
                                      .diarizer = std::nullopt,
                                      .fingerprint = nullptr,
                                      .usage = m_usage,
                                      .events = std::move(run.events_tx),
                                      .listen_only = run.request.listen_only,
                                      .presenter = run.request.presenter,
                                      .flags = run.flags,
                                      .capture_health = m_seams.capture_health,
                                  });
    m_mic_stop = std::move(run.capture.mic_stop);
    m_system_capture = std::move(run.capture.system_capture);
    m_speech_sink = std::move(run.output.sink);
    // Events the push task sends before this bridge runs wait in the queue. The bridge holds the
    // manager weakly, so it does not keep it alive.
    m_session_task = drive_bridge(entity::weak(this), std::move(run.events_rx));
    // There is no session to wait for, so the channel skips Starting.
    set_state(ChannelState::running());
    notify();
    log_to(log(), LogLevel::Info, kChannelLogTarget, "start_listen[{}]: merged-record source armed (no doubao)", label);
}

void ChannelManager::arm_provider_run(PreparedRun run) {
    // 18-20: open the provider session on the runtime; the session task takes the run from there.
    const StartSpec& request = run.request;
    const std::string label(channel_label(m_kind));
    rt::Runtime& run_on = runtime();
    std::optional<DiarizerWiring>& wiring = run.capture.wiring;
    std::shared_ptr<MicMixSink> mic_mix =
        request.kind == ChannelKind::Mic && request.routing == SpeechRouting::VoiceOver ? run.output.mixer : nullptr;
    // A new object for each run, because the archived capture of the previous run still shares the
    // old one.
    auto segment_audio_ranges = std::make_shared<Locked<SegmentAudioRanges>>();
    // Copied into a string now, since the next statement moves the provider away.
    const std::string provider_id(run.provider->id());
    auto opening = run_on.spawn(open_session(std::move(run.provider), std::move(run.config)));
    m_cells->tts_enabled.store(request.tts_enabled, std::memory_order_relaxed);
    // The cells outlive a run, so a skip left over from the last one would otherwise drop speech
    // of this one.
    m_cells->skip_requested.store(false, std::memory_order_relaxed);
    // Wiring may come without a PCM sender; then the fingerprint stays null too, as there is
    // nothing to feed.
    std::optional<DiarizerPcmSender> diarizer_pcm = wiring ? wiring->pcm_sender : std::nullopt;
    std::shared_ptr<DiarizerAudioFingerprint> fingerprint = diarizer_pcm ? m_audio_fingerprint : nullptr;
    // Must return before the session task calls mark_running: the Starting state set below would
    // overwrite Running.
    entity::Task session_task = m_seams.start_session_task(SessionTaskArgs{
        .runtime = &run_on,
        .label = label,
        .provider_id = provider_id,
        .opening = std::move(opening),
        .frames = std::move(run.capture_rx),
        .events_rx = std::move(run.events_rx),
        .events_tx = std::move(run.events_tx),
        .usage = m_usage,
        .cells = m_cells,
        .speech_sink = run.output.sink,
        .mic_mix = std::move(mic_mix),
        .diarizer_pcm = std::move(diarizer_pcm),
        .audio_fingerprint = std::move(fingerprint),
        .intervals = wiring ? wiring->intervals : nullptr,
        .speaker_map_generation = wiring ? wiring->speaker_map_generation : nullptr,
        .drain_stop = std::move(run.drain_stop_rx),
        .usage_stop = std::move(run.usage_stop_rx),
        .segment_audio_ranges = segment_audio_ranges,
        .timing_anchors = m_timing_anchors,
        .listen_only = request.listen_only,
        .presenter = request.presenter,
        .flags = run.flags,
        .capture_health = m_seams.capture_health,
        .target = run.target,
        .manager = entity::weak(this),
        .log = m_seams.log,
    });

    // 21-23.
    m_mic_stop = std::move(run.capture.mic_stop);
    m_system_capture = std::move(run.capture.system_capture);
    m_drain_stop = std::move(run.drain_stop_tx);
    m_usage_stop = std::move(run.usage_stop_tx);
    // Cleared by hand because this run may have no wiring. The other diarizer members were already
    // emptied by archive_speaker_state.
    m_diarizer_commands.reset();
    if (wiring) {
        m_diarizer_commands = std::move(wiring->stop);
        m_speaker_timeline = std::move(wiring->timeline);
        m_learning_decisions = std::move(wiring->learning_decisions);
        m_alias_proposal = std::move(wiring->alias_proposal);
        m_diarizer_completion = std::move(wiring->completion);
        m_cannot_link_graph = std::move(wiring->cannot_link);
        m_identity_suggestions = std::move(wiring->identity_suggestions);
    }
    m_segment_audio_ranges = std::move(segment_audio_ranges);
    m_speech_sink = std::move(run.output.sink);
    m_session_task = std::move(session_task);
    set_state(ChannelState::starting());
    notify();
    log_to(log(), LogLevel::Info, kChannelLogTarget, "start_listen[{}]: pipeline armed", label);
}

void ChannelManager::release_run(bool closing) {
    if (m_mic_stop && closing) {
        // A receiver that is gone no longer wants it.
        (void)m_mic_stop->send(std::monostate{});
    }
    m_mic_stop.reset();  // a dropped line ends the microphone thread as well
    // The move leaves m_system_capture null, so the reset below does nothing after a close; at
    // teardown that reset destroys the capture on the calling thread.
    if (m_system_capture && closing) {
        // Dropping the capture joins its guard thread, possibly in the middle of a probe of the sound server.
        (void)runtime().spawn_blocking([capture = std::move(m_system_capture)]() mutable { capture.reset(); });
    }
    m_system_capture.reset();
    m_drain_stop.reset();
    // No value is sent, since the usage tick treats a dropped sender as a stop as well.
    m_usage_stop.reset();
    m_diarizer_commands.reset();
    m_speech_sink.reset();
    m_session_task.reset();
}

void ChannelManager::close() {
    // After a refused start on a closed channel both conditions hold, so no SessionEnded is
    // emitted for a run that never existed.
    if (m_fields.state.is_idle() && !m_session_task) {
        return;
    }
    release_run(true);
    // Idle is set and the task released before the event goes out, so a handler that calls close()
    // again returns at the check above.
    set_state(ChannelState::idle());
    emit_event(ChannelEvent{channel_event::SessionEnded{}});
    notify();
}

}  // namespace halvet
