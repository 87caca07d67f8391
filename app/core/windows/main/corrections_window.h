// The speaker corrections' view of the main window: the live session's turns, partials and override layer, the
// speaker area's map and disowned persons, the viewed meeting of the session list, and the meeting management's
// write-then-sync.
//
//   WindowCorrections port(live, roster, sessions, meetings, [&] { return list.selected_id; },
//                          full_record_turns(record));
//   SpeakerCorrections corrections(port, roster.pending_rename());
//
// Thread rule: UI thread only.
#pragma once

#include "app/core/corrections/correction_context.h"
#include "app/core/corrections/corrections_port.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main/speaker_roster.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace halvet {
class AppState;
}

namespace halvet::windows::main {

// The voiceprints' current suggestions over both capture channels, without disowned or already linked persons.
std::map<std::string, IdentitySuggestionMenuItem> identity_suggestions(const AppState* app,
                                                                       const SpeakerRosterState& roster);

// The full record's Source turns while it holds the meeting asked for, else null.
std::function<std::vector<Turn>*(const std::string& id)> full_record_turns(FullRecordController& record);

class WindowCorrections final : public CorrectionsWindowPort {
public:
    // `record_turns` gives the full record's Source turns while it holds the meeting `id`, else null.
    WindowCorrections(LiveSessionController& live, SpeakerRosterController& roster, WindowSessions& sessions,
                      MeetingsController& meetings, std::function<std::optional<std::string>()> selected_id,
                      std::function<std::vector<Turn>*(const std::string& id)> record_turns)
        : m_live(live),
          m_roster(roster),
          m_sessions(sessions),
          m_meetings(meetings),
          m_selected_id(std::move(selected_id)),
          m_record_turns(std::move(record_turns)) {}

    bool live_target() const override;
    std::optional<std::string> live_session_id() const override;
    SessionMode live_mode() const override { return m_live.config().mode; }
    std::vector<Turn>& live_turns(SegmentationMode segmentation) override;
    std::vector<Turn*> live_partials() override;
    SpeakerOverrideLayer& live_overrides() override { return m_live.correction_fields().overrides; }
    SpeakerMap& speaker_map() override { return m_roster.speaker_map(); }
    void disown_person(std::int64_t person_id) override { m_roster.disown_person(person_id); }
    void readmit_person(std::int64_t person_id) override { m_roster.readmit_person(person_id); }
    std::optional<std::string>& remembered_speaker_label() override {
        return m_live.correction_fields().peer_fallback_label;
    }
    VoiceprintSession* voiceprint_session() override {
        auto& session = m_live.correction_fields().voiceprint_session;
        return session ? &*session : nullptr;
    }
    void persist_live_turn(const Turn& turn, SegmentationMode segmentation) override {
        m_live.persist_live_turn(turn, segmentation);
    }
    void persist_live_snapshot() override { m_live.persist_live_snapshot(); }
    void persist_live_speaker_overrides() override { m_live.persist_live_speaker_overrides(); }
    SpeakerReviewState& review_state() override { return m_live.correction_fields().review; }

    Session& viewed_session() override { return m_sessions.viewed; }
    SessionMode viewed_mode() const override;
    std::vector<ViewedTurnList> viewed_turn_lists() override;
    SpeakerOverrideLayer& viewed_overrides() override { return m_sessions.viewed_extra.overrides; }
    bool is_stored(const std::string& session_id) const override;
    void write_then_sync_search_text(const std::string& session_id, std::function<void()> write) override {
        m_meetings.write_then_sync_search_text(session_id, std::move(write));
    }
    std::set<std::string> row_speakers() override;
    void request_redraw() override { m_sessions.request_redraw(); }

private:
    LiveSessionController& m_live;
    SpeakerRosterController& m_roster;
    WindowSessions& m_sessions;
    MeetingsController& m_meetings;
    std::function<std::optional<std::string>()> m_selected_id;
    std::function<std::vector<Turn>*(const std::string& id)> m_record_turns;
};

}  // namespace halvet::windows::main
