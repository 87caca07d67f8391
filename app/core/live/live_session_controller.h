// UI thread only. Starts a live meeting in the main window: the readiness gate, the reset of the previous meeting's
// state, the meeting's row and private audio folder, the recorder, the channels of the mode, echo-cancellation
// arming, the usage event and the recording advisories; and undoes a start that failed after its row was made.
//
//   LiveSessionController live(std::move(seams), config);
//   if (!live.start_listening()) show(live.state().current_error);
//
// Everything outside the window's live fields comes through LiveSeams, so tests run it on fakes and a real database.
#pragma once

#include "app/core/live/audio_control.h"
#include "app/core/live/live_seams.h"
#include "app/core/live/live_state.h"
#include "app/core/live/start_specs.h"
#include "app/core/model/main_config.h"
#include "app/core/shell/preferences.h"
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
    // The preferences as stored now (the window's cached copy).
    std::function<AppPreferences()> prefs;
    // Local wall-clock time for the new meeting's date and start.
    std::function<std::tm()> local_time;
    const clock::Clock* clock = nullptr;  // nullptr: clock::current()
    LogSink* log = nullptr;               // nullptr: the process-wide log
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

    // A channel's event; the event handling proper belongs to the live transcript.
    void handle_channel_event(ChannelKind kind, const ChannelEvent& event);

    LiveSessionState& state() { return m_state; }
    const LiveSessionState& state() const { return m_state; }
    MainConfig& config() { return m_config; }
    const MainConfig& config() const { return m_config; }

private:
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

    LiveSeams m_seams;
    MainConfig m_config;
    LiveSessionState m_state;
};

// "translate", "record_only", "presenter", "face_to_face".
std::string_view analytics_mode_name(SessionMode mode);
// The session list's localized mode label.
std::string mode_label(SessionMode mode);
// The live meeting's banners so far: the engine error ("err"), in the toolbar's list only when it concerns the
// output device. The toolbar's other banners join it when the toolbar is built.
std::vector<WarningBanner> live_warnings(const LiveSessionState& state);

}  // namespace halvet
