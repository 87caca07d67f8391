// The end of a live meeting, its save and the save's background work, as the controller runs them.
#include "app/core/entity/ui_executor.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_snapshot.h"
#include "app/core/live/meeting_end.h"
#include "app/core/store/deletion.h"
#include "app/core/store/peaks.h"
#include "app/core/store/search.h"
#include "app/core/store/sessions.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace halvet {

namespace {

constexpr std::string_view kLogTarget = "live";

// Milliseconds are cut to whole seconds and a time before the epoch becomes 0: 1999 ms gives 1.
std::int64_t now_unix_secs(const clock::Clock& clock) {
    return std::max<std::int64_t>(clock.unix_ms() / 1000, 0);
}

// A missing snapshot and one that cannot be rebuilt both give an empty graph, so voiceprint
// finalization goes ahead without that channel's evidence.
CannotLinkGraph graph_of(std::optional<CannotLinkSnapshot> snapshot) {
    if (!snapshot) {
        return {};
    }
    auto graph = CannotLinkGraph::from_snapshot(std::move(*snapshot));
    return graph ? std::move(*graph) : CannotLinkGraph{};
}

// Runs `fn` on the UI thread while the controller behind `self` lives.
template <typename F>
void post_to(const std::weak_ptr<LiveSessionController*>& self, F fn) {
    // The weak pointer is locked inside the posted call, not when posting, since the controller
    // may go away in between; `fn` is then dropped without running. Background threads reach the
    // controller only this way.
    ui::post([self, fn = std::move(fn)]() mutable {
        if (auto alive = self.lock()) {
            fn(**alive);
        }
    });
}

}  // namespace

// Ends the meeting in a fixed order: stop the input, settle the live state, then either discard an
// empty meeting or save it and start the follow-up work. The order matters because
// persist_live_session clears the live session and its tags and overwrites the viewed session, so
// whatever is needed from them later is copied first. A second call returns at once, since
// `listening` is already clear.
void LiveSessionController::end_and_save_session() {
    if (!m_state.listening) {
        return;
    }
    LiveWindowPort& window = *m_seams.window;
    AudioControl& audio = *m_seams.audio;
    MeetingFollowUps& follow = *m_seams.follow_ups;
    ChannelSpeakerData& speaker_data = *m_seams.speaker_data;

    // The fixture run reports no usage (the analytics drop it there).
    if (!m_seams.env->fixture_mode()) {
        m_seams.analytics->track("meeting_end", meeting_end_params(m_config.mode, elapsed()));
    }

    m_seams.channels->stop_channel(ChannelKind::System);
    m_seams.channels->stop_channel(ChannelKind::Mic);

    set_mic_capture(false);
    audio.aec_disable();
    audio.clear_record_mix();

    // Taking the session out of the state hands it over once, so it cannot be finalized again. The
    // links and both channels' evidence are gathered here, while the live session is still present
    // to supply the meeting's id.
    if (auto session = std::exchange(m_state.voiceprint_session, std::nullopt)) {
        std::optional<std::string> meeting_id;
        if (m_state.live_session) {
            meeting_id = m_state.live_session->id;
        }
        follow.finalize_voiceprints(std::move(session), voiceprint_person_links(m_seams.speakers->speaker_map()),
                                    graph_of(speaker_data.speaker_cannot_link_snapshot(ChannelKind::System)),
                                    graph_of(speaker_data.speaker_cannot_link_snapshot(ChannelKind::Mic)),
                                    std::move(meeting_id));
    }

    // The channels' SessionEnded events arrive after this returns, with `listening` clear: no reconnection starts.
    m_state.listening = false;
    m_state.face_mode = false;
    stop_face_worker();
    m_state.face_failures = 0;
    m_state.paused = false;
    // Clearing `listening` keeps new reconnections from starting; this loop deals with those
    // already pending.
    for (ChannelKind kind : {ChannelKind::System, ChannelKind::Mic}) {
        cancel_auto_reconnect(kind);
    }
    m_state.provider_warning.reset();

    // Pending text is committed before the emptiness test and the save, as both read the live sets
    // and would otherwise miss it.
    commit_pending_partial(ChannelKind::Mic);
    commit_pending_partial(ChannelKind::System);
    for (SegmentationMode mode : {SegmentationMode::Translation, SegmentationMode::Source}) {
        // No later result will settle these turns, so the mark is removed before the save copies
        // them.
        for (Turn& turn : live_set(m_state.live_sets, mode).turns) {
            turn.provisional = false;
            turn.provisional_until_ms.reset();
        }
    }
    window.reset_live_display();

    // Folds the stretch still running into the active time: started at 60000 and ended at 65000,
    // it adds 5000 ms. The exchange keeps the stretch from being counted twice, and the comparison
    // keeps the unsigned subtraction from wrapping.
    if (auto since = std::exchange(m_state.running_since_ms, std::nullopt)) {
        const std::uint64_t now = clock().monotonic_ms();
        if (now > *since) {
            m_state.active_time_ms += now - *since;
        }
    }
    // Has to run before the save copies speakers and turns, so that names and moves from this last
    // pass are stored with the meeting.
    follow.apply_meet_hints();

    std::optional<TailFlushRequest> flush;
    if (!m_seams.env->fixture_mode()) {
        // Built while the live session is still set. It stays local and is dropped if the meeting
        // turns out empty or the save does not select it.
        flush = build_tail_flush_request();
    }
    // persist_live_session resets the live session, so the id is copied now for the check before
    // the flush.
    std::optional<std::string> live_id;
    if (m_state.live_session) {
        live_id = m_state.live_session->id;
    }

    // A turn in either segmentation is enough to keep the meeting.
    const bool empty = std::ranges::all_of(m_state.live_sets, [](const LiveSet& set) { return set.turns.empty(); });
    // A resumed meeting was saved before: it is saved again whatever this run added.
    if (empty && !m_state.resumed) {
        discard_empty_session();
        window.request_redraw();
        return;
    }

    // Both tag lists must be read before the save, which replaces the viewed session and then
    // clears the live tags.
    const std::vector<std::string> tag_names = existing_tag_names(window.viewed_session().tags, m_state.tags);
    const std::string joined_beats = beats_text(m_state.beats);
    const bool saved = persist_live_session();

    if (saved && !m_seams.env->fixture_mode()) {
        // After a successful save the viewed session is the meeting just ended, so its id and
        // speakers are the right ones. The turns still come from the live sets, which the save
        // copies and does not empty.
        const Session& viewed = window.viewed_session();
        ProductsExtractionInput input{
            .session_id = viewed.id,
            .translation_turns = live_set(m_state.live_sets, SegmentationMode::Translation).turns,
            .source_turns = live_set(m_state.live_sets, SegmentationMode::Source).turns,
            .speakers = {},
            .existing_tags = tag_names,
            .beats_text = joined_beats,
            .no_content_text = i18n::tr("main.extract.no_content"),
            .empty_result_text = i18n::tr("main.extract.empty_result"),
        };
        for (const Speaker& speaker : viewed.speakers) {
            input.speakers.emplace_back(speaker.label, speaker.name);
        }
        follow.spawn_products_extraction(std::move(input));
    }

    if (flush) {
        const auto& selected = m_seams.saved->selected_meeting();
        // The flush writes to the selected meeting, so it starts only if the save left this very
        // meeting selected.
        if (live_id && selected == live_id) {
            log_to(log(), LogLevel::Info, kLogTarget,
                   "[calib] background flush firing for saved session {}, window {}..{}s", *selected,
                   flush->window_start, flush->window_end);
            spawn_background_flush(std::move(*flush), *selected);
        } else {
            log_to(log(), LogLevel::Info, kLogTarget,
                   "[calib] background flush not spawned: persist did not land on the expected session "
                   "(persist_live_session bailed?)");
        }
    }
    window.request_redraw();
}

// Drops a meeting without turns: the list row and live state go at once on the UI thread, while
// finishing the recorder and deleting the stored rows happen on a detached thread. Taking the live
// session out first makes a repeated call do nothing.
void LiveSessionController::discard_empty_session() {
    auto session = std::exchange(m_state.live_session, std::nullopt);
    if (!session) {
        return;
    }
    const std::string id = session->id;
    auto& rows = m_seams.window->session_rows();
    if (auto row = std::ranges::find(rows, id, &SessionListItem::id); row != rows.end()) {
        rows.erase(row);
    }
    m_state.tags.clear();
    std::shared_ptr<LiveRecorder> recorder = std::exchange(m_state.recorder, nullptr);
    LogSink* sink = &log();
    auto work = m_end_work;
    // Counted before the thread starts, so there is no moment when the deletion is under way but
    // not registered.
    work->begin();
    // Until the rows are gone the meeting is still stored: a resume now would record into what is being deleted.
    m_state.discarding.insert(id);
    // The thread captures values, a shared recorder and a weak controller pointer, so it may
    // outlive the controller. The log is held by raw pointer and has to outlive the thread.
    std::thread([recorder, id, sink, work, self = std::weak_ptr<LiveSessionController*>(m_self)] {
        if (recorder) {
            (void)recorder->finish();
        }
        // A failed delete is only logged. The id leaves `discarding` either way, so the meeting
        // does not stay blocked until restart.
        if (auto deleted = db::delete_session_with_audio_scope(id, false); !deleted) {
            log_to(*sink, LogLevel::Warn, kLogTarget, "discard empty session {}: {}", id, deleted.error());
        }
        post_to(self, [id](LiveSessionController& live) { live.m_state.discarding.erase(id); });
        work->end();
    }).detach();
    m_seams.saved->push_info_toast(i18n::tr("main.toast.empty_session_deleted"));
    m_seams.window->show_latest_saved();
}

// Builds the final meeting from the live state, updates the window's copies at once and queues the
// database writes. It returns false only when there is no live session. True means the save was
// queued, not that it reached the database; start_save_work handles the results of the writes.
bool LiveSessionController::persist_live_session() {
    LiveWindowPort& window = *m_seams.window;
    SavedMeetingsPort& saved = *m_seams.saved;
    ChannelSpeakerData& speaker_data = *m_seams.speaker_data;
    if (!m_state.live_session) {
        log_to(log(), LogLevel::Warn, kLogTarget, "persist_live_session: no live session \u2014 nothing to persist");
        window.request_redraw();
        return false;
    }
    const SessionMode mode = m_config.mode;

    // This is a reference to the window's own session, so the assignment below replaces whichever
    // meeting was being viewed.
    Session& viewed = window.viewed_session();
    viewed = *m_state.live_session;
    viewed.tags = m_state.tags;
    viewed.finished = true;
    const std::uint32_t recorded_secs = recorded_secs_u32(elapsed());
    // The minutes are cut down while the record keeps the seconds: 119 s is stored as 1 minute
    // with `elapsed_sec` 119, and the end time is the start plus 1 minute.
    viewed.duration_min = recorded_secs / 60;
    viewed.cost_usd = static_cast<float>(m_state.usage.input_seconds * live_cost_rate(mode, m_config.provider));
    viewed.end = meeting_end_time(viewed.start, viewed.duration_min);
    // Characters are counted in one segmentation only, the configured priority; counting both
    // would count the same speech twice.
    const CharacterCounts counts = character_counts(live_set(m_state.live_sets, m_config.priority).turns);
    viewed.words_self = counts.self;
    viewed.words_peer = counts.peer;
    // Without an answer here, the speakers copied from the live session stay.
    if (auto speakers = m_seams.speakers->real_speakers()) {
        viewed.speakers = std::move(*speakers);
    }

    const std::string id = viewed.id;
    auto& records = saved.stored_records();
    // The record is built anew, so products from an earlier save have to be carried over or a
    // resumed meeting would lose them. The copy in memory is used when it holds any; otherwise the
    // database is asked, and a failed or empty load leaves them empty.
    SessionProducts products;
    if (auto stored = std::ranges::find(records, id, &PersistedSession::id);
        stored != records.end() && stored->products != SessionProducts{}) {
        products = stored->products;
    } else if (auto loaded = db::load_session(id); loaded && *loaded) {
        products = (*loaded)->products;
    }
    viewed.summary = db::summary_from_products(products);

    const LiveSet& translation = live_set(m_state.live_sets, SegmentationMode::Translation);
    PersistedSession record = PersistedSession::from_session(viewed, products, now_unix_secs(clock()));
    record.lang_peer_code = m_config.peer_target_lang;
    record.lang_self_code = m_config.self_target_lang;
    record.elapsed_sec = recorded_secs;
    record.input_seconds = m_state.usage.input_seconds;
    for (const SummaryBeat& beat : m_state.beats) {
        record.summary_beats.push_back({.from_sec = beat.from_sec, .to_sec = beat.to_sec, .text = beat.text});
    }
    record.tts_amp = m_config.tts_amp;
    record.priority = m_config.priority;
    record.mode = mode;
    record.record_translate = !m_config.record_langs.empty();
    record.record_langs = m_config.record_langs;
    record.record_provider = m_config.record_provider
                                 ? std::optional<std::string>(record_provider_text(*m_config.record_provider))
                                 : std::nullopt;
    record.title_user_set = m_state.title_user_set;
    std::vector<std::string> speaker_names;
    for (const Speaker& speaker : viewed.speakers) {
        speaker_names.push_back(speaker.name);
    }
    // Built once the title flag, beats and languages are set on the record, and from the
    // translation turns together with the speakers' names.
    record.search_text = db::build_search_text(record, translation.turns, speaker_names);

    auto& rows = window.session_rows();
    // A resumed meeting already has a row, which is replaced where it stands; a new one goes to
    // the top. The stored records below differ: the old copy is removed and the new one always
    // goes first.
    if (auto row = std::ranges::find(rows, id, &SessionListItem::id); row != rows.end()) {
        *row = record.to_list_item();
    } else {
        rows.insert(rows.begin(), record.to_list_item());
    }
    std::erase_if(records, [&](const PersistedSession& stored) { return stored.id == id; });
    records.insert(records.begin(), record);

    LiveSet& translation_set = live_set(m_state.live_sets, SegmentationMode::Translation);
    // Only turns with a segment key at the same position can be looked up. A `tts_sec` of 0 counts
    // as unset, so a time already present is kept. This has to come before the job copies the
    // turns.
    const std::size_t timed = std::min(translation_set.turns.size(), translation_set.segment_keys.size());
    for (std::size_t j = 0; j < timed; ++j) {
        Turn& turn = translation_set.turns[j];
        if (auto started = m_state.tts_started_at.find(translation_set.segment_keys[j]);
            turn.tts_sec == 0 && started != m_state.tts_started_at.end()) {
            turn.tts_sec = started->second;
        }
    }

    ViewedMeetingData& shown = saved.viewed_data();
    shown.turns = live_set(m_state.live_sets, SegmentationMode::Source).turns;
    shown.overrides = m_state.overrides;
    shown.beats = record.summary_beats;

    MeetingSaveJob job{
        .record = record,
        .translation_turns = translation_set.turns,
        .source_turns = live_set(m_state.live_sets, SegmentationMode::Source).turns,
        .overrides = m_state.overrides.snapshot(),
    };
    const ChannelKind channel = reconciliation_channel(mode);
    // Timeline, capture, evidence and anchors are all read from this one channel, so they describe
    // the same audio.
    job.timeline = speaker_data.speaker_timeline_snapshot(channel, live_transcript_bindings());

    std::optional<FinalSessionReconciliationCapture> capture;
    if (job.timeline) {
        capture = speaker_data.final_session_reconciliation_capture(channel, live_transcript_bindings());
        // The run key needs the audio's fingerprint; without one, or when the key cannot be made,
        // the job has no input and the meeting is saved without a reconciliation.
        if (capture && capture->audio_fingerprint) {
            auto [engine, embedding_key] = m_seams.follow_ups->diarizer_engine();
            auto key = reconciliation_run_key({
                .audio_fingerprint = capture->audio_fingerprint->digest(),
                .engine = engine,
                .embedding_key = std::move(embedding_key),
                .sensitivity = m_config.speaker_sensitivity,
                .silence_ms = m_config.silence_ms,
                .mode = mode,
            });
            if (key) {
                job.input = reconciliation_input(std::move(*key), *job.timeline,
                                                 speaker_data.speaker_cannot_link_snapshot(channel));
            }
        }
        // A capture is of use only together with an input, as start_save_work requires both, so it
        // is released here.
        if (!job.input) {
            capture.reset();
        }
    }
    job.cannot_links = merged_cannot_links(speaker_data.speaker_cannot_link_snapshot(ChannelKind::System),
                                           speaker_data.speaker_cannot_link_snapshot(ChannelKind::Mic));

    std::optional<SpeakerTimeline> timeline;
    if (job.timeline) {
        // If the snapshot cannot be rebuilt, the window and the live state get no timeline, but
        // the job still stores the snapshot itself.
        if (auto built = SpeakerTimeline::from_snapshot(*job.timeline)) {
            timeline = std::move(*built);
        }
    }
    // The window gets a copy and the live state takes the original, so this line must stay ahead
    // of the move.
    shown.timeline = timeline;
    m_state.timeline = std::move(timeline);
    m_state.timeline_cursor = {};

    // Both segmentations are looked up on the same channel. The live index supplies the anchors
    // for turns the channel has no answer for.
    job.anchors = collect_timing_anchors(
        m_state.timing_anchors, m_state.live_sets, [&](SegmentationMode segmentation, const std::string& key) {
            return speaker_data.transcript_timing_anchors(channel, transcript_segmentation(segmentation), key);
        });
    shown.anchors = anchor_index(job.anchors);

    // Must come before the live tags are cleared, because start_save_work copies them for the tag
    // save.
    start_save_work(std::move(job), std::move(capture));

    m_state.tags.clear();
    m_state.live_session.reset();
    m_state.resumed = false;
    window.dedup_sessions();
    if (!rows.empty()) {
        saved.selected_meeting() = rows.front().id;
    }
    window.request_redraw();
    return true;
}

// Queues three jobs on the meeting's lane: the session, the speakers, then the tags, the last of
// which also decides whether reconciliation may start. The recorder is finished on a thread of its
// own, so a long recording does not hold up the lane.
void LiveSessionController::start_save_work(MeetingSaveJob job,
                                            std::optional<FinalSessionReconciliationCapture> capture) {
    const std::string id = job.record.id;
    LogSink* sink = &log();
    std::weak_ptr<LiveSessionController*> self = m_self;
    auto work = m_end_work;
    db::SessionWriteQueue& lane = writes();
    // Copied out before the job is moved into the first lambda, because the third one needs the
    // input as well.
    std::optional<ReconciliationInput> input = job.input;

    // The meeting's lane runs them in this order, after every turn write and snapshot queued before.
    work->begin();
    auto meeting_saved = lane.submit(id, [job = std::move(job), sink] { return run_session_save(job, *sink); });
    // The speaker rows are read now, on the UI thread, and not when the job runs; later changes to
    // the speakers are not part of this save.
    auto speakers_saved = lane.submit(
        id, [id, rows = m_seams.speakers->current_speaker_rows(), sink] { return run_speaker_save(id, rows, *sink); });
    (void)lane.submit(id, [id, names = m_state.tags, sink, self, work, input = std::move(input),
                           capture = std::move(capture), meeting_saved = std::move(meeting_saved),
                           speakers_saved = std::move(speakers_saved)]() mutable {
        // Both ran before this job in the lane; a dropped job reads as a failure.
        const bool both =
            meeting_saved.blocking_recv().value_or(false) && speakers_saved.blocking_recv().value_or(false);
        // The tags are saved and the library refreshed even if an earlier write failed; only the
        // reconciliation depends on both.
        auto library = run_tag_save(id, names, *sink);
        post_to(self, [library = std::move(library)](LiveSessionController& live) mutable {
            live.m_seams.saved->set_tag_library(std::move(library));
            live.m_seams.window->request_redraw();
        });
        // Reconciliation works on the stored meeting, so it starts only when session and speakers
        // were both written. It is started on the UI thread, through the controller.
        if (both && input && capture) {
            post_to(self, [id, input = std::move(*input),
                           capture = std::move(*capture)](LiveSessionController& live) mutable {
                live.m_seams.follow_ups->spawn_final_session_reconciliation(id, std::move(input), std::move(capture));
            });
        }
        work->end();
        return true;
    });

    // Taken out of the state so that this save alone finishes the recorder. A meeting without one
    // has no peaks to store and is done here.
    std::shared_ptr<LiveRecorder> recorder = std::exchange(m_state.recorder, nullptr);
    if (!recorder) {
        return;
    }
    // Set on the UI thread before the thread starts and erased there by the posted call, so the
    // set needs no lock and covers the whole time the recording is being finished.
    m_state.finishing_recordings.insert(id);
    work->begin();
    LogSink* sink = &log();
    std::thread([recorder, id, self, work, sink] {
        std::vector<float> peaks = recorder->finish();
        // A failed write is only logged; the peaks are still handed to the window, which can show
        // them for now.
        if (auto saved = db::save_peaks(id, peaks); !saved) {
            log_to(*sink, LogLevel::Warn, kLogTarget, "save peaks {}: {}", id, saved.error());
        }
        post_to(self, [id, peaks = std::move(peaks)](LiveSessionController& live) mutable {
            live.m_state.finishing_recordings.erase(id);
            live.m_seams.saved->recording_finished(id, std::move(peaks));
            live.m_seams.window->request_redraw();
        });
        work->end();
    }).detach();
}

}  // namespace halvet
