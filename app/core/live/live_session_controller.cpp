/*
 * Puts one object in front of the live meeting's parts: a call from the window goes to the part
 * that does the work, or to the context that all parts share. Channel events come in through a
 * handler installed at construction and removed at destruction, and go on to the event part. The
 * parts refer to the same context, so a field set here is seen by each part that reads it. The
 * small setters near the end change that shared state directly, and they neither save nor redraw
 * by themselves.
 */
#include "app/core/live/live_session_controller.h"

#include "app/core/support/error_message.h"

#include <utility>

namespace halvet {

// Builds the list anew from the state on each call, so a cleared error needs no banner removed:
// the next call returns an empty list.
std::vector<WarningBanner> live_warnings(const LiveSessionState& state) {
    std::vector<WarningBanner> banners;
    if (const auto& error = state.current_error) {
        // The listing flag is inverted here: an error with toolbar_listed false still yields a
        // banner, with kept_out_of_toolbar true, so the error dialog can show it. The reconnect
        // field stays unset, so this banner names no channel to restart.
        banners.push_back({.id = "err",
                           .text = support::humanize_error(error->message),
                           .kept_out_of_toolbar = !error->toolbar_listed,
                           .settings_page = error->settings_page,
                           .sign_in = error->offers_sign_in});
    }
    return banners;
}

// The context is built first and the parts after it, in the header's declaration order, because
// each takes references to the context and to parts declared before it. Reordering those members
// would hand out references to objects not yet constructed.
LiveSessionController::LiveSessionController(LiveSeams seams, MainConfig config)
    : m_ctx(std::move(seams), std::move(config)) {
    // Installed in the body, when every part exists, since the handler reaches into m_events. It
    // captures this, so the controller must stay at one address; the header deletes copying.
    m_ctx.seams.channels->set_event_handler(
        [this](ChannelKind kind, const ChannelEvent& event) { m_events.handle_channel_event(kind, event); });
}

LiveSessionController::~LiveSessionController() {
    // Runs before the members are destroyed, so the handler holding this is replaced while
    // m_events still exists.
    m_ctx.seams.channels->set_event_handler({});
}

// ---- Start

bool LiveSessionController::start_listening(StartSource source) {
    return m_start.start_listening(source);
}

void LiveSessionController::rollback_failed_start(const std::string& session_id, const std::string& message) {
    m_start.rollback_failed_start(session_id, message);
}

void LiveSessionController::surface_recording_advisories() {
    m_start.surface_recording_advisories();
}

bool LiveSessionController::engine_ready() {
    return m_start.engine_ready();
}

// Goes to the shared context and not to a part, as do the start specifications below, so no single
// part owns these rules.
void LiveSessionController::sync_aec_arming(bool device_switched) {
    m_ctx.sync_aec_arming(device_switched);
}

StartSpec LiveSessionController::mic_start_spec() const {
    return m_ctx.mic_start_spec();
}

StartSpec LiveSessionController::system_start_spec() const {
    return m_ctx.system_start_spec();
}

SpecInputs LiveSessionController::spec_inputs() const {
    return m_ctx.spec_inputs();
}

// ---- Events, turns and the face-to-face worker

void LiveSessionController::handle_channel_event(ChannelKind kind, const ChannelEvent& event) {
    m_events.handle_channel_event(kind, event);
}

void LiveSessionController::persist_live_turn(const Turn& turn, SegmentationMode segmentation) {
    m_events.persist_live_turn(turn, segmentation);
}

void LiveSessionController::persist_live_snapshot() {
    m_events.persist_live_snapshot();
}

void LiveSessionController::commit_pending_partial(ChannelKind kind) {
    m_events.commit_pending_partial(kind);
}

std::vector<TranscriptTurnBinding> LiveSessionController::live_transcript_bindings() const {
    return m_events.live_transcript_bindings();
}

void LiveSessionController::persist_live_speaker_overrides() {
    m_events.persist_live_speaker_overrides();
}

void LiveSessionController::start_face_worker() {
    m_events.start_face_worker();
}

void LiveSessionController::stop_face_worker() {
    m_events.stop_face_worker();
}

void LiveSessionController::face_submit(ChannelKind kind, const TranscriptPayload& payload, bool is_final) {
    m_events.face_submit(kind, payload, is_final);
}

// ---- Keep-alive

void LiveSessionController::arm_watchdog() {
    m_keep_alive.arm_watchdog();
}

void LiveSessionController::begin_auto_reconnect(ChannelKind kind, bool from_stall) {
    m_keep_alive.begin_auto_reconnect(kind, from_stall);
}

void LiveSessionController::block_auto_reconnect(ChannelKind kind) {
    m_keep_alive.block_auto_reconnect(kind);
}

void LiveSessionController::reconnect_channel(ChannelKind kind) {
    m_keep_alive.reconnect_channel(kind);
}

void LiveSessionController::reconnect_from_warning(ChannelKind kind) {
    m_keep_alive.reconnect_from_warning(kind);
}

void LiveSessionController::try_stall_reconnect(ChannelKind kind, std::uint64_t now) {
    m_keep_alive.try_stall_reconnect(kind, now);
}

void LiveSessionController::idle_keep_recording() {
    m_keep_alive.idle_keep_recording();
}

void LiveSessionController::idle_end_now() {
    m_keep_alive.idle_end_now();
}

std::optional<std::uint64_t> LiveSessionController::idle_remaining_secs() const {
    return m_keep_alive.idle_remaining_secs();
}

// ---- Recording controls

void LiveSessionController::toggle_pause() {
    m_controls.toggle_pause();
}

void LiveSessionController::set_record_mic_muted(bool muted) {
    m_controls.set_record_mic_muted(muted);
}

void LiveSessionController::rearm_mic_channel(std::string_view reason) {
    m_controls.rearm_mic_channel(reason);
}

void LiveSessionController::apply_live_settings() {
    m_controls.apply_live_settings();
}

ChannelState LiveSessionController::channel_state(ChannelKind kind) const {
    return m_ctx.channel_state(kind);
}

RecordingHealth LiveSessionController::recording_health() const {
    return m_controls.recording_health();
}

// ---- End and resume

void LiveSessionController::end_and_save_session() {
    m_end.end_and_save_session();
}

void LiveSessionController::discard_empty_session() {
    m_end.discard_empty_session();
}

bool LiveSessionController::persist_live_session() {
    return m_end.persist_live_session();
}

std::optional<TailFlushRequest> LiveSessionController::build_tail_flush_request() {
    return m_end.build_tail_flush_request();
}

// Both arguments are taken by value and moved on, so the caller gives up its request. It was built
// before the save, while this call follows it.
void LiveSessionController::spawn_background_flush(TailFlushRequest request, std::string session_id) {
    m_end.spawn_background_flush(std::move(request), std::move(session_id));
}

void LiveSessionController::apply_tail_flush_outcome(const std::string& session_id,
                                                     const summaries::SummaryOutcome& outcome) {
    m_end.apply_tail_flush_outcome(session_id, outcome);
}

void LiveSessionController::reopen_session(const std::string& session_id, StartSource source) {
    m_resume.reopen_session(session_id, source);
}

// Taking empties the field in the same step, so a waiting request is handed out once; a second
// call returns none.
std::optional<std::string> LiveSessionController::take_pending_resume() {
    return std::exchange(m_ctx.state.pending_resume, std::nullopt);
}

void LiveSessionController::drop_pending_resume() {
    m_ctx.state.pending_resume.reset();
}

// ---- What the window tells the live meeting

void LiveSessionController::set_face_mode(bool face) {
    m_ctx.state.face_mode = face;
}

// An empty value overwrites the last reading, so a volume that can no longer be read does not
// linger as the old number.
void LiveSessionController::note_input_volume(std::optional<float> volume) {
    m_ctx.state.input_volume = volume;
}

void LiveSessionController::follow_mic_mute() {
    // Skipped while paused, so unmuting during a pause does not open the microphone from here. The
    // flag is inverted on the way: record_mic_muted true asks for capture false.
    if (m_ctx.state.listening && !m_ctx.state.paused) {
        m_ctx.set_mic_capture(!m_ctx.state.record_mic_muted);
    }
}

void LiveSessionController::dismiss_error() {
    m_ctx.state.current_error.reset();
}

// Moves the error out and leaves none, so its banner goes too, while the caller keeps the settings
// page and sign-in details to act on.
std::optional<EngineError> LiveSessionController::take_error() {
    return std::exchange(m_ctx.state.current_error, std::nullopt);
}

void LiveSessionController::dismiss_provider_warning() {
    m_ctx.state.provider_warning.reset();
}

// Sets the flags only; the title text itself goes through set_live_title.
void LiveSessionController::settle_title_from_outside() {
    m_ctx.state.title_settled = true;
    m_ctx.state.title_user_set = true;
}

void LiveSessionController::set_live_title(const std::string& title) {
    // Binds to the optional itself, so the title changes in place; without a live meeting nothing
    // happens. The new title is stored when the caller asks for a snapshot.
    if (auto& live = m_ctx.state.live_session) {
        live->title = title;
    }
}

// Replaces the whole list, so the caller passes every tag to keep, not just a new one.
void LiveSessionController::set_live_tags(std::vector<std::string> tags) {
    m_ctx.state.tags = std::move(tags);
}

void LiveSessionController::set_llm_key_missing(bool missing) {
    m_ctx.state.llm_key_missing = missing;
}

void LiveSessionController::reveal_summary_bar() {
    m_ctx.state.reveal = 1.0f;
}

LiveCorrectionFields LiveSessionController::correction_fields() {
    LiveSessionState& s = m_ctx.state;
    // The members are references into the shared state, not copies: a correction written through
    // them changes the live meeting at once. The result must not outlive the controller.
    return {.live_sets = s.live_sets,
            .pending = s.pending,
            .overrides = s.overrides,
            .peer_fallback_label = s.peer_fallback_label,
            .voiceprint_session = s.voiceprint_session,
            .review = s.review};
}

std::chrono::nanoseconds LiveSessionController::elapsed() const {
    return m_ctx.elapsed();
}

}  // namespace halvet
