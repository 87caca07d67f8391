/*
 * Brings a saved meeting back as the live one: its stored data is loaded, spread over the live
 * state and the viewed data, and then capture is started again. Turns are restored first, settings
 * second and speakers third, because the later steps read the live sets and the mode that the
 * earlier ones put in place. The saved record leaves the saved list while the meeting is live. If
 * a channel cannot start, the rollback empties the live state and puts the record back.
 */
#include "app/core/live/live_resume.h"

#include "app/core/live/live_end.h"
#include "app/core/live/live_events.h"
#include "app/core/live/live_keep_alive.h"
#include "app/core/live/live_log_target.h"
#include "app/core/live/live_start.h"
#include "app/core/live/meeting_end.h"
#include "app/core/speakers/speaker_models.h"
#include "base/thread.h"

#include <algorithm>
#include <utility>

namespace halvet {

namespace {}  // namespace

// While another meeting is live, only the id is parked in `pending_resume`; nothing is loaded and
// `source` is not kept. The checks and the load come before any change of live state, so an early
// return leaves that state as it was.
void LiveResume::reopen_session(const std::string& session_id, StartSource source) {
    if (m_ctx.state.listening) {
        m_ctx.state.pending_resume = session_id;
        m_ctx.seams.window->request_redraw();
        return;
    }
    if (!m_start.engine_ready()) {
        return;
    }
    const auto& records = m_ctx.seams.saved->stored_records();
    auto found = std::ranges::find(records, session_id, &PersistedSession::id);
    if (found == records.end() || m_ctx.state.discarding.contains(session_id)) {
        return;
    }
    // A copy, because restoring removes the record from the saved list that `found` points into,
    // and a rollback needs it to put the meeting back.
    PersistedSession record = *found;
    // A meeting read only in part is not resumed: its next save would replace what was not read.
    auto stored = load_stored_meeting(session_id);
    if (!stored) {
        log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "resume {}: {}", session_id, stored.error());
        m_ctx.state.current_error = EngineError::from_message(stored.error());
        m_ctx.seams.window->request_redraw();
        return;
    }
    const bool fixture = m_ctx.seams.env->fixture_mode();
    restore_saved_meeting(record, std::move(*stored), fixture);
    if (rearm_capture(record, fixture, source)) {
        // Only a resume that holds may stop the products of the saved meeting; they are owed again at its end.
        m_ctx.seams.follow_ups->cancel_extraction(session_id);
        m_start.owe_extraction(session_id);
    }
}

// The order matters: restore_settings() counts restored turns, restore_speakers() reads the mode
// just set, and list_as_live() needs the final speaker list. `viewed` is completed locally, then
// copied to the window and moved into the live state.
void LiveResume::restore_saved_meeting(const PersistedSession& record, StoredMeeting stored, bool fixture) {
    const std::string id = record.id;
    Session viewed = PersistedSession(record).into_session();
    viewed.finished = false;
    viewed.legacy_speaker_authority = false;
    ViewedMeetingData& shown = m_ctx.seams.saved->viewed_data();

    restore_turns(stored, shown);
    restore_settings(record, viewed, shown);
    restore_speakers(stored, viewed, shown, fixture);
    // A record with no positive value keeps the configured one. The gain is set from the
    // configuration afterwards in both cases.
    if (record.tts_amp > 0) {
        m_ctx.configs.choose_tts_amp(record.tts_amp);
    }
    m_ctx.seams.audio->set_tts_gain(tts_gain_for(m_ctx.config().tts_amp));
    list_as_live(record, viewed);

    m_ctx.seams.window->viewed_session() = viewed;
    m_ctx.state.live_session = std::move(viewed);
    m_ctx.state.resumed = true;
    m_ctx.state.session_clusters_path = m_start.session_clusters_path(id);
    m_ctx.seams.saved->forget_decoded_audio(id);
}

// Takes the turns out of `stored`, so nothing later may read them from there. Overrides that are
// missing or cannot be rebuilt leave an empty layer, and the turns are still restored.
void LiveResume::restore_turns(StoredMeeting& stored, ViewedMeetingData& shown) {
    LiveSessionState& state = m_ctx.state;
    SpeakerOverrideLayer layer;
    if (stored.overrides) {
        if (auto built = SpeakerOverrideLayer::from_snapshot(std::move(*stored.overrides))) {
            layer = std::move(*built);
        }
    }
    state.overrides = layer;
    shown.overrides = layer;

    // Applied before the turns are handed out, so the viewed copy and the live sets show the same
    // speakers.
    speakers::apply_speaker_override_display(stored.source_turns, SegmentationMode::Source, layer);
    speakers::apply_speaker_override_display(stored.translation_turns, SegmentationMode::Translation, layer);
    // Must stay a copy made ahead of the loop, which moves the source turns away.
    shown.turns = stored.source_turns;
    state.live_sets = {};
    for (auto [mode, turns] : {std::pair{SegmentationMode::Translation, &stored.translation_turns},
                               std::pair{SegmentationMode::Source, &stored.source_turns}}) {
        LiveSet& set = live_set(state.live_sets, mode);
        // Keys run parallel to the turns by index: three restored turns get three empty keys. The
        // size has to be read before the move on the next line empties the vector.
        set.segment_keys.assign(turns->size(), std::string());
        set.turns = std::move(*turns);
    }
    // Derived from the restored sets, so it has to follow the loop that fills them.
    state.turn_counter = resumed_turn_counter(state.live_sets);
    state.pending.clear();
    state.face_partial_keys = {};
    state.tts_started_at.clear();
}

void LiveResume::restore_settings(const PersistedSession& record, const Session& viewed, ViewedMeetingData& shown) {
    LiveSessionState& state = m_ctx.state;
    MainConfigOwner& configs = m_ctx.configs;
    const SessionMode mode = record.mode;
    const MainConfig& config = configs.config();
    // Each side falls back by itself: with an empty peer code and self code "en", the configured
    // peer language is kept and "en" is chosen.
    configs.choose_pair(record.lang_peer_code.empty() ? config.peer_target_lang : record.lang_peer_code,
                        record.lang_self_code.empty() ? config.self_target_lang : record.lang_self_code);
    configs.set_mode(mode);
    configs.choose_record_langs(record.effective_record_langs());
    configs.choose_record_provider(resumed_record_provider(mode, record.record_provider));
    // These two modes are put on the source segmentation; other modes keep the configured
    // priority.
    if (mode == SessionMode::RecordOnly || mode == SessionMode::FaceToFace) {
        configs.set_priority(SegmentationMode::Source);
    }

    // Widened before the multiplication so that the product is computed in 64 bits: 5400 seconds
    // become 5400000 ms. The running interval then starts now, so the time between the save and
    // the resume is not counted.
    state.active_time_ms = static_cast<std::uint64_t>(record.elapsed_sec) * 1000;
    state.running_since_ms = m_ctx.clock().monotonic_ms();
    // Sent seconds continue from the record, while the speech output seconds start again at zero.
    state.usage = {.sent_secs = record.input_seconds, .tts_secs = 0};
    state.input_level = 0;
    state.mic_level = 0;

    // The count comes from the live set of the priority mode, so restore_turns() must have run and
    // the priority must be settled.
    state.reset_for_resume(record.summary_beats, live_set(state.live_sets, config.priority).turns.size());
    state.meet_hints = {};
    state.relabelled.clear();
    state.review = {};
    shown.beats = record.summary_beats;
    m_ctx.seams.window->reset_live_display();

    state.tags = viewed.tags;
    state.paused = false;
}

// Expects the turns and the mode to be restored already. Speaker data of the previous meeting is
// dropped before this meeting's is put in its place.
void LiveResume::restore_speakers(StoredMeeting& stored, Session& viewed, ViewedMeetingData& shown, bool fixture) {
    LiveSessionState& state = m_ctx.state;
    const auto person_names = m_ctx.seams.saved->person_names();
    viewed.speakers = speakers::speakers_to_models(stored.speakers, person_names);

    m_ctx.seams.speakers->forget_meeting_speakers();
    SpeakerMap& map = m_ctx.seams.speakers->speaker_map();
    state.person_links.clear();

    const ChannelCannotLinks graphs = split_cannot_links(std::move(stored.cannot_links));
    std::optional<SpeakerTimeline> timeline;
    // Built from a copy of the snapshot, because the channel loop below still needs the stored
    // one. A snapshot that cannot be rebuilt leaves the live and viewed timelines unset.
    if (stored.timeline) {
        if (auto built = SpeakerTimeline::from_snapshot(*stored.timeline)) {
            timeline = std::move(*built);
        }
    }
    state.timeline = timeline;
    state.timeline_cursor = {};
    state.speakers_checkpointed_ms.reset();
    shown.timeline = std::move(timeline);

    state.timing_anchors = anchor_index(stored.anchors);
    shown.anchors = state.timing_anchors;

    // At most one channel gets the stored timeline, picked by the mode that restore_settings()
    // set. The other is reset, and both are when no timeline was stored, so neither carries on an
    // earlier session.
    const ChannelKind timeline_channel = reconciliation_channel(m_ctx.config().mode);
    for (ChannelKind kind : {ChannelKind::System, ChannelKind::Mic}) {
        if (kind == timeline_channel && stored.timeline) {
            m_ctx.seams.speaker_data->restore_speaker_timeline_session(kind, *stored.timeline);
        } else {
            m_ctx.seams.channels->reset_speaker_timeline_session(kind);
        }
    }
    if (graphs.system) {
        m_ctx.seams.speaker_data->restore_speaker_cannot_link_session(ChannelKind::System, *graphs.system);
    }
    if (graphs.mic) {
        m_ctx.seams.speaker_data->restore_speaker_cannot_link_session(ChannelKind::Mic, *graphs.mic);
    }

    // Cleared ahead of the preference check, so with voiceprints turned off no session of an
    // earlier meeting stays behind.
    state.voiceprint_session.reset();
    if (m_ctx.seams.prefs().remember_voiceprints) {
        state.voiceprint_session = m_ctx.seams.voiceprints->begin(fixture);
    }

    state.peer_fallback_label = last_peer_speaker(live_set(state.live_sets, SegmentationMode::Source));
    // Seeding comes first and pruning second, since pruning works on the seeded map. It compares
    // against the restored live sets; `pending` was emptied by restore_turns().
    seed_speaker_map(map, stored.speakers, person_names);
    prune_unused_speakers(map, state.live_sets, state.pending);
    // Replaces the list set at the top, now that the map is seeded and pruned. Without a result
    // the list becomes empty.
    viewed.speakers = m_ctx.seams.speakers->real_speakers().value_or(std::vector<Speaker>{});
}

// Moves the meeting from the saved records to the live entry, so it is not listed from both. The
// speaker count is taken from `viewed`, which restore_speakers() must have completed.
void LiveResume::list_as_live(const PersistedSession& record, const Session& viewed) {
    const std::string& id = record.id;
    m_ctx.seams.saved->remove_record(id);
    LiveWindowPort& window = *m_ctx.seams.window;
    window.put_live_meeting(ListedSession{
        .id = id,
        .title = viewed.title,
        .date = viewed.date,
        .start = viewed.start,
        .tags = viewed.tags,
        .pinned = viewed.pinned,
        .speaker_count = static_cast<std::uint32_t>(viewed.speakers.size()),
        .cost_usd = viewed.cost_usd,
        .duration_min = record.elapsed_sec / 60,
        .mode = record.mode,
    });
    window.dedup_sessions();
}

// Needs `live_session` to be set, as it is dereferenced for the folder's title and date. A missing
// folder or a failed recorder does not stop the resume; a failed channel start does, and then the
// rollback has already run when false is returned.
bool LiveResume::rearm_capture(const PersistedSession& record, bool fixture, StartSource source) {
    const std::string& id = record.id;
    if (!fixture) {
        const Session& viewed = *m_ctx.state.live_session;
        if (auto dir = resume_audio_dir(id, viewed.title, viewed.date, m_ctx.log())) {
            Result<std::unique_ptr<LiveRecorder>> recorder =
                m_ctx.seams.env->fixture_mode()
                    ? err("consented system-audio fixture forbids the regular meeting recorder")
                    : m_ctx.seams.recorders->spawn(*dir, record.elapsed_sec, true);
            // The meeting goes on without a recorder, so code that uses `state.recorder` must
            // allow for null.
            if (!recorder) {
                log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "resume recorder for {}: {}", id, recorder.error());
            } else {
                (*recorder)->install_taps();
                m_ctx.state.recorder = std::move(*recorder);
            }
        }
    }

    m_ctx.state.current_error.reset();
    m_ctx.state.provider_warning.reset();
    // The restored meeting starts with no ends to swallow; a count left from earlier restarts
    // could hide a real end of the new channels.
    m_ctx.state.system_end_events_to_ignore = 0;
    m_ctx.state.mic_end_events_to_ignore = 0;
    m_ctx.state.reconnect = {};
    m_keep_alive.arm_watchdog();

    const SessionMode mode = m_ctx.config().mode;
    const bool system_leads = reconciliation_channel(mode) == ChannelKind::System;
    // Started before go_live(), so a failure here rolls back a meeting that was never announced as
    // live. When the microphone leads, this start is skipped.
    if (system_leads) {
        if (auto started = m_ctx.seams.channels->start_channel(m_ctx.system_start_spec()); !started) {
            roll_back_resume(record, started.error());
            return false;
        }
    }
    m_start.go_live("meeting_resume", source);
    m_start.surface_recording_advisories();
    // A returned value is the failure message, and no value means success. This runs after
    // go_live(), which is why the rollback also clears `listening`.
    if (auto failure = m_start.warm_start_mic(fixture, true)) {
        roll_back_resume(record, *failure);
        return false;
    }
    m_events.start_face_worker();
    m_ctx.seams.window->request_redraw();
    return true;
}

// Takes the record by value so that it can be moved back into the saved list. The error is set
// first and survives the clearing below, so the redraw at the end can show it.
void LiveResume::roll_back_resume(PersistedSession record, const std::string& message) {
    m_ctx.state.current_error = EngineError::from_message(message);
    m_ctx.state.listening = false;
    // The state gives up the recorder at once, and the detached task shares ownership until
    // finish() returns, so the UI thread does not wait for the files.
    if (std::shared_ptr<LiveRecorder> recorder = std::exchange(m_ctx.state.recorder, nullptr)) {
        auto work = m_end.end_work();
        // Counted before the thread starts; otherwise a wait for idle could see zero before the
        // task had begun.
        work->begin();
        auto finishing = run_detached("halvet-finish-recording", [recorder, work] {
            // The resume is rolled back: the recorder is finished for its files alone.
            (void)recorder->finish();
            work->end();
        });
        if (!finishing) {
            log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "{}", finishing.error());
        }
    }
    m_events.release_turn_connection();
    m_ctx.state.live_session.reset();
    m_ctx.state.resumed = false;
    m_ctx.state.live_sets = {};
    m_ctx.state.overrides = SpeakerOverrideLayer();
    m_ctx.state.timeline.reset();
    m_ctx.state.timeline_cursor = {};
    m_ctx.state.timing_anchors.clear();
    m_ctx.state.turn_counter = 0;
    m_ctx.state.beats.clear();
    m_ctx.state.tags.clear();
    m_ctx.seams.speakers->speaker_map().clear();
    m_ctx.state.person_links.clear();
    m_ctx.state.applied_splits.clear();
    m_ctx.state.unbound_names.clear();
    m_ctx.state.peer_fallback_label.reset();
    m_ctx.state.active_time_ms = 0;
    m_ctx.state.running_since_ms.reset();

    // Back at its place by creation time: after every record as new or newer.
    const std::string id = record.id;
    // The record is moved away here, hence the copied id. The row is selected only afterwards,
    // once the record is in the list again.
    m_ctx.seams.saved->put_back(std::move(record));
    m_ctx.seams.saved->select_row(id);
    m_ctx.seams.window->request_redraw();
}

}  // namespace halvet
