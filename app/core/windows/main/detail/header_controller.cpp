/*
 * Builds the header's frame from what the port reports, and turns the header's clicks and keys
 * into port and config calls. frame() fills the fields that live and saved meetings share, then
 * branches for tags, speakers and actions. The controller's own state holds the title being typed,
 * the focus requests and the popover flag. Handlers that call notify() do so after their change,
 * so the redraw finds the new values. Focus requests run later, in a task that may outlive the
 * controller.
 */
#include "app/core/windows/main/detail/header_controller.h"

#include <algorithm>
#include <utility>

namespace halvet::windows::main::detail {

// Keeps a reference to the port, which must therefore outlive the controller.
DetailHeaderController::DetailHeaderController(DetailHeaderPort& port, DetailHeaderServices services, QObject* parent)
    : Entity(parent), m_port(port), m_services(std::move(services)) {}

HeaderFrame DetailHeaderController::frame(bool live) {
    const Session& viewed = m_port.viewed();
    const MainConfig& config = m_port.configs().config();
    const SessionListState& list = m_port.list();
    HeaderFrame frame;
    frame.live = live;
    frame.title = viewed.title;
    frame.title_type = title_type(live, config.title_font);
    frame.mode = m_port.viewed_session_mode();
    frame.chip = header_chip(frame.mode, live);
    frame.rename_key = m_port.unscoped_rename_key();
    // Passes listening() rather than `live`: the two differ when a saved meeting is shown while
    // another one records.
    frame.codes =
        detail_lang_codes({.live = m_port.listening(), .list = list, .shown_id = viewed.id, .config = config});
    if (live) {
        frame.tags = m_port.live_tags();
        frame.speakers = live_speaker_chips(m_port.live_speakers(), m_port.live_row_speakers());
        // Returning here leaves a live frame without action buttons and guard text.
        return frame;
    }
    frame.tags = viewed.tags;
    frame.speakers = saved_speaker_chips(viewed.speakers, config.self_accent);
    frame.actions = saved_actions(false);
    if (m_port.pending_resume()) {
        // The guard names the first session row as the running meeting; with no rows the title is
        // empty.
        const std::string live_title = list.session_rows.empty() ? std::string() : list.session_rows.front().title;
        frame.guard_body = resume_guard_body(viewed.title, live_title);
    }
    return frame;
}

std::vector<ActionButton> DetailHeaderController::saved_actions(bool with_assistant) const {
    const Session& viewed = m_port.viewed();
    const SessionListState& list = m_port.list();
    // Pinned comes from the viewed session but favourite from its stored record, so a meeting
    // without a record shows as not favourite. The end test must precede the dereference.
    const auto record = std::ranges::find(list.stored_sessions, viewed.id, &PersistedSession::id);
    return action_buttons({.pinned = viewed.pinned,
                           .favorite = record != list.stored_sessions.end() && record->favorite,
                           .assistant_open = with_assistant && m_port.assistant_shown()},
                          with_assistant);
}

std::vector<ActionButton> DetailHeaderController::record_actions() const {
    return saved_actions(true);
}

void DetailHeaderController::redraw() {
    m_port.notify();
}

// The field takes the focus on the next turn (once the widget exists) and, when asked, selects all on the one after.
entity::Task DetailHeaderController::focus_field(entity::Weak<DetailHeaderController> weak,
                                                 FieldRequests DetailHeaderState::*field, bool then_select_all) {
    // The controller can be destroyed during either wait, so the weak handle is upgraded again
    // after each one; a pointer kept across co_await could dangle.
    co_await entity::next_turn();
    auto* header = weak.upgrade();
    if (header == nullptr) {
        co_return;
    }
    // Counts up instead of setting a flag, so two requests in a row differ, say 4 and then 5.
    ++(header->m_state.*field).focus;
    header->redraw();
    if (!then_select_all) {
        co_return;
    }
    co_await entity::next_turn();
    header = weak.upgrade();
    if (header == nullptr) {
        co_return;
    }
    ++(header->m_state.*field).select_all;
    header->redraw();
}

void DetailHeaderController::request_focus(FieldRequests& requests, bool then_select_all) {
    // The task gets a pointer to member, not the reference, so it reaches the state only through
    // the upgraded handle. Any reference other than title_requests is treated as the tag field's.
    const auto field =
        &requests == &m_state.title_requests ? &DetailHeaderState::title_requests : &DetailHeaderState::tag_requests;
    m_focus_task = focus_field(entity::weak(this), field, then_select_all);
}

void DetailHeaderController::begin_title_edit() {
    m_port.begin_title_edit();
    // Filled before the redraw, so the field opens with the current title, which the later
    // select-all then covers.
    m_state.title_input = m_port.viewed().title;
    m_port.notify();
    request_focus(m_state.title_requests, true);
}

void DetailHeaderController::title_enter() {
    m_port.submit_title_edit(m_state.title_input);
}

void DetailHeaderController::title_escape() {
    if (m_port.title_editing()) {
        m_port.discard_title_edit();
    }
}

// Leaving the field drops the typed title; keeping it takes title_enter().
void DetailHeaderController::title_focus_lost() {
    m_port.discard_title_edit();
}

void DetailHeaderController::open_tag_field() {
    m_port.open_tag_field();
    request_focus(m_state.tag_requests, false);
    m_port.notify();
}

// Unlike the title, the tag's text is not held in this controller's state, so nothing is passed
// along.
void DetailHeaderController::tag_commit() {
    m_port.submit_tag();
}

void DetailHeaderController::tag_escape() {
    if (m_port.tag_adding()) {
        m_port.close_tag_field();
        m_port.notify();
    }
}

void DetailHeaderController::delete_tag(const std::string& name) {
    m_port.remove_tag(name);
}

void DetailHeaderController::set_title_input(std::string text) {
    m_state.title_input = std::move(text);
}

void DetailHeaderController::set_popover_open(bool open) {
    // Setting the state it already has causes no redraw.
    if (m_state.header_popover_open == open) {
        return;
    }
    m_state.header_popover_open = open;
    m_port.notify();
}

void DetailHeaderController::toggle_mode_popover() {
    m_state.header_popover_open = !m_state.header_popover_open;
    m_port.notify();
}

void DetailHeaderController::close_header_popover() {
    set_popover_open(false);
}

void DetailHeaderController::to_record_only() {
    m_port.switch_mode(SessionMode::RecordOnly);
}

void DetailHeaderController::to_translate() {
    m_port.switch_mode(SessionMode::Translate);
}

void DetailHeaderController::toggle_record_lang(std::string_view code) {
    MainConfigOwner& configs = m_port.configs();
    if (configs.config().mode != SessionMode::RecordOnly) {
        return;
    }
    auto next = next_record_langs(configs.config().record_langs, code);
    // An empty result ends the click here, with config, worker, HUD and preferences untouched.
    if (!next) {
        return;
    }
    // The config changes first, so the face worker and the HUD are not called while the old
    // languages still stand.
    configs.choose_record_langs(*next);
    m_port.start_face_worker();
    if (m_port.hud_open()) {
        m_port.resize_hud_to_cfg();
    }
    // Without a preferences service the choice still applies, but is not saved here.
    if (m_services.prefs) {
        m_services.prefs->update([&](AppPreferences& prefs) { prefs.record_langs = *next; });
    }
    m_port.notify();
}

void DetailHeaderController::pick_engine(ProviderKind kind) {
    MainConfigOwner& configs = m_port.configs();
    const MainConfig& config = configs.config();
    // Picking the engine already in effect stops here, which spares the microphone channel a
    // needless re-arm.
    if (config.mode != SessionMode::RecordOnly || kind == config.effective_provider()) {
        return;
    }
    // Remembers the configured value, not effective_provider(), so that a rollback restores the
    // setting exactly as it stood.
    const auto previous = config.record_provider;
    configs.choose_record_provider(kind);
    // Asked after the new engine is chosen. If it is not ready, the earlier setting returns and no
    // channel is touched.
    if (m_port.engine_ready()) {
        m_port.rearm_mic_channel("engine switch");
        if (m_port.listening()) {
            m_port.apply_live_settings();
        }
    } else {
        configs.choose_record_provider(previous);
    }
    m_port.notify();
}

void DetailHeaderController::pick_pair(PairSide side, std::string_view code, const LangPair& shown) {
    MainConfigOwner& configs = m_port.configs();
    LangPair next = detail::pick_pair(side, code, shown);
    // The sides cross: `mine` is compared with peer_target_lang and `theirs` with
    // self_target_lang. This must come before choose_pair(), which takes the strings away. With
    // "zh" and "en" configured, "zh" and "ja" count as a change, while "zh" and "en" do not.
    const bool changed =
        next.mine != configs.config().peer_target_lang || next.theirs != configs.config().self_target_lang;
    configs.choose_pair(std::move(next.mine), std::move(next.theirs));
    if (changed) {
        m_port.apply_live_settings();
    }
    // The tour's language step moves on even when the picked pair equals the old one.
    if (m_port.tour_step() == tour::TourStep::Language) {
        m_port.tour_next();
    }
    m_port.notify();
}

void DetailHeaderController::press_action(ActionKind kind) {
    // A copy, so the id stays valid if a port call replaces the viewed session.
    const std::string id = m_port.viewed().id;
    switch (kind) {
        case ActionKind::Pin:
            m_port.toggle_pin(id);
            return;
        case ActionKind::Favorite:
            m_port.toggle_favorite(id);
            return;
        case ActionKind::Export:
            m_port.export_session(id);
            return;
        case ActionKind::Delete:
            // The built-in sample meeting has no stored row to delete.
            if (const auto& selected = m_port.list().selected_id; selected && !selected->empty()) {
                m_port.request_delete_session(*selected);
            }
            return;
        case ActionKind::Assistant:
            m_port.toggle_assistant();
            return;
    }
}

void DetailHeaderController::confirm_resume() {
    std::optional<std::string> id = m_port.take_pending_resume();
    // Tested before anything ends, so a confirm with no pending resume cannot stop a running
    // meeting.
    if (!id) {
        return;
    }
    // The running meeting ends first, so the resume finds nothing live and starts instead of waiting again.
    if (m_port.listening()) {
        m_port.end_and_save_session();
    }
    m_port.reopen_session(*id);
    m_port.notify();
}

void DetailHeaderController::cancel_resume() {
    // With nothing pending there is nothing to redraw.
    if (m_port.take_pending_resume()) {
        m_port.notify();
    }
}

void DetailHeaderController::speaker_double_click(const std::string& key) {
    m_port.begin_speaker_rename(key);
    m_port.notify();
}

void DetailHeaderController::speaker_rename_escape() {
    // Tests the same key that frame() passes on as rename_key, so Escape without such a rename
    // changes nothing.
    if (m_port.unscoped_rename_key()) {
        m_port.end_speaker_rename();
        m_port.notify();
    }
}

}  // namespace halvet::windows::main::detail
