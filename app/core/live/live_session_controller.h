// UI thread only. The live session of the main window, one facade over its parts, each with its own state:
// LiveStart (the readiness gate and a meeting's start), LiveEvents (the channels' events, live turns and their
// writes, snapshots, the face-to-face worker), LiveKeepAlive (automatic reconnection and the watchdog),
// LiveRecordingControls (pause, mute, restarts of a running meeting), LiveEnd (the end, the save and its background
// work), LiveResume (a saved meeting made live again) and MeetHints (the meeting page's speaking hints). The facade
// owns the parts and the state they share (LiveContext: the seams, the configuration and the window's live fields) and
// forwards to them.
//
//   LiveSessionController live(std::move(seams), config);
//   if (!live.start_listening()) show(live.state().current_error);
//   live.persist_live_snapshot();   // after a pause, a rename, a tag, a title ...
//
// Everything outside the window's live fields comes through LiveSeams, so tests run it on fakes and a real database.
// The fields are written here and by the parts only: the window reads `state()` and calls the intents below; the
// live beats and the speaker corrections, which own some of the fields, reach them through their own doors.
#pragma once

#include "app/core/live/live_context.h"
#include "app/core/live/live_end.h"
#include "app/core/live/live_events.h"
#include "app/core/live/live_keep_alive.h"
#include "app/core/live/live_recording_controls.h"
#include "app/core/live/live_resume.h"
#include "app/core/live/live_start.h"
#include "app/core/live/meet_hints.h"
#include "app/core/live/session_mode_names.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

namespace testing {
struct StateSetup;
}

// The live meeting's turns and speakers, as a speaker correction moves them.
struct LiveCorrectionFields {
    LiveSets& live_sets;
    PendingTurns& pending;
    SpeakerOverrideLayer& overrides;
    std::optional<std::string>& peer_fallback_label;
    std::optional<VoiceprintSession>& voiceprint_session;
    SpeakerReviewState& review;
};

class LiveSessionController {
public:
    LiveSessionController(LiveSeams seams, MainConfig config);
    ~LiveSessionController();
    LiveSessionController(const LiveSessionController&) = delete;
    LiveSessionController& operator=(const LiveSessionController&) = delete;

    // Starts a meeting in the configured mode; true when it is live. On false `current_error` says why.
    bool start_listening(StartSource source = StartSource::Manual);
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
    // Saves the live meeting's speaker overrides, and the turns' speaker keys they show, in its ordered writer.
    void persist_live_speaker_overrides();

    // ---- Ending, saving and resuming a meeting
    // Ends the live meeting: stops the channels, hands on the voiceprints, commits the partials, then saves the
    // meeting or, when it holds no turn, deletes it. Nothing unless live.
    void end_and_save_session();
    // Deletes the live meeting that was just created and stayed empty; the newest saved meeting is shown.
    void discard_empty_session();
    // Completes the ended meeting, shows it as the first saved one and starts its background saves. False when no
    // meeting is live.
    bool persist_live_session();
    // Makes a saved meeting the live one again and records into it; while live, the request waits in
    // `pending_resume` (and runs as asked for by hand once the guard confirms it).
    void reopen_session(const std::string& session_id, StartSource source = StartSource::Manual);
    // The resume guard's answer: the waiting request, taken (none when none waits); or dropped.
    std::optional<std::string> take_pending_resume();
    void drop_pending_resume();
    // The ended meetings' saves and recording finishes under way; quitting waits for them.
    const std::shared_ptr<EndWork>& end_work() const { return m_end.end_work(); }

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
    void set_end_session_action(std::function<void()> action) {
        m_keep_alive.set_end_session_action(std::move(action));
    }
    // The end of a meeting, outside fixture mode: before the save, the request of the background tail flush (none:
    // nothing to send, the reason logged); after it, the flush of the saved meeting. The answer is applied on a UI
    // task that ends with the controller.
    std::optional<TailFlushRequest> build_tail_flush_request();
    void spawn_background_flush(TailFlushRequest request, std::string session_id);
    // What that task runs with an answer: applied to the viewed meeting through the window's seam (nothing without
    // one), unless another meeting is viewed or a recording runs.
    void apply_tail_flush_outcome(const std::string& session_id, const summaries::SummaryOutcome& outcome);

    // ---- The meeting page's speaking hints (MeetHints)
    // The corrections that move the runs hints give to another participant; built after this controller.
    void set_corrections(SpeakerCorrections* corrections) { m_hints.set_corrections(corrections); }
    bool meet_hints_enabled() { return m_hints.meet_hints_enabled(); }
    // A request's hints while the meeting records unpaused; a pass at most every 5 s of recording time.
    void buffer_speaker_hints(const std::vector<HintEvent>& events) { m_hints.buffer_speaker_hints(events); }
    void apply_meet_hints() { m_hints.apply_meet_hints(); }

    // ---- What the window tells the live meeting
    // The mode switch: FaceToFace, where several speakers share the microphone.
    void set_face_mode(bool face);
    // The system's input volume as last read; none when it could not be read.
    void note_input_volume(std::optional<float> volume);
    // The microphone captures unless muted; nothing unless the meeting records unpaused.
    void follow_mic_mute();
    // The banners' and the error dialog's close buttons; the dialog's act on the error taken.
    void dismiss_error();
    std::optional<EngineError> take_error();
    void dismiss_provider_warning();
    // The user or the control server named the meeting: the beats no longer title it.
    void settle_title_from_outside();
    void set_live_title(const std::string& title);
    void set_live_tags(std::vector<std::string> tags);
    // No key for the text back-end: the live beats wait for one.
    void set_llm_key_missing(bool missing);
    // The summary bar shows its last beat whole, without the fade.
    void reveal_summary_bar();

    // ---- The doors of the fields other areas own
    // The beats, their calibration and the title flags: the live beats write them, the tick fades the last one in.
    summaries::BeatState& beat_fields() { return m_ctx.state; }
    // What a speaker correction rewrites of the live meeting.
    LiveCorrectionFields correction_fields();

    const LiveSessionState& state() const { return m_ctx.state; }
    // The recorded time so far: the active time plus the running stretch.
    std::chrono::nanoseconds elapsed() const;
    const MainConfig& config() const { return m_ctx.config(); }
    // The configuration's owner: its intents are the only way to change it.
    MainConfigOwner& config_owner() { return m_ctx.configs; }

private:
    friend struct testing::StateSetup;
    LiveSessionState& fields() { return m_ctx.state; }

    LiveContext m_ctx;
    LiveKeepAlive m_keep_alive{m_ctx};
    LiveEvents m_events{m_ctx, m_keep_alive};
    LiveRecordingControls m_controls{m_ctx, m_events, m_keep_alive};
    LiveStart m_start{m_ctx, m_events, m_keep_alive};
    MeetHints m_hints{m_ctx, m_events};
    LiveEnd m_end{m_ctx, m_events, m_keep_alive, m_hints};
    LiveResume m_resume{m_ctx, m_start, m_events, m_keep_alive, m_end};
};

// The engine error's banner ("err"), none without an error: in the toolbar's list only when it concerns the output
// device, with the error's settings page and its sign-in.
std::vector<WarningBanner> live_warnings(const LiveSessionState& state);

}  // namespace halvet
