// What the speaker corrections reach of the window: the live meeting (its turns, partials, override layer, speaker
// map, voiceprint enrolment and writes) and the saved meeting on view (roster, Source turns, layer, stored records and
// its write).
//
//   class WindowCorrections final : public CorrectionsWindowPort { ... };   // the main window's answers
//   SpeakerCorrections corrections(port, services);
//
// Thread rule: UI thread only; the references stay valid until the next call into the window.
#pragma once

#include "app/core/corrections/speaker_review.h"
#include "app/core/corrections/viewed_turns.h"
#include "app/core/view_model/config_types.h"
#include "app/core/view_model/session.h"
#include "app/core/view_model/speaker_map.h"
#include "app/core/voiceprint/voiceprint_session.h"
#include "diarization/override_layer.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvet {

class CorrectionsWindowPort {
public:
    virtual ~CorrectionsWindowPort() = default;

    // ---- The live meeting
    // A meeting records and the meeting on view is that meeting.
    virtual bool live_target() const = 0;
    // The live meeting's id; none when no meeting is live.
    virtual std::optional<std::string> live_session_id() const = 0;
    virtual SessionMode live_mode() const = 0;
    virtual std::vector<Turn>& live_turns(SegmentationMode segmentation) = 0;
    // The not yet final turns of every capture slot that holds one.
    virtual std::vector<Turn*> live_partials() = 0;
    virtual SpeakerOverrideLayer& live_overrides() = 0;
    virtual SpeakerMap& speaker_map() = 0;
    // The person is never linked again this meeting, or may be again (the disowning was undone).
    virtual void disown_person(std::int64_t person_id) = 0;
    virtual void readmit_person(std::int64_t person_id) = 0;
    // The speaker label the live transcript gives a turn that comes without one: the last peer speaker heard.
    virtual std::optional<std::string>& remembered_speaker_label() = 0;
    // The meeting's voiceprint enrolment; null when none runs.
    virtual VoiceprintSession* voiceprint_session() = 0;
    virtual void persist_live_turn(const Turn& turn, SegmentationMode segmentation) = 0;
    virtual void persist_live_snapshot() = 0;
    virtual void persist_live_speaker_overrides() = 0;
    // The merges the review banner offers back: the live meeting's and the saved meetings'.
    virtual SpeakerReviewState& review_state() = 0;

    // ---- The saved meeting on view
    virtual Session& viewed_session() = 0;
    // The mode it was recorded in.
    virtual SessionMode viewed_mode() const = 0;
    // Its turn lists in memory, the one on view first, each ordered by start second then seq: the segmentation the
    // meeting shows, and the full record's Source turns while it holds the meeting.
    virtual std::vector<ViewedTurnList> viewed_turn_lists() = 0;
    virtual SpeakerOverrideLayer& viewed_overrides() = 0;
    // The window holds the meeting's stored record.
    virtual bool is_stored(const std::string& session_id) const = 0;
    // Runs `write` in the meeting's write order, then reads its search text back into the window.
    virtual void write_then_sync_search_text(const std::string& session_id, std::function<void()> write) = 0;

    // Every speaker label the transcript rows of the meeting on view show (the live one's when it is on view): the
    // speakers of the rows as the diarizer and the corrections project them, not the keys the turns carry.
    virtual std::set<std::string> row_speakers() = 0;

    virtual void request_redraw() = 0;
};

}  // namespace halvet
