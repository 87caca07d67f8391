// UI thread only. Ends a live meeting: stops the channels, hands on the voiceprints, winds the live state down and
// commits the last partials, then saves the meeting (its record, turns, speakers, tags and reconciliation job in the
// meeting's ordered writer, the recording finished on a thread of its own) or deletes it when it holds no turn; and
// the background tail flush of a saved meeting. Background reports reach this part only while it lives.
//
//   LiveEnd end(ctx, events, keep_alive, hints);
//   end.end_and_save_session();
//   quit_after(end.end_work());
#pragma once

#include "app/core/entity/ui_task.h"
#include "app/core/live/final_speakers.h"
#include "app/core/live/live_context.h"
#include "app/core/live/live_persist.h"
#include "app/core/live/tail_flush.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet {

class LiveEvents;
class LiveKeepAlive;
class MeetHints;

class LiveEnd {
public:
    LiveEnd(LiveContext& ctx, LiveEvents& events, LiveKeepAlive& keep_alive, MeetHints& hints)
        : m_ctx(ctx), m_events(events), m_keep_alive(keep_alive), m_hints(hints) {}
    LiveEnd(const LiveEnd&) = delete;
    LiveEnd& operator=(const LiveEnd&) = delete;

    // Ends the live meeting, then saves it or, when it holds no turn, deletes it. Nothing unless live.
    void end_and_save_session();
    // Deletes the live meeting that was just created and stayed empty; the newest saved meeting is shown.
    void discard_empty_session();
    // Completes the ended meeting, shows it as the first saved one and starts its background saves. False when no
    // meeting is live.
    bool persist_live_session();
    // The ended meetings' saves and recording finishes under way; quitting waits for them.
    const std::shared_ptr<EndWork>& end_work() const { return m_end_work; }

    // Before the save, the request of the background tail flush (none: nothing to send, the reason logged); after
    // it, the flush of the saved meeting, whose answer is applied on a UI task that ends with this part.
    std::optional<TailFlushRequest> build_tail_flush_request();
    void spawn_background_flush(TailFlushRequest request, std::string session_id);
    void apply_tail_flush_outcome(const std::string& session_id, const summaries::SummaryOutcome& outcome);
    // The ended meeting's stored final pass, while it is on view and no meeting records: its merges offered on the
    // review banner, its settled turns and overrides, its speakers' stored counts.
    void apply_final_pass(const std::string& session_id, SettledMeeting settled);

private:
    // The usage report, the channels and capture stopped, and the voiceprints handed to their finalizer.
    void stop_capture();
    // Every piece of live state wound down, the last partials committed and the running stretch closed.
    void wind_down();
    void spawn_products_extraction(std::vector<std::string> tag_names, std::string beats);
    void spawn_flush_after_save(std::optional<TailFlushRequest> flush, const std::optional<std::string>& live_id);
    // The ended meeting as the viewed one shows it: finished, with its duration, cost, counts and speakers.
    Session& finish_viewed_session(std::uint32_t recorded_secs);
    // The saved record of the viewed meeting, its products kept.
    PersistedSession saved_record(Session& viewed, std::uint32_t recorded_secs);
    // The translation turns take the start of their synthesized speech where they have none.
    void stamp_tts_starts();
    // The save's job: the record, both turn sets, the overrides, the speaker timeline and cannot-link evidence.
    MeetingSaveJob save_job(const PersistedSession& record);
    // What the save waits for and settles once the diarizer has finished; none without a diarized channel.
    std::optional<FinalSpeakers> final_speakers(MeetingSaveJob& job);
    // The saved timeline and timing anchors, in the job, the views and the live state.
    void keep_saved_timeline(MeetingSaveJob& job, ViewedMeetingData& shown);
    void start_save_work(MeetingSaveJob job, std::optional<FinalSpeakers> settle);
    void finish_recording(const std::string& id);

    LiveContext& m_ctx;
    LiveEvents& m_events;
    LiveKeepAlive& m_keep_alive;
    MeetHints& m_hints;
    std::shared_ptr<EndWork> m_end_work = std::make_shared<EndWork>();
    std::shared_ptr<LiveEnd*> m_self = std::make_shared<LiveEnd*>(this);
    std::vector<entity::Task> m_flush_tasks;  // ended with this part
};

}  // namespace halvet
