/*
 * Ends a running meeting: capture stops, the live state settles, and the meeting is discarded when
 * it is new and holds no turns, or saved otherwise. The UI thread prepares everything the save
 * needs, then leaves the slow work to the meeting's write lane and to detached threads. Those jobs
 * own copies of their data and come back through a weak handle, so a result is applied only while
 * this object lives. The order carries the design: texts and recorded time must settle before they
 * are copied, and the copies must exist before the live session is cleared.
 */
#include "app/core/live/live_end.h"

#include "app/core/entity/ui_executor.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_events.h"
#include "app/core/live/live_keep_alive.h"
#include "app/core/live/live_log_target.h"
#include "app/core/live/live_snapshot.h"
#include "app/core/live/meet_hints.h"
#include "app/core/live/meeting_end.h"
#include "app/core/live/speaker_checkpoint.h"
#include "app/core/live/text_reflow.h"
#include "app/core/llm/provider_choice.h"
#include "app/core/shell/preferences.h"
#include "app/core/store/deletion.h"
#include "app/core/store/peaks.h"
#include "app/core/store/search.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speakers.h"
#include "base/thread.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <utility>

namespace halvet {

namespace {

// An absent snapshot and one that from_snapshot rejects both give an empty graph, so the caller
// goes on without constraints instead of having to handle a failure.
CannotLinkGraph graph_of(std::optional<CannotLinkSnapshot> snapshot) {
    if (!snapshot) {
        return {};
    }
    auto graph = CannotLinkGraph::from_snapshot(std::move(*snapshot));
    return graph ? std::move(*graph) : CannotLinkGraph{};
}

// Runs `fn` on the UI thread while the part behind `self` lives.
template <typename F>
void post_to(const std::weak_ptr<LiveEnd*>& self, F fn) {
    // The handle is locked when the posted call runs, not when it is queued, so an object
    // destroyed in between turns the call into a no-op. The lambda is mutable so that fn can move
    // its captures out.
    entity::post([self, fn = std::move(fn)]() mutable {
        if (auto alive = self.lock()) {
            fn(**alive);
        }
    });
}

}  // namespace

// The listening check makes a second call do nothing, because wind_down clears the flag.
void LiveEnd::end_and_save_session() {
    if (!m_ctx.state.listening) {
        return;
    }
    LiveWindowPort& window = *m_ctx.seams.window;
    stop_capture();
    wind_down();

    // Built after wind_down has committed the last texts and before the save replaces the state's
    // timeline, but spawned only once the save has selected the meeting.
    std::optional<TailFlushRequest> flush;
    if (!m_ctx.seams.env->fixture_mode()) {
        flush = build_tail_flush_request();
    }
    // Copied now because both the discard and the save clear live_session, while the flush still
    // has to be compared with the meeting it was built for.
    std::optional<std::string> live_id;
    if (m_ctx.state.live_session) {
        live_id = m_ctx.state.live_session->id;
    }

    // One turn in any of the sets is enough for the meeting to be kept.
    const bool empty = std::ranges::all_of(m_ctx.state.live_sets, [](const LiveSet& set) { return set.turns.empty(); });
    // A resumed meeting was saved before: it is saved again whatever this run added.
    if (empty && !m_ctx.state.resumed) {
        discard_empty_session();
        window.request_redraw();
        return;
    }

    // Both are read before the save, which overwrites the viewed session and clears the live tags;
    // the extraction wants them as they stood when the meeting ended.
    std::vector<std::string> tag_names = existing_tag_names(window.viewed_session().tags, m_ctx.state.tags);
    std::string joined_beats = beats_text(m_ctx.state.beats);
    const bool saved = persist_live_session();
    if (saved && !m_ctx.seams.env->fixture_mode()) {
        spawn_products_extraction(std::move(tag_names), std::move(joined_beats));
    }
    // A failed save comes here too. It fails only when there is no live session, so live_id is
    // empty then and the call just logs.
    if (flush) {
        spawn_flush_after_save(std::move(flush), live_id);
    }
    window.request_redraw();
}

void LiveEnd::stop_capture() {
    // The fixture run reports no usage (the analytics drop it there).
    if (!m_ctx.seams.env->fixture_mode()) {
        m_ctx.seams.analytics->track("meeting_end", meeting_end_params(m_ctx.config().mode, m_ctx.elapsed()));
    }

    m_ctx.seams.channels->stop_channel(ChannelKind::System);
    m_ctx.seams.channels->stop_channel(ChannelKind::Mic);

    m_ctx.set_mic_capture(false);
    m_ctx.seams.audio->aec_disable();
    m_ctx.seams.audio->clear_record_mix();

    // Moving the session out of the state gives the follow-up its ownership and keeps a later end
    // from finalizing it twice. This has to run while live_session still names the meeting, since
    // the save clears it; without a live session the follow-up gets no meeting id.
    if (auto session = std::exchange(m_ctx.state.voiceprint_session, std::nullopt)) {
        ChannelSpeakerData& speaker_data = *m_ctx.seams.speaker_data;
        std::optional<std::string> meeting_id;
        if (m_ctx.state.live_session) {
            meeting_id = m_ctx.state.live_session->id;
        }
        m_ctx.seams.follow_ups->finalize_voiceprints(
            std::move(session), voiceprint_person_links(m_ctx.seams.speakers->speaker_map()),
            graph_of(speaker_data.speaker_cannot_link_snapshot(ChannelKind::System)),
            graph_of(speaker_data.speaker_cannot_link_snapshot(ChannelKind::Mic)), std::move(meeting_id),
            EndWork::hold(m_end_work));
    }
}

// Brings the live state to rest in the order the save relies on: no new reconnections, then the
// last texts, then the recorded time.
void LiveEnd::wind_down() {
    LiveSessionState& state = m_ctx.state;
    // The channels' SessionEnded events arrive after this returns, with `listening` clear: no reconnection starts.
    state.listening = false;
    state.face_mode = false;
    m_events.stop_face_worker();
    state.face_failures = 0;
    state.paused = false;
    for (ChannelKind kind : {ChannelKind::System, ChannelKind::Mic}) {
        m_keep_alive.cancel_auto_reconnect(kind);
    }
    state.provider_warning.reset();

    // Partials are committed before provisional turns are settled, so anything a commit adds is
    // settled as well. Both must precede the emptiness check in end_and_save_session, or a meeting
    // whose only text was still pending could be discarded.
    m_events.commit_pending_partial(ChannelKind::Mic);
    m_events.commit_pending_partial(ChannelKind::System);
    settle_provisional_turns(state.live_sets);
    m_ctx.seams.window->reset_live_display();

    // Follows the rule of close_running_interval: with 60000 ms accumulated and an interval open
    // since 5000, ending at 8000 leaves 63000. With no interval open, elapsed() stops growing, so
    // the flush window and the saved duration are taken from the same time.
    if (auto since = std::exchange(state.running_since_ms, std::nullopt)) {
        const std::uint64_t now = m_ctx.clock().monotonic_ms();
        if (now > *since) {
            state.active_time_ms += now - *since;
        }
    }
    // The hints' last pass, with the recording clock stopped and before the save.
    m_hints.apply_meet_hints();
}

// Called after the save, when live_session is already reset, so the id and the speakers come from
// the viewed session that the save filled in. The live sets still hold their turns because the
// save copies them.
void LiveEnd::spawn_products_extraction(std::vector<std::string> tag_names, std::string beats) {
    const Session& viewed = m_ctx.seams.window->viewed_session();
    ProductsExtractionInput input{
        .session_id = viewed.id,
        .translation_turns = live_set(m_ctx.state.live_sets, SegmentationMode::Translation).turns,
        .source_turns = live_set(m_ctx.state.live_sets, SegmentationMode::Source).turns,
        .speakers = {},
        .existing_tags = std::move(tag_names),
        .beats_text = std::move(beats),
        .no_content_text = i18n::tr("main.extract.no_content"),
        .empty_result_text = i18n::tr("main.extract.empty_result"),
    };
    for (const Speaker& speaker : viewed.speakers) {
        input.speakers.emplace_back(speaker.label, speaker.name);
    }
    m_ctx.seams.follow_ups->spawn_products_extraction(std::move(input));
}

// The selection stands in for the save having landed: persist_live_session selects the top row as
// its last act. If that is another meeting, the request is dropped with a log line, so its outcome
// cannot reach the wrong meeting. The flush must hold a value, as it is dereferenced unchecked.
void LiveEnd::spawn_flush_after_save(std::optional<TailFlushRequest> flush, const std::optional<std::string>& live_id) {
    const std::optional<std::string> selected = m_ctx.seams.saved->selected_meeting();
    if (live_id && selected == live_id) {
        log_to(m_ctx.log(), LogLevel::Info, kLiveLogTarget,
               "[calib] background flush firing for saved session {}, window {}..{}s", *selected, flush->window_start,
               flush->window_end);
        spawn_background_flush(std::move(*flush), *selected);
    } else {
        log_to(m_ctx.log(), LogLevel::Info, kLiveLogTarget,
               "[calib] background flush not spawned: persist did not land on the expected session "
               "(persist_live_session bailed?)");
    }
}

// The result tells whether there was a live session to hand over, not whether it was written: the
// writes run later on the lane and report their failures there.
bool LiveEnd::persist_live_session() {
    LiveWindowPort& window = *m_ctx.seams.window;
    SavedMeetingsPort& saved = *m_ctx.seams.saved;
    if (!m_ctx.state.live_session) {
        log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget,
               "persist_live_session: no live session \u2014 nothing to persist");
        window.request_redraw();
        return false;
    }
    // Read once, so the viewed session's minutes and the record's seconds derive from the same
    // number.
    const std::uint32_t recorded_secs = recorded_secs_u32(m_ctx.elapsed());
    Session& viewed = finish_viewed_session(recorded_secs);
    const PersistedSession record = saved_record(viewed, recorded_secs);
    m_ctx.seams.saved->put_saved(record);
    // The turns change here for the last time, so this comes before the viewed data and the save
    // job copy them. Moved further down, the stamps and the reflow would reach neither.
    stamp_tts_starts();
    for (SegmentationMode segmentation : {SegmentationMode::Translation, SegmentationMode::Source}) {
        LiveSet& set = live_set(m_ctx.state.live_sets, segmentation);
        live::reflow_leading_punct(set.turns);
        // The reflow may touch any turn, so the whole set is marked changed, where
        // stamp_tts_starts can mark single indexes.
        set.revisions.changed_all();
    }

    ViewedMeetingData& shown = saved.viewed_data();
    shown.turns = live_set(m_ctx.state.live_sets, SegmentationMode::Source).turns;
    shown.overrides = m_ctx.state.overrides;
    shown.beats = record.summary_beats;

    // The job is filled in stages: save_job copies the turns, final_speakers adds the cannot-links
    // and keep_saved_timeline the anchors. It may be moved to the lane only after all three.
    MeetingSaveJob job = save_job(record);
    std::optional<FinalSpeakers> settle = final_speakers(job);
    keep_saved_timeline(job, shown);
    start_save_work(std::move(job), std::move(settle));

    // The tags can go now because start_save_work has copied them into its last job. Resetting
    // live_session as well makes a repeated persist return false.
    m_ctx.state.tags.clear();
    m_events.release_turn_connection();
    m_ctx.state.live_session.reset();
    m_ctx.state.resumed = false;
    window.dedup_sessions();
    // Done after the duplicates are removed, so the selected id belongs to a row that stays.
    // spawn_flush_after_save reads this selection.
    if (const auto& rows = window.session_rows(); !rows.empty()) {
        saved.mark_selected(rows.front().id);
    }
    window.request_redraw();
    return true;
}

// Overwrites the window's session with a copy of the live one and then fills in what is known only
// at the end. It needs live_session to be set, which persist_live_session checks beforehand.
Session& LiveEnd::finish_viewed_session(std::uint32_t recorded_secs) {
    Session& viewed = m_ctx.seams.window->viewed_session();
    viewed = *m_ctx.state.live_session;
    viewed.tags = m_ctx.state.tags;
    viewed.finished = true;
    // Whole minutes, rounded down: 179 recorded seconds give 2, and the end time below is computed
    // from that rounded value.
    viewed.duration_min = recorded_secs / 60;
    // The cost follows the seconds counted in the usage, not the recorded time, so the two can
    // differ.
    viewed.cost_usd =
        static_cast<float>(m_ctx.state.usage.sent_secs * live_cost_rate(m_ctx.config().mode, m_ctx.config().provider));
    viewed.end = meeting_end_time(viewed.start, viewed.duration_min);
    const CharacterCounts counts = character_counts(live_set(m_ctx.state.live_sets, m_ctx.config().priority).turns);
    viewed.words_self = counts.self;
    viewed.words_peer = counts.peer;
    // When there are no real speakers to report, the list copied from the live session stays.
    if (auto speakers = m_ctx.seams.speakers->real_speakers()) {
        viewed.speakers = std::move(*speakers);
    }
    return viewed;
}

PersistedSession LiveEnd::saved_record(Session& viewed, std::uint32_t recorded_secs) {
    const MainConfig& config = m_ctx.config();
    const std::string id = viewed.id;
    const auto& records = m_ctx.seams.saved->stored_records();
    SessionProducts products;
    // Products from an earlier save must survive this one, which matters for a resumed meeting.
    // The record in memory is used if its products are not the default; otherwise the database is
    // asked, and if that fails or finds nothing they stay empty.
    if (auto stored = std::ranges::find(records, id, &PersistedSession::id);
        stored != records.end() && stored->products != SessionProducts{}) {
        products = stored->products;
    } else if (auto loaded = db::load_session(id); loaded && *loaded) {
        products = (*loaded)->products;
    }
    // Written into the window's session too, so the view and the record show a summary drawn from
    // the same products.
    viewed.summary = db::summary_from_products(products);

    PersistedSession record = PersistedSession::from_session(viewed, products, m_ctx.unix_secs());
    stamp_meeting_settings(record, meeting_settings(config));
    // Kept in seconds beside the rounded minutes, so a meeting of 179 seconds keeps its exact
    // length although its duration reads 2.
    record.elapsed_sec = recorded_secs;
    record.input_seconds = m_ctx.state.usage.sent_secs;
    for (const SummaryBeat& beat : m_ctx.state.beats) {
        record.summary_beats.push_back({.from_sec = beat.from_sec, .to_sec = beat.to_sec, .text = beat.text});
    }
    record.title_user_set = m_ctx.state.title_user_set;
    std::vector<std::string> speaker_names;
    for (const Speaker& speaker : viewed.speakers) {
        speaker_names.push_back(speaker.name);
    }
    const LiveSet& translation = live_set(m_ctx.state.live_sets, SegmentationMode::Translation);
    // Comes last because the builder receives the record itself, so the beats and settings are
    // already in it.
    record.search_text = db::build_search_text(record, translation.turns, speaker_names);
    return record;
}

void LiveEnd::stamp_tts_starts() {
    LiveSet& translation = live_set(m_ctx.state.live_sets, SegmentationMode::Translation);
    const TtsStarts& starts = m_ctx.state.tts_started_at;
    // Turns and keys are matched by index, and the lists may differ in length: with five turns and
    // three keys only the first three are looked at.
    const std::size_t timed = std::min(translation.turns.size(), translation.segment_keys.size());
    for (std::size_t j = 0; j < timed; ++j) {
        Turn& turn = translation.turns[j];
        // A zero tts_sec counts as not stamped yet; a turn that already has a time keeps it.
        if (auto started = starts.find(translation.segment_keys[j]); turn.tts_sec == 0 && started != starts.end()) {
            turn.tts_sec = started->second;
            translation.revisions.changed(j);
        }
    }
}

// Copies turns and overrides so that the lane can work on them while the UI thread goes on
// changing the live state. The timeline comes from the one channel that the mode reconciles, and
// it may be missing.
MeetingSaveJob LiveEnd::save_job(const PersistedSession& record) {
    ChannelSpeakerData& speaker_data = *m_ctx.seams.speaker_data;
    MeetingSaveJob job{
        .record = record,
        .translation_turns = live_set(m_ctx.state.live_sets, SegmentationMode::Translation).turns,
        .source_turns = live_set(m_ctx.state.live_sets, SegmentationMode::Source).turns,
        .overrides = m_ctx.state.overrides.snapshot(),
    };
    job.timeline = speaker_data.speaker_timeline_snapshot(reconciliation_channel(m_ctx.config().mode),
                                                          m_events.live_transcript_bindings());
    return job;
}

// Gathers what the final speaker pass needs, or returns nothing when the reconciled channel has no
// capture; the meeting is then saved as it stands. The cannot-links are put into the job before
// that early return, so a plain save carries them too.
std::optional<FinalSpeakers> LiveEnd::final_speakers(MeetingSaveJob& job) {
    ChannelSpeakerData& speaker_data = *m_ctx.seams.speaker_data;
    const ChannelKind channel = reconciliation_channel(m_ctx.config().mode);
    const ChannelKind other = channel == ChannelKind::Mic ? ChannelKind::System : ChannelKind::Mic;
    job.cannot_links = merged_cannot_links(speaker_data.speaker_cannot_link_snapshot(ChannelKind::System),
                                           speaker_data.speaker_cannot_link_snapshot(ChannelKind::Mic));
    const auto bindings = m_events.live_transcript_bindings();
    auto capture = speaker_data.final_session_reconciliation_capture(channel, bindings);
    if (!capture) {
        return std::nullopt;
    }
    // Only the reconciled channel's capture is required; the other one may be absent. The evidence
    // is that channel's own cannot-links, unlike the merged pair in the job. The sets are a copy,
    // since the lane uses them after the UI thread has moved on.
    FinalSpeakers settle{.capture = std::move(*capture),
                         .other = speaker_data.final_session_reconciliation_capture(other, bindings),
                         .key = std::nullopt,
                         .evidence = speaker_data.speaker_cannot_link_snapshot(channel),
                         .labels = {},
                         .sets = m_ctx.state.live_sets};
    // Computed from the capture inside settle, because the local one has been moved from.
    settle.key = meeting_run_key(m_ctx, settle.capture);
    for (const SpeakerMapEntry& entry : m_ctx.seams.speakers->speaker_map().entries_sorted()) {
        settle.labels.emplace(entry.id, entry.info.label);
    }
    // The speakers the rows show before the final pass, kept as the baseline from which the lane
    // derives the merges.
    settle.shown = m_ctx.seams.speakers->live_row_speakers(
        live_set(m_ctx.state.live_sets, SegmentationMode::Source).turns, m_ctx.state.overrides);
    return settle;
}

// Gives the view and the live state the same timeline that the job stores. Without a snapshot, or
// with one that cannot be rebuilt, both end up with none, replacing whatever they held.
void LiveEnd::keep_saved_timeline(MeetingSaveJob& job, ViewedMeetingData& shown) {
    ChannelSpeakerData& speaker_data = *m_ctx.seams.speaker_data;
    const ChannelKind channel = reconciliation_channel(m_ctx.config().mode);
    std::optional<SpeakerTimeline> timeline;
    if (job.timeline) {
        if (auto built = SpeakerTimeline::from_snapshot(*job.timeline)) {
            timeline = std::move(*built);
        }
    }
    shown.timeline = timeline;
    m_ctx.state.timeline = std::move(timeline);
    // The cursor was a position in the replaced timeline, so it starts over.
    m_ctx.state.timeline_cursor = {};

    // The lookup asks the channel that the timeline came from, so anchors and timeline describe
    // the same audio. The job keeps the anchors and the view an index built from them.
    job.anchors = collect_timing_anchors(
        m_ctx.state.timing_anchors, m_ctx.state.live_sets, [&](SegmentationMode segmentation, const std::string& key) {
            return speaker_data.transcript_timing_anchors(channel, transcript_segmentation(segmentation), key);
        });
    shown.anchors = anchor_index(job.anchors);
}

// The row leaves the list at once, while the stored data is deleted on a detached thread. Without
// a live session there is nothing to remove, and no toast is shown.
void LiveEnd::discard_empty_session() {
    auto session = std::exchange(m_ctx.state.live_session, std::nullopt);
    if (!session) {
        return;
    }
    const std::string id = session->id;
    m_ctx.seams.window->remove_row(id);
    m_ctx.state.tags.clear();
    std::shared_ptr<LiveRecorder> recorder = std::exchange(m_ctx.state.recorder, nullptr);
    LogSink* sink = &m_ctx.log();
    auto work = m_end_work;
    // Begun before the thread starts, so there is no moment when the deletion is pending but not
    // counted as end work.
    work->begin();
    // Until the rows are gone the meeting is still stored: a resume now would record into what is being deleted.
    m_ctx.state.discarding.insert(id);
    auto discarding =
        run_detached("halvet-discard-empty", [recorder, id, sink, work, self = std::weak_ptr<LiveEnd*>(m_self)] {
            if (recorder) {
                // The meeting is being deleted: its recording's metadata is not wanted.
                (void)recorder->finish();
            }
            if (auto deleted = db::delete_session_with_audio_scope(id, false); !deleted) {
                log_to(*sink, LogLevel::Warn, kLiveLogTarget, "discard empty session {}: {}", id, deleted.error());
            }
            // Posted whether or not the deletion succeeded: after a failure the meeting is still
            // stored, and its id must not stay marked as being discarded.
            post_to(self, [id](LiveEnd& end) { end.m_ctx.state.discarding.erase(id); });
            work->end();
        });
    if (!discarding) {
        log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "{}", discarding.error());
    }
    m_ctx.seams.saved->push_info_toast(i18n::tr("main.toast.empty_session_deleted"));
    m_ctx.seams.window->show_latest_saved();
}

// Queues three jobs on the meeting's lane: the speaker rows, the meeting, then the tags with the
// follow-up. The UI thread waits for none of them; the last job reads the results of the other
// two.
void LiveEnd::start_save_work(MeetingSaveJob job, std::optional<FinalSpeakers> settle) {
    const std::string id = job.record.id;
    LogSink* sink = &m_ctx.log();
    std::weak_ptr<LiveEnd*> self = m_self;
    auto work = m_end_work;
    db::SessionWriteQueue& lane = m_ctx.writes();
    // Copied because settle moves into the meeting's job, while the last job needs the capture for
    // the reconciliation.
    std::optional<FinalSessionReconciliationCapture> capture;
    if (settle) {
        capture = settle->capture;
    }
    // Written by the save, read by the last job of the same lane.
    auto input = std::make_shared<std::optional<ReconciliationInput>>();
    // A clock before 1970 is clamped to 0, since a negative value would turn into a huge unsigned
    // one.
    const auto epoch_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(m_ctx.clock().unix_ms(), 0));

    // The meeting's lane runs them in this order, after every turn write and snapshot queued before. The speaker
    // rows go first: the meeting's save counts them again on the turns the diarizer's final pass settled.
    work->begin();
    // Read on the UI thread and used twice: as the rows saved first, and as the state from before
    // the final pass that merges and speaker count are worked out against.
    const std::vector<PersistedSpeaker> rows = m_ctx.seams.speakers->current_speaker_rows();
    auto speakers_saved = lane.submit(id, [id, rows, sink] { return run_speaker_save(id, rows, *sink); });
    auto meeting_saved = lane.submit(id, [job = std::move(job), settle = std::move(settle), input, rows, epoch_ms, sink,
                                          self]() mutable {
        // The plain path leaves the shared input unset, so the last job starts no reconciliation.
        if (!settle) {
            return run_session_save(job, *sink);
        }
        const std::vector<EmptiedSpeaker> emptied = settle_final_speakers(job, *settle, kFinalSpeakersWait, epoch_ms);
        *input = job.input;
        SettledMeeting settled{.merges = final_pass_merges(job.record.id, emptied, rows, settle->shown)};
        // The record's count and the keys for the recount come from the same merges, and the
        // posted result repeats that count, so the list and the stored meeting agree.
        job.recount = db::SpeakerRecount{.counted = job.record.priority, .merged_keys = settled.merges.keys()};
        job.record.speaker_count = settled_speaker_count(job.record.speaker_count, rows, settled.merges);
        settled.speaker_count = job.record.speaker_count;
        // A failed save posts nothing, so the view never shows settled speakers that were not
        // stored. It also reads as false in the last job, which then skips the reconciliation.
        if (!run_session_save(job, *sink)) {
            return false;
        }
        // Read back after the save, so that the view gets the rows as stored; a failed read gives
        // an empty list.
        settled.rows = db::load_speakers(job.record.id).value_or(std::vector<PersistedSpeaker>{});
        settled.translation_turns = std::move(job.translation_turns);
        settled.source_turns = std::move(job.source_turns);
        settled.overrides = std::move(job.overrides);
        post_to(self, [id = job.record.id, settled = std::move(settled)](LiveEnd& end) mutable {
            end.apply_final_pass(id, std::move(settled));
        });
        return true;
    });
    (void)lane.submit(
        id, [id, names = m_ctx.state.tags, sink, self, work, input, capture = std::move(capture),
             meeting_saved = std::move(meeting_saved), speakers_saved = std::move(speakers_saved)]() mutable {
            // Both ran before this job in the lane; a dropped job reads as a failure.
            const bool both =
                meeting_saved.blocking_recv().value_or(false) && speakers_saved.blocking_recv().value_or(false);
            // The tags are saved even when one of the earlier saves failed; only the
            // reconciliation depends on both.
            auto library = run_tag_save(id, names, *sink);
            post_to(self, [library = std::move(library)](LiveEnd& end) mutable {
                end.m_ctx.seams.saved->set_tag_library(std::move(library));
                end.m_ctx.seams.window->request_redraw();
            });
            if (both && *input && capture) {
                // The run is end work as well: a quit that waits for the saves waits for it, which a process that
                // exits meanwhile would leave claimed and never finished.
                post_to(self, [id, input = std::move(**input), capture = std::move(*capture),
                               running = EndWork::hold(work)](LiveEnd& end) mutable {
                    end.m_ctx.seams.follow_ups->spawn_final_session_reconciliation(id, std::move(input),
                                                                                   std::move(capture), running);
                });
            }
            // The reconciliation took its own hold above, before this end, so the end work does
            // not run out between the save and the follow-up.
            work->end();
            return true;
        });
    // The recording is finished on its own thread beside the lane, so neither waits for the other.
    finish_recording(id);
}

void LiveEnd::apply_final_pass(const std::string& session_id, SettledMeeting settled) {
    // The list names the meeting's speakers whatever is on view now.
    m_ctx.seams.saved->set_speaker_count(session_id, settled.speaker_count);
    Session& viewed = m_ctx.seams.window->viewed_session();
    // A meeting started or resumed since holds the records; another one on view was selected since.
    if (m_ctx.state.listening || viewed.id != session_id) {
        return;
    }
    viewed.speakers = settled_speakers(std::move(viewed.speakers), settled.rows, settled.merges);
    ViewedMeetingData& shown = m_ctx.seams.saved->viewed_data();
    // Only the turns of the segmentation on view are taken over; the settled turns of the other
    // one are dropped with the argument.
    shown.turns = std::move(shown.set == SegmentationMode::Source ? settled.source_turns : settled.translation_turns);
    // Overrides that cannot be rebuilt from their snapshot leave the shown layer as it was.
    if (auto layer = SpeakerOverrideLayer::from_snapshot(std::move(settled.overrides))) {
        shown.overrides = std::move(*layer);
    }
    std::ranges::move(settled.merges.records, std::back_inserter(m_ctx.state.review.history_merges));
    m_ctx.seams.window->request_redraw();
}

// Taking the recorder out of the state makes a second call do nothing. The id stays in
// finishing_recordings until the posted call removes it on the UI thread.
void LiveEnd::finish_recording(const std::string& id) {
    std::shared_ptr<LiveRecorder> recorder = std::exchange(m_ctx.state.recorder, nullptr);
    if (!recorder) {
        return;
    }
    m_ctx.state.finishing_recordings.insert(id);
    auto work = m_end_work;
    work->begin();
    LogSink* sink = &m_ctx.log();
    auto finishing =
        run_detached("halvet-finish-recording", [recorder, id, self = std::weak_ptr<LiveEnd*>(m_self), work, sink] {
            std::vector<float> peaks = recorder->finish();
            // A failed write is only logged: the peaks still go to the UI thread, so the meeting
            // can show them although they were not stored.
            if (auto saved = db::save_peaks(id, peaks); !saved) {
                log_to(*sink, LogLevel::Warn, kLiveLogTarget, "save peaks {}: {}", id, saved.error());
            }
            post_to(self, [id, peaks = std::move(peaks)](LiveEnd& end) mutable {
                end.m_ctx.state.finishing_recordings.erase(id);
                end.m_ctx.seams.saved->recording_finished(id, std::move(peaks));
                end.m_ctx.seams.window->request_redraw();
            });
            work->end();
        });
    if (!finishing) {
        log_to(*sink, LogLevel::Warn, kLiveLogTarget, "{}", finishing.error());
    }
}

std::optional<TailFlushRequest> LiveEnd::build_tail_flush_request() {
    // Points into the live state and is null without a timeline, so it serves only for the
    // duration of this call.
    const SpeakerTimeline* timeline = m_ctx.state.timeline ? &*m_ctx.state.timeline : nullptr;
    const speakers::SpeakerConsumerProjection projection =
        speakers::live_speaker_consumer_projection(m_ctx.seams.speakers->speaker_map(), m_ctx.config().mode, timeline,
                                                   m_ctx.state.overrides, SegmentationMode::Source);
    // Fractions are cut off and the result is clamped below to the range of the window's end: 90.7
    // seconds give 90, a negative time gives 0.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_ctx.elapsed()).count();
    const TailFlushInputs inputs{
        .source_turns = live_set(m_ctx.state.live_sets, SegmentationMode::Source),
        .projection = projection,
        .beats = m_ctx.state.beats,
        .last_beat_sec = m_ctx.state.last_beat_sec,
        .beat_in_flight = m_ctx.state.beat_in_flight,
        .llm_key_missing = m_ctx.state.llm_key_missing,
        .unmatched_names = m_ctx.state.unbound_names,
        .window_end =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::uint32_t>::max())),
        .locale = i18n::current(),
    };
    const auto& resolve = m_ctx.seams.tail_flush.resolve_provider;
    // The qualifier is needed because the member of the same name hides the free function. The
    // fallback resolver loads the stored preferences when it is called, not here.
    return halvet::build_tail_flush_request(
        inputs,
        resolve ? resolve : [] { return llm::resolve_summary_provider(llm::model_choice(preferences::load())); },
        m_ctx.log());
}

// The model call runs on the runtime, and its answer returns through the reply channel to a task
// kept in m_flush_tasks, which calls apply.
void LiveEnd::spawn_background_flush(TailFlushRequest request, std::string session_id) {
    auto [reply, answer] = entity::reply_channel<Result<summaries::SummaryOutcome>>();
    m_ctx.runtime().spawn(run_tail_flush(std::move(request), m_ctx.seams.tail_flush, std::move(reply)));
    // The task lives in m_flush_tasks, so `this` outlives it.
    TailFlushApply apply = [this](const std::string& id, const summaries::SummaryOutcome& outcome) {
        apply_tail_flush_outcome(id, outcome);
    };
    // Finished tasks are dropped when the next flush starts rather than when they end, so the list
    // holds the running ones and those finished since the last call.
    std::erase_if(m_flush_tasks, [](const entity::Task& task) { return task.done(); });
    m_flush_tasks.push_back(await_tail_flush(std::move(session_id), std::move(answer), std::move(apply), &m_ctx.log()));
}

// Without a window seam the outcome is dropped. The listening flag is read when the answer
// arrives, because another meeting may have started while the flush ran.
void LiveEnd::apply_tail_flush_outcome(const std::string& session_id, const summaries::SummaryOutcome& outcome) {
    if (m_ctx.seams.tail_flush.window) {
        halvet::apply_tail_flush_outcome(*m_ctx.seams.tail_flush.window, m_ctx.state.applied_splits,
                                         m_ctx.state.listening, session_id, outcome, m_ctx.log());
    }
}

}  // namespace halvet
