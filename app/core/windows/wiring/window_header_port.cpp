/*
 * Answers the meeting header's questions and carries out its commands by forwarding each to the
 * controller that holds the state. The port keeps nothing but its peers, so two reads in a row can
 * differ if a command ran between them. Many getters hand out references into the peers' state,
 * and commands leave the redraw to the peer or to an explicit notify().
 */
#include "app/core/windows/wiring/window_header_port.h"

#include "app/core/corrections/speaker_corrections.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/session_io/session_io_controller.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/hud/hud_controller.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main/mode_controller.h"
#include "app/core/windows/main/speaker_roster.h"

#include <algorithm>
#include <utility>

namespace halvet::windows::wiring {

bool WindowHeaderPort::listening() const {
    return m_peers.live.state().listening;
}
const SessionListState& WindowHeaderPort::list() const {
    return m_peers.list.state();
}
// Refers to the window's single viewed session, not a copy. Its content can change under a caller
// that holds on to it, for example when stored speakers are adopted after the window is activated.
const Session& WindowHeaderPort::viewed() const {
    return m_peers.sessions.viewed;
}
const std::vector<std::string>& WindowHeaderPort::live_tags() const {
    return m_peers.live.state().tags;
}
const SpeakerMap& WindowHeaderPort::live_speakers() const {
    return m_peers.roster.state().speaker_map;
}
// Takes the Source segmentation whatever mode the config holds, and adds the pending rows and the
// overrides. The result is a set held by the caller, so each speaker appears once.
std::set<std::string> WindowHeaderPort::live_row_speakers() const {
    const LiveSessionState& live = m_peers.live.state();
    return m_peers.roster.live_view_row_speakers(live_set(live.live_sets, SegmentationMode::Source), live.pending,
                                                 live.overrides);
}
// Asked through a callback supplied at assembly. It must be filled, since calling an empty
// std::function throws.
SessionMode WindowHeaderPort::viewed_session_mode() const {
    return m_peers.viewed_mode();
}
MainConfigOwner& WindowHeaderPort::configs() {
    return m_peers.live.config_owner();
}
// The summaries are built after the header, so this and the three edit calls below must wait until
// that peer is in place.
bool WindowHeaderPort::title_editing() const {
    return m_peers.summary->state().title_edit_active;
}
void WindowHeaderPort::begin_title_edit() {
    m_peers.summary->begin_title_edit();
}
void WindowHeaderPort::submit_title_edit(std::string_view text) {
    m_peers.summary->submit_title_edit(text);
}
void WindowHeaderPort::discard_title_edit() {
    m_peers.summary->discard_title_edit();
}
bool WindowHeaderPort::tag_adding() const {
    return m_peers.meetings.state().tag_field_open;
}
void WindowHeaderPort::open_tag_field() {
    m_peers.meetings.open_tag_field();
}
void WindowHeaderPort::close_tag_field() {
    m_peers.meetings.close_tag_field();
}
// Takes no text, unlike submit_title_edit(): the meetings controller has to get the tag from its
// own field state.
void WindowHeaderPort::submit_tag() {
    m_peers.meetings.submit_tag();
}
void WindowHeaderPort::remove_tag(const std::string& name) {
    m_peers.meetings.remove_tag(name);
}
// Pinning belongs to the list, while the favorite mark just below goes through the meetings
// controller.
void WindowHeaderPort::toggle_pin(const std::string& id) {
    m_peers.list.toggle_pin(id);
}
void WindowHeaderPort::toggle_favorite(const std::string& id) {
    m_peers.meetings.toggle_favorite(id);
}
void WindowHeaderPort::export_session(const std::string& id) {
    m_peers.session_io->export_session(id);
}
void WindowHeaderPort::request_delete_session(const std::string& id) {
    m_peers.meetings.request_delete_session(id);
}
// Toggling runs through a callback, but assistant_shown() reads the frame's panel flag directly.
// The tour clears that same flag when it closes the assistant, so the header sees the change too.
void WindowHeaderPort::toggle_assistant() {
    m_peers.toggle_assistant();
}
bool WindowHeaderPort::assistant_shown() const {
    return m_peers.frame->panels().assistant_shown;
}
void WindowHeaderPort::switch_mode(SessionMode mode) {
    m_peers.modes.switch_mode(mode);
}
bool WindowHeaderPort::engine_ready() {
    return m_peers.live.engine_ready();
}
void WindowHeaderPort::rearm_mic_channel(std::string_view reason) {
    m_peers.live.rearm_mic_channel(reason);
}
void WindowHeaderPort::apply_live_settings() {
    m_peers.live.apply_live_settings();
}
void WindowHeaderPort::start_face_worker() {
    m_peers.live.start_face_worker();
}
// Looks at the waiting resume without claiming it. The reference points into the live state, so
// copy the id, or use take_pending_resume(), which returns its own value, before starting anything
// that may change it.
const std::optional<std::string>& WindowHeaderPort::pending_resume() const {
    return m_peers.live.state().pending_resume;
}
std::optional<std::string> WindowHeaderPort::take_pending_resume() {
    return m_peers.live.take_pending_resume();
}
void WindowHeaderPort::end_and_save_session() {
    m_peers.live.end_and_save_session();
}
void WindowHeaderPort::reopen_session(const std::string& id) {
    m_peers.live.reopen_session(id);
}
bool WindowHeaderPort::hud_open() const {
    return m_peers.hud.hud_window().hud_open();
}
// The rows follow from the record languages just stored in the config.
void WindowHeaderPort::resize_hud_to_cfg() {
    m_peers.hud.hud_window().resize_hud_to_cfg(main::caption_layout(m_peers.live.config()));
}
std::optional<tour::TourStep> WindowHeaderPort::tour_step() const {
    return m_peers.tour.step();
}
// Reports that a pair was picked instead of asking for a plain step forward; the tour controller
// decides what follows.
void WindowHeaderPort::tour_next() {
    m_peers.tour.pair_picked();
}
// Keeps row renames out of the header: a rename anchored to a row yields nothing, so no chip turns
// into an editor for it. An unanchored one, such as begin_speaker_rename() starts, returns its
// target as it stands.
std::optional<std::string> WindowHeaderPort::unscoped_rename_key() const {
    const PendingSpeakerRename& rename = m_peers.corrections.rename();
    if (rename.anchor.anchored) {
        return std::nullopt;
    }
    return rename.target;
}
// The header's chips rename the chip's whole name group, anchored to no row.
void WindowHeaderPort::begin_speaker_rename(const std::string& key) {
    m_peers.corrections.begin_speaker_rename_scoped(key, false, {});
}
// Cancels whatever rename is current without checking its anchor, so it also ends one begun from a
// row.
void WindowHeaderPort::end_speaker_rename() {
    m_peers.corrections.cancel_speaker_rename();
}
void WindowHeaderPort::notify() {
    m_peers.window.notify();
}

}  // namespace halvet::windows::wiring
