/*
 * Carries out the menu entries that need more than one call: each action checks the window's
 * present state, then changes the speaker map or passes the work to SpeakerCorrections. Splitting
 * and reassigning share move_run_from_row, which chooses between the live and the saved meeting.
 */
#include "app/core/corrections/correction_menu.h"

namespace halvet {

void CorrectionMenuActions::confirm_identity_suggestion(const std::string& key, std::int64_t person_id) {
    if (!m_window.live_target()) {
        return;
    }
    // Only the person is taken from the menu: the suggestion itself may have moved on since it was drawn.
    const auto suggestions = m_suggestions ? m_suggestions() : std::map<std::string, IdentitySuggestionMenuItem>{};
    const auto fresh = suggestions.find(key);
    SpeakerMap& map = m_window.speaker_map();
    // The label must still be suggested and still name the person the user clicked. If person 7
    // was on the menu and the voiceprints now say 3, nothing is linked.
    if (fresh == suggestions.end() || fresh->second.person_id != person_id || map.empty()) {
        return;
    }
    // The menu knows the label but the map confirms by entry id, so the entry is searched for.
    // Only the first match is tried, and the loop ends there, before the changed map could be
    // walked further.
    for (const SpeakerMapEntry& entry : map.entries_sorted()) {
        if (entry.info.label != key) {
            continue;
        }
        // Saving and redrawing happen only if the map accepted the link.
        if (map.confirm_identity_suggestion(entry.id, person_id, fresh->second.person_name)) {
            m_window.persist_live_snapshot();
            m_window.request_redraw();
        }
        return;
    }
}

void CorrectionMenuActions::rename_from_row(const std::string& key, std::uint32_t seq, bool inline_row) {
    if (auto id = m_corrections.rename_target_id(key)) {
        m_corrections.begin_speaker_rename_scoped(std::move(*id), /*single=*/true,
                                                  {.anchored = true, .inline_row = inline_row, .seq = seq});
    }
}

std::optional<std::string> CorrectionMenuActions::move_run_from_row(const std::string& key, std::uint32_t seq,
                                                                    RunTarget target) {
    // Asked when the action runs, not when the menu was built, so the run moves in whichever
    // meeting is on view by then.
    if (m_window.live_target()) {
        return m_corrections.reassign_run_live(key, seq, SegmentationMode::Source, std::move(target), /*manual=*/true);
    }
    return m_corrections.reassign_run_history(key, seq, std::move(target), /*manual=*/true, /*persist_speakers=*/true);
}

void CorrectionMenuActions::split_from_here(const std::string& key, std::uint32_t seq) {
    // The move has to come first: it yields the new speaker's key, which the rename field needs.
    // Without a key no field opens.
    if (auto split = move_run_from_row(key, seq, RunTarget::new_split(std::nullopt, Provenance::manual()))) {
        rename_from_row(*split, seq, true);
    }
}

void CorrectionMenuActions::reassign_to(const std::string& key, const std::string& target, std::uint32_t seq) {
    // The speaker it names is wanted only by a split, which opens its rename field.
    (void)move_run_from_row(key, seq, RunTarget::existing(target));
}

}  // namespace halvet
