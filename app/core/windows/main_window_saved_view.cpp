/*
 * Forwards the saved-meeting view's reads and clicks to the window's session list, live session,
 * summaries, full record and meetings. It keeps no state beyond the references and the mode
 * callback in its peers, so each read reflects what those areas hold at that moment. Language
 * codes and activity facts are the exceptions to plain forwarding: they are worked out on each
 * call from several areas together.
 */
#include "app/core/windows/main_window_saved_view.h"

#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/shell/preferences.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/windows/main/detail/header_rules.h"
#include "app/core/windows/main/detail/shown_projection.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/meetings.h"

namespace halvet {

// The window's own viewed session, not a copy: what the caller changes here is what lang_codes()
// and activity() read next.
Session& MainWindowSavedView::viewed() {
    return m_peers.sessions.viewed;
}

const PersistedSession* MainWindowSavedView::record(std::string_view id) const {
    return m_peers.list.find_record(id);
}

// A reference into the summary controller's state. The peers hold the controller's unique_ptr by
// reference because it is filled after this object is built, so this and the other summary calls
// need it to be set by then.
const std::map<std::string, summaries::ExtractJob, std::less<>>& MainWindowSavedView::extract_jobs() const {
    return m_peers.summary->state().jobs;
}

// Returns a copy, so a caller's list stays as it was when the preferences change later.
std::vector<TldrPrompt> MainWindowSavedView::tldr_prompts() const {
    return m_peers.prefs.tldr_prompts;
}

// Calls the function given at construction; an empty std::function would throw here.
SessionMode MainWindowSavedView::viewed_mode() const {
    return m_peers.viewed_mode();
}

std::pair<std::string, std::string> MainWindowSavedView::lang_codes() const {
    const SessionListState& list = m_peers.list.state();
    // Live listening state, the list, the viewed id and the live configuration go in together,
    // since the codes are those of the shown meeting, which need not be the live one.
    auto pair = windows::main::detail::detail_lang_codes({.live = m_peers.live.state().listening,
                                                          .list = list,
                                                          .shown_id = m_peers.sessions.viewed.id,
                                                          .config = m_peers.live.config()});
    // The order is fixed by position: mine first, theirs second.
    return {std::move(pair.mine), std::move(pair.theirs)};
}

std::vector<std::string> MainWindowSavedView::record_langs() const {
    return m_peers.live.config().record_langs;
}

bool MainWindowSavedView::translation_first() const {
    return m_peers.live.config().dual_display;
}

std::optional<summaries::AiSuggestions> MainWindowSavedView::ai_suggestions() {
    return m_peers.summary->viewed_ai_suggestions();
}

std::optional<history::ActivityFacts> MainWindowSavedView::activity() const {
    const MainConfig& config = m_peers.live.config();
    // The projection is built from the stored sessions and the window's sessions, with mode and
    // priority from the live configuration; the facts are then derived from it and returned by
    // value.
    return history::activity_of(windows::main::detail::shown_meeting_projection(
        m_peers.list.state().stored_sessions, m_peers.sessions, config.mode, config.priority));
}

void MainWindowSavedView::extract_session_from_db(const std::string& id, const std::string& tldr_instruction) {
    m_peers.summary->extract_session_from_db(id, tldr_instruction);
}

void MainWindowSavedView::persist_detail_summary() {
    m_peers.summary->persist_detail_summary();
}

void MainWindowSavedView::open_full_record() {
    m_peers.full_record.open_full_record();
}

void MainWindowSavedView::fr_play_from(float sec) {
    m_peers.full_record.fr_play_from(sec);
}

void MainWindowSavedView::reopen_session(const std::string& id) {
    m_peers.live.reopen_session(id);
}

void MainWindowSavedView::adopt_suggested_title() {
    m_peers.summary->adopt_suggested_title();
}

void MainWindowSavedView::adopt_ai_suggestions() {
    m_peers.summary->adopt_ai_suggestions();
}

void MainWindowSavedView::dismiss_ai_suggestions() {
    m_peers.summary->dismiss_ai_suggestions();
}

void MainWindowSavedView::adopt_tags_for_viewed(const std::vector<std::string>& names) {
    m_peers.meetings.adopt_tags_for_viewed(names);
}

}  // namespace halvet
