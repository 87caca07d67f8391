// UI thread only. Makes a saved meeting the live one again: the guards, the restoring of its turns, settings,
// speakers, timeline and evidence into the window and the channels' speaker sessions, then the recorder appending
// to its tracks and the channels started as in a live start; a resume that cannot start is rolled back.
//
//   LiveResume resume(ctx, start, events, keep_alive, end);
//   resume.reopen_session(id);   // while a meeting is live the request waits in `pending_resume`
#pragma once

#include "app/core/live/live_context.h"
#include "app/core/live/meeting_resume.h"

#include <cstdint>
#include <string>

namespace halvet {

class LiveEnd;
class LiveEvents;
class LiveKeepAlive;
class LiveStart;
enum class StartSource : std::uint8_t;

class LiveResume {
public:
    LiveResume(LiveContext& ctx, LiveStart& start, LiveEvents& events, LiveKeepAlive& keep_alive, LiveEnd& end)
        : m_ctx(ctx), m_start(start), m_events(events), m_keep_alive(keep_alive), m_end(end) {}
    LiveResume(const LiveResume&) = delete;
    LiveResume& operator=(const LiveResume&) = delete;

    // A resume that waits for the running meeting's end counts as asked for by hand when it runs.
    void reopen_session(const std::string& session_id, StartSource source);

private:
    // The first half: the saved meeting's state in the window and in the channels' speaker sessions.
    void restore_saved_meeting(const PersistedSession& record, StoredMeeting stored, bool fixture);
    // Its turns and override layer, in the live sets and the detail views.
    void restore_turns(StoredMeeting& stored, ViewedMeetingData& shown);
    // Its languages, mode, clocks, usage, beats and tags.
    void restore_settings(const PersistedSession& record, const Session& viewed, ViewedMeetingData& shown);
    // Its speakers, timeline, anchors and cannot-link evidence; the voiceprint session begins anew.
    void restore_speakers(StoredMeeting& stored, Session& viewed, ViewedMeetingData& shown, bool fixture);
    // The meeting leaves the stored records and comes first in the list, live.
    void list_as_live(const PersistedSession& record, const Session& viewed);
    // The second half: the recorder, the channels and the meeting live; false when the resume was rolled back.
    bool rearm_capture(const PersistedSession& record, bool fixture, StartSource source);
    void roll_back_resume(PersistedSession record, const std::string& message);

    LiveContext& m_ctx;
    LiveStart& m_start;
    LiveEvents& m_events;
    LiveKeepAlive& m_keep_alive;
    LiveEnd& m_end;
};

}  // namespace halvet
