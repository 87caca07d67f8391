// UI thread only. Starts a live meeting: the readiness gate, the reset of the previous meeting's state, the
// meeting's row and private audio folder, the recorder, the channels of the mode, echo-cancellation arming, the
// usage event and the recording advisories; and undoes a start that failed after its row was made. A resume uses
// the same steps for a saved meeting.
//
//   LiveStart start(ctx, events, keep_alive);
//   if (!start.start_listening(StartSource::Manual)) show(ctx.state.current_error);
#pragma once

#include "app/core/live/live_context.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace halvet {

class LiveEvents;
class LiveKeepAlive;

// Who asked for a start or resume: the usage report names it.
enum class StartSource : std::uint8_t { Manual, Extension };

class LiveStart {
public:
    LiveStart(LiveContext& ctx, LiveEvents& events, LiveKeepAlive& keep_alive)
        : m_ctx(ctx), m_events(events), m_keep_alive(keep_alive) {}
    LiveStart(const LiveStart&) = delete;
    LiveStart& operator=(const LiveStart&) = delete;

    // Starts a meeting in the configured mode; true when it is live. On false `current_error` says why.
    bool start_listening(StartSource source);
    // Undoes a start that failed after its row was created and shows `message` as the engine error.
    void rollback_failed_start(const std::string& session_id, const std::string& message);
    // Brings the headphone and virtual-microphone advisories back for a new recording.
    void surface_recording_advisories();
    // The readiness gate; on false it has set `current_error` and asked for a redraw.
    bool engine_ready();

    // Marks the meeting live and sends the usage report `event` with the source of the request.
    void go_live(std::string event, StartSource source);
    // The microphone branch of a start or resume; the failure text when the microphone leads and did not start.
    std::optional<std::string> warm_start_mic(bool fixture, bool resume);
    // The meeting's speaker-clusters file, its folder made ready; none for an empty id or an unusable folder.
    std::optional<std::filesystem::path> session_clusters_path(const std::string& id);
    // Marks the meeting's summary extraction owed until it runs to an end (none in a fixture run, which generates
    // no remote content); the next start runs one that a crash or a quit cut short. At a start and a resume.
    void owe_extraction(const std::string& session_id);

private:
    // The previous meeting's errors, channels' bookkeeping, turns and speakers, and the watchdog armed anew.
    void clear_previous_meeting();
    // The new meeting's voiceprints, clocks, counters and languages.
    void reset_meeting_fields(const AppPreferences& prefs, bool fixture);
    // The viewed meeting becomes the new one with its row first in the list; none when the row cannot be written.
    std::optional<std::string> open_meeting_row();
    // The recorder and the channels of the mode; false when the start was rolled back.
    bool start_capture(const std::string& id, bool fixture, StartSource source);
    Session new_meeting_model() const;
    ListedSession new_meeting_listing(const Session& session) const;
    // The row of the viewed meeting; the row id or the failure text.
    Result<std::int64_t> create_session_row();
    // The folder and the recorder; the failure text when either cannot be set up.
    Result<Ok> set_up_recorder(const std::string& session_id);
    void fail_before_row(const std::string& failure);

    LiveContext& m_ctx;
    LiveEvents& m_events;
    LiveKeepAlive& m_keep_alive;
};

}  // namespace halvet
