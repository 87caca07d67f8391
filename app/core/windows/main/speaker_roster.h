// The main window's speaker area: labels and person links for incoming speaker ids, the live roster with turn counts
// and talk shares, the person and cross-meeting names, the live speaker timeline kept in step with the capturing
// channel, and the speakers each transcript row shows.
//
//   SpeakerRosterController roster(SpeakerRosterServices::standard(channel_of, bindings, seeded_identity));
//   std::string label = roster.ensure_speaker_label("speaker-vp-12-7");   // "A", linked to person 12 as a suggestion
//   roster.refresh_live_speaker_timeline(mode);                            // after SpeakerRelabel / SpeakersChanged
//   roster.project_live_speaker_display(rows, live.overrides);             // the live view's rows
//   db::save_speakers(id, roster.current_speaker_rows());
//   roster.enter_speaker_name({"A"}, 7);                                   // turn 7 shows speaker A's text
//
// Thread rule: UI thread only. The channel's delta and cannot-link snapshot are copies the channel takes under its
// own locks.
#pragma once

#include "app/core/channel/channel_speaker_state.h"
#include "app/core/channel/start_request.h"
#include "app/core/corrections/speaker_rename.h"
#include "app/core/live/live_turns.h"
#include "app/core/live/speaker_text_display.h"
#include "app/core/store/speakers.h"
#include "app/core/view_model/config_types.h"
#include "app/core/view_model/session.h"
#include "app/core/view_model/speaker_map.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "diarization/cannot_link.h"
#include "diarization/override_layer.h"
#include "diarization/timeline.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet {

class ChannelManager;

// (person id, voiceprint id) of a speaker id the diarizer seeded from a stored voiceprint.
using SeededIdentity = std::pair<std::int64_t, std::int64_t>;

// What the speaker area needs from the rest of the application; every function must be set.
struct SpeakerRosterServices {
    // The live meeting's transcript turns with their provider segments.
    std::function<std::vector<TranscriptTurnBinding>()> live_transcript_bindings;
    // The live turn set the window shows (the one of the meeting's priority); the roster counts it.
    std::function<std::span<const Turn>()> shown_live_turns;
    // The channel's timeline revisions that the cursor has not seen; none when it has nothing (or the cursor failed).
    std::function<std::optional<SpeakerTimelineDelta>(ChannelKind, const std::vector<TranscriptTurnBinding>&,
                                                      SpeakerTimelineCursor&)>
        speaker_timeline_delta;
    std::function<std::optional<CannotLinkSnapshot>(ChannelKind)> speaker_cannot_link_snapshot;
    // The person a speaker id was seeded from, if any.
    std::function<std::optional<SeededIdentity>(std::string_view speaker_id)> seeded_identity;
    std::function<Result<std::map<std::string, std::vector<SessionParticipant>>>()> load_all_speaker_names;
    std::function<Result<std::map<std::int64_t, std::string>>()> load_person_names;

    // The store's name reads and the window's channels (`channel_of` answers null for a channel that is not there).
    static SpeakerRosterServices standard(
        std::function<const ChannelManager*(ChannelKind)> channel_of,
        std::function<std::vector<TranscriptTurnBinding>()> live_transcript_bindings,
        std::function<std::span<const Turn>()> shown_live_turns,
        std::function<std::optional<SeededIdentity>(std::string_view speaker_id)> seeded_identity);
};

// The window fields the speaker area reads and writes.
struct SpeakerRosterState {
    SpeakerMap speaker_map;
    std::map<std::int64_t, std::string> persons;                           // person id -> current name
    std::map<std::string, std::vector<SessionParticipant>> speaker_names;  // meeting id -> its speakers
    std::set<std::int64_t> disowned_persons;                               // never linked again this meeting
    std::optional<SpeakerTimeline> live_timeline;
    SpeakerTimelineCursor live_cursor;
    PendingSpeakerRename rename;  // the one pending rename of the window
    // The speaker names the pointer is on, in one row; every transcript and the caption window show it.
    SpeakerTextHover hover;
};

// Key -> name; a later speaker with the same key wins.
std::map<std::string, std::string> speaker_name_map(const std::vector<Speaker>& speakers);

// The colour of the row made up for the user's own turns.
inline constexpr std::uint32_t kSelfSpeakerColor = 0x4DA3FFFF;

class SpeakerRosterController {
public:
    explicit SpeakerRosterController(SpeakerRosterServices services, LogSink* log = nullptr);

    const SpeakerRosterState& state() const { return m_state; }

    // The live meeting's speakers; the corrections, the live parts and the beats change them through the map's own
    // methods.
    SpeakerMap& speaker_map() { return m_state.speaker_map; }
    // The one pending rename of the window; the speaker corrections edit it.
    PendingSpeakerRename& pending_rename() { return m_state.rename; }

    // A pending rename whose field sits in row `turn_id` goes (the row is no longer shown); whether one went.
    bool drop_rename_anchored_at(std::uint32_t turn_id);

    // The person is never linked again this meeting (the user disowned the identity), or may be again (undone).
    void disown_person(std::int64_t person_id) { m_state.disowned_persons.insert(person_id); }
    void readmit_person(std::int64_t person_id) { m_state.disowned_persons.erase(person_id); }
    // A new meeting starts with no speakers and no disowned persons.
    void forget_meeting_speakers();
    // The live timeline becomes `timeline`; the next refresh reads the channels' whole history again.
    void replace_live_timeline(SpeakerTimeline timeline);

    // The label of the id's speaker, created when new; links a speaker seeded from a voiceprint to its person as a
    // suggestion unless it is named, the person is disowned, or the meeting's cannot-link evidence forbids it.
    std::string ensure_speaker_label(std::string_view speaker_id);

    // The live speakers in display order with their counts over the shown live turns, then one row for each key
    // that turns carry and no entry does ("我" as the user's row), in the order the turns first name them; none when
    // there is nobody.
    std::optional<std::vector<Speaker>> real_speakers() const;
    // The same rows as stored speakers.
    std::vector<PersistedSpeaker> current_speaker_rows() const;

    // Reloads the cross-meeting speaker names and the person names; a failed read keeps the old table. Its warning
    // says "load" for the window's first read, "reload" after.
    void reload_speaker_names(bool first_read = false);
    // Speakers linked to a person and not named by the user take the person's current name (a rename elsewhere).
    void refresh_person_names();

    // Pulls the delta of the channel that captures the speakers in `mode` into the live timeline: the microphone in
    // Presenter and FaceToFace, else the system channel.
    void refresh_live_speaker_timeline(SessionMode mode);

    // The speakers the live rows show: the corrections of `overrides` (the live meeting's layer) over the timeline.
    void project_live_speaker_display(std::span<Turn> turns, const SpeakerOverrideLayer& overrides) const;
    // Every label the live rows of `turns` (the Source turns) show, as the projection above makes them.
    std::set<std::string> live_row_speakers(std::span<const Turn> turns, const SpeakerOverrideLayer& overrides) const;
    // Every label the live view's rows show: the committed Source turns, then the Source partials. The pass over the
    // committed turns is kept until they, the layer, the timeline or the map's labels change (settling changes a
    // row's state, not its speakers): the header and the banner ask on every frame.
    std::set<std::string> live_view_row_speakers(const LiveSet& committed, const PendingTurns& pending,
                                                 const SpeakerOverrideLayer& overrides) const;

    // (row, key) of the transcript row that shows the rename field; `live`: the live meeting is the one on view.
    std::optional<std::pair<std::uint32_t, std::string>> editing_speaker_transcript_row(bool live) const;

    // The pointer entered or left a speaker name showing `labels` in turn `turn_id`. The hover before, when it
    // changed; none when it stays (leaving a name whose hover already moved on).
    std::optional<SpeakerTextHover> enter_speaker_name(const std::vector<std::string>& labels, std::uint32_t turn_id);
    std::optional<SpeakerTextHover> leave_speaker_name(const std::vector<std::string>& labels, std::uint32_t turn_id);

private:
    std::vector<Speaker> roster() const;
    bool cannot_link_blocks(std::string_view speaker_id, std::int64_t person_id) const;
    // The hover becomes `next`, if any; the one before when it did.
    std::optional<SpeakerTextHover> move_hover(std::optional<SpeakerTextHover> next);

    // What the committed rows' labels were projected from, and the labels.
    struct CommittedRowLabels {
        std::uint64_t turns_revision = 0;
        std::size_t turn_count = 0;
        std::uint64_t overrides_version = 0;
        std::uint64_t timeline_changes = 0;
        std::vector<std::pair<std::string, std::string>> map_labels;  // (id, label)
        std::set<std::string> labels;
    };

    SpeakerRosterServices m_services;
    LogSink* m_log;
    SpeakerRosterState m_state;
    std::uint64_t m_timeline_changes = 0;
    mutable std::optional<CommittedRowLabels> m_committed_labels;
};

}  // namespace halvet
