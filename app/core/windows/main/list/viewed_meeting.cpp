/*
 * Gathers one stored meeting for display: the record the caller holds supplies the session and the
 * beats, and separate store reads over a single connection supply the rest. Each read's failure
 * becomes an empty value at once, so one that fails does not stop those after it. The speaker read
 * can also be called alone, and then its error reaches the caller.
 */
#include "app/core/windows/main/list/viewed_meeting.h"

#include "app/core/live/meeting_end.h"
#include "app/core/speakers/speaker_models.h"
#include "app/core/store/peaks.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turn_speaker_keys.h"
#include "app/core/store/turns.h"

#include <algorithm>
#include <utility>

namespace halvet::list {

namespace {

template <typename T>
T value_or_empty(Result<T> read) {
    return read ? std::move(*read) : T{};
}

// An absent row, a failed read and a snapshot that does not convert all give the same empty layer,
// so the caller cannot tell them apart.
SpeakerOverrideLayer stored_overrides(db::Connection& conn, const std::string& id) {
    auto stored = db::load_speaker_overrides_on(conn, id);
    if (!stored || !*stored) {
        return {};
    }
    auto layer = SpeakerOverrideLayer::from_snapshot(std::move(**stored));
    return layer ? std::move(*layer) : SpeakerOverrideLayer{};
}

// Here the same three cases give no timeline at all, which keeps "none stored" distinct from a
// timeline without spans.
std::optional<SpeakerTimeline> stored_timeline(db::Connection& conn, const std::string& id) {
    auto stored = db::load_speaker_timeline_on(conn, id);
    if (!stored || !*stored) {
        return std::nullopt;
    }
    auto timeline = SpeakerTimeline::from_snapshot(std::move(**stored));
    return timeline ? std::optional<SpeakerTimeline>(std::move(*timeline)) : std::nullopt;
}

}  // namespace

Result<std::vector<Speaker>> read_shown_speakers(db::Connection& conn, const std::string& id,
                                                 const std::map<std::int64_t, std::string>& persons) {
    auto rows = db::load_speakers_on(conn, id);
    if (!rows) {
        return err(std::move(rows.error()));
    }
    // The stored count covers one segmentation and a saved meeting's undo leaves it as it was, so a speaker that a
    // stored turn still names is shown whatever its count: its name and colour are the ones its rows use.
    auto named = db::load_turn_speaker_keys_on(conn, id);
    if (!named) {
        return err(std::move(named.error()));
    }
    std::vector<Speaker> speakers = speakers::speakers_to_models(*rows, persons);
    // With a stored count of 0, a speaker whose label is among the named keys stays, and one whose
    // label is not goes, unless the role is Me.
    std::erase_if(speakers, [&](const Speaker& speaker) {
        return speaker.turns == 0 && speaker.role != Role::Me && !named->contains(speaker.label);
    });
    return speakers;
}

ViewedMeeting read_viewed_meeting(const ConnectionOpener& open, const PersistedSession& record,
                                  const std::map<std::int64_t, std::string>& persons, SegmentationMode set) {
    ViewedMeeting shown;
    // The conversion runs on a temporary copy, so the caller's record stays intact and its beats
    // can still be read below.
    shown.session = PersistedSession(record).into_session();
    shown.data.beats = record.summary_beats;
    auto conn = open();
    if (!conn) {
        return shown;
    }
    // This replaces whatever speakers the record's model brought, so a failed read leaves an empty
    // list.
    shown.session.speakers = value_or_empty(read_shown_speakers(*conn, record.id, persons));
    shown.data.turns = value_or_empty(db::load_turns_on(*conn, record.id, set));
    shown.data.set = set;
    shown.data.overrides = stored_overrides(*conn, record.id);
    shown.data.timeline = stored_timeline(*conn, record.id);
    shown.data.anchors = anchor_index(value_or_empty(db::load_transcript_timing_anchors_on(*conn, record.id)));
    shown.peaks = value_or_empty(db::load_peaks_on(*conn, record.id));
    return shown;
}

}  // namespace halvet::list
