/*
 * Turns the speaker projection of a transcript turn into the labels its row shows. The turn's
 * settlement phase and its own key go into the projection, whose source then decides whether the
 * projected texts are ids to look up or texts to show as they are. One path writes the result into
 * the turns, the other collects the labels and leaves the turns alone; both use the same two
 * helpers, so they agree on what a row shows. The label lookups borrow the caller's speakers and
 * keep no copy.
 */
#include "app/core/windows/main/speaker_display.h"

#include <utility>

namespace halvet::speaker_display {

std::uint8_t key_kind(display::DisplaySource source) {
    switch (source) {
        case display::DisplaySource::Acoustic:
        case display::DisplaySource::Automatic:
        case display::DisplaySource::Manual:
            return kKeyKindSpeakerId;
        case display::DisplaySource::TurnKey:
            return kKeyKindTurnKey;
        case display::DisplaySource::None:
            break;
    }
    // Reached for None and for a value outside the enumerators; shown_text then yields nothing and
    // the row keeps its own key.
    return kKeyKindNone;
}

std::uint8_t state_code(display::Settledness settledness) {
    switch (settledness) {
        case display::Settledness::None:
            return 0;
        case display::Settledness::Provisional:
            return 1;
        case display::Settledness::Settled:
            return kDisplayStateSettled;
    }
    return 0;
}

// The checks run in order of strength: a missing speaker outranks the provisional flag, and the
// flag outranks the deadline. The deadline itself already counts as settled: with
// provisional_until_ms 5000, a call at 4999 gives 1 and a call at 5000 gives 2.
int settlement_phase(const Turn& turn, std::uint64_t now_monotonic_ms) {
    if (turn.unattributed)
        return 0;
    if (turn.provisional)
        return 1;
    if (!turn.provisional_until_ms)
        return 2;
    // The cast makes both sides signed, so a negative deadline compares as long past instead of
    // turning into a huge unsigned number.
    return static_cast<std::int64_t>(now_monotonic_ms) < *turn.provisional_until_ms ? 1 : 2;
}

display::TurnState turn_state(int phase) {
    switch (phase) {
        case 0:
            return display::TurnState::Partial;
        case 1:
            return display::TurnState::Pending;
        default:
            return display::TurnState::Settled;
    }
}

// The returned function holds a reference to `map`, so it must not outlive the map; it sees later
// edits of it.
IdLabel map_exact_ids(const SpeakerMap& map) {
    return [&map](std::string_view id) -> std::optional<std::string> {
        if (const SpeakerInfo* info = map.find(id))
            return info->label;
        return std::nullopt;
    };
}

// Borrows `speakers` in the same way: use the function only while the vector lives.
IdLabel map_speaker_ids(const std::vector<Speaker>& speakers) {
    return [&speakers](std::string_view id) -> std::optional<std::string> {
        for (const Speaker& speaker : speakers) {
            if (speaker.sid == id)
                return speaker.label;
        }
        return std::nullopt;
    };
}

std::optional<std::string> shown_text(std::string_view projected, std::uint8_t kind, const IdLabel& label_of) {
    if (kind == kKeyKindSpeakerId)
        return label_of(projected);
    // Of these kinds key_kind gives only 1; a kind above 3 falls through to no text.
    if (kind >= 1 && kind <= 3)
        return std::string(projected);
    return std::nullopt;
}

namespace {

// The projection of a turn that is not the user's own, its key the fallback.
display::SpeakerDisplayProjection project_turn(const Turn& turn, const SpeakerTimeline* timeline,
                                               const SpeakerOverrideLayer& layer, TranscriptSegmentation segmentation,
                                               std::uint64_t now_monotonic_ms) {
    // An empty key is no key to fall back on.
    const std::optional<std::string> fallback =
        turn.speaker.empty() ? std::nullopt : std::optional<std::string>(turn.speaker);
    return display::project_speaker_display(timeline, layer, {segmentation, turn.seq},
                                            turn_state(settlement_phase(turn, now_monotonic_ms)), fallback);
}

// The row's key and shown list: the mapped primary (else `key`), the mapped speakers (else the key alone).
std::vector<std::string> shown_speakers(std::string& key, const display::SpeakerDisplayProjection& projection,
                                        const IdLabel& label_of) {
    // One kind covers the primary and the whole list, because it comes from the projection's
    // source and not from each text.
    const std::uint8_t kind = key_kind(projection.source);
    if (projection.primary) {
        // `key` is both input and output: a primary without a label leaves the turn's own key in
        // place. With key "B", primary s1 labelled "A" and speakers s1 and s2, s2 unknown, the key
        // becomes "A" and the list is just "A".
        if (auto mapped = shown_text(*projection.primary, kind, label_of))
            key = std::move(*mapped);
    }
    std::vector<std::string> shown;
    shown.reserve(projection.speakers.size());
    for (const std::string& speaker : projection.speakers) {
        if (auto text = shown_text(speaker, kind, label_of))
            shown.push_back(std::move(*text));
    }
    // Uses the key as possibly replaced above. When the key is empty too, the list stays empty.
    if (shown.empty() && !key.empty())
        shown.push_back(key);
    return shown;
}

}  // namespace

void apply_speaker_display(Turn& turn, const display::SpeakerDisplayProjection& projection, const IdLabel& label_of) {
    // Also rewrites turn.speaker through the reference, so the next projection of this turn falls
    // back on the key written here.
    turn.shown_speakers = shown_speakers(turn.speaker, projection, label_of);
    turn.display_state = state_code(projection.settledness);
}

void project_rows(std::span<Turn> turns, const SpeakerTimeline* timeline, const SpeakerOverrideLayer& layer,
                  TranscriptSegmentation segmentation, const IdLabel& label_of, std::uint64_t now_monotonic_ms) {
    for (Turn& turn : turns) {
        if (turn.self) {
            turn.shown_speakers.assign(1, turn.speaker);
            turn.display_state = kDisplayStateSettled;
            continue;
        }
        apply_speaker_display(turn, project_turn(turn, timeline, layer, segmentation, now_monotonic_ms), label_of);
    }
}

std::set<std::string> row_speakers(std::span<const Turn> turns, const SpeakerTimeline* timeline,
                                   const SpeakerOverrideLayer& layer, TranscriptSegmentation segmentation,
                                   const IdLabel& label_of, std::uint64_t now_monotonic_ms) {
    std::set<std::string> labels;
    for (const Turn& turn : turns) {
        // The user's own rows name the user, whatever key the turn carries.
        if (turn.self) {
            continue;
        }
        // A copy, since shown_speakers may overwrite the key it is given and these turns must stay
        // unchanged.
        std::string key = turn.speaker;
        for (std::string& shown :
             shown_speakers(key, project_turn(turn, timeline, layer, segmentation, now_monotonic_ms), label_of)) {
            labels.insert(std::move(shown));
        }
    }
    return labels;
}

void project_meeting_rows(std::vector<Turn>& turns, const std::vector<Speaker>& speakers,
                          const std::optional<SpeakerTimeline>& timeline, const SpeakerOverrideLayer& layer,
                          TranscriptSegmentation segmentation, std::uint64_t now_monotonic_ms) {
    // The lookup made here lives until the call ends, within the lifetime of `speakers`. A meeting
    // without a timeline passes null.
    project_rows(turns, timeline ? &*timeline : nullptr, layer, segmentation, map_speaker_ids(speakers),
                 now_monotonic_ms);
}

}  // namespace halvet::speaker_display
