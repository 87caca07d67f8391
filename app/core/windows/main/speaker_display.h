// The speakers each transcript row shows: the turn's settlement phase, the speaker projection of the diarizer layer,
// and the mapping of projected speaker ids to the labels the view knows.
//
//   auto labels = speaker_display::map_labels(window.speakers);           // live view: map_exact_ids(speaker_map)
//   speaker_display::project_rows(turns, timeline_or_null, layer, TranscriptSegmentation::Source,
//                                 labels, clock::monotonic_ms());
//
// Thread rule: pure functions over the caller's values; the window calls them on the UI thread.
#pragma once

#include "app/core/view_model/session.h"
#include "app/core/view_model/speaker_map.h"
#include "diarization/display.h"
#include "diarization/override_layer.h"
#include "diarization/timeline.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::speaker_display {

// What the projected texts are: speaker ids (to be mapped to labels) or texts to show as they are (1 to 3).
inline constexpr std::uint8_t kKeyKindSpeakerId = 0;
inline constexpr std::uint8_t kKeyKindTurnKey = 1;
// A projection that names nothing.
inline constexpr std::uint8_t kKeyKindNone = 4;

// The display state a turn keeps: 0 nothing to show, 1 provisional, 2 settled.
inline constexpr std::uint8_t kDisplayStateSettled = 2;

std::uint8_t key_kind(display::DisplaySource source);
std::uint8_t state_code(display::Settledness settledness);

// 0 for a turn that arrived without a speaker, 1 while provisional, 2 once settled.
int settlement_phase(const Turn& turn, std::uint64_t now_monotonic_ms);
display::TurnState turn_state(int phase);

// The label a view knows for a speaker id, or none.
using IdLabel = std::function<std::optional<std::string>(std::string_view id)>;

// The live view: the label of the map entry stored under exactly that id (merged-away ids map to nothing).
IdLabel map_exact_ids(const SpeakerMap& map);
// A meeting's speakers: the label of the first speaker whose diarizer id equals it.
IdLabel map_speaker_ids(const std::vector<Speaker>& speakers);

// One projected text as the row shows it, by the projection's key kind.
std::optional<std::string> shown_text(std::string_view projected, std::uint8_t kind, const IdLabel& label_of);

// Writes the projection into the turn: the mapped primary becomes its key, the mapped speakers its shown list (the
// key alone when none maps), and the projection's state its display state.
void apply_speaker_display(Turn& turn, const display::SpeakerDisplayProjection& projection, const IdLabel& label_of);

// Projects every row: a self turn shows only its own key (settled); the others go through the projection.
void project_rows(std::span<Turn> turns, const SpeakerTimeline* timeline, const SpeakerOverrideLayer& layer,
                  TranscriptSegmentation segmentation, const IdLabel& label_of, std::uint64_t now_monotonic_ms);

// Every speaker label some row shows once projected as `project_rows` does (the user's own rows left out), the turns
// left as they are.
std::set<std::string> row_speakers(std::span<const Turn> turns, const SpeakerTimeline* timeline,
                                   const SpeakerOverrideLayer& layer, TranscriptSegmentation segmentation,
                                   const IdLabel& label_of, std::uint64_t now_monotonic_ms);

// A saved meeting's rows, through its own timeline, override layer and speakers.
void project_meeting_rows(std::vector<Turn>& turns, const std::vector<Speaker>& speakers,
                          const std::optional<SpeakerTimeline>& timeline, const SpeakerOverrideLayer& layer,
                          TranscriptSegmentation segmentation, std::uint64_t now_monotonic_ms);

}  // namespace halvet::speaker_display
