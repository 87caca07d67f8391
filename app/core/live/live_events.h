// UI thread only. What a live meeting makes of its channels' events: live turns (partials replace the channel's
// pending turn, finals are committed, attributed and written in the meeting's ordered writer), the watchdog's
// clocks, speech starts, late speaker decisions, warnings, errors and levels; the snapshots of the meeting's record;
// and the face-to-face worker, whose results come back to a UI task that ends with this part.
//
//   LiveEvents events(ctx, keep_alive);
//   channels->set_event_handler([&](ChannelKind kind, const ChannelEvent& e) { events.handle_channel_event(kind, e);
//   }); events.persist_live_snapshot();
#pragma once

#include "app/core/entity/ui_task.h"
#include "app/core/live/live_context.h"
#include "app/core/store/kept_connection.h"

#include <memory>
#include <string>
#include <vector>

namespace halvet {

class LiveKeepAlive;

class LiveEvents {
public:
    LiveEvents(LiveContext& ctx, LiveKeepAlive& keep_alive) : m_ctx(ctx), m_keep_alive(keep_alive) {}
    LiveEvents(const LiveEvents&) = delete;
    LiveEvents& operator=(const LiveEvents&) = delete;

    void handle_channel_event(ChannelKind kind, const ChannelEvent& event);

    // Hands a copy of the turn, with its attribution and shown speaker from the override layer, to the meeting's
    // ordered writer and returns; nothing without a live meeting.
    void persist_live_turn(const Turn& turn, SegmentationMode segmentation);
    // Writes the meeting's record and speaker rows as they stand; nothing unless live. Returns at once.
    void persist_live_snapshot();
    // Commits the channel's pending partial turns and stores them; the caller redraws.
    void commit_pending_partial(ChannelKind kind);
    std::vector<TranscriptTurnBinding> live_transcript_bindings() const;
    // Closes the ended meeting's kept turn connection in its ordered writer, after its last write.
    void release_turn_connection();
    // Saves the live meeting's speaker overrides whole, and the turns' speaker keys they show, in its ordered writer.
    void persist_live_speaker_overrides();

    // The face-to-face text worker of the meeting; its intake of a transcript update.
    void start_face_worker();
    void stop_face_worker();
    void face_submit(ChannelKind kind, const TranscriptPayload& payload, bool is_final);

private:
    void on_transcript(ChannelKind kind, const TranscriptPayload& payload, bool is_final);
    void on_error(ChannelKind kind, const std::string& message);
    void on_session_ended(ChannelKind kind);
    void on_level(ChannelKind kind, double level);
    void on_tts_chunk(const std::string& segment_key);
    void on_speaker_relabel(const channel_event::SpeakerRelabel& relabel);
    Turn turn_from(ChannelKind kind, const TranscriptPayload& payload, bool is_partial);
    // Applies the worker's results until its queue closes.
    static entity::Task face_results(LiveEvents* self, rt::Receiver<TranslateItem> results);

    // The connection the live meeting's turn writes share; a new meeting's first write replaces it.
    std::shared_ptr<db::KeptConnection> turn_connection(const std::string& session_id);

    LiveContext& m_ctx;
    LiveKeepAlive& m_keep_alive;
    std::string m_turn_conn_session;
    std::shared_ptr<db::KeptConnection> m_turn_conn;
    std::vector<entity::Task> m_face_tasks;  // ended with this part
};

}  // namespace halvet
