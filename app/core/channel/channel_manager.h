// UI thread only (the shared cells and handles are thread-safe). One live audio channel of a meeting: it picks the
// provider, speech sink and session configuration of each start, starts capture and the diarizer, hands the run to
// its session task, and emits ChannelEvents to the main window. Everything it reaches outside itself comes from the
// ChannelSeams it was made with.
//
//   auto make = make_channel_manager_factory(live_channel_seams);      // one manager per ChannelKind (AppState)
//   ChannelManager* mic = app_state.ensure_channel(ChannelKind::Mic);
//   entity::subscribe(mic, window, [window](const ChannelEvent& event) { window->handle(event); });
//   if (auto started = mic->start_listen(request); !started) show(started.error());   // after close()
//   mic->close();                                                        // SessionEnded, Idle
#pragma once

#include "app/core/audio/audio_capture.h"
#include "app/core/audio/audio_output.h"
#include "app/core/audio/system_audio_capture.h"
#include "app/core/channel/audio_push.h"
#include "app/core/channel/channel_events.h"
#include "app/core/channel/channel_speaker_state.h"
#include "app/core/channel/channel_start.h"
#include "app/core/channel/diarizer_audio_fingerprint.h"
#include "app/core/channel/final_reconciliation_capture.h"
#include "app/core/channel/start_request.h"
#include "app/core/entity/entity.h"
#include "app/core/entity/ui_task.h"
#include "app/core/platform/audio_system.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "base/rt/channel.h"
#include "base/rt/oneshot.h"
#include "base/rt/runtime.h"
#include "diarization/supervisor.h"
#include "model-sdk/provider.h"
#include "types/lang.h"
#include "types/segmentation_mode.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvet {

// Shared by the manager and its background tasks: single atomic byte stores and loads without ordering.
struct ChannelCells {
    std::atomic<SegmentationMode> segmentation{SegmentationMode::Translation};
    std::atomic<bool> tts_enabled{true};      // the events drain plays synthesized speech only while set
    std::atomic<bool> skip_requested{false};  // drop the speech queued in the sink; the events drain takes it
};

struct SessionTaskArgs;

// Everything a channel reaches outside itself. Thread rule: the functions are called on the UI thread, except
// open_microphone, which the "halvet-mic" thread calls.
struct ChannelSeams {
    ProviderFactory providers;
    SinkOpeners sinks;
    std::function<Result<std::unique_ptr<audio_capture::MicStream>>(rt::Sender<PcmFrame> frames)> open_microphone;
    // The system capture and, once it runs, its diarizer.
    std::function<Result<system_audio_capture::SystemAudio>(rt::Sender<PcmFrame> frames, DiarizerParams diarizer)>
        open_system_audio;
    // The microphone's diarizer. Never fails: one that is off or cannot start gives the inert state.
    std::function<DiarizerWiring(DiarizerParams params)> spawn_diarizer_wiring;
    // The run's UI task: waits for the provider session, then runs the audio-push, events-drain and usage tasks and
    // the bridge.
    std::function<entity::Task(SessionTaskArgs args)> start_session_task;
    std::shared_ptr<platform::AudioSystem> audio_system;
    // Each run's capture health report and, on "system", the consented fixture; empty: no report.
    CaptureHealthFactory capture_health;
    rt::Runtime* runtime = nullptr;  // every task of a run, and its clock; nullptr: rt::shared()
    LogSink* log = nullptr;          // nullptr: the process-wide log
};

class ChannelManager : public entity::EventEmitter<ChannelEvent> {
public:
    ChannelManager(ChannelKind kind, ChannelSeams seams, QObject* parent = nullptr);
    ~ChannelManager() override;

    using EventEmitter::emit_event;

    ChannelKind kind() const { return m_kind; }
    ChannelCells& cells() { return *m_cells; }
    const std::shared_ptr<ChannelCells>& shared_cells() const { return m_cells; }
    const ChannelState& state() const { return m_fields.state; }
    ChannelBridgeFields& bridge_fields() { return m_fields; }
    const ChannelBridgeFields& bridge_fields() const { return m_fields; }
    const std::shared_ptr<UsageCounter>& usage() const { return m_usage; }
    const std::shared_ptr<DiarizerAudioFingerprint>& audio_fingerprint() const { return m_audio_fingerprint; }
    // The speech sink of the current run.
    AudioSink* tts_sink() const { return m_speech_sink.get(); }

    // Starts a run from a closed channel (AppState::start_channel closes first). On failure everything this call
    // built is released; the earlier run's speaker state stays archived and the segmentation cell may be updated.
    Result<Ok> start_listen(StartSpec request);
    // Ends the run: stops capture, the run's tasks, diarizer and sink; Idle; one SessionEnded. Nothing at all on a
    // channel that is idle without a session task. Never blocks: the system capture is released on the runtime's
    // blocking pool.
    void close();

    // The session task's reports, each within one update: the session is open and its tasks run; or the run failed
    // (Failed with the text, and an Error event).
    void mark_running();
    void report_run_failure(std::string text);

    // Speaker state of the current run and the archive of earlier ones.
    const SharedTimeline& speaker_timeline() const { return m_speaker_timeline; }
    const SharedIdentitySuggestions& identity_suggestions() const { return m_identity_suggestions; }
    const SharedCannotLinkGraph& cannot_link_graph() const { return m_cannot_link_graph; }
    const std::vector<SpeakerTimelineCapture>& archived_timeline_captures() const { return m_timeline_captures; }
    const std::vector<SharedCannotLinkGraph>& cannot_link_history() const { return m_cannot_link_history; }
    const SharedSegmentAudioRanges& segment_audio_ranges() const { return m_segment_audio_ranges; }
    const SharedTimingAnchors& timing_anchors() const { return m_timing_anchors; }
    // All captures: the earlier runs, then the current run when it has a timeline.
    std::vector<SpeakerTimelineCapture> timeline_captures() const;
    // The revisions the cursor has not seen yet, and the known audio range of each bound turn. None when there is
    // nothing to deliver or the cursor became invalid.
    std::optional<SpeakerTimelineDelta> speaker_timeline_delta(const std::vector<TranscriptTurnBinding>& bindings,
                                                               SpeakerTimelineCursor& cursor) const;
    // The live timeline of all captures, without the diarizer's final pass.
    std::optional<SpeakerTimelineSnapshot> speaker_timeline_snapshot(
        const std::vector<TranscriptTurnBinding>& bindings) const;
    std::optional<TurnTimingAnchors> transcript_timing_anchors(TranscriptSegmentation segmentation,
                                                               const std::string& segment_key) const;
    std::optional<CannotLinkSnapshot> speaker_cannot_link_snapshot() const;
    // The current run's suggestions in the channel's id space, only when they validate.
    std::optional<IdentitySuggestionRevision> speaker_identity_suggestions() const;
    // The seed for the diarizer this channel is about to start.
    std::optional<CannotLinkSnapshot> speaker_cannot_link_sidecar_seed() const;
    // The end-of-meeting handle of the channel's speaker state; none without any capture.
    std::optional<FinalSessionReconciliationCapture> final_session_reconciliation_capture(
        const std::vector<TranscriptTurnBinding>& bindings) const;
    // Empties the speaker state for a new meeting; tasks holding the old handles write into objects nobody reads.
    void reset_speaker_timeline_session();
    // Resets, then installs the stored timeline as an earlier run; one that does not rebuild leaves the channel reset.
    void restore_speaker_timeline_session(SpeakerTimelineSnapshot snapshot);
    // Replaces the cannot-link state by the stored graph; one that does not rebuild leaves none.
    void restore_speaker_cannot_link_session(CannotLinkSnapshot snapshot);
    bool has_session_task() const { return m_session_task.has_value(); }
    bool has_run_stop_signals() const { return m_drain_stop.has_value() || m_usage_stop.has_value(); }

private:
    struct RunCapture;
    struct PreparedRun;

    void archive_speaker_state();
    // The steps of start_listen: the checks, queues, provider, output and capture of a run; then its arming, with
    // the provider session or as a merged-record source without one.
    Result<PreparedRun> prepare_run(StartSpec request);
    Result<RunCapture> open_run_capture(const StartSpec& request, rt::Sender<PcmFrame> frames,
                                        DiarizerParams voiceprint);
    void arm_merged_record_run(PreparedRun run);
    void arm_provider_run(PreparedRun run);
    // The earlier runs' graphs, then the current one.
    std::vector<SharedCannotLinkGraph> cannot_link_graphs() const;
    // Steps 2 to 6 of close. `closing`: the microphone gets its stop signal and the system capture is released on
    // the runtime's blocking pool; otherwise (teardown) both are only dropped.
    void release_run(bool closing);
    void set_state(ChannelState state);
    rt::Runtime& runtime() const;
    LogSink& log() const;

    ChannelKind m_kind;
    ChannelSeams m_seams;
    ChannelBridgeFields m_fields;
    std::shared_ptr<ChannelCells> m_cells = std::make_shared<ChannelCells>();
    std::shared_ptr<UsageCounter> m_usage = std::make_shared<UsageCounter>();
    std::shared_ptr<DiarizerAudioFingerprint> m_audio_fingerprint = std::make_shared<DiarizerAudioFingerprint>();

    // capture_stop: the microphone thread's stop line, or the system capture itself (dropping it stops it).
    std::optional<rt::Sender<std::monostate>> m_mic_stop;
    std::unique_ptr<scstream_capture::SystemCapture> m_system_capture;
    std::optional<rt::OneShotSender<std::monostate>> m_drain_stop;
    std::optional<rt::OneShotSender<std::monostate>> m_usage_stop;
    std::optional<DiarizerStopHandle> m_diarizer_commands;
    std::optional<entity::Task> m_session_task;
    std::shared_ptr<AudioSink> m_speech_sink;

    SharedSegmentAudioRanges m_segment_audio_ranges = std::make_shared<Locked<SegmentAudioRanges>>();
    SharedTimingAnchors m_timing_anchors = std::make_shared<Locked<TimingAnchorMap>>();
    SharedTimeline m_speaker_timeline;
    SharedLearningDecisions m_learning_decisions;
    SharedAliasProposal m_alias_proposal;
    std::optional<DiarizerCompletion> m_diarizer_completion;
    SharedCannotLinkGraph m_cannot_link_graph;
    SharedIdentitySuggestions m_identity_suggestions;
    std::vector<SpeakerTimelineCapture> m_timeline_captures;
    std::vector<SharedCannotLinkGraph> m_cannot_link_history;
};

// What start_listen hands to the run's session task.
struct SessionTaskArgs {
    rt::Runtime* runtime = nullptr;
    std::string label;
    std::string provider_id;
    rt::JoinHandle<ProviderResult<std::unique_ptr<TranslateSession>>> opening;
    rt::Receiver<PcmFrame> frames;
    rt::Receiver<RuntimeEvent> events_rx;
    rt::Sender<RuntimeEvent> events_tx;
    std::shared_ptr<UsageCounter> usage;
    std::shared_ptr<ChannelCells> cells;
    std::shared_ptr<AudioSink> speech_sink;
    std::shared_ptr<MicMixSink> mic_mix;
    std::optional<DiarizerPcmSender> diarizer_pcm;
    std::shared_ptr<DiarizerAudioFingerprint> audio_fingerprint;  // only with a diarizer PCM sender
    map::SharedLiveSpeakerMap intervals;
    SpeakerMapGeneration speaker_map_generation;
    rt::OneShotReceiver<std::monostate> drain_stop;
    rt::OneShotReceiver<std::monostate> usage_stop;
    SharedSegmentAudioRanges segment_audio_ranges;
    SharedTimingAnchors timing_anchors;
    bool listen_only = false;
    bool presenter = false;
    ProductPathFlags flags;
    CaptureHealthFactory capture_health;
    Lang target = Lang::EnUs;
    entity::Weak<ChannelManager> manager;
    LogSink* log = nullptr;  // nullptr: the process-wide log
};

using ChannelManagerFactory = std::function<std::unique_ptr<ChannelManager>(ChannelKind)>;

// Makes managers that share `seams`.
ChannelManagerFactory make_channel_manager_factory(ChannelSeams seams);

}  // namespace halvet
