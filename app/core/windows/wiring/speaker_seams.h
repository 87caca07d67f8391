// The window's speaker area as the live meeting and the speaker reconciliation see it.
//
//   auto speakers = std::make_shared<RosterLiveSpeakers>(SpeakerRosterServices::standard(...));
//   areas.roster = &speakers->roster();
//   auto state = reconciliation_seam({.sessions = *areas.sessions, .live = *areas.live, ...});
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/live/live_seams.h"
#include "app/core/reconciliation/speaker_reconciliation.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/core/windows/main_window_areas.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::windows::wiring {

// The live meeting's view of the window's speaker area.
class RosterLiveSpeakers final : public LiveSpeakers {
public:
    explicit RosterLiveSpeakers(SpeakerRosterServices services) : m_roster(std::move(services)) {}

    std::string ensure_speaker_label(std::string_view speaker_id) override {
        return m_roster.ensure_speaker_label(speaker_id);
    }
    void refresh_live_speaker_timeline(SessionMode mode) override { m_roster.refresh_live_speaker_timeline(mode); }
    std::optional<std::vector<Speaker>> real_speakers() const override { return m_roster.real_speakers(); }
    std::vector<PersistedSpeaker> current_speaker_rows() const override { return m_roster.current_speaker_rows(); }
    SpeakerMap& speaker_map() override { return m_roster.speaker_map(); }
    std::set<std::string> live_row_speakers(std::span<const Turn> source_turns,
                                            const SpeakerOverrideLayer& overrides) const override {
        return m_roster.live_row_speakers(source_turns, overrides);
    }
    void forget_meeting_speakers() override { m_roster.forget_meeting_speakers(); }
    SpeakerRosterController& roster() { return m_roster; }

private:
    SpeakerRosterController m_roster;
};

struct ReconciliationPeers {
    WindowSessions& sessions;
    LiveSessionController& live;
    SpeakerRosterController& roster;
    entity::Entity& window;
};
// The window's own state under the speaker reconciliation: the shown meeting and its turns of the meeting
// management, the timelines and live cursor of the speaker area, the live meeting.
std::unique_ptr<ReconciliationWindow> reconciliation_seam(ReconciliationPeers peers);

}  // namespace halvet::windows::wiring
