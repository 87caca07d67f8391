// UI thread only. The controls that act on a running meeting without ending it: pause and resume, the microphone
// mute of the recording, the microphone channel's restart, the push of changed settings to the running channels,
// and the recording's health. Each does nothing unless the meeting is live.
//
//   LiveRecordingControls controls(ctx, events, keep_alive);
//   controls.toggle_pause();
//   controls.rearm_mic_channel("input device");
#pragma once

#include "app/core/live/live_context.h"
#include "app/core/live/live_controls.h"

#include <string_view>

namespace halvet {

class LiveEvents;
class LiveKeepAlive;

class LiveRecordingControls {
public:
    LiveRecordingControls(LiveContext& ctx, LiveEvents& events, LiveKeepAlive& keep_alive)
        : m_ctx(ctx), m_events(events), m_keep_alive(keep_alive) {}
    LiveRecordingControls(const LiveRecordingControls&) = delete;
    LiveRecordingControls& operator=(const LiveRecordingControls&) = delete;

    // Pauses a running meeting or resumes a paused one.
    void toggle_pause();
    void set_record_mic_muted(bool muted);
    // Restarts the microphone channel with a fresh start request; `reason` goes into the log. The caller redraws.
    void rearm_mic_channel(std::string_view reason);
    // Restarts the channels that carry the languages and output mode of the configuration.
    void apply_live_settings();
    RecordingHealth recording_health() const;

private:
    void pause_meeting();
    void resume_meeting();

    LiveContext& m_ctx;
    LiveEvents& m_events;
    LiveKeepAlive& m_keep_alive;
};

}  // namespace halvet
