#include "app/core/live/meeting_resume.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/meeting_end.h"
#include "app/core/speakers/speaker_models.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/turns.h"
#include "base/file_io.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

namespace halvet {

namespace {

constexpr std::string_view kLogTarget = "live";
constexpr std::string_view kSystemTrackSource = "halvet-track/system/";
constexpr std::string_view kMicTrackSource = "halvet-track/mic/";

bool mic_id(std::string_view id) {
    return id.starts_with("mic-");
}

template <typename T>
Result<Ok> take(Result<T> read, T& into) {
    if (!read) {
        return err(std::move(read.error()));
    }
    into = std::move(*read);
    return Ok{};
}

// Whether a pairless decision belongs to the microphone channel.
bool decision_on_mic(const CannotLinkDecision& decision) {
    const std::string& source = decision.candidate.source;
    if (source.starts_with(kSystemTrackSource)) {
        return false;
    }
    if (source.starts_with(kMicTrackSource)) {
        return true;
    }
    return std::ranges::any_of(decision.candidate.speaker_ids, [](const std::string& id) { return mic_id(id); });
}

}  // namespace

Result<StoredMeeting> load_stored_meeting(const std::string& session_id) {
    auto conn = db::open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    StoredMeeting stored;
    for (auto read : {
             take(db::load_speaker_overrides_on(*conn, session_id), stored.overrides),
             take(db::load_turns_on(*conn, session_id, SegmentationMode::Translation), stored.translation_turns),
             take(db::load_turns_on(*conn, session_id, SegmentationMode::Source), stored.source_turns),
             take(db::load_speakers_on(*conn, session_id), stored.speakers),
             take(db::load_speaker_timeline_on(*conn, session_id), stored.timeline),
             take(db::load_speaker_cannot_links_on(*conn, session_id), stored.cannot_links),
             take(db::load_transcript_timing_anchors_on(*conn, session_id), stored.anchors),
         }) {
        if (!read) {
            return err(std::move(read.error()));
        }
    }
    return stored;
}

ChannelCannotLinks split_cannot_links(std::optional<CannotLinkSnapshot> stored) {
    if (!stored) {
        return {};
    }
    auto graph = CannotLinkGraph::from_snapshot(std::move(*stored));
    if (!graph) {
        return {};
    }
    auto system_pair = [](const SpeakerPair& pair) { return !mic_id(pair.first) && !mic_id(pair.second); };
    auto mic_pair = [](const SpeakerPair& pair) { return mic_id(pair.first) && mic_id(pair.second); };
    CannotLinkGraph system = graph->filter_pairs(system_pair);
    CannotLinkGraph mic = graph->filter_pairs(mic_pair);
    for (const CannotLinkDecision& decision : graph->decisions()) {
        CannotLinkGraph* target = nullptr;
        if (decision.pair) {
            target = system_pair(*decision.pair) ? &system : mic_pair(*decision.pair) ? &mic : nullptr;
        } else {
            target = decision_on_mic(decision) ? &mic : &system;
        }
        if (target != nullptr && !target->apply_decision(decision)) {
            return {};
        }
    }
    system.canonicalize_evidence();
    mic.canonicalize_evidence();
    return {.system = nonempty_cannot_link_snapshot(std::move(system)),
            .mic = nonempty_cannot_link_snapshot(std::move(mic))};
}

std::uint32_t resumed_turn_counter(const LiveSets& sets) {
    std::optional<std::uint32_t> largest;
    for (const LiveSet& set : sets) {
        for (const Turn& turn : set.turns) {
            largest = std::max(largest.value_or(0), turn.seq);
        }
    }
    return largest ? *largest + 1 : 0;
}

std::optional<std::string> last_peer_speaker(const LiveSet& source) {
    for (auto turn = source.turns.rbegin(); turn != source.turns.rend(); ++turn) {
        if (turn->role != Role::Me && !turn->speaker.empty()) {
            return turn->speaker;
        }
    }
    return std::nullopt;
}

void seed_speaker_map(SpeakerMap& map, const std::vector<PersistedSpeaker>& speakers,
                      const std::map<std::int64_t, std::string>& person_names) {
    for (const PersistedSpeaker& speaker : speakers) {
        if (speaker.role == "me" || speaker.sid.empty()) {
            continue;
        }
        std::string name = speaker.name;
        if (!speaker.display_name_user_set && speaker.person_id) {
            if (auto person = person_names.find(*speaker.person_id); person != person_names.end()) {
                name = person->second;
            }
        }
        std::optional<std::string> display_name;
        if (!name.empty() && name != fmt::format("\u53d1\u8a00\u4eba {}", speaker.key)) {
            display_name = std::move(name);
        }
        map.insert(speaker.sid, SpeakerInfo{
                                    .person_id = speaker.person_id,
                                    .label = speaker.key,
                                    .display_name = std::move(display_name),
                                    .provenance = std::nullopt,
                                    .color = speaker.color,
                                    .display_name_user_set = speaker.display_name_user_set,
                                    .identity_suggested = false,
                                });
    }
}

void prune_unused_speakers(SpeakerMap& map, const LiveSets& sets, const PendingTurns& pending) {
    std::set<std::string, std::less<>> spoken;
    for (const LiveSet& set : sets) {
        for (const Turn& turn : set.turns) {
            spoken.insert(turn.speaker);
        }
    }
    for (ChannelKind kind : {ChannelKind::Mic, ChannelKind::System}) {
        for (SegmentationMode mode : {SegmentationMode::Translation, SegmentationMode::Source}) {
            if (const auto& turn = pending.slot(kind, mode)) {
                spoken.insert(turn->speaker);
            }
        }
    }
    for (const SpeakerMapEntry& entry : map.entries_sorted()) {
        if (!entry.info.display_name && !spoken.contains(entry.id)) {
            map.remove(entry.id);
        }
    }
}

std::optional<std::filesystem::path> resume_audio_dir(const std::string& session_id, const std::string& title,
                                                      const std::string& date, LogSink& log) {
    const app_paths::Environment env = db::environment();
    if (auto found = db::find_session_audio_dir(session_id)) {
        auto data = app_paths::app_data_dir(env);
        const bool inside_data =
            data && found->lexically_normal().string().starts_with(data->lexically_normal().string());
        if (!inside_data && found->has_parent_path()) {
            db::schedule_legacy_audio_migration(found->parent_path());
        }
        return found;
    }
    if (auto documents = app_paths::documents_dir(env); !documents) {
        log_to(log, LogLevel::Warn, kLogTarget, "resolve documents dir: {}; falling back to app data",
               documents.error());
    } else if (auto target = db::documents_audio_target(*documents, session_id, title, date)) {
        // The meeting's audio is the user's alone, wherever it lands.
        if (auto made = file_io::create_folders(*target, file_io::kOwnerOnlyFolder); made) {
            db::schedule_legacy_audio_migration(*documents);
            return target;
        } else {
            log_to(log, LogLevel::Warn, kLogTarget, "documents audio dir {}: {}; falling back to app data",
                   target->string(), made.error());
        }
    }
    auto legacy = db::legacy_audio_dir(session_id);
    if (!legacy) {
        log_to(log, LogLevel::Warn, kLogTarget, "audio dir (resume): {}", legacy.error());
        return std::nullopt;
    }
    if (auto made = file_io::create_folders(*legacy, file_io::kOwnerOnlyFolder); !made) {
        log_to(log, LogLevel::Warn, kLogTarget, "audio dir (resume): {}",
               fmt::format("mkdir {}: {}", legacy->string(), made.error()));
        return std::nullopt;
    }
    return *legacy;
}

// ---- The controller's resume

void LiveSessionController::reopen_session(const std::string& session_id) {
    if (m_state.listening) {
        m_state.pending_resume = session_id;
        m_seams.window->request_redraw();
        return;
    }
    if (!engine_ready()) {
        return;
    }
    auto& records = m_seams.saved->stored_records();
    auto found = std::ranges::find(records, session_id, &PersistedSession::id);
    if (found == records.end() || m_state.discarding.contains(session_id)) {
        return;
    }
    PersistedSession record = *found;
    // A meeting read only in part is not resumed: its next save would replace what was not read.
    auto stored = load_stored_meeting(session_id);
    if (!stored) {
        log_to(log(), LogLevel::Warn, kLogTarget, "resume {}: {}", session_id, stored.error());
        m_state.current_error = EngineError::from_message(stored.error());
        m_seams.window->request_redraw();
        return;
    }
    const bool fixture = m_seams.env->fixture_mode();
    restore_saved_meeting(record, std::move(*stored), fixture);
    if (rearm_capture(record, fixture)) {
        // Only a resume that holds may stop the products of the saved meeting.
        m_seams.follow_ups->cancel_extraction(session_id);
    }
}

void LiveSessionController::restore_saved_meeting(const PersistedSession& record, StoredMeeting stored, bool fixture) {
    LiveWindowPort& window = *m_seams.window;
    SavedMeetingsPort& saved = *m_seams.saved;
    const std::string id = record.id;

    Session viewed = PersistedSession(record).into_session();
    viewed.finished = false;

    SpeakerOverrideLayer layer;
    if (stored.overrides) {
        if (auto built = SpeakerOverrideLayer::from_snapshot(std::move(*stored.overrides))) {
            layer = std::move(*built);
        }
    }
    m_state.overrides = layer;
    ViewedMeetingData& shown = saved.viewed_data();
    shown.overrides = layer;

    main::apply_speaker_override_display(stored.source_turns, SegmentationMode::Source, layer);
    main::apply_speaker_override_display(stored.translation_turns, SegmentationMode::Translation, layer);
    shown.turns = stored.source_turns;
    m_state.live_sets = {};
    for (auto [mode, turns] : {std::pair{SegmentationMode::Translation, &stored.translation_turns},
                               std::pair{SegmentationMode::Source, &stored.source_turns}}) {
        LiveSet& set = live_set(m_state.live_sets, mode);
        set.segment_keys.assign(turns->size(), std::string());
        set.turns = std::move(*turns);
    }
    m_state.turn_counter = resumed_turn_counter(m_state.live_sets);
    m_state.pending.clear();
    m_state.face_partial_keys = {};
    m_state.tts_started_at.clear();

    const SessionMode mode = record.mode;
    if (!record.lang_peer_code.empty()) {
        m_config.peer_target_lang = record.lang_peer_code;
    }
    if (!record.lang_self_code.empty()) {
        m_config.self_target_lang = record.lang_self_code;
    }
    m_config.mode = mode;
    m_config.record_langs = record.effective_record_langs();
    m_config.record_provider = resumed_record_provider(mode, record.record_provider);
    if (mode == SessionMode::RecordOnly || mode == SessionMode::FaceToFace) {
        m_config.priority = SegmentationMode::Source;
    }

    m_state.active_time_ms = static_cast<std::uint64_t>(record.elapsed_sec) * 1000;
    m_state.running_since_ms = clock().monotonic_ms();
    m_state.usage = {.input_seconds = record.input_seconds, .output_seconds = 0};
    m_state.input_level = 0;
    m_state.mic_level = 0;

    m_state.reset_for_resume(record.summary_beats, live_set(m_state.live_sets, m_config.priority).turns.size());
    shown.beats = record.summary_beats;
    window.reset_live_display();

    m_state.tags = viewed.tags;
    m_state.paused = false;

    const auto person_names = saved.person_names();
    viewed.speakers = main::speakers_to_models(stored.speakers, person_names);

    SpeakerMap& map = m_seams.speakers->speaker_map();
    map.clear();
    m_state.person_links.clear();

    const ChannelCannotLinks graphs = split_cannot_links(std::move(stored.cannot_links));
    std::optional<SpeakerTimeline> timeline;
    if (stored.timeline) {
        if (auto built = SpeakerTimeline::from_snapshot(*stored.timeline)) {
            timeline = std::move(*built);
        }
    }
    m_state.timeline = timeline;
    m_state.timeline_cursor = {};
    shown.timeline = std::move(timeline);

    m_state.timing_anchors = anchor_index(stored.anchors);
    shown.anchors = m_state.timing_anchors;

    const ChannelKind timeline_channel = reconciliation_channel(mode);
    for (ChannelKind kind : {ChannelKind::System, ChannelKind::Mic}) {
        if (kind == timeline_channel && stored.timeline) {
            m_seams.speaker_data->restore_speaker_timeline_session(kind, *stored.timeline);
        } else {
            m_seams.channels->reset_speaker_timeline_session(kind);
        }
    }
    if (graphs.system) {
        m_seams.speaker_data->restore_speaker_cannot_link_session(ChannelKind::System, *graphs.system);
    }
    if (graphs.mic) {
        m_seams.speaker_data->restore_speaker_cannot_link_session(ChannelKind::Mic, *graphs.mic);
    }

    m_state.voiceprint_session.reset();
    if (m_seams.prefs().remember_voiceprints) {
        m_state.voiceprint_session = m_seams.voiceprints->begin(fixture);
    }

    m_state.peer_fallback_label = last_peer_speaker(live_set(m_state.live_sets, SegmentationMode::Source));
    seed_speaker_map(map, stored.speakers, person_names);
    prune_unused_speakers(map, m_state.live_sets, m_state.pending);
    viewed.speakers = m_seams.speakers->real_speakers().value_or(std::vector<Speaker>{});

    if (record.tts_amp > 0) {
        m_config.tts_amp = record.tts_amp;
    }
    m_seams.audio->set_tts_gain(tts_gain_for(m_config.tts_amp));

    auto& records = saved.stored_records();
    std::erase_if(records, [&](const PersistedSession& stored_record) { return stored_record.id == id; });
    auto& rows = window.session_rows();
    std::erase_if(rows, [&](const SessionListItem& row) { return row.id == id; });
    for (SessionListItem& row : rows) {
        row.live = false;
    }
    SessionListItem row{
        .tags = viewed.tags,
        .id = id,
        .title = viewed.title,
        .date_label = i18n::format_md(viewed.date),
        .date = viewed.date,
        .start = viewed.start,
        .duration_label = model::duration_label(record.elapsed_sec / 60),
        .mode_label = mode_label(mode),
        .snippet = {},
        .speaker_count = static_cast<std::uint32_t>(viewed.speakers.size()),
        .cost_usd = viewed.cost_usd,
        .pinned = viewed.pinned,
        .live = true,
    };
    rows.insert(rows.begin(), std::move(row));
    window.dedup_sessions();

    window.viewed_session() = viewed;
    m_state.live_session = std::move(viewed);
    m_state.resumed = true;
    m_state.session_clusters_path = session_clusters_path(id);
    saved.forget_decoded_audio(id);
}

bool LiveSessionController::rearm_capture(const PersistedSession& record, bool fixture) {
    const std::string& id = record.id;
    if (!fixture) {
        const Session& viewed = *m_state.live_session;
        if (auto dir = resume_audio_dir(id, viewed.title, viewed.date, log())) {
            Result<std::unique_ptr<LiveRecorder>> recorder =
                m_seams.env->fixture_mode() ? err("consented system-audio fixture forbids the regular meeting recorder")
                                            : m_seams.recorders->spawn(*dir, record.elapsed_sec, true);
            if (!recorder) {
                log_to(log(), LogLevel::Warn, kLogTarget, "resume recorder for {}: {}", id, recorder.error());
            } else {
                (*recorder)->install_taps();
                m_state.recorder = std::move(*recorder);
            }
        }
    }

    m_state.current_error.reset();
    m_state.provider_warning.reset();
    m_state.system_end_events_to_ignore = 0;
    m_state.mic_end_events_to_ignore = 0;
    m_state.reconnect = {};
    arm_watchdog();

    const SessionMode mode = m_config.mode;
    const bool system_leads = reconciliation_channel(mode) == ChannelKind::System;
    if (system_leads) {
        if (auto started = m_seams.channels->start_channel(system_start_spec()); !started) {
            roll_back_resume(record, started.error());
            return false;
        }
    }
    go_live("meeting_resume");
    surface_recording_advisories();
    if (auto failure = warm_start_mic(fixture, true)) {
        roll_back_resume(record, *failure);
        return false;
    }
    start_face_worker();
    m_seams.window->request_redraw();
    return true;
}

void LiveSessionController::roll_back_resume(PersistedSession record, const std::string& message) {
    m_state.current_error = EngineError::from_message(message);
    m_state.listening = false;
    if (std::shared_ptr<LiveRecorder> recorder = std::exchange(m_state.recorder, nullptr)) {
        auto work = m_end_work;
        work->begin();
        std::thread([recorder, work] {
            (void)recorder->finish();
            work->end();
        }).detach();
    }
    m_state.live_session.reset();
    m_state.resumed = false;
    m_state.live_sets = {};
    m_state.overrides = SpeakerOverrideLayer();
    m_state.timeline.reset();
    m_state.timeline_cursor = {};
    m_state.timing_anchors.clear();
    m_state.turn_counter = 0;
    m_state.beats.clear();
    m_state.tags.clear();
    m_seams.speakers->speaker_map().clear();
    m_state.person_links.clear();
    m_state.applied_splits.clear();
    m_state.unbound_names.clear();
    m_state.peer_fallback_label.reset();
    m_state.active_time_ms = 0;
    m_state.running_since_ms.reset();

    // Back at its place by creation time: after every record as new or newer.
    const std::string id = record.id;
    auto& records = m_seams.saved->stored_records();
    auto place =
        std::ranges::find_if(records, [&](const PersistedSession& r) { return r.created_at < record.created_at; });
    records.insert(place, std::move(record));
    auto& rows = m_seams.window->session_rows();
    rows.clear();
    for (const PersistedSession& r : records) {
        rows.push_back(r.to_list_item());
    }
    m_seams.saved->select_row(id);
    m_seams.window->request_redraw();
}

}  // namespace halvet
