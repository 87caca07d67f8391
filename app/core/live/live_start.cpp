/*
 * Takes a live meeting from request to running capture in one fixed order: gate, wipe of the old
 * meeting, fresh fields, database row, recorder, channels. The parts share the state in the live
 * context and report a failure by leaving `current_error` there. A failure before the row exists
 * needs only a message, while a later one goes through the rollback, which also takes the row away
 * again. A fixture run follows the same path but skips the recorder, the microphone channel and
 * the owed extraction.
 */
#include "app/core/live/live_start.h"

#include "app/core/i18n/i18n.h"
#include "app/core/i18n/lang_glyph.h"
#include "app/core/live/live_events.h"
#include "app/core/live/live_keep_alive.h"
#include "app/core/live/live_log_target.h"
#include "app/core/live/live_snapshot.h"
#include "app/core/live/session_mode_names.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/deletion.h"
#include "app/core/store/owed_extractions.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/sessions.h"
#include "base/file_io.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace halvet {

namespace {

// In these modes the system channel is started first and must start; a microphone that fails is
// then only logged. In the other modes no system channel is started here, so the microphone must
// start or the whole start is rolled back.
bool system_channel_leads(SessionMode mode) {
    return mode == SessionMode::Translate || mode == SessionMode::RecordOnly;
}

}  // namespace

bool LiveStart::start_listening(StartSource source) {
    // The gate runs before anything is cleared, so a refused start leaves the previous meeting's
    // state as it was, apart from the error.
    if (!engine_ready()) {
        return false;
    }
    clear_previous_meeting();
    const bool fixture = m_ctx.seams.env->fixture_mode();
    reset_meeting_fields(m_ctx.seams.prefs(), fixture);
    const std::optional<std::string> id = open_meeting_row();
    // Both steps clean up after themselves: `open_meeting_row` fails with no row to remove, and
    // `start_capture` has already rolled back when it returns false. Nothing is left to undo here.
    if (!id || !start_capture(*id, fixture, source)) {
        return false;
    }
    // Comes after `start_capture`, because `warm_start_mic` is what sets `face_mode` for this
    // meeting.
    m_events.start_face_worker();
    surface_recording_advisories();
    m_ctx.seams.window->request_redraw();
    return true;
}

// Each field is emptied by hand, so a new per-meeting field in the state needs its own line here
// or in `reset_meeting_fields`; otherwise the last meeting's value carries over into the next one.
void LiveStart::clear_previous_meeting() {
    LiveSessionState& state = m_ctx.state;
    state.current_error.reset();
    state.provider_warning.reset();
    state.system_end_events_to_ignore = 0;
    state.mic_end_events_to_ignore = 0;
    state.reconnect = {};
    m_keep_alive.arm_watchdog();

    m_ctx.seams.window->drop_player();
    m_ctx.seams.audio->set_tts_gain(tts_gain_for(m_ctx.config().tts_amp));

    state.live_sets = {};
    state.overrides = SpeakerOverrideLayer();
    state.timeline.reset();
    state.timeline_cursor = {};
    state.speakers_checkpointed_ms.reset();
    // Links, like the ledger and the review state below, are keyed by speaker, and a new meeting
    // may use the same speaker ids for other people.
    state.person_links.clear();
    state.tts_started_at.clear();
    state.pending.clear();
    state.face_partial_keys = {};
    m_ctx.seams.speakers->forget_meeting_speakers();
    // This comes from the beat-state base, which holds the beats and title flags; the fields of
    // the live state itself are reset one by one around it.
    state.reset_for_recording_start();
    state.meet_hints = {};
    state.relabelled.clear();
    state.review = {};

    m_ctx.seams.channels->reset_speaker_timeline_session(ChannelKind::System);
    m_ctx.seams.channels->reset_speaker_timeline_session(ChannelKind::Mic);
}

void LiveStart::reset_meeting_fields(const AppPreferences& prefs, bool fixture) {
    LiveSessionState& state = m_ctx.state;
    // Dropped before the preference is looked at, so with voiceprints turned off the new meeting
    // has none rather than the previous meeting's.
    state.voiceprint_session.reset();
    if (prefs.remember_voiceprints) {
        state.voiceprint_session = m_ctx.seams.voiceprints->begin(fixture);
    }

    state.peer_fallback_label.reset();
    state.paused = false;
    state.tags.clear();
    state.active_time_ms = 0;
    // Active time is kept in two parts: the total so far, zero here, and the monotonic moment the
    // current stretch began. The clock therefore runs from this reset, before the channels are up.
    state.running_since_ms = m_ctx.clock().monotonic_ms();
    state.input_level = 0;
    state.mic_level = 0;
    state.turn_counter = 0;
    state.usage = {};
    m_ctx.seams.window->reset_live_display();

    // These are the same two preferences the gate has just checked. The pair is chosen before the
    // row is made, since the row's model and settings read the languages from the configuration.
    m_ctx.configs.choose_pair(prefs.peer_target_lang, prefs.self_target_lang);
}

std::optional<std::string> LiveStart::open_meeting_row() {
    LiveWindowPort& window = *m_ctx.seams.window;
    // Set before the row is made: the row stores it.
    if (m_ctx.config().mode == SessionMode::RecordOnly || m_ctx.config().mode == SessionMode::FaceToFace) {
        m_ctx.configs.set_priority(SegmentationMode::Source);
    }
    // `create_session_row` builds its record from the viewed session, so the new model has to be
    // in place first. Its id is filled in only once the insert has returned one.
    window.viewed_session() = new_meeting_model();
    auto row_id = create_session_row();
    if (!row_id) {
        fail_before_row(row_id.error());
        return std::nullopt;
    }

    Session& viewed = window.viewed_session();
    viewed.id = std::to_string(*row_id);
    std::string id = viewed.id;
    owe_extraction(id);
    // Copied after the id is set, so the live session and the viewed one name the same row.
    m_ctx.state.live_session = viewed;
    m_ctx.state.session_clusters_path = session_clusters_path(id);

    window.put_live_meeting(new_meeting_listing(viewed));
    window.dedup_sessions();
    window.clear_viewed_peaks();
    return id;
}

bool LiveStart::start_capture(const std::string& id, bool fixture, StartSource source) {
    if (!fixture) {
        // The recorder is in place before either channel starts. The detailed reason goes to the
        // log, and the user sees a general translated message; channel failures below are shown
        // with their own text.
        if (auto recorder = set_up_recorder(id); !recorder) {
            log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "recorder setup: {}", recorder.error());
            rollback_failed_start(id, i18n::tr("main.error.audio_setup_failed"));
            return false;
        }
    }

    const SessionMode mode = m_ctx.config().mode;

    if (system_channel_leads(mode)) {
        if (auto started = m_ctx.seams.channels->start_channel(m_ctx.system_start_spec()); !started) {
            rollback_failed_start(id, started.error());
            return false;
        }
    }

    // Sits between the two channels, so `listening` is already true while the microphone starts.
    // When a leading microphone then fails, the rollback has to set it back to false.
    go_live("meeting_start", source);

    if (auto failure = warm_start_mic(fixture, false)) {
        rollback_failed_start(id, *failure);
        return false;
    }
    return true;
}

void LiveStart::go_live(std::string event, StartSource source) {
    m_ctx.state.listening = true;
    const bool from_extension = source == StartSource::Extension;
    // "lang_self" carries the peer-target code and "lang_peer" the self-target code, as the usage reports always have.
    m_ctx.seams.analytics->track(std::move(event), {{"mode", std::string(analytics_mode_name(m_ctx.config().mode))},
                                                    {"source", from_extension ? "extension" : "manual"},
                                                    {"lang_self", m_ctx.config().peer_target_lang},
                                                    {"lang_peer", m_ctx.config().self_target_lang}});
}

std::optional<std::string> LiveStart::warm_start_mic(bool fixture, bool resume) {
    AudioControl& audio = *m_ctx.seams.audio;
    const SessionMode mode = m_ctx.config().mode;
    // A fixture run counts as a success without a microphone channel, and returns before the
    // capture flags, input volume and device are touched.
    if (fixture) {
        m_ctx.hold_mic_for_fixture();
        return std::nullopt;
    }
    m_ctx.set_mic_capture(true);
    m_ctx.state.face_mode = mode == SessionMode::FaceToFace;
    m_ctx.state.record_mic_muted = false;
    m_ctx.state.input_volume = audio.default_input_volume();
    m_ctx.sync_aec_arming(false);
    audio.clear_record_mix();
    audio.set_input_device(m_ctx.config().input_device);
    if (auto started = m_ctx.seams.channels->start_channel(m_ctx.mic_start_spec()); !started) {
        // Only a leading microphone makes the failure fatal. With the system channel leading, the
        // meeting goes on and the function still returns none; `resume` changes nothing but the
        // wording of the log line.
        if (!system_channel_leads(mode)) {
            m_ctx.set_mic_capture(false);
            return started.error();
        }
        if (resume) {
            log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "warm mic channel start (resume): {}", started.error());
        } else {
            log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "warm mic channel start: {}", started.error());
        }
    }
    return std::nullopt;
}

// `session_id` must not refer to the id inside `live_session`: that session is destroyed halfway
// through, and the id is still needed to remove the list row and the database row.
void LiveStart::rollback_failed_start(const std::string& session_id, const std::string& message) {
    m_ctx.state.current_error = EngineError::from_message(message);
    m_ctx.state.listening = false;
    m_events.stop_face_worker();
    m_ctx.state.face_failures = 0;
    m_ctx.seams.audio->set_mic_live(false);
    m_ctx.state.record_mic_enabled = false;
    // The state gives up the recorder before it is finished, and it is finished before the session
    // is deleted. The pointer is null when the recorder itself could not be set up, and then this
    // step is skipped.
    if (auto recorder = std::exchange(m_ctx.state.recorder, nullptr)) {
        recorder->finish();
    }
    m_events.release_turn_connection();
    m_ctx.state.live_session.reset();
    m_ctx.seams.window->remove_row(session_id);
    m_ctx.state.active_time_ms = 0;
    m_ctx.state.running_since_ms.reset();
    // A failed delete is only logged; the error shown to the user stays the one that stopped the
    // start.
    if (auto deleted = db::delete_session_with_audio_scope(session_id, false); !deleted) {
        log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "rollback session row {}: {}", session_id, deleted.error());
    }
    m_ctx.seams.window->show_latest_saved();
    m_ctx.seams.window->request_redraw();
}

void LiveStart::surface_recording_advisories() {
    if (LiveWarnings* warnings = m_ctx.seams.warnings.get()) {
        auto& dismissed = warnings->dismissed_warnings();
        // Dismissals last for one recording at most. They are lifted before the banners are read
        // below, and the popover is only ever opened here, never closed.
        for (const char* id : {"headphones", "blackhole", "presenter_headphones"}) {
            dismissed.erase(id);
        }
        auto banners = warnings->warnings();
        if (std::ranges::any_of(banners, [](const WarningBanner& banner) { return !banner.kept_out_of_toolbar; })) {
            warnings->set_warnings_popover_open(true);
        }
    }
    m_ctx.seams.window->request_redraw();
}

bool LiveStart::engine_ready() {
    AppPreferences prefs = m_ctx.seams.prefs();
    GateInputs in{
        .mode = m_ctx.config().mode,
        .effective_provider = m_ctx.config().effective_provider(),
        .access_mode = prefs.model_access_mode,
        .self_target_lang = prefs.self_target_lang,
        .peer_target_lang = prefs.peer_target_lang,
        .fixture = m_ctx.seams.env->fixture_mode(),
    };
    LoginProbe& login = *m_ctx.seams.login;
    // The qualified name is needed: a plain `engine_ready` would find this member and not the free
    // function. The lambda lets the gate ask for a login with two flags, which are turned into the
    // probe's access mode and provider.
    auto ready = halvet::engine_ready(in, [&login](bool cloud, bool doubao) {
        return login.probe(cloud ? ModelAccessMode::SorviCloud : ModelAccessMode::Direct,
                           doubao ? ProviderKind::DoubaoAst : ProviderKind::OpenAIRealtime);
    });
    if (!ready) {
        m_ctx.state.current_error = std::move(ready.error());
        m_ctx.seams.window->request_redraw();
        return false;
    }
    return true;
}

std::optional<std::filesystem::path> LiveStart::session_clusters_path(const std::string& id) {
    if (id.empty()) {
        return std::nullopt;
    }
    // The clusters file shares the store's data folder; a folder that is not safely ours gets no clusters file.
    const app_paths::Environment env = db::environment();
    if (auto folder = prepare_live_files_folder(env); !folder) {
        log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "session clusters folder: {}", folder.error());
        return std::nullopt;
    }
    return session_clusters_path_for(id, env);
}

void LiveStart::owe_extraction(const std::string& session_id) {
    if (m_ctx.seams.env->fixture_mode()) {
        return;
    }
    // A failure here is logged and does not stop the meeting.
    if (auto owed = db::owe_extraction(session_id); !owed) {
        log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "{}", owed.error());
    }
}

Session LiveStart::new_meeting_model() const {
    std::tm local = m_ctx.seams.local_time();
    Session session;
    session.title = i18n::tr("main.default_session_title");
    // `std::tm` counts years from 1900 and months from zero, so a `tm_year` of 126, `tm_mon` of 0
    // and `tm_mday` of 5 give "2026-01-05".
    session.date = fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    session.start = fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
    session.langs_peer = i18n::target_name(m_ctx.config().peer_target_lang);
    session.langs_self = i18n::target_name(m_ctx.config().self_target_lang);
    return session;
}

ListedSession LiveStart::new_meeting_listing(const Session& session) const {
    return ListedSession{
        .id = session.id,
        .title = session.title,
        .date = session.date,
        .start = session.start,
        .mode = m_ctx.config().mode,
    };
}

Result<std::int64_t> LiveStart::create_session_row() {
    // One reading of the clock serves both the record and the insert, so the two cannot differ by
    // a second.
    const std::int64_t now = m_ctx.unix_secs();
    auto record = PersistedSession::from_session(m_ctx.seams.window->viewed_session(), SessionProducts{}, now);
    stamp_meeting_settings(record, meeting_settings(m_ctx.config()));
    return db::insert_session(record, now);
}

// The viewed session already holds the unsaved model without an id, so the window is sent back to
// the latest saved meeting.
void LiveStart::fail_before_row(const std::string& failure) {
    log_to(m_ctx.log(), LogLevel::Warn, kLiveLogTarget, "create session row: {}", failure);
    m_ctx.state.current_error = EngineError::from_message(i18n::tr("main.error.db_write_failed"));
    m_ctx.seams.window->show_latest_saved();
    m_ctx.seams.window->request_redraw();
}

Result<Ok> LiveStart::set_up_recorder(const std::string& session_id) {
    auto dir = db::private_audio_dir(session_id);
    if (!dir) {
        return err(std::move(dir.error()));
    }
    // The meeting's audio is private: the folder is the user's alone whatever the umask.
    if (auto made = file_io::create_folders(*dir, file_io::kOwnerOnlyFolder); !made) {
        return err(std::move(made.error()));
    }
    if (m_ctx.seams.env->fixture_mode()) {
        return err("consented system-audio fixture forbids the regular meeting recorder");
    }
    auto recorder = m_ctx.seams.recorders->spawn(*dir, 0, false);
    if (!recorder) {
        return err(std::move(recorder.error()));
    }
    (*recorder)->install_taps();
    // Stored only after its taps are installed, so a failure on any earlier step leaves the state
    // without a recorder.
    m_ctx.state.recorder = std::move(*recorder);
    return Ok{};
}

}  // namespace halvet
