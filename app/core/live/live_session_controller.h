// UI thread only. Starts a live meeting in the main window: the readiness gate, the reset of the previous meeting's
// state, the meeting's row and private audio folder, the recorder, the channels of the mode, echo-cancellation
// arming, the usage event and the recording advisories; and undoes a start that failed after its row was made.
// Then it handles the channels' events: live turns and their writes, the watchdog's clocks, speech starts, late
// speaker decisions, warnings, errors and levels; and writes snapshots of the meeting's record.
//
//   LiveSessionController live(std::move(seams), config);
//   if (!live.start_listening()) show(live.state().current_error);
//   live.persist_live_snapshot();   // after a pause, a rename, a tag, a title ...
//
// Everything outside the window's live fields comes through LiveSeams, so tests run it on fakes and a real database.
#pragma once

#include "app/core/entity/task.h"
#include "app/core/entity/ui_clock.h"
#include "app/core/live/audio_control.h"
#include "app/core/live/channel_starts.h"
#include "app/core/live/face_worker.h"
#include "app/core/live/live_controls.h"
#include "app/core/live/live_persist.h"
#include "app/core/live/live_seams.h"
#include "app/core/live/live_state.h"
#include "app/core/live/meeting_resume.h"
#include "app/core/live/tail_flush.h"
#include "app/core/shell/preferences.h"
#include "app/core/store/session_writes.h"
#include "app/core/view_model/main_config.h"
#include "base/clock.h"
#include "base/log_sink.h"

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvet {

struct LiveSeams {
    std::shared_ptr<ChannelHost> channels;
    std::shared_ptr<RecorderFactory> recorders;
    std::shared_ptr<VoiceprintService> voiceprints;
    std::shared_ptr<Analytics> analytics;
    std::shared_ptr<LoginProbe> login;
    std::shared_ptr<LiveEnv> env;
    std::shared_ptr<AudioControl> audio;
    std::shared_ptr<LiveWindowPort> window;
    std::shared_ptr<LiveSpeakers> speakers;
    // The preferences as stored now (the window's cached copy).
    std::function<AppPreferences()> prefs;
    // Local wall-clock time for the new meeting's date and start.
    std::function<std::tm()> local_time;
    const clock::Clock* clock = nullptr;      // nullptr: clock::current()
    LogSink* log = nullptr;                   // nullptr: the process-wide log
    ui::UiClock* ui_clock = nullptr;          // nullptr: ui::system_ui_clock()
    db::SessionWriteQueue* writes = nullptr;  // nullptr: db::session_writes()
    // Wall-clock nanoseconds since the Unix epoch, for the reconnection pauses' jitter; unset: the system clock.
    std::function<std::int64_t()> unix_ns;
    // The face-to-face worker's runtime and translators; unset: rt::shared() and the cloud translator of `prefs`.
    rt::Runtime* runtime = nullptr;
    std::function<FaceTranslators()> face_translators;
    std::shared_ptr<sorvi_voice::AccessTokenSource> account;  // the cloud account; nullptr: signed out
    // The background tail flush's window, provider, back-end and model call.
    TailFlushSeams tail_flush;
    // Ending, saving and resuming a meeting.
    std::shared_ptr<ChannelSpeakerData> speaker_data;
    std::shared_ptr<SavedMeetingsPort> saved;
    std::shared_ptr<MeetingFollowUps> follow_ups;
};

class LiveSessionController {
public:
    LiveSessionController(LiveSeams seams, MainConfig config);
    ~LiveSessionController();
    LiveSessionController(const LiveSessionController&) = delete;
    LiveSessionController& operator=(const LiveSessionController&) = delete;

    // Starts a meeting in the configured mode; true when it is live. On false `current_error` says why.
    bool start_listening();
    // Undoes a start that failed after its row was created and shows `message` as the engine error.
    void rollback_failed_start(const std::string& session_id, const std::string& message);
    // Brings the headphone and virtual-microphone advisories back for a new recording.
    void surface_recording_advisories();
    // Resets the watchdog's clocks and starts a new watchdog generation.
    void arm_watchdog();
    // The face-to-face text worker of the meeting; its start and stop hooks.
    void start_face_worker();
    void stop_face_worker();

    // The readiness gate; on false it has set `current_error` and asked for a redraw.
    bool engine_ready();
    // Applies the echo-cancellation rule to the current state.
    void sync_aec_arming(bool device_switched);
    StartSpec mic_start_spec() const;
    StartSpec system_start_spec() const;
    // What the start specifications read of the window now.
    SpecInputs spec_inputs() const;

    // A channel's event: transcript turns, the watchdog's clocks, speech starts, late speaker decisions, warnings,
    // errors, levels and usage. Called from the channel subscriptions only.
    void handle_channel_event(ChannelKind kind, const ChannelEvent& event);

    // Hands a copy of the turn to the meeting's ordered writer and returns; nothing without a live meeting.
    void persist_live_turn(const Turn& turn, SegmentationMode segmentation);
    // Writes the meeting's record and speaker rows as they stand; nothing unless live. Returns at once.
    void persist_live_snapshot();
    // Commits the channel's pending partial turns and stores them; the caller redraws.
    void commit_pending_partial(ChannelKind kind);
    std::vector<TranscriptTurnBinding> live_transcript_bindings() const;

    // Starts a reconnection series of the channel unless one runs; blocks it for good.
    void begin_auto_reconnect(ChannelKind kind, bool from_stall);
    void block_auto_reconnect(ChannelKind kind);
    // The face-to-face worker's intake of a transcript update.
    void face_submit(ChannelKind kind, const TranscriptPayload& payload, bool is_final);
    // Saves the live meeting's speaker overrides in its ordered writer.
    void persist_live_speaker_overrides();

    // ---- Ending, saving and resuming a meeting (meeting_end_control.cpp, meeting_resume.cpp)
    // Ends the live meeting: stops the channels, hands on the voiceprints, commits the partials, then saves the
    // meeting or, when it holds no turn, deletes it. Nothing unless live.
    void end_and_save_session();
    // Deletes the live meeting that was just created and stayed empty; the newest saved meeting is shown.
    void discard_empty_session();
    // Completes the ended meeting, shows it as the first saved one and starts its background saves. False when no
    // meeting is live.
    bool persist_live_session();
    // Makes a saved meeting the live one again and records into it; while live, the request waits in
    // `pending_resume`.
    void reopen_session(const std::string& session_id);
    // The ended meetings' saves and recording finishes under way; quitting waits for them.
    const std::shared_ptr<EndWork>& end_work() const { return m_end_work; }

    // ---- Recording controls, automatic reconnection and the watchdog
    // The four commands do nothing unless the meeting is live. Pauses a running meeting or resumes a paused one.
    void toggle_pause();
    void set_record_mic_muted(bool muted);
    // Restarts the microphone channel with a fresh start request; `reason` goes into the log. The caller redraws.
    void rearm_mic_channel(std::string_view reason);
    // Restarts the channels that carry the languages and output mode of the configuration.
    void apply_live_settings();
    // A copy of the channel's state (Idle when there is no channel).
    ChannelState channel_state(ChannelKind kind) const;
    RecordingHealth recording_health() const;
    // Restarts one channel with a fresh start request (the reconnection series' try).
    void reconnect_channel(ChannelKind kind);
    // The warning banner's Reconnect: ends the channel's series, lifts its block and restarts it.
    void reconnect_from_warning(ChannelKind kind);
    // The watchdog's stall rule for one channel at `now` (monotonic milliseconds).
    void try_stall_reconnect(ChannelKind kind, std::uint64_t now);
    // The idle prompt's buttons, in the main window and in the caption window.
    void idle_keep_recording();
    void idle_end_now();
    // Whole seconds until the idle end; none while no prompt shows.
    std::optional<std::uint64_t> idle_remaining_secs() const;
    // Ends and saves the meeting when it is left alone or "End now" is chosen; unset, the request is only logged.
    void set_end_session_action(std::function<void()> action) { m_end_session = std::move(action); }
    // The end of a meeting, outside fixture mode: before the save, the request of the background tail flush (none:
    // nothing to send, the reason logged); after it, the flush of the saved meeting. The answer is applied on a UI
    // task that ends with the controller.
    std::optional<TailFlushRequest> build_tail_flush_request();
    void spawn_background_flush(TailFlushRequest request, std::string session_id);
    // What that task runs with an answer: applied to the viewed meeting through the window's seam (nothing without
    // one), unless another meeting is viewed or a recording runs.
    void apply_tail_flush_outcome(const std::string& session_id, const summarizer::SummaryOutcome& outcome);

    LiveSessionState& state() { return m_state; }
    const LiveSessionState& state() const { return m_state; }
    // The recorded time so far: the active time plus the running stretch.
    std::chrono::nanoseconds elapsed() const;
    MainConfig& config() { return m_config; }
    const MainConfig& config() const { return m_config; }

private:
    void on_transcript(ChannelKind kind, const TranscriptPayload& payload, bool is_final);
    void on_error(ChannelKind kind, const std::string& message);
    void on_session_ended(ChannelKind kind);
    void on_level(ChannelKind kind, double level);
    void on_tts_chunk(const std::string& segment_key);
    void on_speaker_relabel(const channel_event::SpeakerRelabel& relabel);
    void cancel_auto_reconnect(ChannelKind kind);
    void pause_meeting();
    void resume_meeting();
    // The microphone capture switch, the window's copy with the process-wide one.
    void set_mic_capture(bool on);
    // Counts the Ended event that closing the kind's channel for a restart will emit, so that it is swallowed.
    void expect_restart_end(ChannelKind kind);
    // The reconnection series task of one channel, one step per timer.
    ui::UiTimer& series_timer(ChannelKind kind) { return kind == ChannelKind::Mic ? m_mic_series : m_system_series; }
    bool series_current(ChannelKind kind, std::uint64_t generation) const;
    void series_wait(ChannelKind kind, std::uint64_t generation);
    void series_restart(ChannelKind kind, std::uint64_t generation);
    void series_poll(ChannelKind kind, std::uint64_t generation, std::uint64_t waited_ms);
    void series_end(ChannelKind kind, std::uint64_t generation);
    void watchdog_tick(std::uint64_t generation);
    void end_session();
    std::int64_t unix_ns() const;
    Turn turn_from(ChannelKind kind, const TranscriptPayload& payload, bool is_partial);
    void schedule_live_speaker_overrides_persist();
    db::SessionWriteQueue& writes() const { return m_seams.writes != nullptr ? *m_seams.writes : db::session_writes(); }
    ui::UiClock& ui_clock() const { return m_seams.ui_clock != nullptr ? *m_seams.ui_clock : ui::system_ui_clock(); }
    void reset_for_new_meeting(bool fixture);
    Session new_meeting_model() const;
    SessionListItem new_meeting_row(const Session& session) const;
    // The row of the viewed meeting; the row id or the failure text.
    Result<std::int64_t> create_session_row();
    // Step 13: the folder and the recorder; the failure text when either cannot be set up.
    Result<Ok> set_up_recorder(const std::string& session_id);
    void fail_before_row(const std::string& failure);
    // The meeting's speaker-clusters file, its folder made ready; none for an empty id or an unusable folder.
    std::optional<std::filesystem::path> session_clusters_path(const std::string& id);
    LogSink& log() const { return sink_or_process(m_seams.log); }
    const clock::Clock& clock() const { return m_seams.clock != nullptr ? *m_seams.clock : clock::current(); }

    // Face-to-face worker: applies the worker's results until its queue closes.
    static ui::Task face_results(LiveSessionController* self, rt::Receiver<TranslateItem> results);
    rt::Runtime& runtime() const { return m_seams.runtime != nullptr ? *m_seams.runtime : rt::shared(); }
    // Ending, saving and resuming: the background work of a save, and the resume's halves.
    void start_save_work(MeetingSaveJob job, std::optional<FinalSessionReconciliationCapture> capture);
    void restore_saved_meeting(const PersistedSession& record, StoredMeeting stored, bool fixture);
    bool rearm_capture(const PersistedSession& record, bool fixture);
    void roll_back_resume(PersistedSession record, const std::string& message);
    // The microphone branch of a start or resume; the failure text when the microphone leads and did not start.
    std::optional<std::string> warm_start_mic(bool fixture, bool resume);
    // The consented fixture's microphone: its channel stopped, capture and echo canceller off, muted.
    void hold_mic_for_fixture();
    // Marks the meeting live and sends the usage report `event` with the source of the request.
    void go_live(std::string event);

    LiveSeams m_seams;
    MainConfig m_config;
    LiveSessionState m_state;
    ui::UiTimer m_overrides_timer{ui_clock()};
    std::shared_ptr<EndWork> m_end_work = std::make_shared<EndWork>();
    // Background reports reach the controller only while this lives.
    std::shared_ptr<LiveSessionController*> m_self = std::make_shared<LiveSessionController*>(this);
    ui::UiTimer m_system_series{ui_clock()};
    ui::UiTimer m_mic_series{ui_clock()};
    ui::UiTimer m_watchdog{ui_clock()};
    ui::UiTimer m_surface{ui_clock()};
    std::function<void()> m_end_session;
    std::vector<ui::Task> m_face_tasks;  // ended with the controller
    std::vector<ui::Task> m_flush_tasks;
};

// "translate", "record_only", "presenter", "face_to_face".
std::string_view analytics_mode_name(SessionMode mode);
// The session list's localized mode label.
std::string mode_label(SessionMode mode);
// The live meeting's banners so far: the engine error ("err"), in the toolbar's list only when it concerns the
// output device. The toolbar's other banners join it when the toolbar is built.
std::vector<WarningBanner> live_warnings(const LiveSessionState& state);

}  // namespace halvet
