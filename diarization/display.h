// Which speakers a transcript row shows, in which order, and how settled that answer is. Precedence: the user's
// manual override, then the timeline's acoustic evidence over the turn, then the automatic attribution, then the
// speaker key stored with the turn.
//
//   auto shown = display::project_speaker_display(&timeline, layer, turn, TurnState::Settled, turn_key);
//   for (const auto& id : shown.speakers) ...   // resolve acoustic ids through the consumer's own mapping
//
// Thread rule: pure functions over the caller's values.
#pragma once

#include "diarization/override_layer.h"
#include "diarization/timeline.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet::display {

// Tested in this order: Overlap, Pending, Multiple, Single.
enum class SpeakerEvidence { Single, Multiple, Overlap, Pending };

enum class Settledness { None, Provisional, Settled };

enum class DisplaySource { None, Acoustic, Automatic, Manual, TurnKey };

// Partial: still being transcribed. Pending: final, but its speaker may still change. Exports pass Settled.
enum class TurnState { Partial, Pending, Settled };

struct AcousticProjection {
    std::vector<std::string> speakers;  // by first start, then id
    std::optional<std::string> primary;
    SpeakerEvidence evidence = SpeakerEvidence::Single;

    friend bool operator==(const AcousticProjection&, const AcousticProjection&) = default;
};

struct SpeakerDisplayProjection {
    std::vector<std::string> speakers;
    std::optional<std::string> primary;
    Settledness settledness = Settledness::None;
    SpeakerEvidence evidence = SpeakerEvidence::Single;
    DisplaySource source = DisplaySource::None;

    friend bool operator==(const SpeakerDisplayProjection&, const SpeakerDisplayProjection&) = default;
};

// Nothing without a timeline or without an association for the turn.
std::optional<AcousticProjection> acoustic_projection(const SpeakerTimeline* timeline, const TranscriptTurnRef& turn);

// The turn's stored key as a provisional answer, or nothing at all.
SpeakerDisplayProjection fallback_projection(const std::optional<std::string>& turn_key, SpeakerEvidence evidence);

SpeakerDisplayProjection project_speaker_display(const SpeakerTimeline* timeline, const SpeakerOverrideLayer& layer,
                                                 const TranscriptTurnRef& turn, TurnState state,
                                                 const std::optional<std::string>& turn_key);

}  // namespace halvet::display
