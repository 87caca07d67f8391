#include "app/core/live/live_session_controller.h"

#include "app/core/entity/runtime_await.h"
#include "app/core/i18n/i18n.h"
#include "app/core/i18n/lang_glyph.h"
#include "app/core/live/aec_arming.h"
#include "app/core/live/face_session.h"
#include "app/core/live/live_snapshot.h"
#include "app/core/live/live_turn_write.h"
#include "app/core/live/live_watchdog.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/deletion.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speaker_state.h"
#include "app/core/support/error_message.h"
#include "base/file_io.h"
#include "base/text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

namespace halvet {

namespace {

constexpr std::string_view kLogTarget = "live";

constexpr std::int64_t kOverridesSaveDelayMs = 1000;

std::chrono::steady_clock::time_point steady_at(std::uint64_t ms) {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
}

std::optional<std::uint64_t> ms_of(std::optional<std::chrono::steady_clock::time_point> at) {
    if (!at) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count());
}

bool system_channel_leads(SessionMode mode) {
    return mode == SessionMode::Translate || mode == SessionMode::RecordOnly;
}

std::int64_t unix_secs(const clock::Clock& clock) {
    return std::max<std::int64_t>(clock.unix_ms() / 1000, 0);
}

}  // namespace

std::string_view analytics_mode_name(SessionMode mode) {
    switch (mode) {
        case SessionMode::Translate:
            return "translate";
        case SessionMode::RecordOnly:
            return "record_only";
        case SessionMode::Presenter:
            return "presenter";
        case SessionMode::FaceToFace:
            return "face_to_face";
    }
    return "translate";
}

std::string mode_label(SessionMode mode) {
    switch (mode) {
        case SessionMode::Translate:
            return i18n::tr("list.translate");
        case SessionMode::RecordOnly:
            return i18n::tr("list.record_only");
        case SessionMode::Presenter:
            return i18n::tr("list.presenter");
        case SessionMode::FaceToFace:
            return i18n::tr("list.face_to_face");
    }
    return i18n::tr("list.translate");
}

std::vector<WarningBanner> live_warnings(const LiveSessionState& state) {
    std::vector<WarningBanner> banners;
    if (state.current_error) {
        banners.push_back({"err", windows::shared::humanize_error(state.current_error->message),
                           !state.current_error->toolbar_listed});
    }
    return banners;
}

LiveSessionController::LiveSessionController(LiveSeams seams, MainConfig config)
    : m_seams(std::move(seams)), m_config(std::move(config)) {
    if (!m_seams.local_time) {
        m_seams.local_time = [] {
            std::time_t now = std::time(nullptr);
            std::tm local{};
            ::localtime_r(&now, &local);
            return local;
        };
    }
    m_seams.channels->set_event_handler(
        [this](ChannelKind kind, const ChannelEvent& event) { handle_channel_event(kind, event); });
}

LiveSessionController::~LiveSessionController() {
    m_seams.channels->set_event_handler({});
}

bool LiveSessionController::start_listening() {
    if (!engine_ready()) {
        return false;
    }
    LiveWindowPort& window = *m_seams.window;
    AudioControl& audio = *m_seams.audio;

    m_state.current_error.reset();
    m_state.provider_warning.reset();
    m_state.system_end_events_to_ignore = 0;
    m_state.mic_end_events_to_ignore = 0;
    m_state.reconnect = {};
    arm_watchdog();

    window.drop_player();
    audio.set_tts_gain(tts_gain_for(m_config.tts_amp));

    m_state.live_sets = {};
    m_state.overrides = SpeakerOverrideLayer();
    m_state.timeline.reset();
    m_state.timeline_cursor = {};
    m_state.person_links.clear();
    m_state.tts_started_at.clear();
    m_state.pending.clear();
    m_state.face_partial_keys = {};
    m_state.speakers.clear();
    m_state.reset_for_recording_start();

    m_seams.channels->reset_speaker_timeline_session(ChannelKind::System);
    m_seams.channels->reset_speaker_timeline_session(ChannelKind::Mic);

    const bool fixture = m_seams.env->fixture_mode();
    AppPreferences prefs = m_seams.prefs();
    m_state.voiceprint_session.reset();
    if (prefs.remember_voiceprints) {
        m_state.voiceprint_session = m_seams.voiceprints->begin(fixture);
    }

    m_state.peer_fallback_label.reset();
    m_state.paused = false;
    m_state.tags.clear();
    m_state.active_time_ms = 0;
    m_state.running_since_ms = clock().monotonic_ms();
    m_state.input_level = 0;
    m_state.mic_level = 0;
    m_state.turn_counter = 0;
    m_state.usage = {};
    window.reset_live_display();

    m_config.peer_target_lang = prefs.peer_target_lang;
    m_config.self_target_lang = prefs.self_target_lang;

    window.viewed_session() = new_meeting_model();
    auto row_id = create_session_row();
    if (!row_id) {
        fail_before_row(row_id.error());
        return false;
    }

    Session& viewed = window.viewed_session();
    viewed.id = std::to_string(*row_id);
    const std::string id = viewed.id;
    m_state.live_session = viewed;
    m_state.session_clusters_path = session_clusters_path(id);

    auto& rows = window.session_rows();
    for (auto& row : rows) {
        row.live = false;
    }
    rows.insert(rows.begin(), new_meeting_row(viewed));
    window.dedup_sessions();
    window.clear_viewed_peaks();

    if (!fixture) {
        if (auto recorder = set_up_recorder(id); !recorder) {
            log_to(log(), LogLevel::Warn, kLogTarget, "recorder setup: {}", recorder.error());
            rollback_failed_start(id, i18n::tr("main.error.audio_setup_failed"));
            return false;
        }
    }

    const SessionMode mode = m_config.mode;
    if (mode == SessionMode::RecordOnly || mode == SessionMode::FaceToFace) {
        m_config.priority = SegmentationMode::Source;
    }

    if (system_channel_leads(mode)) {
        if (auto started = m_seams.channels->start_channel(system_start_spec()); !started) {
            rollback_failed_start(id, started.error());
            return false;
        }
    }

    go_live("meeting_start");

    if (auto failure = warm_start_mic(fixture, false)) {
        rollback_failed_start(id, *failure);
        return false;
    }

    start_face_worker();
    surface_recording_advisories();
    window.request_redraw();
    return true;
}

void LiveSessionController::go_live(std::string event) {
    m_state.listening = true;
    const bool from_extension = std::exchange(m_state.started_from_extension, false);
    // "lang_self" carries the peer-target code and "lang_peer" the self-target code, as the usage reports always have.
    m_seams.analytics->track(std::move(event), {{"mode", std::string(analytics_mode_name(m_config.mode))},
                                                {"source", from_extension ? "extension" : "manual"},
                                                {"lang_self", m_config.peer_target_lang},
                                                {"lang_peer", m_config.self_target_lang}});
}

void LiveSessionController::hold_mic_for_fixture() {
    AudioControl& audio = *m_seams.audio;
    m_seams.channels->stop_channel(ChannelKind::Mic);
    set_mic_capture(false);
    m_state.face_mode = false;
    m_state.record_mic_muted = true;
    m_state.input_volume.reset();
    audio.aec_disable();
    audio.clear_record_mix();
}

std::optional<std::string> LiveSessionController::warm_start_mic(bool fixture, bool resume) {
    AudioControl& audio = *m_seams.audio;
    const SessionMode mode = m_config.mode;
    if (fixture) {
        hold_mic_for_fixture();
        return std::nullopt;
    }
    set_mic_capture(true);
    m_state.face_mode = mode == SessionMode::FaceToFace;
    m_state.record_mic_muted = false;
    m_state.input_volume = audio.default_input_volume();
    sync_aec_arming(false);
    audio.clear_record_mix();
    audio.set_input_device(m_config.input_device);
    if (auto started = m_seams.channels->start_channel(mic_start_spec()); !started) {
        if (!system_channel_leads(mode)) {
            set_mic_capture(false);
            return started.error();
        }
        if (resume) {
            log_to(log(), LogLevel::Warn, kLogTarget, "warm mic channel start (resume): {}", started.error());
        } else {
            log_to(log(), LogLevel::Warn, kLogTarget, "warm mic channel start: {}", started.error());
        }
    }
    return std::nullopt;
}

void LiveSessionController::rollback_failed_start(const std::string& session_id, const std::string& message) {
    m_state.current_error = EngineError::from_message(message);
    m_state.listening = false;
    stop_face_worker();
    m_state.face_failures = 0;
    m_seams.audio->set_mic_live(false);
    m_state.record_mic_enabled = false;
    if (auto recorder = std::exchange(m_state.recorder, nullptr)) {
        recorder->finish();
    }
    m_state.live_session.reset();
    auto& rows = m_seams.window->session_rows();
    std::erase_if(rows, [&](const SessionListItem& row) { return row.id == session_id; });
    m_state.active_time_ms = 0;
    m_state.running_since_ms.reset();
    if (auto deleted = db::delete_session_with_audio_scope(session_id, false); !deleted) {
        log_to(log(), LogLevel::Warn, kLogTarget, "rollback session row {}: {}", session_id, deleted.error());
    }
    m_seams.window->show_latest_saved();
    m_seams.window->request_redraw();
}

void LiveSessionController::surface_recording_advisories() {
    LiveWindowPort& window = *m_seams.window;
    auto& dismissed = window.dismissed_warnings();
    for (const char* id : {"headphones", "blackhole", "presenter_headphones"}) {
        dismissed.erase(id);
    }
    auto banners = window.warnings();
    if (std::ranges::any_of(banners, [](const WarningBanner& banner) { return !banner.kept_out_of_toolbar; })) {
        window.set_warnings_popover_open(true);
    }
    window.request_redraw();
}

void LiveSessionController::arm_watchdog() {
    m_state.watch = {};
    m_state.watchdog_armed_at = clock().monotonic_ms();
    m_state.idle_deadline.reset();
    m_state.idle_prompt_answered = false;
    const std::uint64_t generation = ++m_state.watchdog_generation;
    m_watchdog.start_repeating(kWatchdogTickMs, [this, generation] { watchdog_tick(generation); });
}

bool LiveSessionController::engine_ready() {
    AppPreferences prefs = m_seams.prefs();
    m_config.provider = prefs.provider;
    GateInputs in{
        .mode = m_config.mode,
        .effective_provider = m_config.effective_provider(),
        .access_mode = prefs.model_access_mode,
        .self_target_lang = prefs.self_target_lang,
        .peer_target_lang = prefs.peer_target_lang,
        .fixture = m_seams.env->fixture_mode(),
    };
    LoginProbe& login = *m_seams.login;
    auto ready = halvet::engine_ready(in, [&login](bool cloud, bool doubao) {
        return login.probe(cloud ? ModelAccessMode::SorviCloud : ModelAccessMode::Direct,
                           doubao ? ProviderKind::DoubaoAst : ProviderKind::OpenAIRealtime);
    });
    if (!ready) {
        m_state.current_error = std::move(ready.error());
        m_seams.window->request_redraw();
        return false;
    }
    return true;
}

void LiveSessionController::sync_aec_arming(bool device_switched) {
    halvet::sync_aec_arming(*m_seams.audio,
                            {.live = m_state.listening, .fixture = m_seams.env->fixture_mode(), .mode = m_config.mode},
                            device_switched, log());
}

SpecInputs LiveSessionController::spec_inputs() const {
    return SpecInputs{
        .mode = m_config.mode,
        .peer_target_lang = m_config.peer_target_lang,
        .self_target_lang = m_config.self_target_lang,
        .output_mode = static_cast<SpeechRouting>(std::min<std::uint8_t>(m_config.output_mode, 2)),
        .sim_self = m_config.sim_self,
        .sim_peer = m_config.sim_peer,
        .text_priority = m_config.priority,
        .silence_ms = m_config.silence_ms,
        .sensitivity = m_config.speaker_sensitivity,
        .peer_speech_muted = m_config.live_view_toggle,
        .access_mode = m_seams.prefs().model_access_mode,
        .effective_provider = m_config.effective_provider(),
        .fixture = m_seams.env->fixture_mode(),
        .virtual_mic_present = m_seams.audio->virtual_mic_present(),
        .face_to_face_mic = m_state.face_mode,
        .voiceprints = m_state.voiceprint_session ? &*m_state.voiceprint_session : nullptr,
        .session_clusters_path = m_state.session_clusters_path,
    };
}

StartSpec LiveSessionController::mic_start_spec() const {
    return halvet::mic_start_spec(
        spec_inputs(), [this] { return m_seams.channels->speaker_cannot_link_sidecar_seed(ChannelKind::Mic); });
}

StartSpec LiveSessionController::system_start_spec() const {
    return halvet::system_start_spec(
        spec_inputs(), [this] { return m_seams.channels->speaker_cannot_link_sidecar_seed(ChannelKind::System); });
}

std::optional<std::filesystem::path> LiveSessionController::session_clusters_path(const std::string& id) {
    if (id.empty()) {
        return std::nullopt;
    }
    // The clusters file shares the store's data folder; a folder that is not safely ours gets no clusters file.
    const app_paths::Environment env = db::environment();
    if (auto folder = prepare_live_files_folder(env); !folder) {
        log_to(log(), LogLevel::Warn, kLogTarget, "session clusters folder: {}", folder.error());
        return std::nullopt;
    }
    return session_clusters_path_for(id, env);
}

void LiveSessionController::start_face_worker() {
    stop_face_worker();
    if (!face_worker_wanted(m_config) || m_seams.env->fixture_mode()) {
        return;
    }
    FaceTranslators translators = m_seams.face_translators
                                      ? m_seams.face_translators()
                                      : face_translate::resolve_translators(m_seams.prefs(), m_seams.account);
    std::vector<std::string> names;
    for (const auto& translator : translators) {
        names.push_back(translator->name());
    }
    log_to(log(), LogLevel::Info, kLogTarget, "face translate backends: {}", fmt::join(names, " → "));
    const auto pair = face_pair(m_config, log());
    if (!pair) {
        return;
    }
    auto [results_tx, results_rx] = rt::channel<TranslateItem>();
    m_state.face_worker = TranslateWorker::spawn(std::move(translators), pair->a, pair->b, std::move(results_tx),
                                                 {.runtime = &runtime(), .log = m_seams.log});
    std::erase_if(m_face_tasks, [](const ui::Task& task) { return task.done(); });
    m_face_tasks.push_back(face_results(this, std::move(results_rx)));
}

void LiveSessionController::stop_face_worker() {
    m_state.face_worker.reset();
    m_state.face_failures = 0;
    m_state.face_gate.clear();
    m_state.face_partial_keys = {};
}

ui::Task LiveSessionController::face_results(LiveSessionController* self, rt::Receiver<TranslateItem> results) {
    // The task lives in the controller's m_face_tasks, so `self` outlives every resumption.
    while (auto item = co_await ui::recv(results, self->runtime())) {
        FaceApplied applied = apply_face_item(self->m_state, *item);
        for (const auto& [turn, segmentation] : applied.to_persist) {
            self->persist_live_turn(turn, segmentation);
        }
        if (applied.redraw) {
            self->m_seams.window->request_redraw();
        }
    }
}

void LiveSessionController::handle_channel_event(ChannelKind kind, const ChannelEvent& event) {
    const bool system = kind == ChannelKind::System;
    // The transcript gate: the microphone while it is captured, the system channel while not paused.
    const bool transcript_open = system ? !m_state.paused : m_state.record_mic_enabled;
    std::visit(
        [&]<typename E>(const E& e) {
            if constexpr (std::is_same_v<E, channel_event::Partial> || std::is_same_v<E, channel_event::Final>) {
                if ((!system || m_state.listening) && transcript_open) {
                    on_transcript(kind, e.payload, std::is_same_v<E, channel_event::Final>);
                }
            } else if constexpr (std::is_same_v<E, channel_event::Warning>) {
                m_state.provider_warning = ProviderWarning{e.text, kind};
                m_seams.window->request_redraw();
            } else if constexpr (std::is_same_v<E, channel_event::WarningCleared>) {
                if (m_state.provider_warning && m_state.provider_warning->kind == kind) {
                    m_state.provider_warning.reset();
                    m_seams.window->request_redraw();
                }
            } else if constexpr (std::is_same_v<E, channel_event::Error>) {
                on_error(kind, e.text);
            } else if constexpr (std::is_same_v<E, channel_event::SessionEnded>) {
                on_session_ended(kind);
            } else if constexpr (std::is_same_v<E, channel_event::InputLevel>) {
                on_level(kind, e.level);
            } else if constexpr (std::is_same_v<E, channel_event::PlaybackSpeed>) {
                // Not shown by the window.
            } else if constexpr (std::is_same_v<E, channel_event::Usage>) {
                if (leading_channel(m_config.mode) == kind) {
                    m_state.usage = {.input_seconds = e.sent_secs, .output_seconds = e.tts_secs};
                    m_seams.window->request_redraw();
                }
            } else if constexpr (std::is_same_v<E, channel_event::TtsChunk>) {
                if (m_state.listening) {
                    on_tts_chunk(e.segment_id);
                }
            } else if constexpr (std::is_same_v<E, channel_event::SpeakerRelabel>) {
                on_speaker_relabel(e);
            } else if constexpr (std::is_same_v<E, channel_event::SpeakerTimelineChanged>) {
                if ((!system || m_state.listening) && transcript_open) {
                    m_seams.speakers->refresh_live_speaker_timeline();
                    m_seams.window->request_redraw();
                }
            }
        },
        event.value);
}

std::chrono::nanoseconds LiveSessionController::elapsed() const {
    std::chrono::nanoseconds total = std::chrono::milliseconds(m_state.active_time_ms);
    if (m_state.running_since_ms) {
        const std::uint64_t now = clock().monotonic_ms();
        if (now > *m_state.running_since_ms) {
            total += std::chrono::milliseconds(now - *m_state.running_since_ms);
        }
    }
    return total;
}

Turn LiveSessionController::turn_from(ChannelKind kind, const TranscriptPayload& payload, bool is_partial) {
    const bool is_me = kind == ChannelKind::Mic && !m_state.face_mode;
    std::optional<std::string> label;
    if (!is_me && payload.speaker) {
        label = m_seams.speakers->ensure_speaker_label(*payload.speaker);
    }
    return payload_to_turn(payload,
                           TurnInputs{
                               .is_me = is_me,
                               .is_partial = is_partial,
                               .speaker_label = std::move(label),
                               .peer_fallback_label = m_state.peer_fallback_label,
                               .target_lang = is_me ? m_config.self_target_lang : m_config.peer_target_lang,
                               .elapsed = elapsed(),
                               .face_rule = face_translation_rule(m_config.mode, !m_config.record_langs.empty()),
                           },
                           m_state.turn_counter);
}

void LiveSessionController::on_transcript(ChannelKind kind, const TranscriptPayload& payload, bool is_final) {
    ChannelWatch& watch = m_state.watch[channel_index(kind)];
    watch.last_subtitle_at = clock().monotonic_ms();
    watch.stall_attempts = 0;
    const bool at_end = follows_end(m_seams.window->live_list_extent());

    const bool face_rule = face_translation_rule(m_config.mode, !m_config.record_langs.empty());
    const auto& face_key = m_state.face_partial_keys[channel_index(kind)];
    const bool same_face_segment = face_rule && face_key == payload.segment_id;
    Turn turn = turn_from(kind, payload, !is_final);
    if (is_final) {
        auto placed = place_final(m_state.live_sets, m_state.pending, kind, payload.segmentation, payload.segment_id,
                                  std::move(turn), face_rule, same_face_segment);
        if (!placed) {
            return;
        }
        attribute_final(m_state.overrides, *placed->turn, placed->segmentation,
                        static_cast<std::uint64_t>(std::max<std::int64_t>(clock().unix_ms(), 0)));
        persist_live_turn(*placed->turn, placed->segmentation);
    } else {
        place_partial(m_state.pending, kind, payload.segmentation, std::move(turn), same_face_segment);
    }
    face_submit(kind, payload, is_final);
    if (at_end) {
        m_seams.window->scroll_live_to_bottom();
    }
    m_seams.window->request_redraw();
}

void LiveSessionController::on_error(ChannelKind kind, const std::string& message) {
    const bool blocking = blocking_channel_error(message);
    const bool mic = kind == ChannelKind::Mic;
    const std::uint32_t to_ignore = mic ? m_state.mic_end_events_to_ignore : m_state.system_end_events_to_ignore;
    const bool dropped_mid_recording = m_state.listening && (!mic || !m_state.paused) && to_ignore == 0;
    if (dropped_mid_recording) {
        log_to(log(), LogLevel::Warn, kLogTarget, "{} channel dropped mid-recording: {}", mic ? "mic" : "system",
               message);
        if (blocking) {
            block_auto_reconnect(kind);
            if (mic) {
                m_seams.audio->set_mic_live(false);
                m_state.record_mic_enabled = false;
            }
            m_state.current_error = EngineError::from_message(message);
        } else {
            begin_auto_reconnect(kind, false);
        }
    } else {
        cancel_auto_reconnect(kind);
        m_state.current_error = EngineError::from_message(message);
        if (mic) {
            m_seams.audio->set_mic_live(false);
            m_state.record_mic_enabled = false;
        }
        // The system channel's failure leaves `listening` as it is: during the window's own restart the meeting
        // is still live, and clearing it would leave a meeting that can be neither ended nor saved.
    }
    m_seams.window->request_redraw();
}

void LiveSessionController::on_session_ended(ChannelKind kind) {
    std::uint32_t& to_ignore =
        kind == ChannelKind::Mic ? m_state.mic_end_events_to_ignore : m_state.system_end_events_to_ignore;
    if (to_ignore > 0) {
        --to_ignore;
        return;
    }
    if (m_state.listening && !m_state.paused && !m_state.reconnect[channel_index(kind)].blocked) {
        begin_auto_reconnect(kind, false);
        return;
    }
    if (kind == ChannelKind::Mic && m_state.record_mic_enabled) {
        m_seams.audio->set_mic_live(false);
        m_state.record_mic_enabled = false;
        m_seams.window->request_redraw();
    }
}

void LiveSessionController::on_level(ChannelKind kind, double level) {
    const SessionMode mode = m_config.mode;
    const bool mic = kind == ChannelKind::Mic;
    if (!mic) {
        m_state.input_level = static_cast<float>(level);
    } else {
        m_state.mic_level = static_cast<float>(level);
        if (leading_channel(mode) == ChannelKind::Mic) {
            m_state.input_level = static_cast<float>(level);
        }
    }
    if (!voiced_level(level)) {
        return;
    }
    ChannelWatch& watch = m_state.watch[channel_index(kind)];
    // What the microphone hears while the peer's speech or system audio plays may be the loudspeaker.
    if (mic && leading_channel(mode) == ChannelKind::System &&
        (m_seams.audio->peer_tts_recently_active() || m_seams.audio->system_audio_recently_active())) {
        watch.voiced_since.reset();
        return;
    }
    VoicedRun run;
    if (watch.last_voiced_at) {
        run.last_voiced_at = steady_at(*watch.last_voiced_at);
    }
    if (watch.voiced_since) {
        run.voiced_since = steady_at(*watch.voiced_since);
    }
    note_voiced(run, steady_at(clock().monotonic_ms()));
    watch.last_voiced_at = ms_of(run.last_voiced_at);
    watch.voiced_since = ms_of(run.voiced_since);
}

void LiveSessionController::on_tts_chunk(const std::string& segment_key) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed()).count();
    note_tts_start(
        m_state.tts_started_at, m_state.live_sets, segment_key,
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::uint32_t>::max())));
}

void LiveSessionController::on_speaker_relabel(const channel_event::SpeakerRelabel& relabel) {
    if (!find_segment(live_set(m_state.live_sets, relabel.segmentation), relabel.segment_id)) {
        return;
    }
    std::optional<std::string> label;
    if (relabel.speaker) {
        label = m_seams.speakers->ensure_speaker_label(*relabel.speaker);
    }
    auto outcome = apply_relabel(m_state.live_sets, m_state.overrides, relabel.segmentation, relabel.segment_id, label,
                                 static_cast<std::uint64_t>(std::max<std::int64_t>(clock().unix_ms(), 0)),
                                 static_cast<std::int64_t>(clock().monotonic_ms()));
    if (!outcome) {
        return;
    }
    if (label && outcome->newest) {
        m_state.peer_fallback_label = label;
    }
    if (outcome->speaker_changed) {
        persist_live_turn(*outcome->turn, relabel.segmentation);
        if (!speaker_in_use(m_state.live_sets, m_state.pending, outcome->old_speaker)) {
            SpeakerMap& map = m_seams.speakers->speaker_map();
            for (const SpeakerMapEntry& entry : map.entries_sorted()) {
                if (entry.info.label == outcome->old_speaker && !entry.info.display_name) {
                    map.remove(entry.id);
                }
            }
        }
    }
    if (label && !m_state.overrides_persist_scheduled) {
        m_state.overrides_persist_scheduled = true;
        schedule_live_speaker_overrides_persist();
    }
    m_seams.speakers->refresh_live_speaker_timeline();
    m_seams.window->request_redraw();
}

void LiveSessionController::schedule_live_speaker_overrides_persist() {
    m_overrides_timer.start_once(kOverridesSaveDelayMs, [this] {
        m_state.overrides_persist_scheduled = false;
        persist_live_speaker_overrides();
    });
}

void LiveSessionController::persist_live_speaker_overrides() {
    if (!m_state.live_session || m_state.live_session->id.empty()) {
        return;
    }
    std::string id = m_state.live_session->id;
    LogSink* sink = &log();
    (void)writes().submit(id, [id, snapshot = m_state.overrides.snapshot(), sink] {
        auto conn = db::open();
        Result<bool> saved =
            conn ? db::save_speaker_overrides_on(*conn, id, snapshot) : Result<bool>(std::unexpected(conn.error()));
        if (!saved) {
            log_to(*sink, LogLevel::Warn, kLogTarget, "save live speaker overrides: {}", saved.error());
        }
        return saved.has_value();
    });
}

void LiveSessionController::persist_live_turn(const Turn& turn, SegmentationMode segmentation) {
    if (!m_state.live_session || m_state.live_session->id.empty()) {
        return;
    }
    (void)submit_live_turn_write(
        writes(), {.session_id = m_state.live_session->id, .turn = turn, .segmentation = segmentation}, log());
}

void LiveSessionController::persist_live_snapshot() {
    const auto& rows = m_seams.window->session_rows();
    std::vector<PersistedBeat> beats;
    beats.reserve(m_state.beats.size());
    for (const SummaryBeat& beat : m_state.beats) {
        beats.push_back({.from_sec = beat.from_sec, .to_sec = beat.to_sec, .text = beat.text});
    }
    auto record = live_snapshot_record(LiveSnapshotInputs{
        .live = m_state.listening,
        .live_session = m_state.live_session ? &*m_state.live_session : nullptr,
        .first_row = rows.empty() ? nullptr : &rows.front(),
        .tags = m_state.tags,
        .real_speakers = m_seams.speakers->real_speakers(),
        .recorded = elapsed(),
        .input_seconds = m_state.usage.input_seconds,
        .live_sets = &m_state.live_sets,
        .mode = m_config.mode,
        .provider = m_config.provider,
        .priority = m_config.priority,
        .peer_target_lang = m_config.peer_target_lang,
        .self_target_lang = m_config.self_target_lang,
        .tts_amp = m_config.tts_amp,
        .record_langs = m_config.record_langs,
        .record_provider = m_config.record_provider,
        .summary_beats = std::move(beats),
        .title_user_set = m_state.title_user_set,
        .now_secs = unix_secs(clock()),
    });
    if (!record) {
        return;
    }
    (void)submit_live_snapshot(writes(), std::move(*record), m_seams.speakers->current_speaker_rows(), log());
}

void LiveSessionController::commit_pending_partial(ChannelKind kind) {
    for (auto& [turn, segmentation] : halvet::commit_pending_partial(m_state.pending, m_state.live_sets, kind)) {
        persist_live_turn(turn, segmentation);
    }
}

std::vector<TranscriptTurnBinding> LiveSessionController::live_transcript_bindings() const {
    return halvet::live_transcript_bindings(m_state.live_sets);
}

std::optional<TailFlushRequest> LiveSessionController::build_tail_flush_request() {
    const SpeakerTimeline* timeline = m_state.timeline ? &*m_state.timeline : nullptr;
    const SpeakerConsumerProjection projection = main::live_speaker_consumer_projection(
        m_seams.speakers->speaker_map(), m_config.mode, timeline, m_state.overrides, SegmentationMode::Source);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed()).count();
    const TailFlushInputs inputs{
        .source_turns = live_set(m_state.live_sets, SegmentationMode::Source),
        .projection = projection,
        .beats = m_state.beats,
        .last_beat_sec = m_state.last_beat_sec,
        .beat_in_flight = m_state.beat_in_flight,
        .llm_key_missing = m_state.llm_key_missing,
        .unmatched_names = m_state.unbound_names,
        .window_end =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::uint32_t>::max())),
        .locale = i18n::current(),
    };
    const auto& resolve = m_seams.tail_flush.resolve_provider;
    return halvet::build_tail_flush_request(
        inputs, resolve ? resolve : [] { return main::resolve_summary_provider(); }, log());
}

void LiveSessionController::spawn_background_flush(TailFlushRequest request, std::string session_id) {
    auto [reply, answer] = ui::reply_channel<Result<summarizer::SummaryOutcome>>();
    runtime().spawn(run_tail_flush(std::move(request), m_seams.tail_flush, std::move(reply)));
    // The task lives in m_flush_tasks, so `this` outlives it.
    TailFlushApply apply = [this](const std::string& id, const summarizer::SummaryOutcome& outcome) {
        apply_tail_flush_outcome(id, outcome);
    };
    std::erase_if(m_flush_tasks, [](const ui::Task& task) { return task.done(); });
    m_flush_tasks.push_back(await_tail_flush(std::move(session_id), std::move(answer), std::move(apply), &log()));
}

void LiveSessionController::apply_tail_flush_outcome(const std::string& session_id,
                                                     const summarizer::SummaryOutcome& outcome) {
    if (m_seams.tail_flush.window) {
        halvet::apply_tail_flush_outcome(*m_seams.tail_flush.window, m_state.applied_splits, m_state.listening,
                                         session_id, outcome, log());
    }
}

void LiveSessionController::face_submit(ChannelKind kind, const TranscriptPayload& payload, bool is_final) {
    if (!m_state.face_worker) {
        return;
    }
    std::string text = face_translate::collapse_repeated_text(payload.source);
    if (text::is_blank(text)) {
        return;
    }
    bool submit = true;
    if (is_final) {
        m_state.face_gate.erase(payload.segment_id);
    } else {
        m_state.face_partial_keys[channel_index(kind)] = payload.segment_id;
        submit = m_state.face_gate.should_submit(payload.segment_id, text);
    }
    if (submit) {
        m_state.face_worker->submit({payload.segment_id, std::move(text), 0, is_final});
    }
}

Session LiveSessionController::new_meeting_model() const {
    std::tm local = m_seams.local_time();
    Session session;
    session.title = i18n::tr("main.default_session_title");
    session.date = fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    session.start = fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
    session.langs_peer = windows::shared::target_name(m_config.peer_target_lang);
    session.langs_self = windows::shared::target_name(m_config.self_target_lang);
    return session;
}

SessionListItem LiveSessionController::new_meeting_row(const Session& session) const {
    SessionListItem row;
    row.id = session.id;
    row.title = session.title;
    row.date_label = i18n::format_md(session.date);
    row.date = session.date;
    row.start = session.start;
    row.duration_label = model::duration_label(0);
    row.mode_label = mode_label(m_config.mode);
    row.live = true;
    return row;
}

Result<std::int64_t> LiveSessionController::create_session_row() {
    const std::int64_t now = unix_secs(clock());
    auto record = PersistedSession::from_session(m_seams.window->viewed_session(), SessionProducts{}, now);
    return db::insert_session(record, now);
}

void LiveSessionController::fail_before_row(const std::string& failure) {
    log_to(log(), LogLevel::Warn, kLogTarget, "create session row: {}", failure);
    m_state.current_error = EngineError::from_message(i18n::tr("main.error.db_write_failed"));
    m_seams.window->show_latest_saved();
    m_seams.window->request_redraw();
}

Result<Ok> LiveSessionController::set_up_recorder(const std::string& session_id) {
    auto dir = db::private_audio_dir(session_id);
    if (!dir) {
        return err(std::move(dir.error()));
    }
    // The meeting's audio is private: the folder is the user's alone whatever the umask.
    if (auto made = file_io::create_folders(*dir, file_io::kOwnerOnlyFolder); !made) {
        return err(std::move(made.error()));
    }
    if (m_seams.env->fixture_mode()) {
        return err("consented system-audio fixture forbids the regular meeting recorder");
    }
    auto recorder = m_seams.recorders->spawn(*dir, 0, false);
    if (!recorder) {
        return err(std::move(recorder.error()));
    }
    (*recorder)->install_taps();
    m_state.recorder = std::move(*recorder);
    return Ok{};
}

}  // namespace halvet
