/*
 * Gives the speaker corrections access to the live session and the viewed meeting without copying
 * their turns: the lists and partials handed out point into state owned elsewhere. live_target()
 * tells whether the selected meeting is the one being recorded, and row_speakers() branches on it.
 * The two free functions bring in outside data: identity suggestions from the capture channels and
 * a lookup of the full record's turns.
 */
#include "app/core/windows/main/corrections_window.h"

#include "app/core/channel/channel_manager.h"
#include "app/core/live/live_turns.h"
#include "app/core/shell/app_state.h"
#include "app/core/windows/main/speaker_display.h"
#include "base/clock.h"

#include <algorithm>

namespace halvet::windows::main {

// False while another meeting is selected during a recording, and when nothing is selected. The
// live_session test must stay ahead of the dereference.
bool WindowCorrections::live_target() const {
    const LiveSessionState& state = m_live.state();
    return state.listening && state.live_session && m_selected_id() == state.live_session->id;
}

std::optional<std::string> WindowCorrections::live_session_id() const {
    const auto& session = m_live.state().live_session;
    return session ? std::optional(session->id) : std::nullopt;
}

// Revisions are marked when the list is handed out, not when a turn changes, so call this again
// for a later correction rather than keep the reference.
std::vector<Turn>& WindowCorrections::live_turns(SegmentationMode segmentation) {
    LiveSet& set = live_set(m_live.correction_fields().live_sets, segmentation);
    // A correction may rewrite any turn it is handed.
    set.revisions.changed_all();
    return set.turns;
}

std::vector<Turn*> WindowCorrections::live_partials() {
    std::vector<Turn*> partials;
    PendingTurns& pending = m_live.correction_fields().pending;
    for (ChannelKind kind : {ChannelKind::Mic, ChannelKind::System}) {
        for (SegmentationMode segmentation : {SegmentationMode::Translation, SegmentationMode::Source}) {
            // Empty slots are skipped, so the result holds up to four pointers, Mic before System.
            // They point into the slots themselves and are good only while those partials exist.
            if (auto& slot = pending.slot(kind, segmentation)) {
                partials.push_back(&*slot);
            }
        }
    }
    return partials;
}

SessionMode WindowCorrections::viewed_mode() const {
    const auto& records = m_sessions.stored_records();
    auto record = std::ranges::find(records, m_sessions.viewed.id, &PersistedSession::id);
    // A meeting without a stored record falls back to the configured mode.
    return record != records.end() ? record->mode : m_live.config().mode;
}

std::map<std::string, IdentitySuggestionMenuItem> identity_suggestions(const AppState* app,
                                                                       const SpeakerRosterState& roster) {
    std::vector<std::optional<IdentitySuggestionRevision>> revisions;
    if (app != nullptr) {
        for (ChannelKind kind : {ChannelKind::Mic, ChannelKind::System}) {
            const ChannelManager* channel = app->channel(kind);
            // A missing channel still adds an empty entry, which keeps Mic first and System
            // second.
            revisions.push_back(channel ? channel->speaker_identity_suggestions() : std::nullopt);
        }
    }
    return identity_suggestion_menu_items(revisions, roster.speaker_map, roster.persons, roster.disowned_persons);
}

std::function<std::vector<Turn>*(const std::string& id)> full_record_turns(FullRecordController& record) {
    // Captures the controller by reference, so it must outlive the returned function.
    return [&record](const std::string& id) { return record.source_turns_of(id); };
}

std::vector<ViewedTurnList> WindowCorrections::viewed_turn_lists() {
    std::vector<ViewedTurnList> lists{{m_sessions.viewed_extra.set, &m_sessions.viewed_extra.turns}};
    // An empty m_record_turns is tested first, since calling an empty std::function throws. A null
    // result means that the list of viewed turns stands alone.
    if (std::vector<Turn>* record = m_record_turns ? m_record_turns(m_sessions.viewed.id) : nullptr) {
        lists.push_back({SegmentationMode::Source, record});
    }
    return lists;
}

std::set<std::string> WindowCorrections::row_speakers() {
    if (live_target()) {
        const LiveSessionState& live = m_live.state();
        return m_roster.live_view_row_speakers(live_set(live.live_sets, SegmentationMode::Source), live.pending,
                                               live.overrides);
    }
    const ViewedMeetingData& viewed = m_sessions.viewed_extra;
    std::set<std::string> labels;
    for (const ViewedTurnList& list : viewed_turn_lists()) {
        // Each list is read under its own segmentation, and a label found in both ends up in the
        // set once. A meeting without a timeline passes null.
        labels.merge(speaker_display::row_speakers(*list.turns, viewed.timeline ? &*viewed.timeline : nullptr,
                                                   viewed.overrides, transcript_segmentation(list.segmentation),
                                                   speaker_display::map_speaker_ids(m_sessions.viewed.speakers),
                                                   clock::monotonic_ms()));
    }
    return labels;
}

bool WindowCorrections::is_stored(const std::string& session_id) const {
    const auto& records = m_sessions.stored_records();
    return std::ranges::find(records, session_id, &PersistedSession::id) != records.end();
}

}  // namespace halvet::windows::main
